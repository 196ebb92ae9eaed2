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
};

// A source zone's set of slices.
struct ZUVSliceProgram
{
    int32_t sourceZone = -1;
    int32_t regionStart = 0;
    int32_t regionEnd = 0;
    int32_t firstNote = 36;
    std::vector<ZUVSliceDefinition> slices;

    bool isValid (int totalFrames) const;
    static bool readFrom (const juce::XmlElement& element, ZUVSliceProgram& out);
    void writeTo (juce::XmlElement& parent) const;
};
