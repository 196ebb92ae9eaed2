#pragma once

#include <juce_audio_formats/juce_audio_formats.h>

#include "formats/KontaktMappingTool.h"
#include "formats/ReadResult.h"

#include <memory>
#include <vector>

// Reading a Kontakt instrument. The mapping tool says which samples the instrument uses and where
// each zone sits; the samples are found on this machine, decoded and levelled to -3 dBFS. Without
// a mapping the samples near the instrument can still be read, restricted to a group, or from a
// folder the user chose for recovery.

struct KontaktImportRequest
{
    juce::File instrument;
    juce::String group;       // empty: the whole instrument
    juce::File samplesFolder; // searched first when it is a folder
    bool recovery = false;    // a chosen folder's samples when the mapping cannot be read
};

// The most zones one instrument fills, and the longest sample it takes.
inline constexpr int maxKontaktZones = 160;
inline constexpr int64_t maxKontaktSampleFrames = 100'000'000;

struct KontaktZone
{
    std::shared_ptr<juce::AudioBuffer<float>> audio;
    double sampleRate = 44100.0;
    juce::File source; // the file the zone says it came from
    juce::String name;
    int rootKey = 60; // keys and velocities within 0..127, low never above high
    int lowKey = 0;
    int highKey = 127;
    int lowVelocity = 0;
    int highVelocity = 127;
};

struct KontaktInstrument
{
    juce::String name;
    std::vector<KontaktZone> zones; // 1..maxKontaktZones, each with its audio
};

// Reads the instrument the request names from its mapping (as the mapping tool read it, or why
// it could not), with `formats` for the samples that are not NCW. Everything is decoded before it
// returns; a refusal's message starts with the instrument's path and the group chosen, then says
// what stood in the way.
ReadResult<KontaktInstrument> readKontaktInstrument (const KontaktImportRequest& request,
                                                     const ReadResult<KontaktMapping>& mapping,
                                                     juce::AudioFormatManager& formats);

// The sample files the instrument's mapping names that exist here, each once in zone order;
// `legacy`, when given, says whether the tool reported an older instrument format. Empty when the
// mapping cannot be read.
juce::Array<juce::File> kontaktMappedSampleFiles (const KontaktMappingTool& tool, const juce::File& instrument,
                                                  bool* legacy);
