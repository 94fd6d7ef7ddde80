#!/usr/bin/env bash
# Cross-compiles the 32-bit Windows build into build-win32/, installing the cross
# compiler and Wine first when they are missing.
#   scripts/build-windows.sh [cmake build options...]
set -euo pipefail
cd "$(dirname "$0")/.."
./scripts/setup.sh --windows

jobs=$(nproc)
[ "$jobs" -gt 8 ] && jobs=8
cmake -S . -B build-win32 -G Ninja -DCMAKE_TOOLCHAIN_FILE=cmake/i686-w64-mingw32.cmake \
  -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build build-win32 -j "$jobs" "$@"
