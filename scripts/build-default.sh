#!/usr/bin/env bash
# Builds every target of the tree a new engineer gets from `cmake -S . -B build/default`: the
# system compiler (GCC on Debian 12) and CMake's default build type, which does not optimise and so
# compiles fastest, with the plug-in, the unit tests, the VST3 host test and the benchmarks. It
# catches what only that compiler rejects; the tests run in the sanitizer tree (run-tests.sh).
set -euo pipefail

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
"$root/scripts/install-deps.sh"

build="$root/build/default"
cmake -S "$root" -B "$build"
cmake --build "$build" -j "$(nproc)"
