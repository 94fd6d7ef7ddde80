#!/bin/sh
# cmake/wine-prefix.sh up|down
set -eu
exec </dev/null >/dev/null 2>&1        # Wine's background processes must not hold ctest's pipes
case "$1" in
up)
  mkdir -p "$WINEPREFIX"
  if [ ! -f "$WINEPREFIX/system.reg" ]; then
    wineboot -i
    wine reg add 'HKCU\Software\Wine\Drivers' /v Graphics /d null /f
    cp /usr/share/wine/fonts/* "$WINEPREFIX/drive_c/windows/Fonts/"
  fi
  wineserver -k || true   # restart so the desktop process starts with the null driver;
  wineserver -w           # also 'wineserver -p' fails (exit 1) while another server runs
  wineserver -p           # persistent until 'down'
  wine cmd /c exit        # starts services.exe, winedevice.exe ... now, detached
  ;;
down) wineserver -k || true ;;
esac
