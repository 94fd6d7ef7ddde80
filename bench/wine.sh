#!/usr/bin/env bash
# The 32-bit Windows build under Wine beside the Linux build, the real programs on the same
# warm file: the default split (list and recovery data, --no-sync) and the join that
# rebuilds one lost fragment; the recovery files of both compared byte for byte.
#   bench/wine.sh [SIZE_MIB]      default: 1024
# Environment: RUNS (default 3), PART (default 100m), BUILD (default build), WIN (default
# build-win32), WORK (default build/bench-wine).
set -euo pipefail
cd "$(dirname "$0")/.."
RUNS=${RUNS:-3}
PART=${PART:-100m}
BUILD=${BUILD:-build}
WIN=${WIN:-build-win32}
WORK=$(realpath -m "${WORK:-$BUILD/bench-wine}")
mib=${1:-1024}
linux=$BUILD/app/varo
windows=$WIN/app/varo.exe
[ -x "$linux" ] && [ -f "$windows" ] || { echo "build both first: $linux and $windows" >&2; exit 2; }
export WINEPREFIX=${WINEPREFIX:-$(realpath "$WIN")/wineprefix} WINEARCH=win32 WINEDEBUG=-all LANG=C.UTF-8
mkdir -p "$WORK"
src=$WORK/src.bin
[ -f "$src" ] && [ "$(stat -c %s "$src")" -eq $((mib * 1048576)) ] || head -c $((mib * 1048576)) /dev/urandom >"$src"
cat "$src" >/dev/null
win() { printf 'Z:%s' "$1" | tr / '\\'; }
now() { date +%s.%N; }
median() { sort -g | awk '{a[NR]=$1} END {print (NR%2) ? a[(NR+1)/2] : (a[NR/2]+a[NR/2+1])/2}'; }
timed() { local t0 t1; t0=$(now); "$@" </dev/null >"$WORK/out" 2>&1 || { cat "$WORK/out" >&2; exit 1; }; t1=$(now)
  awk -v a="$t1" -v b="$t0" 'BEGIN {printf "%.3f\n", a - b}'; }
wine wineboot -i >/dev/null 2>&1 || true
echo "load average before: $(cut -d ' ' -f 1-3 /proc/loadavg) on $(nproc) cores"
ls_=() ws=() lj=() wj=()
for ((run = 0; run < RUNS; run++)); do
  rm -rf "$WORK/l" "$WORK/w" "$WORK/lj" "$WORK/wj"; mkdir -p "$WORK/l" "$WORK/w" "$WORK/lj" "$WORK/wj"; sync
  ls_+=("$(timed env -u DISPLAY -u WAYLAND_DISPLAY "$linux" --no-sync "$src" "$WORK/l" "$PART")")
  ws+=("$(timed wine "$windows" --no-sync "$(win "$src")" "$(win "$WORK/w")" "$PART")")
  for f in "$WORK/l"/*.par2; do cmp "$f" "$WORK/w/${f##*/}"; done
  rm "$WORK/l/src.bin.@3" "$WORK/w/src.bin.@3"; sync
  lj+=("$(timed env -u DISPLAY -u WAYLAND_DISPLAY "$linux" --no-sync "$WORK/l/src.bin.@0" "$WORK/lj")")
  wj+=("$(timed wine "$windows" --no-sync "$(win "$WORK/w/src.bin.@0")" "$(win "$WORK/wj")")")
  cmp "$src" "$WORK/lj/src.bin"; cmp "$src" "$WORK/wj/src.bin"
done
m() { printf '%s\n' "$@" | median; }
printf '| job | Linux (s) | Windows build under Wine (s) | Wine/Linux |\n|---|---|---|---|\n'
row() { awk -v j="$1" -v a="$2" -v b="$3" 'BEGIN {printf "| %s | %.3f | %.3f | %.2f |\n", j, a, b, b / a}'; }
row "split $mib MiB, $PART parts, list and recovery data, --no-sync" "$(m "${ls_[@]}")" "$(m "${ws[@]}")"
row "join rebuilding one lost fragment, --no-sync" "$(m "${lj[@]}")" "$(m "${wj[@]}")"
echo "load average after: $(cut -d ' ' -f 1-3 /proc/loadavg)"
rm -rf "$WORK/l" "$WORK/w" "$WORK/lj" "$WORK/wj"
