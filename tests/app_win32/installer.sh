#!/bin/sh
# The installer as a user runs it silently: varo.exe in Program Files that works, the
# Start-menu shortcut, the uninstaller and its entry; the uninstaller takes it all away.
#   installer.sh SETUP_EXE
# Exits 77 (skipped) when scripts/build-windows.sh has not made the installer.
set -eu
setup=$1
[ -f "$setup" ] || { echo "no installer at $setup: scripts/build-windows.sh makes it"; exit 77; }
drive=$WINEPREFIX/drive_c
folder="$drive/Program Files/Varo"
shortcut="$drive/ProgramData/Microsoft/Windows/Start Menu/Programs/Varo.lnk"
key='HKLM\Software\Microsoft\Windows\CurrentVersion\Uninstall\Varo'
fail() { echo "$*"; exit 1; }

timeout 120 wine "$setup" /S </dev/null
for f in varo.exe README.txt uninstall.exe; do [ -f "$folder/$f" ] || fail "not installed: $f"; done
[ -f "$shortcut" ] || fail "no Start-menu shortcut"
wine reg query "$key" /v UninstallString </dev/null | grep -q 'uninstall.exe' || fail "no uninstall entry"
timeout 60 wine 'C:\Program Files\Varo\varo.exe' --version </dev/null | head -1 | grep -qx 'Varo 2.1.0.1' \
  || fail "the installed program does not run"

# The uninstaller runs on from a copy of itself: wait for what it removes.
timeout 60 wine 'C:\Program Files\Varo\uninstall.exe' /S </dev/null
deadline=$(($(date +%s) + 60))
while [ -e "$folder" ] || [ -e "$shortcut" ]; do
  [ "$(date +%s)" -lt "$deadline" ] || fail "the uninstaller left $(ls "$folder" 2>/dev/null) within 60 s"
  sleep 0.2
done
if wine reg query "$key" </dev/null >/dev/null 2>&1; then fail "the uninstall entry stays"; fi
echo "installed and uninstalled"
