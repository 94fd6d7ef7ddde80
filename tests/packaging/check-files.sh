#!/usr/bin/env bash
# Installs a build into a temporary prefix and checks what a desktop gets from it:
# the desktop entry, the icons and the man page, as files on disk.
#   check-files.sh SOURCE_DIR BUILD_DIR WITH_PROGRAM(0|1)
set -euo pipefail
src=$1 build=$2 with_program=$3
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

# Validators must be silent: a warning or a hint is a defect too.
out=$(desktop-file-validate "$src/packaging/varo.desktop" 2>&1) || fail "desktop-file-validate: $out"
[ -z "$out" ] || fail "desktop-file-validate: $out"
out=$(MANWIDTH=80 man --warnings -l "$src/packaging/varo.1" 2>&1 >/dev/null) || fail "man: $out"
[ -z "$out" ] || fail "man: $out"

cmake --install "$build" --prefix "$tmp/usr" >/dev/null
share=$tmp/usr/share
cmp "$share/applications/varo.desktop" "$src/packaging/varo.desktop"
grep -qx 'Exec=varo --open %f' "$share/applications/varo.desktop" || fail "Exec line"
for s in 16 32 48 64 128 256; do
  f=$share/icons/hicolor/${s}x$s/apps/varo.png
  file -b "$f" | grep -q "^PNG image data, $s x $s," || fail "$f: $(file -b "$f" 2>&1)"
done
grep -q '<svg' "$share/icons/hicolor/scalable/apps/varo.svg" || fail "scalable icon"
# The window icons: 16 colours at most, that is a palette of 4 bits.
for s in 16 32; do
  f=$src/packaging/icons/varo-$s-16c.png
  file -b "$f" | grep -q "^PNG image data, $s x $s, 4-bit colormap" || fail "$f: $(file -b "$f")"
done
man1=$share/man/man1/varo.1.gz
zcat "$man1" | cmp - "$src/packaging/varo.1"
out=$(MANWIDTH=80 man --warnings -l "$man1" 2>&1 >/dev/null) || fail "installed man page: $out"
[ -z "$out" ] || fail "installed man page: $out"
MANWIDTH=80 man -l "$man1" 2>/dev/null | grep -q '^EXIT STATUS' || fail "man page renders no EXIT STATUS"

doc=$share/doc/varo
cmp "$doc/varo.html" "$src/docs/varo.html"
file -b "$doc/varo-dialog.png" | grep -q '^PNG image data' || fail "$doc/varo-dialog.png"
grep -q 'src="varo-dialog.png"' "$doc/varo.html" || fail "the guide shows no picture of the window"

if [ "$with_program" = 1 ]; then
  [ -x "$tmp/usr/bin/varo" ] || fail "bin/varo not installed"
fi
echo "packaging files: ok"
