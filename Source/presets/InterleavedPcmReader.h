#pragma once

#include <juce_audio_formats/juce_audio_formats.h>

#include "presets/PcmLayout.h"

// Reads the interleaved frames of a checked layout (a WAV's or an AIFF's) through JUCE's reader
// interface, a block of frames at a time. Integers are handed on as JUCE's WAV and AIFF readers
// handed them (scaled to 32 bits, for AudioFormatReader::read to turn into float) and 32-bit
// float as it is stored, so every file reads to the same samples as it did through those readers;
// 64-bit float is rounded to float. The length is the layout's frames; what the stream cannot
// supply reads as zeros, as in JUCE's readers.
class InterleavedPcmReader final : public juce::AudioFormatReader
{
public:
    InterleavedPcmReader (juce::InputStream* source, const PcmLayout& layout, const juce::String& formatName);

    bool readSamples (int* const* destSamples, int numDestChannels, int startOffsetInDestBuffer,
                      juce::int64 startSampleInFile, int numSamples) override;

private:
    void convert (int* const* destSamples, int numDestChannels, int destOffset, int frames) const;

    template <typename Endianness>
    static void convertFrames (const PcmLayout& layout, const uint8_t* source, int* const* dest, int numDest, int offset,
                               int frames);

    const PcmLayout layout;
    const int blockFrames;
    juce::HeapBlock<uint8_t> block;
};
