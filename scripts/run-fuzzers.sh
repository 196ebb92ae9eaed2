#!/usr/bin/env bash
# Builds the libFuzzer targets with clang and runs each for a bounded time (ZUV_FUZZ_SECONDS,
# default 15) over a fresh corpus seeded from its seed folders, as many at once as there are cores.
# A crash, leak or timeout fails. ZUV_FUZZ_BUILD names a tree already configured with
# ZUV_BUILD_FUZZERS (the test script's); without it a tree of the fuzz targets alone is built.
set -euo pipefail

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${ZUV_FUZZ_BUILD:-$root/build/fuzz}"
seconds="${ZUV_FUZZ_SECONDS:-15}"
jobs="$(nproc)"

if [ -z "${ZUV_FUZZ_BUILD:-}" ]; then
    cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Debug -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
          -DZUV_BUILD_FUZZERS=ON -DZUV_BUILD_TESTS=OFF -DZUV_BUILD_BENCHMARKS=OFF
fi
cmake --build "$build" --target zuv_fuzzers -j "$jobs"

work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
artifacts="$build/fuzz/artifacts"
mkdir -p "$artifacts"

# One target: its corpus and log live in the work folder; the log is printed when it fails.
runOne()
{
    local seedsFile="$1" name
    name="$(basename "$seedsFile" .seeds)"
    mapfile -t seeds < "$seedsFile"
    mkdir -p "$work/$name"

    if ASAN_OPTIONS="detect_leaks=1" UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1" \
        "$build/fuzz/$name" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=4096 -print_final_stats=1 \
        -artifact_prefix="$artifacts/$name-" "$work/$name" "${seeds[@]}" > "$work/$name.log" 2>&1; then
        echo "== $name: $(grep -m1 -o 'stat::number_of_executed_units: *[0-9]*' "$work/$name.log" | grep -o '[0-9]*$') runs in ${seconds} s, no finding"
    else
        echo "== $name FAILED"
        cat "$work/$name.log"
        return 1
    fi
}

export -f runOne
export build work seconds artifacts
printf '%s\n' "$build"/fuzz/*.seeds | xargs -P "$jobs" -I{} bash -c 'runOne "$1"' _ {}
