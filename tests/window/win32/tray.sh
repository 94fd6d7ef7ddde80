#!/bin/sh
# The balloon from the notification area, which Wine's null driver lacks: the Win32
# window tests that need it, on a Wine virtual desktop under Xvfb, in a prefix of their
# own (made once), with a server of its own.
#   tray.sh TESTS_EXE PREFIX
# Exits 77 (skipped) without Xvfb.
set -eu
tests=$1
export WINEPREFIX=$2 WINEARCH=win32 WINEDEBUG=-all LANG=C.UTF-8
unset WINESERVER
command -v xvfb-run >/dev/null || { echo "no xvfb-run"; exit 77; }
exec xvfb-run -a -s '-screen 0 800x600x24' sh -c '
  if [ ! -f "$WINEPREFIX/system.reg" ]; then
    wineboot -i >/dev/null 2>&1
    wine reg add "HKCU\\Software\\Wine\\Explorer" /v Desktop /d Default /f >/dev/null 2>&1
    wine reg add "HKCU\\Software\\Wine\\Explorer\\Desktops" /v Default /d 800x600 /f >/dev/null 2>&1
  fi
  timeout 120 wine "$0" --gtest_filter="*Balloon*" </dev/null
  status=$?
  wineserver -k 2>/dev/null
  exit $status' "$tests"
