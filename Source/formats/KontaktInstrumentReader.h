#pragma once

#include <juce_audio_formats/juce_audio_formats.h>

#include "formats/InstrumentDescription.h"
#include "formats/KontaktMappingTool.h"
#include "formats/ReadResult.h"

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

// Reads the instrument the request names from its mapping (as the mapping tool read it, or why
// it could not), with `formats` for the samples that are not NCW. Everything is decoded before it
// returns: 1..maxKontaktZones zones in order, each with its audio, its sample's name and the file
// it says it came from, keys and velocities within 0..127, low never above high. A refusal's
// message starts with the instrument's path and the group chosen, then says what stood in the way.
ReadResult<InstrumentDescription> readKontaktInstrument (const KontaktImportRequest& request,
                                                     const ReadResult<KontaktMapping>& mapping,
                                                     juce::AudioFormatManager& formats);

// The sample files the instrument's mapping names that exist here, each once in zone order;
// `legacy`, when given, says whether the tool reported an older instrument format. Empty when the
// mapping cannot be read.
juce::Array<juce::File> kontaktMappedSampleFiles (const KontaktMappingTool& tool, const juce::File& instrument,
                                                  bool* legacy);
