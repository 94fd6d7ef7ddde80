#!/bin/sh
# The dialog's checks that every text fits its control, with the system's text at 150 %:
# a Wine prefix of its own at 144 DPI, beside the tests' own.
#   scaled.sh UI_TESTS_EXE PREFIX
set -eu
tests=$1
export WINEPREFIX="$2" WINEARCH=win32 WINEDEBUG=-all LANG=C.UTF-8 DISPLAY= VARO_EXPECT_DPI=144
trap 'wineserver -k >/dev/null 2>&1 || true' EXIT
if [ ! -f "$WINEPREFIX/system.reg" ]; then
  mkdir -p "$WINEPREFIX"
  wineboot -i </dev/null >/dev/null 2>&1
  wine reg add 'HKCU\Software\Wine\Drivers' /v Graphics /d null /f </dev/null >/dev/null 2>&1
  wine reg add 'HKCU\Control Panel\Desktop' /v LogPixels /t REG_DWORD /d 144 /f </dev/null >/dev/null 2>&1
  cp /usr/share/wine/fonts/* "$WINEPREFIX/drive_c/windows/Fonts/"
  wineserver -w
fi
# Output through a file: Wine's background processes must not hold ctest's pipes.
out=$(mktemp)
trap 'wineserver -k >/dev/null 2>&1 || true; rm -f "$out"' EXIT
status=0
wine "$tests" --gtest_filter='Screen.*:AboutBox.*:Win32Dialog.EveryText*:Window.TheSizeFieldShowsEveryFigureItWritesWhole:Operation.ALongFailureTextKeepsWhatMatters:Operation.AVerifiedJoinSaysSoOnTheBar:Operation.TheUnitList*' \
  </dev/null >"$out" 2>&1 || status=$?
cat "$out"
exit $status
