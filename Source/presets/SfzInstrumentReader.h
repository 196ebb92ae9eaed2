#pragma once

#include "formats/InstrumentDescription.h"
#include "formats/ReadResult.h"
#include "presets/AudioFileReader.h"
#include "presets/SfzReader.h"

#include <functional>

// An SFZ instrument described for the installer: the regions the text reader gives, each with its
// sample found and decoded. Nothing is described unless at least one region's sample decodes.
namespace zuvSfz
{
// A region's sample as found: its decoded audio and the file it came from, or why there is none.
struct FoundSample
{
    ReadResult<DecodedAudio> decoded;
    juce::String fullPath; // the file the audio came from
};

// Finds and decodes the sample a region names (the path as the region holds it).
using SampleResolver = std::function<FoundSample (const juce::String& samplePath)>;

// Decodes audio files; the caller's formats and limits.
using AudioDecoder = std::function<ReadResult<DecodedAudio> (const juce::File&)>;

// The regions' samples, resolved in region order; the zones take the region's index.
ReadResult<InstrumentDescription> describe (const Instrument& instrument, const SampleResolver& resolve, int maxZones);

// Reads the SFZ file, its includes and its samples from beside it. With `confinedTo`, nothing
// outside that folder is read, nor anything reached through a link.
ReadResult<InstrumentDescription> readInstrument (const juce::File& file, const juce::File& confinedTo,
                                                  const AudioDecoder& decode, int maxZones);
} // namespace zuvSfz
