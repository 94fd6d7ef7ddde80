#!/bin/sh
# The portable zip as a user unpacks it into a folder of their own: varo.exe with its
# guide and the user's README beside it; F1 opens the guide from there.
#   portable.sh ZIP HELP_PROBE_EXE SOURCE_DIR
# Exits 77 (skipped) when scripts/build-windows.sh has not made the zip.
set -eu
zip=$1 probe=$2 src=$3
[ -f "$zip" ] || { echo "no zip at $zip: scripts/build-windows.sh makes it"; exit 77; }
fail() { echo "$*"; exit 1; }
. "$(dirname "$0")/opener.sh"

unpacked=$work/Varo
mkdir "$unpacked"
unzip -q "$zip" -d "$unpacked"
for f in varo.exe README.txt help.chm; do [ -f "$unpacked/$f" ] || fail "not in the zip: $f"; done
tr -d '\r' < "$unpacked/README.txt" | cmp -s - "$src/packaging/windows/README.txt" ||
  fail "the zip's README.txt is not the user's README"
# The compiled help holds the guide as it stands in the source, and its picture.
7z x -so "$unpacked/help.chm" varo.html 2>/dev/null | cmp -s - "$src/docs/varo.html" ||
  fail "help.chm does not hold docs/varo.html"
7z l "$unpacked/help.chm" | grep -q ' varo-dialog.png$' || fail "help.chm has no picture of the window"
exe=$(winepath -w "$unpacked/varo.exe")
seen=$(press_f1 "$exe")
[ "$seen" = "opened: $(winepath -w "$unpacked/help.chm")" ] || fail "F1 from the unpacked zip: $seen"
echo "F1 from the unpacked zip: $seen"
