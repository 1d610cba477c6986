#!/usr/bin/env bash
# Regenerates docs/screenshot.png, the window with a sample image, and
# docs/open-dialog.png, its open dialog in Japanese; drawn on Qt's offscreen
# platform with the Japanese fonts of fonts-ipafont-gothic.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
"$top/tools/deps.sh" run

build="$top/build/screenshot"
cmake -S "$top" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DBUILD_TESTING=ON -DEEP25_BENCHMARKS=OFF >/dev/null
cmake --build "$build" --target eep25_screenshot
QT_QPA_PLATFORM=offscreen "$build/tests/ui/eep25_screenshot" "$top/docs/screenshot.png" "$top/docs/open-dialog.png"
echo "wrote docs/screenshot.png and docs/open-dialog.png"
