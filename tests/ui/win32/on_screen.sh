#!/bin/sh
# The dialog's checks of what the screen shows (OnScreen.*), where Wine draws on a screen:
# an X server of its own (Xvfb) and Wine's virtual desktop, in an English prefix (where
# another font stands in for the template's) and in a Russian one.
#   on_screen.sh UI_TESTS_EXE PREFIX_BASE
# Exits 77 (skipped) without Xvfb.
set -eu
tests=$1 base=$2
command -v xvfb-run >/dev/null || { echo "no xvfb-run: scripts/setup.sh installs it"; exit 77; }
locale -a | grep -qix 'ru_RU.utf8' || { echo "no ru_RU.UTF-8 locale: scripts/setup.sh --windows makes it"; exit 1; }
out=$(mktemp)
trap 'rm -f "$out"' EXIT
status=0
for lang in C.UTF-8 ru_RU.UTF-8; do
  export WINEPREFIX="$base-${lang%%.*}" WINEARCH=win32 WINEDEBUG=-all LANG=$lang VARO_ON_SCREEN=1
  echo "== $lang"
  # Output through a file: Wine's background processes must not hold ctest's pipes.
  xvfb-run -a -s '-screen 0 800x600x24' sh -c '
    exec </dev/null >"$1" 2>&1
    if [ ! -f "$WINEPREFIX/system.reg" ]; then
      mkdir -p "$WINEPREFIX"
      wineboot -i
      wine reg add "HKCU\\Software\\Wine\\Explorer" /v Desktop /d Default /f
      wine reg add "HKCU\\Software\\Wine\\Explorer\\Desktops" /v Default /d 800x600 /f
      cp /usr/share/wine/fonts/* "$WINEPREFIX/drive_c/windows/Fonts/"
      wineserver -w
    fi
    status=0
    wine "$2" --gtest_filter="OnScreen.*" || status=$?
    wineserver -k || true
    exit $status
  ' sh "$out" "$tests" || status=1
  cat "$out"
done
exit $status
