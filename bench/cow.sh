#!/usr/bin/env bash
# Times our split and join against GNU split -b and cat on file systems made in image
# files and mounted through loop devices (XFS, btrfs, ext4), and the new space each
# join takes. Needs root.
#   bench/cow.sh [SIZE_MIB]      default: 1024
# Environment: RUNS (default 3), PART (part size in bytes, default 100 MiB),
# KINDS (default "xfs btrfs ext4"), WORK (folder for the sparse images, default
# build/bench-cow; an image is 4x SIZE_MIB plus 512 MiB), BUILD (default build).
set -euo pipefail
cd "$(dirname "$0")/.."
[ "$(id -u)" -eq 0 ] || { echo "bench/cow.sh mounts file system images: run it as root" >&2; exit 2; }
RUNS=${RUNS:-3}
PART=${PART:-104857600}
KINDS=${KINDS:-xfs btrfs ext4}
BUILD=${BUILD:-build}
WORK=${WORK:-$BUILD/bench-cow}
BENCH=$BUILD/bench/varo-bench
mib=${1:-1024}

./scripts/setup.sh
if [ ! -x "$BENCH" ]; then
  cmake -S . -B "$BUILD" -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
  cmake --build "$BUILD" -j "$(nproc)" --target varo-bench >/dev/null
fi
mkdir -p "$WORK"
WORK=$(cd "$WORK" && pwd)
mnt=$WORK/mnt
img=$WORK/fs.img
cleanup() {
  if mountpoint -q "$mnt" 2>/dev/null; then umount "$mnt" || umount -l "$mnt"; fi
  rm -f "$img"
  rmdir "$mnt" 2>/dev/null || true
}
trap cleanup EXIT

now() { date +%s.%N; }
sub() { awk -v a="$1" -v b="$2" 'BEGIN {printf "%.4f", a - b}'; }
div() { awk -v a="$1" -v b="$2" 'BEGIN {printf "%.2f", a / b}'; }
median() { sort -g | awk '{a[NR]=$1} END {print (NR%2) ? a[(NR+1)/2] : (a[NR/2]+a[NR/2+1])/2}'; }
# Bytes free for new data once everything has reached the file system.
avail() { sync -f "$mnt"; df -B1 --output=avail "$mnt" | tail -n 1 | tr -d ' '; }
# New space in MiB between two avail figures.
used() { awk -v a="$1" -v b="$2" 'BEGIN {d = (a - b) / 1048576; printf "%.0f", d < 0 ? 0 : d}'; }
timed() { local t0 t1; t0=$(now); "$@" >/dev/null; t1=$(now); sub "$t1" "$t0"; }

printf '| file system | job | ours (s) | theirs (s) | ours/theirs | new space ours (MiB) | new space theirs (MiB) |\n'
printf '|---|---|---|---|---|---|---|\n'
for kind in $KINDS; do
  cleanup
  mkdir -p "$mnt"
  truncate -s $((mib * 4 + 512))M "$img"
  case $kind in
    xfs) mkfs.xfs -q -f "$img" ;;
    btrfs) mkfs.btrfs -q -f "$img" >/dev/null ;;
    ext4) mkfs.ext4 -q -F "$img" ;;
    *) echo "unknown file system $kind" >&2; exit 2 ;;
  esac
  mount -o loop "$img" "$mnt"
  src=$mnt/src
  head -c $((mib * 1048576)) /dev/urandom >"$src"
  cat "$src" >/dev/null  # warm
  s_ours=() s_plain=() s_theirs=() j_ours=() j_plain=() j_cat=() sp_ours=() sp_theirs=() jp_ours=() jp_cat=()
  for ((run = 0; run < RUNS; run++)); do
    rm -rf "$mnt/ours" "$mnt/theirs" "$mnt/joined" "$mnt/cat-out"; mkdir -p "$mnt/ours" "$mnt/theirs" "$mnt/joined"
    a0=$(avail); s_ours+=("$(timed "$BENCH" spill "$src" "$mnt/ours" "$PART" --no-sync)"); a1=$(avail)
    sp_ours+=("$(used "$a0" "$a1")")
    s_theirs+=("$(timed split -b "$PART" -a 4 "$src" "$mnt/theirs/x")"); a2=$(avail)
    sp_theirs+=("$(used "$a1" "$a2")")
    rm -rf "$mnt/theirs" "$mnt/plain"; mkdir -p "$mnt/plain"
    s_plain+=("$(timed "$BENCH" spill "$src" "$mnt/plain" "$PART" --no-checksum --no-sync)")
    rm -rf "$mnt/plain"
    n=$(ls "$mnt/ours" | grep -c '\.@[0-9a-f]*$'); parts=()
    for ((i = 0; i < n; i++)); do parts+=("$mnt/ours/src.@$(printf '%x' "$i")"); done
    a0=$(avail); j_cat+=("$(timed sh -c 'cat "$@" >"'"$mnt/cat-out"'"' sh "${parts[@]}")"); a1=$(avail)
    jp_cat+=("$(used "$a0" "$a1")")
    rm -f "$mnt/cat-out"
    a0=$(avail); j_ours+=("$(timed "$BENCH" build "${parts[0]}" "$mnt/joined" --no-sync)"); a1=$(avail)
    jp_ours+=("$(used "$a0" "$a1")")
    cmp -s "$src" "$mnt/joined/src" || { echo "join result differs on $kind" >&2; exit 1; }
    rm -f "$mnt/joined/src"
    j_plain+=("$(timed "$BENCH" build "${parts[0]}" "$mnt/joined" --no-checksum --no-sync)")
    cmp -s "$src" "$mnt/joined/src" || { echo "join result differs on $kind" >&2; exit 1; }
  done
  m() { printf '%s\n' "$@" | median; }
  os=$(m "${s_ours[@]}"); ps=$(m "${s_plain[@]}"); ts=$(m "${s_theirs[@]}"); oj=$(m "${j_ours[@]}"); pj=$(m "${j_plain[@]}"); tj=$(m "${j_cat[@]}")
  printf '| %s | split %s MiB into %s-byte parts, with checksum list | %.3f | %.3f | %s | %s | %s |\n' "$kind" "$mib" \
    "$PART" "$os" "$ts" "$(div "$os" "$ts")" "$(m "${sp_ours[@]}")" "$(m "${sp_theirs[@]}")"
  printf '| %s | split, --no-checksum | %.3f | %.3f | %s | - | - |\n' "$kind" "$ps" "$ts" "$(div "$ps" "$ts")"
  printf '| %s | join, verified against the list | %.3f | %.3f | %s | %s | %s |\n' "$kind" "$oj" "$tj" \
    "$(div "$oj" "$tj")" "$(m "${jp_ours[@]}")" "$(m "${jp_cat[@]}")"
  printf '| %s | join, --no-checksum | %.3f | %.3f | %s | - | - |\n' "$kind" "$pj" "$tj" "$(div "$pj" "$tj")"
  umount "$mnt"
done
