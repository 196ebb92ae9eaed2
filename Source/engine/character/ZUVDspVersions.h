#pragma once

#include "core/ParameterChoices.h"

#include <array>

namespace juce { class XmlElement; }

// Algorithm revision of every character engine and filter type, kept per instrument so a preset
// keeps the sound it was made with after an algorithm gains a new revision.
struct ZUVDspVersions
{
    static constexpr int numEngines = choiceCount<CharacterMode>;
    static constexpr int numFilters = choiceCount<FilterType>;

    // A new instrument starts on the newest revision of each algorithm.
    static constexpr std::array<int, numEngines> latestEngineRevisions { 1, 1, 1, 1, 1, 1, 1, 1, 2, 1 };

    // Highest defined revision of an engine or filter type.
    static constexpr int maxEngineRevision (int engine) noexcept { return engine == indexOf (CharacterMode::eiiiAnalog) ? 2 : 1; }
    static constexpr int maxFilterRevision (int) noexcept { return 1; }

    std::array<int, numEngines> engineRevisions = latestEngineRevisions;
    std::array<int, numFilters> filterRevisions { 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1 };

    bool operator== (const ZUVDspVersions&) const = default;
};

// Reads the "KARVO_VERSIONS" child of parent. A missing element means an older preset: every
// revision becomes 1 and the result is true. Content that breaks any rule gives false and leaves
// versions untouched.
bool readDspVersions (const juce::XmlElement& parent, ZUVDspVersions& versions);

// Replaces every "KARVO_VERSIONS" child of parent with one holding all 24 revisions.
void writeDspVersions (juce::XmlElement& parent, const ZUVDspVersions& versions);
