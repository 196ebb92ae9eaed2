#pragma once

#include <juce_audio_formats/juce_audio_formats.h>

// MP3 files decoded by the system's libmpg123, read from any juce::InputStream (a file or a
// block in memory). Decoding is gapless: the encoder's delay and padding, when the file's
// LAME tag states them, are left out, so the length is that of the audio that was encoded.
// Reading only. A file whose tag promises more frames than it holds (one cut short) is decoded
// straight from its start, gapless, as far as its frames go, and read only from where the last
// read ended; its length is then the frames it holds before trimming, and what does not decode
// reads as zeros in every channel the caller passes. A channel past the file's own is otherwise
// left as it is.
class Mpg123AudioFormat final : public juce::AudioFormat
{
public:
    Mpg123AudioFormat();

    juce::Array<int> getPossibleSampleRates() override;
    juce::Array<int> getPossibleBitDepths() override;
    bool canDoStereo() override { return true; }
    bool canDoMono() override { return true; }
    bool isCompressed() override { return true; }

    juce::AudioFormatReader* createReaderFor (juce::InputStream* source, bool deleteStreamIfOpeningFails) override;

    using juce::AudioFormat::createWriterFor;
    juce::AudioFormatWriter* createWriterFor (juce::OutputStream*, double, unsigned int, int,
                                              const juce::StringPairArray&, int) override
    {
        return nullptr;
    }
};
