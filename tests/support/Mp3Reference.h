#pragma once

// MP3 files for the decoding tests: encoded by lame, decoded by the mpg123 program as the
// reference (both installed by scripts/install-deps.sh), and walked frame by frame to damage them
// where a frame starts.

#include <juce_audio_basics/juce_audio_basics.h>
#include <juce_core/juce_core.h>

#include "support/ReferenceDecoders.h"

#include <cstdint>
#include <cstring>
#include <optional>
#include <vector>

namespace audiotest
{
// What `mpg123 -e f32` decodes from the file, its defaults otherwise (gapless, the frames after a
// damaged one given up on as it gives up), read back through `raw` as audio of `channels`. None if
// mpg123 fails; no frames if it decodes none.
inline std::optional<juce::AudioBuffer<float>> decodedByMpg123 (const juce::File& mp3, const juce::File& raw, int channels)
{
    return decodedByTool ({ "mpg123", "-q", "-e", "f32", "-O", raw.getFullPathName(), mp3.getFullPathName() }, raw,
                          channels, false);
}

// Where each MPEG audio layer III frame starts, walked by the sizes their headers give from the
// start (after an ID3v2 tag) until something that is not a frame header. Lame's files only.
inline std::vector<size_t> mp3FrameStarts (const std::vector<uint8_t>& bytes)
{
    static constexpr int mpeg1Rates[] = { 44100, 48000, 32000 };
    static constexpr int mpeg1Kbps[] = { 0, 32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320 };
    static constexpr int mpeg2Kbps[] = { 0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160 };
    std::vector<size_t> starts;
    size_t at = 0;

    if (bytes.size() >= 10 && std::memcmp (bytes.data(), "ID3", 3) == 0)
        at = 10 + (size_t) (bytes[6] << 21 | bytes[7] << 14 | bytes[8] << 7 | bytes[9]);

    while (at + 4 <= bytes.size() && bytes[at] == 0xff && (bytes[at + 1] & 0xe6) == 0xe2)
    {
        const int version = bytes[at + 1] >> 3 & 3; // 3: MPEG-1, 2: MPEG-2, 0: MPEG-2.5
        const int bitRate = bytes[at + 2] >> 4, rateIndex = bytes[at + 2] >> 2 & 3, padding = bytes[at + 2] >> 1 & 1;

        if (version == 1 || bitRate == 0 || bitRate == 15 || rateIndex == 3)
            break;

        const int rate = mpeg1Rates[rateIndex] / (version == 3 ? 1 : version == 2 ? 2 : 4);
        const int size = version == 3 ? 144000 * mpeg1Kbps[bitRate] / rate + padding
                                      : 72000 * mpeg2Kbps[bitRate] / rate + padding;
        starts.push_back (at);
        at += (size_t) size;
    }

    return starts;
}
} // namespace audiotest
