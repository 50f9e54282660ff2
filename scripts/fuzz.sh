#!/usr/bin/env bash
# Builds the libFuzzer targets (presets fuzz and fuzz-builtin, clang with
# AddressSanitizer and UndefinedBehaviorSanitizer) and runs each one for a
# bounded time, all at once, on a copy of its seed corpus and of the inputs
# it once failed on.
#   scripts/fuzz.sh [seconds]      each target's time, 45 by default
# A sanitizer report, a leak, an input running longer than 60 s or a process
# over 3 GB fails the run; the input that did it is kept in
# build-fuzz/artifacts/, to be added to tests/fuzz/found/<target>/ once the
# fault is fixed.
set -euo pipefail
cd "$(dirname "$0")/.."

seconds=${1:-45}
jobs=$(nproc)

cmake --preset fuzz >/dev/null
cmake --build --preset fuzz -j "$jobs"
cmake --preset fuzz-builtin >/dev/null
cmake --build --preset fuzz-builtin -j "$jobs" --target fuzz_image_read

artifacts=build-fuzz/artifacts
rm -rf "$artifacts"
mkdir -p "$artifacts"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# name, binary, the target's folder under tests/fuzz/corpus and found/
runs=(
    "image-oiio build-fuzz/bin/fuzz_image_read image_read"
    "image-builtin build-fuzz-builtin/bin/fuzz_image_read image_read"
    "settings build-fuzz/bin/fuzz_settings settings"
    "resources build-fuzz/bin/fuzz_resources resources"
    "node-calls build-fuzz/bin/fuzz_node_calls node_calls"
    "engine-oracle build-fuzz/bin/fuzz_engine_oracle engine_oracle"
)
declare -A pids
for run in "${runs[@]}"; do
    read -r name binary folder <<<"$run"
    mkdir -p "$work/$name"
    cp tests/fuzz/corpus/"$folder"/* "$work/$name/"
    if [[ -d tests/fuzz/found/$folder ]]; then cp tests/fuzz/found/"$folder"/* "$work/$name/"; fi
    ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1 \
        "$binary" -max_total_time="$seconds" -timeout=60 -rss_limit_mb=3072 -print_final_stats=1 \
        -artifact_prefix="$artifacts/$name-" "$work/$name" >"$work/$name.log" 2>&1 &
    pids[$name]=$!
done

failed=0
for run in "${runs[@]}"; do
    read -r name _ <<<"$run"
    if wait "${pids[$name]}"; then
        count=$(sed -n 's/^stat::number_of_executed_units: *//p' "$work/$name.log")
        echo "fuzz: $name: ${count:-?} runs in ${seconds} s"
    else
        echo "fuzz: $name FAILED" >&2
        grep -E "ERROR|SUMMARY|runtime error|Test unit written" "$work/$name.log" | head -20 >&2
        failed=1
    fi
done
exit "$failed"
