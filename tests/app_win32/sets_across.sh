#!/bin/sh
# A set split by the Linux program joins under Wine, and one split under Wine joins on
# Linux: the same bytes, whatever the platform wrote the fragments and their list with.
#   sets_across.sh LINUX_PROGRAM WINDOWS_PROGRAM WORK_FOLDER
# Exits 77 (skipped) when the Linux build is not there.
set -eu
linux=$1 windows=$2 root=$3
[ -x "$linux" ] || { echo "no Linux program at $linux: build it first (./test.sh does)"; exit 77; }
work=$(mktemp -d "$root/sets.XXXXXX")
trap 'rm -rf "$work"' EXIT
win() { printf 'Z:%s' "$1" | tr / '\\'; }
run_windows() { timeout 60 wine "$work/varo.exe" "$@" </dev/null | cat; }
cp "$windows" "$work/varo.exe"
mkdir -p "$work/src" "$work/linux set" "$work/wine set" "$work/joined on wine" "$work/joined on linux"
head -c 700001 /dev/urandom > "$work/src/отчёт 1.bin"

# Split on Linux, join under Wine.
env -u DISPLAY -u WAYLAND_DISPLAY timeout 60 "$linux" "$work/src/отчёт 1.bin" "$work/linux set" 100 k >/dev/null
run_windows "$(win "$work/linux set/отчёт 1.bin.@3")" "$(win "$work/joined on wine")" > "$work/wine.out"
grep -qx 'Operation complete' "$work/wine.out" || { cat "$work/wine.out"; echo "the join under Wine failed"; exit 1; }
cmp "$work/src/отчёт 1.bin" "$work/joined on wine/отчёт 1.bin"

# Split under Wine: the same fragments and the same list, byte for byte; Linux joins the
# set and verifies it against the list Wine wrote.
run_windows "$(win "$work/src/отчёт 1.bin")" "$(win "$work/wine set")" 100 k >/dev/null
for f in "$work/linux set"/*; do cmp "$f" "$work/wine set/${f##*/}"; done
[ "$(ls "$work/wine set" | wc -l)" = "$(ls "$work/linux set" | wc -l)" ] || { ls "$work/wine set"; exit 1; }
env -u DISPLAY -u WAYLAND_DISPLAY timeout 60 "$linux" "$work/wine set/отчёт 1.bin.@0" "$work/joined on linux" \
  > "$work/linux.out"
grep -q '^Verified 7 fragments' "$work/linux.out" || { cat "$work/linux.out"; echo "Linux did not verify"; exit 1; }
cmp "$work/src/отчёт 1.bin" "$work/joined on linux/отчёт 1.bin"
echo "sets cross both ways"
