#!/usr/bin/env bash
# Renders the main dialog into the README's pictures:
#   docs/varo-dialog.png          on Linux, offscreen
#   docs/varo-dialog-windows.png  the Windows program under Wine, on a virtual screen
set -euo pipefail
cd "$(dirname "$0")/.."
./scripts/setup.sh
cmake -S . -B build >/dev/null
cmake --build build -j "$(nproc)" --target varo-screenshot
mkdir -p docs
QT_QPA_PLATFORM=offscreen ./build/app/varo-screenshot docs/varo-dialog.png
echo "wrote docs/varo-dialog.png"

VARO_SETUP_EXTRA="xvfb xauth imagemagick" ./scripts/build-windows.sh
# A prefix of its own that draws on the X server (the tests' draws nowhere), with a
# virtual desktop as the window manager and Wine's fonts.
export WINEPREFIX=$PWD/build-win32/screenshot-prefix WINEARCH=win32 WINEDEBUG=-all LANG=C.UTF-8
rm -rf "$WINEPREFIX"
trap 'rm -rf "$WINEPREFIX"' EXIT
xvfb-run -a -s '-screen 0 800x600x24' sh -c '
  set -e
  exec </dev/null >/dev/null 2>&1
  wineboot -i
  wine reg add "HKCU\\Software\\Wine\\Explorer" /v Desktop /d Default /f
  wine reg add "HKCU\\Software\\Wine\\Explorer\\Desktops" /v Default /d 800x600 /f
  cp /usr/share/wine/fonts/* "$WINEPREFIX/drive_c/windows/Fonts/"
  wineserver -w
  # A 3.2 MB source at a path a reader recognises, opened as from "Open with".
  mkdir -p "$WINEPREFIX/drive_c/Documents"
  head -c 3355443 /dev/zero > "$WINEPREFIX/drive_c/Documents/report.doc"
  cp build-win32/app/varo.exe "$WINEPREFIX/drive_c/varo.exe"
  wine "C:\\varo.exe" --open "C:\\Documents\\report.doc" &
  sleep 5
  import -window root -trim +repage docs/varo-dialog-windows.png
  wineserver -k
'
echo "wrote docs/varo-dialog-windows.png"
