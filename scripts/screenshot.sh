#!/usr/bin/env bash
# Renders the main dialog offscreen into docs/varo-dialog.png (the README's picture).
set -euo pipefail
cd "$(dirname "$0")/.."
./scripts/setup.sh
cmake -S . -B build >/dev/null
cmake --build build -j "$(nproc)" --target varo-screenshot
mkdir -p docs
QT_QPA_PLATFORM=offscreen ./build/app/varo-screenshot docs/varo-dialog.png
echo "wrote docs/varo-dialog.png"
