#!/usr/bin/env bash
# Times our split and join against GNU split -b and cat on warm files.
#   bench/compare.sh [SIZE_MIB ...]      default: 1024 4096
# Environment: RUNS (default 5), PART (part size in bytes, default 100 MiB),
# WORK (scratch folder, default build/bench-work; needs about 3x the largest size free),
# BUILD (build folder holding bench/varo-bench, default build).
set -euo pipefail
cd "$(dirname "$0")/.."
RUNS=${RUNS:-5}
PART=${PART:-104857600}
BUILD=${BUILD:-build}
WORK=${WORK:-$BUILD/bench-work}
BENCH=$BUILD/bench/varo-bench
sizes=("$@")
[ ${#sizes[@]} -gt 0 ] || sizes=(1024 4096)

VARO_SETUP_EXTRA=time ./scripts/setup.sh  # GNU time, for the peak RSS of split and cat
if [ ! -x "$BENCH" ]; then
  cmake -S . -B "$BUILD" -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
  cmake --build "$BUILD" -j "$(nproc)" --target varo-bench >/dev/null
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

printf '| size | job | ours (s) | theirs (s) | ours/theirs | our peak RSS (MiB) | their peak RSS (MiB) |\n'
printf '|---|---|---|---|---|---|---|\n'
for mib in "${sizes[@]}"; do
  src=$WORK/src-$mib
  if [ ! -f "$src" ] || [ "$(stat -c %s "$src")" -ne $((mib * 1048576)) ]; then
    head -c $((mib * 1048576)) /dev/urandom >"$src"
  fi
  cat "$src" >/dev/null  # warm
  ours_split=() theirs_split=() ours_join=() theirs_join=() rss_ours_s=() rss_theirs_s=() rss_ours_j=() rss_theirs_j=()
  for ((run = 0; run < RUNS; run++)); do
    # Split: ours, then split -b, each into a fresh folder.
    rm -rf "$WORK/ours" "$WORK/theirs" "$WORK/joined"; mkdir -p "$WORK/ours" "$WORK/theirs" "$WORK/joined"; sync
    t0=$(now); out=$("$BENCH" spill "$src" "$WORK/ours" "$PART"); t1=$(now)
    ours_split+=("$(sub "$t1" "$t0")"); rss_ours_s+=("$(echo "$out" | awk '/peak RSS/ {print $3}')")
    sync
    t0=$(now); rss=$(rss_of split -b "$PART" -a 4 "$src" "$WORK/theirs/x"); t1=$(now)
    theirs_split+=("$(sub "$t1" "$t0")"); rss_theirs_s+=("$rss")
    rm -rf "$WORK/theirs"; sync
    # Join: cat in index order, then ours.
    n=$(ls "$WORK/ours" | wc -l); parts=()
    for ((i = 0; i < n; i++)); do parts+=("$WORK/ours/$(basename "$src").@$(printf '%x' "$i")"); done
    t0=$(now); rss=$(rss_of sh -c 'cat "$@" >"'"$WORK/cat-out"'"' sh "${parts[@]}"); t1=$(now)
    theirs_join+=("$(sub "$t1" "$t0")"); rss_theirs_j+=("$rss")
    rm -f "$WORK/cat-out"; sync
    t0=$(now); out=$("$BENCH" build "${parts[0]}" "$WORK/joined"); t1=$(now)
    ours_join+=("$(sub "$t1" "$t0")"); rss_ours_j+=("$(echo "$out" | awk '/peak RSS/ {print $3}')")
    cmp -s "$src" "$WORK/joined/$(basename "$src")" || { echo "join result differs" >&2; exit 1; }
  done
  os=$(printf '%s\n' "${ours_split[@]}" | median); ts=$(printf '%s\n' "${theirs_split[@]}" | median)
  oj=$(printf '%s\n' "${ours_join[@]}" | median); tj=$(printf '%s\n' "${theirs_join[@]}" | median)
  printf '| %s MiB | split, %s-byte parts | %.3f | %.3f | %.2f | %s | %s |\n' "$mib" "$PART" "$os" "$ts" \
    "$(div "$os" "$ts")" "$(printf '%s\n' "${rss_ours_s[@]}" | max)" "$(printf '%s\n' "${rss_theirs_s[@]}" | max)"
  printf '| %s MiB | join | %.3f | %.3f | %.2f | %s | %s |\n' "$mib" "$oj" "$tj" \
    "$(div "$oj" "$tj")" "$(printf '%s\n' "${rss_ours_j[@]}" | max)" "$(printf '%s\n' "${rss_theirs_j[@]}" | max)"
  rm -rf "$WORK/ours" "$WORK/joined"
done
