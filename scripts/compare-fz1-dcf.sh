#!/usr/bin/env bash
# Sets the FZ-1 engine of the working tree against the one of an earlier commit, sample for sample:
#   scripts/compare-fz1-dcf.sh <commit> [--exact]
# Both engines run the same noise through both calls (stereo and per channel) over cutoffs from
# 20 Hz to 0.45 of the rate (and past it through the stage call), resonances, pole blends, drive
# and quantisation at 44.1, 48 and 96 kHz, and through jumps between sub-step counts. Without
# --exact, cutoffs in the last tenth below a point where the sub-step count rises may differ;
# every other output must stay within 1e-6. With --exact every output must be identical.
set -euo pipefail

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
[ $# -ge 1 ] || { echo "usage: $0 <commit> [--exact]" >&2; exit 2; }
rev="$1"
shift

tmp="$(mktemp -d)"
trap 'rm -rf "$tmp"' EXIT

git -C "$root" show "$rev:Source/engine/character/Fz1Karvo.h" > "$tmp/PreviousFz1Karvo.h"
git -C "$root" show "$rev:Source/engine/character/Fz1Karvo.cpp" \
    | sed 's|#include "engine/character/Fz1Karvo.h"|#include "PreviousFz1Karvo.h"|' > "$tmp/PreviousFz1Karvo.cpp"
printf '#define Fz1Karvo PreviousFz1Karvo\n#include "PreviousFz1Karvo.cpp"\n' > "$tmp/previous.cpp"

"${CXX:-c++}" -std=c++20 -O2 -I"$root/Source" -I"$tmp" -o "$tmp/compare" \
    "$root/scripts/compare-fz1-dcf.cpp" "$tmp/previous.cpp" "$root/Source/engine/character/Fz1Karvo.cpp"
"$tmp/compare" "$@"
