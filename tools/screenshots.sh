#!/usr/bin/env bash
# Writes a PNG picture of each wizard page (main, recovery mode, add files, preview, save,
# About) into <build folder>/screenshots, drawn in an X server of its own.
#   tools/screenshots.sh [build folder, default: build]
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}
cmake -S . -B "$build" >/dev/null
cmake --build "$build" -j"$(nproc)" --target wizard_tests >/dev/null
rm -rf "$build/screenshots"
tests/xvfb-run.sh "$build/tests/wizard/wizard_tests" --gtest_filter='Screenshots.*' >/dev/null
ls -1 "$build"/screenshots/*.png
