#pragma once

#include <juce_audio_formats/juce_audio_formats.h>

#include "formats/ReadResult.h"
#include "presets/AudioFileOpening.h"

#include <cstdint>
#include <memory>

// Whole audio files (WAV, AIFF, FLAC, Ogg Vorbis, MP3) read into one sample buffer.

// The most samples over all kept channels (2^27, half a gigabyte of floats).
constexpr int64_t maxAudioFileSamples = int64_t { 1 } << 27;

struct DecodedAudio
{
    std::shared_ptr<juce::AudioBuffer<float>> audio; // at least one channel and one frame
    double sampleRate = 0.0;
};

// The formats samples are recognised by: WAV and AIFF (read by the opening itself), FLAC, Ogg
// Vorbis and MP3 (read through libFLAC, libvorbisfile and libmpg123).
void registerSampleFormats (juce::AudioFormatManager& formats);

// Reads the file's audio, opened by openAudioFile. Channels, rate and length are checked before
// anything is allocated. A WAV or AIFF keeps the whole frames its data holds up to the end
// of the file, at most those its header claims, so one cut short or written to a pipe reads as
// other programs read it; one whose data holds no frame fails. A compressed file (FLAC, Ogg
// Vorbis, MP3) is decoded once, straight from its start, and keeps what decodes (a file cut short
// the whole frames before the cut, the start of what the whole file decodes to): into one buffer
// of its length when that is known (an MP3's, counted frame by frame, or a claim the file's size
// can hold, when a file too long is refused before decoding), otherwise in blocks of a bounded
// size, so a header claiming more than the file holds costs nothing; one longer than the limits
// is then found by decoding past them.
ReadResult<DecodedAudio> readAudioFile (juce::AudioFormatManager& formats, const juce::File& file, int64_t maxFrames,
                                        ChannelSelection channels);

// The same for a file openAudioFile has opened (and nothing has read yet), for a caller that
// looks at what it holds first.
ReadResult<DecodedAudio> readAudioFile (OpenedAudioFile& opened, int64_t maxFrames);

// What an audio file says it holds, from the same opening, for a check that decodes nothing.
struct AudioFileInfo
{
    int64_t frames = 0; // as OpenedAudioFile::frames
    int channels = 0;
    double sampleRate = 0.0;
    int bitsPerSample = 0;
};

ReadResult<AudioFileInfo> readAudioFileInfo (juce::AudioFormatManager& formats, const juce::File& file);

juce::String sampleTooLongMessage (int64_t maxFrames);
