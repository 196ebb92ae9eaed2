#pragma once

#include <juce_audio_formats/juce_audio_formats.h>

#include <gtest/gtest.h>

namespace testfiles
{
// Writes `audio` as a WAV file of the given rate and bit depth, creating its folders and
// replacing any file there.
inline juce::File writeWav (const juce::File& file, const juce::AudioBuffer<float>& audio, double rate, int bits)
{
    file.getParentDirectory().createDirectory();
    file.deleteFile();

    juce::WavAudioFormat wav;
    auto stream = file.createOutputStream();
    std::unique_ptr<juce::AudioFormatWriter> writer (
        wav.createWriterFor (stream.get(), rate, (unsigned int) audio.getNumChannels(), bits, {}, 0));
    EXPECT_NE (writer, nullptr);

    if (writer != nullptr)
    {
        stream.release();
        EXPECT_TRUE (writer->writeFromAudioSampleBuffer (audio, 0, audio.getNumSamples()));
    }

    return file;
}
} // namespace testfiles
