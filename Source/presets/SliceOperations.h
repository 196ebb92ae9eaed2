#pragma once

#include "presets/ZUVSliceProgram.h"

#include <bitset>
#include <optional>
#include <vector>

// The key and range arithmetic of slice programs, on the programs alone: which keys a source's
// programs take, which key the source keeps, how markers become slices, and what a cut of the
// source's audio leaves of a program. The zones that play the slices are the processor's.
namespace zuvSlice
{
using Keys = std::bitset<128>;

inline constexpr int maxCreatedSlices = 127;

// The notes of every program of `sourceZone` except the one at index `skip`.
Keys otherProgramNotes (const std::vector<ZUVSliceProgram>& programs, int sourceZone, size_t skip);

// The preferred key when it is free, else the lowest free one; none when every key is taken.
std::optional<int> chooseSourceKey (int preferred, const Keys& taken);

// One slice between each pair of neighbouring markers, on consecutive notes from `firstNote`
// (each its own root), played by `zones` in order, named `nameStem` and a two-digit number, each
// with a new id. Needs one zone per slice.
ZUVSliceProgram programFromMarkers (int sourceZone, const std::vector<int>& markers, int firstNote,
                                    const std::vector<int>& zones, const juce::String& nameStem);

// Moves the slices into what a cut keeping the source's frames [first, first + length) leaves: a
// slice left with nothing is dropped, and the region and first note follow the slices that stay.
// Returns the zones of the dropped slices; a program left with no slice keeps its region.
std::vector<int> keepWithinCut (ZUVSliceProgram& program, int first, int length);
} // namespace zuvSlice
