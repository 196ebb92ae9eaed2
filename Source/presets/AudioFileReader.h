#pragma once

#include <juce_audio_formats/juce_audio_formats.h>

#include "formats/ReadResult.h"
#include "formats/RegularFile.h"

#include <cstdint>
#include <memory>

// Whole audio files (WAV, AIFF, FLAC, Ogg Vorbis, MP3) read into one sample buffer.

// The most channels a sample buffer holds.
constexpr int maxAudioFileChannels = 8;

// The most samples over all kept channels (2^27, half a gigabyte of floats).
constexpr int64_t maxAudioFileSamples = int64_t { 1 } << 27;

struct DecodedAudio
{
    std::shared_ptr<juce::AudioBuffer<float>> audio; // at least one channel and one frame
    double sampleRate = 0.0;
};

enum class ChannelSelection
{
    every,   // a file with more than maxAudioFileChannels is refused
    firstTwo // later channels are left out
};

// The formats samples are read with: JUCE's WAV (with 64-bit float added), AIFF, FLAC and Ogg Vorbis,
// and MP3 through libmpg123.
void registerSampleFormats (juce::AudioFormatManager& formats);

// Reads every frame of the file with the format its extension names. Channels, rate and length
// are checked before anything is allocated, and so is the size of an uncompressed file against
// the audio its header claims, and every metadata chunk JUCE's WAV and AIFF readers read against
// the file; a file cut short or damaged fails instead of reading as silence. A compressed file
// (FLAC, Ogg Vorbis, MP3) keeps the audio that decodes, at most the length its header claims,
// read in blocks of a bounded size, so a header claiming more than the file holds costs nothing;
// one longer than the limits is found by decoding past them.
ReadResult<DecodedAudio> readAudioFile (juce::AudioFormatManager& formats, const juce::File& file, int64_t maxFrames,
                            ChannelSelection channels);

juce::String sampleTooLongMessage (int64_t maxFrames);
juce::String tooManyChannelsMessage (int channels);
