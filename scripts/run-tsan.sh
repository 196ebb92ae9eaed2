#!/usr/bin/env bash
# Builds the unit tests under ThreadSanitizer in their own tree (build/tsan) and runs the tests that
# cross threads: loads, the editor, recording, the processor's lifecycle and its state. Reports that
# lie inside JUCE are listed, each with its reason, in tests/tsan-suppressions.txt.
# ZUV_JOBS sets the parallel jobs of the build and the run; extra arguments go to ctest.
set -euo pipefail

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="$root/build/tsan"
jobs="${ZUV_JOBS:-$(nproc)}"
launcher=()
if command -v ccache > /dev/null; then
    launcher=(-DCMAKE_C_COMPILER_LAUNCHER=ccache -DCMAKE_CXX_COMPILER_LAUNCHER=ccache
              -DCMAKE_CXX_FLAGS="-Xclang -fno-pch-timestamp")
fi

if [ ! -f "$build/CMakeCache.txt" ]; then
    cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Debug -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
          "${launcher[@]}" -DZUV_TSAN=ON -DZUV_BUILD_BENCHMARKS=OFF
fi
cmake --build "$build" --target zuv_tests -j "$jobs"

# Each test runs in a process of its own, as under run-tests.sh; a report fails its test.
tests='^(.*Loading|.*Import|SampleInstallation|Editor.*|OverlayHosting|ZoneOverlayTest|Recorder.*|RecordingOverlay'
tests+='|ProcessorLifecycle|Preset.*)\.'

export TSAN_OPTIONS="halt_on_error=0:second_deadlock_stack=1:suppressions=$root/tests/tsan-suppressions.txt${TSAN_OPTIONS:+:$TSAN_OPTIONS}"
cd "$build"
xvfb-run -a --server-args="-screen 0 1920x1080x24" \
    ctest -R "$tests" -j "$jobs" --output-on-failure --output-log "$build/tsan-report.txt" "$@"
