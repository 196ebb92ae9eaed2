#pragma once

#include <juce_audio_formats/juce_audio_formats.h>

#include <memory>

// The shape of a format whose files a system library decodes (FLAC, MP3): it reads, never writes.
class DecoderAudioFormat : public juce::AudioFormat
{
public:
    using juce::AudioFormat::AudioFormat;

    bool canDoStereo() override { return true; }
    bool canDoMono() override { return true; }
    bool isCompressed() override { return true; }

    using juce::AudioFormat::createWriterFor;
    juce::AudioFormatWriter* createWriterFor (juce::OutputStream*, double, unsigned int, int,
                                              const juce::StringPairArray&, int) override
    {
        return nullptr;
    }
};

// A `Reader` over the stream when its open() takes it; otherwise nothing, and the stream is deleted
// only when the caller asked for that. How the decoding formats hand out their readers.
template <typename Reader>
juce::AudioFormatReader* openedReader (juce::InputStream* source, bool deleteStreamIfOpeningFails)
{
    if (source == nullptr)
        return nullptr;

    auto reader = std::make_unique<Reader> (source);

    if (reader->open())
        return reader.release();

    if (! deleteStreamIfOpeningFails)
        reader->input = nullptr;

    return nullptr;
}
