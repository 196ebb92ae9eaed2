#pragma once

#include <juce_core/juce_core.h>

#include <vector>

// One slice of a source zone's audio, played by a slice zone on one key.
struct ZUVSliceDefinition
{
    juce::String id;
    int32_t zone = -1;
    int32_t start = 0;
    int32_t end = 0;
    int32_t note = 60;
    int32_t root = 60;
    int32_t mode = 0;      // 0 one-shot, 1 gate
    int32_t direction = 0; // 0 forward, 1 reverse
    bool enabled = true;
    juce::String name;

    bool operator== (const ZUVSliceDefinition&) const = default;
};

// A source zone's set of slices.
struct ZUVSliceProgram
{
    static constexpr int numZones = 160;
    static constexpr int maxSlices = 128;
    static constexpr const char* elementName = "SLICE_PROGRAM";

    int32_t sourceZone = -1;
    int32_t regionStart = 0;
    int32_t regionEnd = 0;
    int32_t firstNote = 36;
    std::vector<ZUVSliceDefinition> slices;

    bool operator== (const ZUVSliceProgram&) const = default;

    /** Source and slice zones, region within totalFrames, 1..128 slices in ascending,
        non-overlapping order inside the region, and unique ids, zones and notes. Gaps between
        slices are allowed; names and enabled flags are not checked. */
    bool isValid (int totalFrames) const;

    /** Reads one SLICE_PROGRAM element. The region is only checked against itself (regionEnd
        stands in for the frame count); the caller checks it against the source's audio. On
        success moves the program into `out`; on failure leaves `out` untouched. */
    static bool readFrom (const juce::XmlElement& element, ZUVSliceProgram& out);

    /** Appends one SLICE_PROGRAM child to the parent. */
    void writeTo (juce::XmlElement& parent) const;
};
