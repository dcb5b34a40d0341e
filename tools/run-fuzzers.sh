#!/usr/bin/env bash
# Runs every *_fuzzer in DIR for SECONDS each, all at once, and fails if any of them fails.
set -euo pipefail
dir=$1; seconds=$2
pids=(); names=()
shopt -s nullglob
for f in "$dir"/*_fuzzer; do
    name=$(basename "$f")
    corpus="$dir/$name.corpus"; mkdir -p "$corpus"
    seeds="$(dirname "$0")/../tests/fuzz/seeds/${name%_fuzzer}"
    args=("$corpus"); [[ -d "$seeds" ]] && args+=("$seeds")
    "$f" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -print_final_stats=0 \
        -artifact_prefix="$dir/$name-" "${args[@]}" >"$dir/$name.log" 2>&1 &
    pids+=($!); names+=("$name")
done
failed=0; passed=0
for i in "${!pids[@]}"; do
    if wait "${pids[$i]}"; then
        echo "fuzz ${names[$i]}: ok"; passed=$((passed + 1))
    else
        echo "fuzz ${names[$i]}: FAILED"; tail -40 "$dir/${names[$i]}.log"; failed=$((failed + 1))
    fi
done
echo "fuzz: $passed passed, $failed failed"
exit $((failed > 0))
