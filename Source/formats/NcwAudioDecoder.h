#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

#include <memory>

// Audio decoded from an NCW file.
struct NcwDecodedAudio
{
    std::shared_ptr<juce::AudioBuffer<float>> audio;
    double sampleRate = 44100.0;
};

// Decodes an NCW compressed audio file. On failure `error` (when given) explains why and `out`
// is left as it was.
bool decodeNcwAudioFile (const juce::File& file, NcwDecodedAudio& out, juce::String* error);
