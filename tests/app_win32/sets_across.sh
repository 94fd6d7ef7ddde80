#!/bin/sh
# A set split by the Linux program joins under Wine, and one split under Wine joins on
# Linux: the same bytes, whatever the platform wrote the fragments and their list with.
# A set cut by GNU split with its .sfv joins under Wine too, named in another case.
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

# Volumes from GNU split with cksfv's list, chosen in capitals, as Windows names compare.
mkdir -p "$work/split set" "$work/joined from split"
(cd "$work/split set" && split -b 200000 --numeric-suffixes=1 -a 3 "$work/src/отчёт 1.bin" "report.bin." &&
  cksfv -q report.bin.00* > report.bin.sfv)
run_windows "$(win "$work/split set/REPORT.BIN.002")" "$(win "$work/joined from split")" > "$work/split.out"
grep -qx 'Verified 4 volumes against REPORT.BIN.sfv' "$work/split.out" ||
  { cat "$work/split.out"; echo "the join of split's volumes under Wine was not verified"; exit 1; }
cmp "$work/src/отчёт 1.bin" "$work/joined from split/REPORT.BIN"
# Explorer's Join and Verify on the checksum file: the set beside it, into its own folder.
run_windows --in-window -- "$(win "$work/split set/REPORT.BIN.SFV")" > "$work/split.out"
grep -qx 'Verified 4 volumes against REPORT.BIN.sfv' "$work/split.out" ||
  { cat "$work/split.out"; echo "the join from the .sfv under Wine was not verified"; exit 1; }
cmp "$work/src/отчёт 1.bin" "$work/split set/REPORT.BIN"
rm "$work/split set/REPORT.BIN"
run_windows --verify "$(win "$work/split set/report.bin.sfv")" > "$work/split.out"
grep -qx 'Verified 4 volumes against report.bin.sfv' "$work/split.out" ||
  { cat "$work/split.out"; echo "the check from the .sfv under Wine failed"; exit 1; }
# The eighth byte changed to another value, whatever it was.
b=$(od -An -tu1 -j7 -N1 "$work/split set/report.bin.003" | tr -d ' ')
printf "\\$(printf '%03o' $(((b + 1) % 256)))" | dd of="$work/split set/report.bin.003" bs=1 seek=7 conv=notrunc 2>/dev/null
rm "$work/joined from split/REPORT.BIN"
run_windows "$(win "$work/split set/report.bin.001")" "$(win "$work/joined from split")" > "$work/split.out" || true
grep -qx 'Operation failed: report.bin.003 is damaged: its checksum does not match report.bin.sfv' "$work/split.out" ||
  { cat "$work/split.out"; echo "a damaged volume joined under Wine"; exit 1; }
[ -z "$(ls -A "$work/joined from split")" ] || { ls -A "$work/joined from split"; echo "left behind"; exit 1; }
echo "sets cross both ways"
