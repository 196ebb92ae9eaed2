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
// is left as it was; on success `error` is emptied.
bool decodeNcwAudioFile (const juce::File& file, NcwDecodedAudio& out, juce::String* error);

// The same over a seekable stream holding a whole NCW file from position 0.
bool decodeNcwAudio (juce::InputStream& stream, NcwDecodedAudio& out, juce::String* error);
