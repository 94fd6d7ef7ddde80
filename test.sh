#!/usr/bin/env bash
# Installs what is missing, builds and runs the whole test suite.
#   ./test.sh             one build (RelWithDebInfo) and its tests, then the 32-bit
#                         Windows build and its tests under Wine (build-win32/)
#   ./test.sh --sanitize  two more builds and test runs: address+undefined, thread
#                         (Linux only)
set -euo pipefail
cd "$(dirname "$0")"
./scripts/setup.sh

jobs=$(nproc)
# The machine may be shared: at most 8 at once.
[ "$jobs" -gt 8 ] && jobs=8
run() { # build-dir, extra cmake args...
  local dir=$1; shift
  cmake -S . -B "$dir" "$@" >/dev/null
  cmake --build "$dir" -j "$jobs"
  QT_QPA_PLATFORM=offscreen ctest --test-dir "$dir" --output-on-failure -j "$jobs" --timeout 600
}

if [ "${1:-}" = "--sanitize" ]; then
  export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1
  export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
  export TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1
  run build-asan -DCMAKE_BUILD_TYPE=Debug -DVARO_SANITIZE=address
  run build-tsan -DCMAKE_BUILD_TYPE=Debug -DVARO_SANITIZE=thread
else
  run build
  ./scripts/test-windows.sh
fi
