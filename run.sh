#!/usr/bin/env bash
# Builds Varo when needed and runs it:
#   ./run.sh                        the window
#   ./run.sh FILE FOLDER [SIZE UNIT]  a batch run (no display needed)
# Any arguments are passed to the program as they stand; see ./run.sh --help.
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
"$here/scripts/setup.sh" >&2
if [ ! -f "$here/build/CMakeCache.txt" ]; then
  cmake -S "$here" -B "$here/build" -DCMAKE_BUILD_TYPE=Release >/dev/null
fi
cmake --build "$here/build" -j "$(nproc)" --target varo >/dev/null
exec "$here/build/app/varo" "$@"
