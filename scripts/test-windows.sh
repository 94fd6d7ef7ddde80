#!/usr/bin/env bash
# Builds the 32-bit Windows build (scripts/build-windows.sh) and runs its tests under
# Wine. The prefix lives in build-win32/wineprefix; the tests set it up and stop its
# server themselves, so plain ctest in build-win32/ works too.
set -euo pipefail
cd "$(dirname "$0")/.."
./scripts/build-windows.sh

jobs=$(nproc)
[ "$jobs" -gt 8 ] && jobs=8
# Wine turns file names into Unix names through the locale: it must be UTF-8.
export LANG=C.UTF-8
ctest --test-dir build-win32 --output-on-failure -j "$jobs" --timeout 600
