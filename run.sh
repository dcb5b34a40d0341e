#!/usr/bin/env bash
# Builds the program and starts the wizard.
set -euo pipefail
cd "$(dirname "$0")"
tools/setup-deps.sh
cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQD_TESTS=OFF -DQD_BENCH=OFF >/dev/null
cmake --build build -j"$(nproc)" --target QuendrimarDorvellan >/dev/null
exec build/wizard/QuendrimarDorvellan "$@"
