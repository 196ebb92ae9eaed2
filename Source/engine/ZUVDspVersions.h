#pragma once

#include <array>

// Algorithm revision of every character engine and filter type, kept per instrument so a preset
// keeps the sound it was made with after an algorithm gains a new revision.
struct ZUVDspVersions
{
    static constexpr int numEngines = 10;
    static constexpr int numFilters = 14;
    static constexpr int eiiiAnalogMode = 8;

    // A new instrument starts on the newest revision of each algorithm.
    static constexpr std::array<int, numEngines> latestEngineRevisions { 1, 1, 1, 1, 1, 1, 1, 1, 2, 1 };

    std::array<int, numEngines> engineRevisions = latestEngineRevisions;
    std::array<int, numFilters> filterRevisions { 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1 };

    bool operator== (const ZUVDspVersions&) const = default;
};
