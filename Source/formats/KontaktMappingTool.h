#pragma once

#include "formats/KontaktMapping.h"
#include "formats/ReadResult.h"

#include <functional>

// The mapping tool ("nki-map"): an executable given its own path and an instrument's path, which
// prints the instrument's mapping as lines (see parseKontaktMapping) and ends by itself. Any
// program that speaks those lines will do.
struct KontaktMappingTool
{
    juce::File executable;     // none installed when it does not exist
    int timeLimitSeconds = 30; // the whole run, reading its output included
    std::function<bool()> cancelled; // when set, asked while the tool runs; true stops it

    // ZUV_NKI_MAP_PATH when set and not empty, else "nki-map" in the plug-in bundle's resources.
    static KontaktMappingTool standard();
};

// The most output kept from one run; a mapping of 160 zones is a few kilobytes. Output past
// this is read and dropped, so the tool never stalls on a full pipe.
inline constexpr size_t maxKontaktToolOutputBytes = size_t { 16 } << 20;

// Runs the tool on an instrument (on the caller's thread, which it blocks for at most the time
// limit) and reads its mapping. A run past the limit, or one the tool's `cancelled` stops, is
// killed. A refusal says in one sentence why: the tool is missing, could not start, ran out of
// time, or printed no sample reference or no zone.
ReadResult<KontaktMapping> readKontaktMapping (const KontaktMappingTool& tool, const juce::File& instrument);
