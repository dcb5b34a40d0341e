#!/usr/bin/env bash
# Writes a PNG picture of each wizard page into <build folder>/screenshots, drawn in an X server
# of its own: the main page (one and several documents), recovery mode, add files with two
# documents, the preview of a document with text and pictures after its run, save, About, the
# Help menu and a message box. With GDK_SCALE=2 in the environment the pages are drawn at twice
# the size into <build folder>/screenshots-2x.
#   tools/screenshots.sh [build folder, default: build]
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}
scale=${GDK_SCALE:-1}
out="$build/screenshots"
screen=1280x1024x24
if [[ "$scale" != 1 ]]; then
    out="$build/screenshots-${scale}x"
    screen=$((1280 * scale))x$((1024 * scale))x24
fi
cmake -S . -B "$build" -DQD_TESTS=ON >/dev/null
cmake --build "$build" -j"$(nproc)" --target wizard_tests >/dev/null
rm -rf "$out"
mkdir -p "$out"
log=$(mktemp)
if ! QD_SCREENSHOT_DIR=$(cd "$out" && pwd) QD_XVFB_SCREEN=$screen GDK_SCALE=$scale \
        tests/xvfb-run.sh "$build/tests/wizard/wizard_tests" --gtest_filter='Screenshots.*' >"$log" 2>&1; then
    echo "screenshots: the screenshot test failed:" >&2
    grep -E "Failure|Expected|Which is|FAILED" "$log" >&2 || tail -n 20 "$log" >&2
    rm -f "$log"
    exit 1
fi
rm -f "$log"
ls -1 "$out"/*.png
