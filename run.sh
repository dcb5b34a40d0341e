#!/usr/bin/env bash
# Builds the program and starts the wizard. Says what it does while it builds: the first build
# compiles everything and takes a minute or so; later starts rebuild only what changed.
set -euo pipefail
cd "$(dirname "$0")"

say() { printf '%s\n' "run.sh: $*" >&2; }

say "checking the packages the program needs..."
tools/setup-deps.sh

log=build/run-build.log
if [[ ! -f build/CMakeCache.txt ]]; then
    say "configuring the build in build/ (first start only)..."
fi
mkdir -p build
if ! cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQD_TESTS=OFF -DQD_BENCH=OFF \
        >"$log" 2>&1; then
    say "configuring failed; the end of $log:"
    tail -n 30 "$log" >&2
    exit 1
fi

if [[ -x build/wizard/QuendrimarDorvellan ]]; then
    say "bringing the program up to date..."
else
    say "building the program (the first build takes a minute or so)..."
fi
# The build's own percentages, shown on one line that updates in place on a terminal.
progress() {
    local last=""
    while IFS= read -r line; do
        printf '%s\n' "$line" >>"$log"
        if [[ "$line" =~ ^\[\ *([0-9]+)%\] ]] && [[ "${BASH_REMATCH[1]}" != "$last" ]]; then
            last=${BASH_REMATCH[1]}
            if [[ -t 2 ]]; then
                printf '\r  %3s%% built' "$last" >&2
            elif ((last % 25 == 0)); then
                printf '  %s%% built\n' "$last" >&2
            fi
        fi
    done
    if [[ -t 2 && -n "$last" ]]; then printf '\n' >&2; fi
}
if ! cmake --build build -j"$(nproc)" --target QuendrimarDorvellan 2>&1 | progress; then
    say "the build failed; the end of $log:"
    tail -n 30 "$log" >&2
    exit 1
fi

say "starting the wizard"
exec build/wizard/QuendrimarDorvellan "$@"
