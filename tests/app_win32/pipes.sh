#!/bin/sh
# varo.exe under Wine on pipes, as a Windows console hands them over: what arrives on
# standard input is split into the same files as the Linux program makes of that file,
# byte for byte (carriage returns, line feeds and Ctrl+Z bytes included: no text mode),
# and a join onto standard output gives the bytes back, stopping before a damaged
# fragment that nothing rebuilds.
#   pipes.sh LINUX_PROGRAM WINDOWS_PROGRAM WORK_FOLDER
# Exits 77 (skipped) when the Linux build is not there.
set -eu
linux=$1 windows=$2 root=$3
[ -x "$linux" ] || { echo "no Linux program at $linux: build it first (./test.sh does)"; exit 77; }
work=$(mktemp -d "$root/pipes.XXXXXX")
trap 'rm -rf "$work"' EXIT
win() { printf 'Z:%s' "$1" | tr / '\\'; }
cp "$windows" "$work/varo.exe"
mkdir -p "$work/linux" "$work/wine"
# Every byte value, and the ones a text mode would change or stop at.
python3 -c "import sys; sys.stdout.buffer.write(bytes(range(256)) * 3000 + b'\r\n\x1a\n\r' * 2000)" >"$work/linux/data.bin"
env -u DISPLAY -u WAYLAND_DISPLAY timeout 60 "$linux" "$work/linux/data.bin" "$work/linux" 100 k >/dev/null
mv "$work/linux/data.bin" "$work/data.bin"

cat "$work/data.bin" | timeout 60 wine "$work/varo.exe" - "$(win "$work/wine")" 100 k --name data.bin >"$work/split.out" 2>/dev/null
grep -qx 'Operation complete' "$work/split.out" || { cat "$work/split.out"; echo "the split of a pipe under Wine failed"; exit 1; }
for f in "$work/linux"/*; do cmp "$f" "$work/wine/${f##*/}"; done
[ "$(ls "$work/wine" | wc -l)" = "$(ls "$work/linux" | wc -l)" ] || { ls "$work/wine"; exit 1; }

timeout 60 wine "$work/varo.exe" --stdout "$(win "$work/wine/data.bin.@2")" 2>"$work/join.err" | cat >"$work/joined"
cmp "$work/data.bin" "$work/joined"
grep -q '^Verified 8 fragments against data.bin.@sha256' "$work/join.err" || { cat "$work/join.err"; exit 1; }

# Fragment 4 damaged and no recovery data: the first four fragments come out, then the
# stream stops with a failure.
rm "$work/wine"/*.par2
printf 'X' | dd of="$work/wine/data.bin.@4" bs=1 seek=7 conv=notrunc 2>/dev/null
status=0
timeout 60 wine "$work/varo.exe" --stdout "$(win "$work/wine/data.bin.@0")" 2>"$work/join.err" >"$work/joined" || status=$?
[ "$status" = 1 ] || { cat "$work/join.err"; echo "exit $status after a damaged fragment"; exit 1; }
head -c 409600 "$work/data.bin" | cmp - "$work/joined"
grep -q 'before data.bin.@4: data.bin.@4 is damaged' "$work/join.err" || { cat "$work/join.err"; exit 1; }
echo "pipes under Wine: same fragments, same bytes back"
