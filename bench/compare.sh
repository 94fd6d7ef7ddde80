#!/usr/bin/env bash
# Times our split, join and check against GNU split -b, cat and sha256sum -c on warm files:
# the copy alone (ours with --no-sync), and the time until the data is on the disk (ours
# as it runs by default, theirs followed by a sync of what they wrote).
# Also the join of a set cut by GNU split (.001 volumes, with and without an .sfv)
# against cat, the copy alone; the pipes: the real program splitting what "cat file |"
# gives against split -b from the same pipe, and joining onto a pipe against cat of the
# fragments into the same consumer; and the splits on two cores (taskset -c 0,1 on both
# sides), where what many cores hide costs wall time; the join in place (on a copy of the
# set, which it uses up) against our plain join and cat, until the data is on the disk,
# as it always flushes each fragment before removing it. The load average goes with the table.
#   bench/compare.sh [SIZE_MIB ...]      default: 1024 4096
# Environment: RUNS (default 5), PART (part size in bytes, default 100 MiB),
# WORK (scratch folder, default build/bench-work; needs about 3x the largest size free),
# BUILD (build folder holding bench/varo-bench, default build).
set -euo pipefail
cd "$(dirname "$0")/.."
RUNS=${RUNS:-5}
PART=${PART:-104857600}
BUILD=${BUILD:-build}
WORK=$(realpath -m "${WORK:-$BUILD/bench-work}")
BENCH=$BUILD/bench/varo-bench
VARO=$BUILD/app/varo
sizes=("$@")
[ ${#sizes[@]} -gt 0 ] || sizes=(1024 4096)

VARO_SETUP_EXTRA=time ./scripts/setup.sh  # GNU time, for the peak RSS of split and cat; cksfv
if [ ! -x "$BENCH" ]; then
  cmake -S . -B "$BUILD" -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
  cmake --build "$BUILD" -j "$(nproc)" --target varo-bench >/dev/null
fi
if [ ! -x "$VARO" ]; then
  cmake --build "$BUILD" -j "$(nproc)" --target varo >/dev/null
fi
mkdir -p "$WORK"

now() { date +%s.%N; }
sub() { awk -v a="$1" -v b="$2" 'BEGIN {printf "%.4f", a - b}'; }
div() { awk -v a="$1" -v b="$2" 'BEGIN {printf "%.4f", a / b}'; }
median() { sort -g | awk '{a[NR]=$1} END {print (NR%2) ? a[(NR+1)/2] : (a[NR/2]+a[NR/2+1])/2}'; }
max() { sort -g | tail -n 1; }
# Peak RSS in MiB of a command, from GNU time when it is there.
rss_of() {
  if [ -x /usr/bin/time ]; then
    /usr/bin/time -f '%M' -o "$WORK/rss" "$@" >/dev/null
    awk '{printf "%.1f\n", $1/1024}' "$WORK/rss"
  else
    "$@" >/dev/null
    echo "-"
  fi
}

PIN=()
echo "load average before: $(cut -d ' ' -f 1-3 /proc/loadavg) on $(nproc) cores"
printf '| size | job | ours (s) | theirs | theirs (s) | ours/theirs | our peak RSS (MiB) | their peak RSS (MiB) |\n'
printf '|---|---|---|---|---|---|---|---|\n'
secs() { printf '%s\n' "$@" | median; }
row() { # size job ours-times theirs-name theirs-times ours-rss theirs-rss (arrays by name)
  local -n o=$3 t=$5 ro=$6 rt=$7
  local om tm; om=$(secs "${o[@]}"); tm=$(secs "${t[@]}")
  printf '| %s MiB | %s | %.3f | %s | %.3f | %.2f | %s | %s |\n' "$1" "$2" "$om" "$4" "$tm" "$(div "$om" "$tm")" \
    "$(printf '%s\n' "${ro[@]}" | max)" "$(printf '%s\n' "${rt[@]}" | max)"
}
ours() { # times-array rss-array command...: runs varo-bench, records wall time and its peak RSS
  local -n times=$1 rsss=$2; shift 2
  local t0 t1 out; t0=$(now); out=$("${PIN[@]}" "$BENCH" "$@"); t1=$(now)
  times+=("$(sub "$t1" "$t0")"); rsss+=("$(echo "$out" | awk '/peak RSS/ {print $3}')")
}
piped() { # times-array rss-array shell-pipeline (the program as "$VARO", its peak RSS written to $RSS)
  local -n times=$1 rsss=$2; shift 2
  local t0 t1; t0=$(now)
  RSS=$WORK/rss-piped VARO="$VARO" sh -c "$1" >/dev/null || { echo "failed: $1" >&2; exit 1; }
  t1=$(now)
  times+=("$(sub "$t1" "$t0")")
  if [ -s "$WORK/rss-piped" ]; then rsss+=("$(awk '{printf "%.1f\n", $1/1024}' "$WORK/rss-piped")"); else rsss+=("-"); fi
  rm -f "$WORK/rss-piped"
}
# The program under GNU time where it is there, for its own peak RSS inside a pipeline.
timed() { if [ -x /usr/bin/time ]; then echo '/usr/bin/time -f %M -o "$RSS" "$VARO"'; else echo '"$VARO"'; fi; }
theirs() { # times-array rss-array command...
  local -n times=$1 rsss=$2; shift 2
  local t0 t1 rss; t0=$(now); rss=$(rss_of "$@"); t1=$(now)
  times+=("$(sub "$t1" "$t0")"); rsss+=("$rss")
}
for mib in "${sizes[@]}"; do
  src=$WORK/src-$mib
  if [ ! -f "$src" ] || [ "$(stat -c %s "$src")" -ne $((mib * 1048576)) ]; then
    head -c $((mib * 1048576)) /dev/urandom >"$src"
  fi
  cat "$src" >/dev/null  # warm
  name=$(basename "$src")
  # A set cut by another tool: .001 volumes and their .sfv, made once.
  foreign=$WORK/foreign-$mib
  if [ ! -f "$foreign/$name.sfv" ]; then
    rm -rf "$foreign"; mkdir -p "$foreign"
    split -b "$PART" --numeric-suffixes=1 -a 3 "$src" "$foreign/$name."
    (cd "$foreign" && cksfv -q "$name".[0-9][0-9][0-9] >"$name.sfv.kept" && mv "$name.sfv.kept" "$name.sfv")
  fi
  cat "$foreign/$name".[0-9][0-9][0-9] >/dev/null  # warm
  for v in sl snl ts jv jnl tj vv tv sd tsd jd tjd fs fn tf sr0 tsp jr tjr pl p0 tp po tpo s2 sr2 ts2 ji ji2 tjd2; do
    eval "t_$v=(); r_$v=()"
  done
  for ((run = 0; run < RUNS; run++)); do
    # Split: with the list, without it, then split -b, each into a fresh folder.
    rm -rf "$WORK/ours" "$WORK/plain" "$WORK/theirs" "$WORK/joined"
    mkdir -p "$WORK/ours" "$WORK/plain" "$WORK/theirs" "$WORK/joined"; sync
    ours t_sl r_sl spill "$src" "$WORK/ours" "$PART" --no-sync; sync
    ours t_snl r_snl spill "$src" "$WORK/plain" "$PART" --no-checksum --no-sync; sync
    rm -rf "$WORK/plain"; mkdir -p "$WORK/plain"; sync
    ours t_sr0 r_sr0 spill "$src" "$WORK/plain" "$PART" --recovery 0 --no-sync; sync
    theirs t_ts r_ts split -b "$PART" -a 4 "$src" "$WORK/theirs/x"
    # split -b followed by stock par2 over its parts, one recovery file of 10 per cent.
    theirs t_tsp r_tsp sh -c 'split -b "$1" -a 4 "$2" "$3/y" && cd "$3" && par2 create -q -q -r10 -n1 y.par2 y????' \
      sh "$PART" "$src" "$WORK/theirs"
    rm -rf "$WORK/theirs" "$WORK/plain"; mkdir -p "$WORK/theirs" "$WORK/plain"; sync
    # The same on two cores, both sides.
    PIN=(taskset -c 0,1)
    ours t_s2 r_s2 spill "$src" "$WORK/plain" "$PART" --no-sync; sync
    rm -rf "$WORK/plain"; mkdir -p "$WORK/plain"; sync
    ours t_sr2 r_sr2 spill "$src" "$WORK/plain" "$PART" --recovery 0 --no-sync; sync
    theirs t_ts2 r_ts2 taskset -c 0,1 split -b "$PART" -a 4 "$src" "$WORK/theirs/x"
    PIN=()
    rm -rf "$WORK/theirs" "$WORK/plain"; mkdir -p "$WORK/theirs" "$WORK/plain"; sync
    # Until the data is on the disk: ours flushes itself; theirs is followed by a sync of
    # its files and their folder (not the whole system's, which others may be writing).
    ours t_sd r_sd spill "$src" "$WORK/plain" "$PART"; sync
    theirs t_tsd r_tsd sh -c 'split -b "$1" -a 4 "$2" "$3/x" && sync "$3"/x* "$3"' sh "$PART" "$src" "$WORK/theirs"
    rm -rf "$WORK/theirs" "$WORK/plain"; sync
    # Join: cat in index order, then ours verified and not.
    n=$(ls "$WORK/ours" | grep -c '\.@[0-9a-f]*$'); parts=()
    for ((i = 0; i < n; i++)); do parts+=("$WORK/ours/$name.@$(printf '%x' "$i")"); done
    theirs t_tj r_tj sh -c 'cat "$@" >"'"$WORK/cat-out"'"' sh "${parts[@]}"
    rm -f "$WORK/cat-out"; sync
    ours t_jv r_jv build "${parts[0]}" "$WORK/joined" --no-sync
    cmp -s "$src" "$WORK/joined/$name" || { echo "join result differs" >&2; exit 1; }
    rm -f "$WORK/joined/$name"; sync
    theirs t_tjd r_tjd sh -c 'cat "$@" >"$0" && sync "$0" "${0%/*}"' "$WORK/cat-out" "${parts[@]}"
    rm -f "$WORK/cat-out"; sync
    ours t_jd r_jd build "${parts[0]}" "$WORK/joined"
    cmp -s "$src" "$WORK/joined/$name" || { echo "join result differs" >&2; exit 1; }
    rm -f "$WORK/joined/$name"; sync
    ours t_jnl r_jnl build "${parts[0]}" "$WORK/joined" --no-checksum --no-sync
    cmp -s "$src" "$WORK/joined/$name" || { echo "join result differs" >&2; exit 1; }
    # In place, on a copy of the set made beforehand and put on the disk.
    rm -f "$WORK/joined/$name"; rm -rf "$WORK/inplace"; cp -r "$WORK/ours" "$WORK/inplace"; sync
    ours t_ji r_ji build "$WORK/inplace/$name.@0" "$WORK/inplace" --in-place
    cmp -s "$src" "$WORK/inplace/$name" || { echo "join in place result differs" >&2; exit 1; }
    rm -rf "$WORK/inplace"; cp -r "$WORK/ours" "$WORK/inplace"; sync
    PIN=(taskset -c 0,1)
    ours t_ji2 r_ji2 build "$WORK/inplace/$name.@0" "$WORK/inplace" --in-place
    PIN=()
    cmp -s "$src" "$WORK/inplace/$name" || { echo "join in place result differs" >&2; exit 1; }
    rm -rf "$WORK/inplace"; sync
    theirs t_tjd2 r_tjd2 taskset -c 0,1 sh -c 'cat "$@" >"$0" && sync "$0" "${0%/*}"' "$WORK/cat-out" "${parts[@]}"
    rm -f "$WORK/cat-out"; sync
    # One fragment lost: our join rebuilds it; par2 repair then cat.
    mkdir -p "$WORK/lost"; cp "$WORK/ours/"* "$WORK/lost/"; rm "$WORK/lost/$name.@3"
    rm -f "$WORK/joined/$name"; sync
    ours t_jr r_jr build "$WORK/lost/$name.@0" "$WORK/joined" --no-sync
    cmp -s "$src" "$WORK/joined/$name" || { echo "repairing join result differs" >&2; exit 1; }
    theirs t_tjr r_tjr sh -c 'cd "$1" && par2 repair -q -q "$2.@.par2" && cat "$2".@? >"$3"' \
      sh "$WORK/lost" "$name" "$WORK/cat-out"
    rm -rf "$WORK/lost" "$WORK/cat-out"; sync
    rm -f "$WORK/joined/$name"; sync
    # The foreign set: cat of its volumes, then ours with the .sfv and without it.
    theirs t_tf r_tf sh -c 'cat "$@" >"'"$WORK/cat-out"'"' sh "$foreign/$name".[0-9][0-9][0-9]
    rm -f "$WORK/cat-out"; sync
    ours t_fs r_fs build "$foreign/$name.001" "$WORK/joined" --no-sync
    cmp -s "$src" "$WORK/joined/$name" || { echo "foreign join result differs" >&2; exit 1; }
    rm -f "$WORK/joined/$name"; sync
    mv "$foreign/$name.sfv" "$foreign/$name.sfv.aside"
    ours t_fn r_fn build "$foreign/$name.001" "$WORK/joined" --no-sync
    mv "$foreign/$name.sfv.aside" "$foreign/$name.sfv"
    cmp -s "$src" "$WORK/joined/$name" || { echo "foreign join result differs" >&2; exit 1; }
    # Pipes: split of what cat gives, against split -b from the same kind of pipe; then
    # the join onto a pipe against cat of the fragments, into the same consumer.
    rm -rf "$WORK/piped" "$WORK/theirs"; mkdir -p "$WORK/piped" "$WORK/theirs"; sync
    piped t_pl r_pl "cat '$src' | $(timed) - '$WORK/piped' $PART --name '$name' --no-sync"
    # The same files as the split of the file.
    for f in "$WORK/ours"/*; do
      cmp -s "$f" "$WORK/piped/${f##*/}" || { echo "split of a pipe differs: ${f##*/}" >&2; exit 1; }
    done
    rm -rf "$WORK/piped"; mkdir -p "$WORK/piped"; sync
    piped t_p0 r_p0 "cat '$src' | $(timed) - '$WORK/piped' $PART --name '$name' --recovery 0 --no-sync"
    piped t_tp r_tp "cat '$src' | split -b $PART -a 4 - '$WORK/theirs/x'"
    piped t_po r_po "$(timed) --stdout '${parts[0]}' 2>/dev/null | cat >/dev/null"
    piped t_tpo r_tpo "cat ${parts[*]} | cat >/dev/null"
    rm -rf "$WORK/piped" "$WORK/theirs"; sync
    # Checking the set alone: ours, then sha256sum -c of the same list.
    ours t_vv r_vv verify "${parts[0]}"
    theirs t_tv r_tv sh -c 'cd "$1" && sha256sum --quiet -c "$2"' sh "$WORK/ours" "$name.@sha256"
  done
  row "$mib" "split, $PART-byte parts, list and recovery data (default), --no-sync" t_sl "split -b" t_ts r_sl r_ts
  row "$mib" "split, $PART-byte parts, list and recovery data (default), --no-sync" t_sl \
    "split -b + par2 create -r10 -n1" t_tsp r_sl r_tsp
  row "$mib" "split, $PART-byte parts, list, --recovery 0 --no-sync" t_sr0 "split -b" t_ts r_sr0 r_ts
  row "$mib" "split, $PART-byte parts, --no-checksum --no-sync" t_snl "split -b" t_ts r_snl r_ts
  row "$mib" "split, default, --no-sync, on 2 cores" t_s2 "split -b on 2 cores" t_ts2 r_s2 r_ts2
  row "$mib" "split, --recovery 0 --no-sync, on 2 cores" t_sr2 "split -b on 2 cores" t_ts2 r_sr2 r_ts2
  row "$mib" "split, $PART-byte parts, with list, on the disk" t_sd "split -b && sync" t_tsd r_sd r_tsd
  row "$mib" "join, verified, --no-sync" t_jv "cat" t_tj r_jv r_tj
  row "$mib" "join, --no-checksum --no-sync" t_jnl "cat" t_tj r_jnl r_tj
  row "$mib" "join, verified, on the disk" t_jd "cat && sync" t_tjd r_jd r_tjd
  row "$mib" "join in place, on the disk" t_ji "cat && sync" t_tjd r_ji r_tjd
  row "$mib" "join in place, on the disk" t_ji "our join, verified, on the disk" t_jd r_ji r_jd
  row "$mib" "join in place, on the disk, on 2 cores" t_ji2 "cat && sync on 2 cores" t_tjd2 r_ji2 r_tjd2
  row "$mib" "join rebuilding one lost fragment, --no-sync" t_jr "par2 repair + cat" t_tjr r_jr r_tjr
  row "$mib" "--verify" t_vv "sha256sum -c" t_tv r_vv r_tv
  row "$mib" "split of a pipe from cat, list and recovery data (default), --no-sync" t_pl "split -b - from cat" t_tp r_pl r_tp
  row "$mib" "split of a pipe from cat, list, --recovery 0 --no-sync" t_p0 "split -b - from cat" t_tp r_p0 r_tp
  row "$mib" "--stdout into cat, verified" t_po "cat of the fragments into cat" t_tpo r_po r_tpo
  row "$mib" "join .001 volumes, checked against .sfv, --no-sync" t_fs "cat" t_tf r_fs r_tf
  row "$mib" "join .001 volumes, no checksum file, --no-sync" t_fn "cat" t_tf r_fn r_tf
  rm -rf "$WORK/ours" "$WORK/joined"
done
echo "load average after: $(cut -d ' ' -f 1-3 /proc/loadavg)"
