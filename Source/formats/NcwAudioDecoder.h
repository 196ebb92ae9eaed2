#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

#include "formats/ReadResult.h"

#include <memory>

// Audio decoded from an NCW file.
struct NcwDecodedAudio
{
    std::shared_ptr<juce::AudioBuffer<float>> audio;
    double sampleRate = 44100.0;
};

// Decodes an NCW compressed audio file, or says why not. A file that cannot be opened is refused
// with a message starting "[sample-access]"; a pipe, device or folder with notARegularFileMessage().
ReadResult<NcwDecodedAudio> decodeNcwAudioFile (const juce::File& file);

// The same over a seekable stream holding a whole NCW file from position 0. A refusal allocates
// nothing.
ReadResult<NcwDecodedAudio> decodeNcwAudio (juce::InputStream& stream);
