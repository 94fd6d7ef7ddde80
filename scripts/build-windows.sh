#!/usr/bin/env bash
# Cross-compiles the 32-bit Windows build into build-win32/, installing the cross
# compiler, Wine and NSIS first when they are missing, and packs the program:
#   build-win32/app/varo.exe               the program (PE32, i386, window subsystem)
#   build-win32/varo-<version>-setup.exe   the installer (NSIS; /S installs silently)
#   build-win32/varo-<version>-win32.zip   varo.exe, its guide and the README, to run from anywhere
#   scripts/build-windows.sh [cmake build options...]
set -euo pipefail
cd "$(dirname "$0")/.."
./scripts/setup.sh --windows

jobs=$(nproc)
[ "$jobs" -gt 8 ] && jobs=8
cmake -S . -B build-win32 -G Ninja -DCMAKE_TOOLCHAIN_FILE=cmake/i686-w64-mingw32.cmake \
  -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build build-win32 -j "$jobs" "$@"

version=$(sed -n 's/^project(varo VERSION \([0-9.]*\).*/\1/p' CMakeLists.txt)
stage=build-win32/package
rm -rf "$stage"
mkdir -p "$stage"
i686-w64-mingw32-strip -o "$stage/varo.exe" build-win32/app/varo.exe
# The user's README (the developers' notes stay in the source), with the line ends
# Notepad expects.
sed 's/$/\r/' packaging/windows/README.txt > "$stage/README.txt"
# F1's guide travels beside varo.exe: the compiled help, or the HTML guide where chmcmd
# could not make it.
if [ -f build-win32/app/help.chm ]; then
  cp build-win32/app/help.chm "$stage/"
else
  cp docs/varo.html "$stage/"
  cp docs/varo-dialog-windows.png "$stage/varo-dialog.png"
fi
makensis -V2 -DVERSION="$version" -DSTAGE="$PWD/$stage" -DICON="$PWD/ui/icons/mainframe.ico" -DOUTFILE="$PWD/build-win32/varo-$version-setup.exe" \
  packaging/windows/varo.nsi
rm -f "build-win32/varo-$version-win32.zip"
(cd "$stage" && zip -q -X "../varo-$version-win32.zip" ./*)
