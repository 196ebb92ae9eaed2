#!/usr/bin/env bash
# Builds everything with clang under AddressSanitizer and UndefinedBehaviorSanitizer in one tree,
# the fuzz targets included, and runs every test, the GUI and host tests under a virtual X server;
# then runs the fuzz targets from the same tree. Last it builds the default tree with the system
# compiler (scripts/build-default.sh), so what only GCC rejects fails the run too.
set -euo pipefail

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
"$root/scripts/install-deps.sh"

build="$root/build/sanitize"
jobs="$(nproc)"
cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Debug -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
      -DZUV_SANITIZE=ON -DZUV_BUILD_FUZZERS=ON
cmake --build "$build" -j "$jobs"

export ASAN_OPTIONS="detect_leaks=1:strict_string_checks=1"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"
cd "$build"
xvfb-run -a --server-args="-screen 0 1920x1080x24" ctest --output-on-failure -j "$jobs"

ZUV_FUZZ_BUILD="$build" "$root/scripts/run-fuzzers.sh"

"$root/scripts/build-default.sh"
