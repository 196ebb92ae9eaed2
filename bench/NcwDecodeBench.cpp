/*
 * Builds a compressed NCW file in memory and times how fast it decodes, for one and for two
 * channels. The file is written once, as a header, a table of block offsets and then the blocks
 * with their channels in turn; every iteration decodes it from the start. Throughput is given both
 * in compressed bytes and in decoded samples.
 */
#include "formats/NcwAudioDecoder.h"

#include <benchmark/benchmark.h>

#include <cstring>
#include <random>
#include <vector>

namespace
{
constexpr uint32_t benchBlocks = 1000;

// Writes the lowest `width` bytes of the value, low byte first, and drops the rest: 44100 (0xAC44)
// at width 2 becomes 0x44, 0xAC. The vector must already reach at + width, as nothing grows it
// here.
void putLE (std::vector<uint8_t>& bytes, size_t at, uint32_t value, int width)
{
    for (int b = 0; b < width; ++b)
        bytes[at + (size_t) b] = (uint8_t) (value >> (8 * b));
}

// A 16-bit NCW file of `benchBlocks` blocks per channel, each of 12-bit deltas with random bits,
// the pairs stored as mid/side when stereo: a typical compressed instrument sample.
std::vector<uint8_t> makeFile (uint16_t channels)
{
    constexpr int deltaBits = 12;
    // A 16-byte header, then 512 deltas of 12 bits, which is 6144 bits or 768 bytes: 784 bytes in
    // all.
    constexpr size_t channelBlockSize = 16 + deltaBits * 64;
    const uint32_t tableOffset = 120;
    // The table has one entry more than there are blocks; the last holds the end of the data, so
    // each block's size is the difference of two neighbours.
    const uint32_t dataOffset = tableOffset + 4 * (benchBlocks + 1);
    const size_t blockSize = channelBlockSize * channels;

    std::vector<uint8_t> bytes (dataOffset + blockSize * benchBlocks, 0);
    const uint8_t magic[] = { 0x01, 0xA8, 0x9E, 0xD6, 0x31, 0x01, 0x00, 0x00 };
    std::memcpy (bytes.data(), magic, sizeof (magic));
    putLE (bytes, 8, channels, 2);
    putLE (bytes, 10, 16, 2);
    putLE (bytes, 12, 44100, 4);
    putLE (bytes, 16, benchBlocks * 512, 4);
    putLE (bytes, 20, tableOffset, 4);
    putLE (bytes, 24, dataOffset, 4);

    // The fixed seed gives the same bytes on every run, which keeps timings comparable.
    std::mt19937 random (7);

    for (uint32_t k = 0; k <= benchBlocks; ++k)
        putLE (bytes, tableOffset + 4 * k, (uint32_t) (k * blockSize), 4);

    for (uint32_t k = 0; k < benchBlocks; ++k)
        for (uint16_t c = 0; c < channels; ++c)
        {
            const auto at = dataOffset + k * blockSize + c * channelBlockSize;
            putLE (bytes, at, 0x3E9A0C16, 4);
            putLE (bytes, at + 8, deltaBits, 2);
            putLE (bytes, at + 10, channels == 2 ? 1 : 0, 2);

            for (size_t i = 16; i < channelBlockSize; ++i)
                bytes[at + i] = (uint8_t) random();
        }

    return bytes;
}

void decodeNcw (benchmark::State& state)
{
    const auto channels = (uint16_t) state.range (0);
    const auto file = makeFile (channels);

    for (auto _ : state)
    {
        // The stream reads the vector's memory without copying it, so the file has to outlive the
        // stream.
        juce::MemoryInputStream stream (file.data(), file.size(), false);
        auto decoded = decodeNcwAudio (stream);
        benchmark::DoNotOptimize (decoded.data);
    }

    state.SetBytesProcessed ((int64_t) state.iterations() * (int64_t) file.size());
    state.counters["samples_per_second"] = benchmark::Counter ((double) state.iterations() * benchBlocks * 512 * channels,
                                                               benchmark::Counter::kIsRate);
}
} // namespace

BENCHMARK (decodeNcw)->ArgName ("channels")->Arg (1)->Arg (2)->Unit (benchmark::kMillisecond);
