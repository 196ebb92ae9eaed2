#pragma once

#include <juce_core/juce_core.h>

#include <cstdint>
#include <map>
#include <vector>

// The sample mapping of a Kontakt instrument as the mapping tool reports it: which sample files
// it uses and each zone's keys, velocities and root.

struct KontaktMappedZone
{
    int32_t fileIndex = 0;
    int32_t lowKey = 0;
    int32_t highKey = 127;
    int32_t root = -1; // below 0: the tool gave none
    int32_t lowVelocity = 0;
    int32_t highVelocity = 127;
};

struct KontaktMapping
{
    bool legacy = false;                   // the tool reported an older instrument format
    std::map<int32_t, juce::String> files; // sample references by file index, as printed
    std::vector<KontaktMappedZone> zones;  // in the order printed

    // Usable only with at least one sample reference and one zone.
    bool isUsable() const noexcept { return ! files.empty() && ! zones.empty(); }
};

// Reads the tool's output, one record per line:
//   FORMAT <tab> NKS_LEGACY
//   FILE <tab> index <tab> path                      (a later line with the same index wins)
//   ZONE <tab> any <tab> file index <tab> low key <tab> high key <tab> root <tab> low velocity
//        <tab> high velocity [<tab> more...]
// Lines end at a line feed, a carriage return or both; fields are not trimmed; numbers read as
// JUCE reads integers (a non-number is 0). Any other line is ignored.
KontaktMapping parseKontaktMapping (const juce::String& output);

// The tool's output bytes as text: UTF-8, with every byte that starts no strict UTF-8 sequence
// (and every NUL) read as U+FFFD, so one stray byte costs one character, not the text.
juce::String decodeKontaktToolOutput (const juce::MemoryBlock& bytes);
