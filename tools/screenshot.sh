#!/usr/bin/env bash
# Regenerates docs/screenshot.png, the window with a sample image,
# docs/open-dialog.png, its open dialog in Japanese, and
# docs/production-window.png, the production window in the middle of a run
# on simulated sockets; drawn on Qt's offscreen platform with the Japanese
# fonts of fonts-ipafont-gothic.
#
#   tools/screenshot.sh --windows
# regenerates docs/screenshot-windows.png instead: the Windows package
# (tools/package --windows) installed under Wine on Xvfb and driven through
# its menus (tools/windows-installed-check.sh), the window with the chip it
# read; and docs/production-window-windows.png, the production window of
# the same check with the unit it passed.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
if [ "${1:-}" = "--windows" ]; then
  "$top/tools/deps.sh" test
  mapfile -t made < <("$top/tools/package" --windows)
  work=$top/build/screenshot-windows
  rm -rf "$work" && mkdir -p "$work/screen"
  xvfb-run -a -s "-screen 0 1024x768x24 -fbdir $work/screen" \
    "$top/tools/windows-installed-check.sh" "${made[1]}" "$work" "$top/docs/screenshot-windows.png"
  cp "$work/production.png" "$top/docs/production-window-windows.png"
  echo "wrote docs/screenshot-windows.png and docs/production-window-windows.png"
  exit 0
fi
"$top/tools/deps.sh" run

build="$top/build/screenshot"
cmake -S "$top" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DBUILD_TESTING=ON -DEEP25_BENCHMARKS=OFF >/dev/null
cmake --build "$build" --target eep25_screenshot eep25_production_screenshot
QT_QPA_PLATFORM=offscreen "$build/tests/ui/eep25_screenshot" "$top/docs/screenshot.png" "$top/docs/open-dialog.png"
QT_QPA_PLATFORM=offscreen "$build/tests/ui/eep25_production_screenshot" "$top/docs/production-window.png"
echo "wrote docs/screenshot.png, docs/open-dialog.png and docs/production-window.png"
