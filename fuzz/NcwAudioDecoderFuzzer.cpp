// Feeds arbitrary bytes to the NCW decoder as a whole file. It must refuse bad input with one of
// its three messages and leave the output alone, and what it accepts must hold exactly the
// header's channels and frames.

#include "formats/NcwAudioDecoder.h"
#include "FuzzSupport.h"

#include <algorithm>
#include <vector>

namespace
{
uint32_t headerField (const uint8_t* data, size_t size, size_t offset, int width)
{
    uint32_t value = 0;

    for (int b = 0; b < width && offset + (size_t) b < size; ++b)
        value |= (uint32_t) data[offset + (size_t) b] << (8 * b);

    return value;
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput (const uint8_t* data, size_t size)
{
    // A file of a few kilobytes may rightly name a million blocks at one offset and decode to a
    // gigabyte; that bound is tested on its own. Larger frame counts are cut down here, so the
    // real files among the seeds are decoded over their first blocks instead of stalling the run.
    constexpr uint32_t maxSamples = 1u << 15;
    std::vector<uint8_t> bytes (data, data + size);
    const auto channels = headerField (data, size, 8, 2);
    auto frames = headerField (data, size, 16, 4);

    if (size >= 20 && (uint64_t) channels * frames > maxSamples)
    {
        frames = maxSamples / std::max (channels, 1u);

        for (int b = 0; b < 4; ++b)
            bytes[16 + (size_t) b] = (uint8_t) (frames >> (8 * b));
    }

    juce::MemoryInputStream stream (bytes.data(), bytes.size(), false);
    const auto decoded = decodeNcwAudio (stream);

    if (! decoded)
    {
        const auto& error = decoded.error;
        check (error == "Invalid NCW header or truncated file" || error == "Invalid or truncated NCW block table"
               || error == "Invalid or truncated NCW audio block");
        return 0;
    }

    const auto& out = *decoded.data;
    check (decoded.error.isEmpty() && out.audio != nullptr);
    check (out.audio->getNumChannels() == (int) channels && out.audio->getNumSamples() == (int) frames);
    check (out.sampleRate == (double) headerField (data, size, 12, 4));
    return 0;
}
