#pragma once

// The command-line decoders the tests read files with as references (sox, flac, mpg123, installed
// by scripts/install-deps.sh).

#include <juce_audio_basics/juce_audio_basics.h>
#include <juce_core/juce_core.h>

#include <cstdint>
#include <cstring>
#include <optional>

namespace audiotest
{
// Runs a command to its end; true when it exits with 0.
inline bool ranToTheEnd (const juce::StringArray& command)
{
    juce::ChildProcess tool;
    return tool.start (command, juce::ChildProcess::wantStdErr) && tool.waitForProcessToFinish (60000)
        && tool.getExitCode() == 0;
}

// What a command-line decoder writes as raw interleaved little-endian samples (32-bit float, or
// 16-bit integers) into `raw`, read back as audio of `channels`; none if it fails.
inline std::optional<juce::AudioBuffer<float>> decodedByTool (const juce::StringArray& command, const juce::File& raw,
                                                             int channels, bool sixteenBit)
{
    raw.deleteFile();

    if (! ranToTheEnd (command))
        return std::nullopt;

    juce::MemoryBlock bytes;
    raw.loadFileAsData (bytes);
    const auto sampleBytes = sixteenBit ? 2 : 4;
    const auto frames = (int) (bytes.getSize() / (size_t) (sampleBytes * channels));
    const auto* data = static_cast<const uint8_t*> (bytes.getData());
    juce::AudioBuffer<float> audio (channels, frames);

    for (int i = 0; i < frames; ++i)
        for (int c = 0; c < channels; ++c)
        {
            const auto* sample = data + (size_t) ((i * channels + c) * sampleBytes);

            if (sixteenBit)
            {
                audio.setSample (c, i, (float) (int16_t) juce::ByteOrder::littleEndianShort (sample) / 32768.0f);
                continue;
            }

            const auto bits = juce::ByteOrder::littleEndianInt (sample);
            float value;
            std::memcpy (&value, &bits, sizeof (value));
            audio.setSample (c, i, value);
        }

    return audio;
}
} // namespace audiotest
