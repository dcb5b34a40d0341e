#!/usr/bin/env bash
# Builds and runs every test: a normal build, an AddressSanitizer + UndefinedBehaviorSanitizer
# build, a ThreadSanitizer build of the tests without a GUI, and the fuzz targets (libFuzzer,
# clang) for 60 seconds each.
set -euo pipefail
cd "$(dirname "$0")"
tools/setup-deps.sh --tests
jobs=$(nproc)
log=$(mktemp)
trap 'rm -f "$log"' EXIT

# Runs one build's tests. The GUI tests (label gui) drive WebKit and an X server of their own
# through timing that a loaded machine can stretch; one that fails runs once more, and its first
# failure stays in the log. Every other test runs once.
run_tests() {
    (cd "$1" && ctest --output-on-failure -j"$jobs" -LE gui) | tee -a "$log"
    (cd "$1" && ctest --output-on-failure -j"$jobs" -L gui --repeat until-pass:2) | tee -a "$log"
}

echo "== normal build"
cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQD_TESTS=ON -DQD_BENCH=ON >/dev/null
cmake --build build -j"$jobs" >/dev/null
run_tests build

echo "== AddressSanitizer + UndefinedBehaviorSanitizer build"
cmake -S . -B build-asan -DCMAKE_BUILD_TYPE=Debug -DQD_SANITIZE=ON -DQD_TESTS=ON -DQD_BENCH=OFF >/dev/null
cmake --build build-asan -j"$jobs" >/dev/null
run_tests build-asan

# The salvage's writer thread, the engine's passes in parts, the page writer and the save run
# share memory across threads; ThreadSanitizer checks them. GTK is left out (it is not built
# for ThreadSanitizer and reports its own internals), and so are the tests that have an office
# suite read repaired documents and the one that salvages every damaged copy of every shared
# document: they check documents, not threads, run in both builds above, and under
# ThreadSanitizer take longer than a test may.
echo "== ThreadSanitizer build (tests without a GUI)"
cmake -S . -B build-tsan -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQD_TSAN=ON -DQD_WIZARD=OFF -DQD_TESTS=ON -DQD_BENCH=OFF >/dev/null
cmake --build build-tsan -j"$jobs" >/dev/null
(cd build-tsan && ctest --output-on-failure -j"$jobs" -E 'LibreOffice|ZipDamagedDocuments.UntouchedEntriesSurvive') | tee -a "$log"

echo "== fuzzing (60 s per target, ASan + UBSan)"
CC=clang CXX=clang++ cmake -S . -B build-fuzz -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQD_FUZZ=ON >/dev/null
cmake --build build-fuzz -j"$jobs" >/dev/null
tools/run-fuzzers.sh build-fuzz/tests/fuzz 60 | tee -a "$log"

# One closing line for the whole run: test cases of both builds plus the fuzz targets.
passed=0; failed=0
while read -r p f; do passed=$((passed + p)); failed=$((failed + f)); done < <(
    sed -n -e 's/^[0-9]*% tests passed, \([0-9]*\) tests failed out of \([0-9]*\).*/\2 \1/p' "$log" |
        awk '{print $1 - $2, $2}'
    sed -n -e 's/^fuzz: \([0-9]*\) passed, \([0-9]*\) failed$/\1 \2/p' "$log")
echo "all: $passed passed, $failed failed"
