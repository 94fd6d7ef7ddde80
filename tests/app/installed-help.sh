#!/bin/sh
# F1 from an installed tree: the build installed into a temporary prefix with
# "cmake --install", the window-test program copied into its bin folder beside varo, and
# run from there, so that it finds its guide as the installed program does.
#   installed-help.sh BUILD_DIR WINDOW_TEST_PROGRAM
set -eu
build=$1 program=$2
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
cmake --install "$build" --prefix "$tmp/usr" >/dev/null
[ -x "$tmp/usr/bin/varo" ] || { echo "varo was not installed"; exit 1; }
cp "$program" "$tmp/usr/bin/"
VARO_INSTALLED_PREFIX=$tmp/usr QT_QPA_PLATFORM=offscreen \
  "$tmp/usr/bin/$(basename "$program")" --gtest_filter='HelpWithOpener.F1InAnInstalledTreeOpensTheInstalledGuide' >"$tmp/out" 2>&1 || { cat "$tmp/out"; exit 1; }
grep -q '^\[  PASSED  \] 1 test' "$tmp/out" || { cat "$tmp/out"; echo "the test did not run"; exit 1; }
echo "F1 opened $tmp/usr/share/doc/varo/varo.html"
