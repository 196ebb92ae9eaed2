#pragma once

#include <juce_audio_formats/juce_audio_formats.h>

// JUCE's WAV format, plus 64-bit IEEE float WAV files (format tag 3, or extensible with the float
// sub-format), which JUCE's reader refuses: it reads at most 32 bits. Those are read as float.
// Every file JUCE's reader opens is still read by it.
class Float64WavAudioFormat final : public juce::WavAudioFormat
{
public:
    juce::AudioFormatReader* createReaderFor (juce::InputStream* source, bool deleteStreamIfOpeningFails) override;
};
