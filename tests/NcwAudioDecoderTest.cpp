/*
 * Each test describes an NCW file as an NcwFile, turns it into bytes with encode, runs the decoder
 * over them in memory and compares the outcome with numbers worked out by hand. encode lays out
 * header, table and blocks through blockBytes, packBits and putLE, so a test can break a single
 * detail and leave the rest consistent. decode and integersOf bring the float samples back to
 * integers for comparison. Refusals are told apart by their message, which shows how far decoding
 * got. Two tests go through decodeNcwAudioFile instead, for a path that cannot be opened and for a
 * pipe.
 */
#include <gtest/gtest.h>

#include "formats/NcwAudioDecoder.h"
#include "formats/RegularFile.h"
#include "support/Pipes.h"
#include "support/ScopedTempFolder.h"
#include "support/AllocationCounter.h"

#include <bit>
#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <vector>

namespace
{
constexpr int blockValues = 512;

//==============================================================================
// NCW files written here, independently of the decoder: a 120-byte header, the block table at
// byte 120 (one spare entry after the used ones), then the blocks in table order.
struct ChannelBlock
{
    int16_t packing = 0; // > 0 deltas of n bits, < 0 values of -n bits, 0 raw samples
    // Bit 0 asks for mid/side on a stereo pair and bit 1 marks 32-bit numbers as floats, so 3 sets
    // both.
    uint16_t flags = 0;
    // For deltas the first decoded value is the base itself and each stored delta leads to the
    // next value, so the last of the 512 deltas changes nothing within its block.
    uint32_t base = 0;
    std::vector<uint32_t> values; // the 512 stored numbers (deltas, values or raw samples); missing ones are 0
};

struct NcwFile
{
    uint8_t versionByte = 0x31;
    uint16_t channels = 1;
    uint16_t bits = 16;
    uint32_t rate = 44100;
    uint32_t frames = 0;
    // The inner count is not tied to channels, which lets a test claim stereo while supplying a
    // single block per entry.
    std::vector<std::vector<ChannelBlock>> blocks; // per table entry, one block per channel

    // Overrides of the header's offsets; 0 keeps the ones the layout gives.
    uint32_t tableOffset = 0;
    // The distance from table to data tells how many entries there are: 12 bytes mean two entries
    // and the spare one.
    uint32_t dataOffset = 0;
};

// Overwrites bytes that exist and grows the vector when the field ends past them, with zeros in
// any gap, so the same call serves for appending and for patching a finished file. Only the low
// width bytes of the value are kept.
void putLE (std::vector<uint8_t>& bytes, size_t at, uint64_t value, int width)
{
    if (bytes.size() < at + (size_t) width)
        bytes.resize (at + (size_t) width);

    for (int b = 0; b < width; ++b)
        bytes[at + (size_t) b] = (uint8_t) (value >> (8 * b));
}

// Bit i·w + j of the stream holds bit j of value i; byte k holds stream bits 8k .. 8k + 7.
std::vector<uint8_t> packBits (const std::vector<uint32_t>& values, int width)
{
    // 512 values of width bits take width * 64 bytes, which is always whole: 6-bit values fill 384
    // bytes.
    std::vector<uint8_t> payload ((size_t) width * 64, 0);

    for (size_t i = 0; i < (size_t) blockValues; ++i)
    {
        // Bits above the width are dropped without complaint, so ramp (1, 1) in a 6-bit block
        // stores its later values modulo 64; tests compare just the values that fit.
        const uint32_t value = i < values.size() ? values[i] : 0;

        for (int j = 0; j < width; ++j)
            if ((value >> j) & 1u)
            {
                // Bit 3 of value 2 at 6 bits is stream bit 2 * 6 + 3 = 15, which lands in byte 1
                // as its highest bit.
                const auto bit = i * (size_t) width + (size_t) j;
                payload[bit / 8] |= (uint8_t) (1u << (bit % 8));
            }
    }

    return payload;
}

// Gives a 16-byte block header followed by the payload. A packed block therefore takes 16 + 64 * n
// bytes: 80 for 1 bit and 272 for 4 bits, sizes that several cases below count on.
std::vector<uint8_t> blockBytes (const ChannelBlock& block, int bitsPerSample)
{
    std::vector<uint8_t> bytes;
    putLE (bytes, 0, 0x3E9A0C16, 4);
    putLE (bytes, 4, block.base, 4);
    // Negative widths are stored in two's complement: -5 becomes 0xFFFB, written as FB FF.
    putLE (bytes, 8, (uint16_t) block.packing, 2);
    putLE (bytes, 10, block.flags, 2);
    putLE (bytes, 12, 0, 4);

    if (block.packing == 0)
    {
        const int width = bitsPerSample / 8;

        // Raw samples take whole bytes at the file's bit depth, so this is the one packing whose
        // payload size depends on the header: 1024 bytes at 16 bits, 1536 at 24.
        for (size_t i = 0; i < (size_t) blockValues; ++i)
            putLE (bytes, 16 + i * (size_t) width, i < block.values.size() ? block.values[i] : 0, width);
    }
    else if (std::abs ((int) block.packing) <= 32) // wider blocks are refused before their payload
    {
        // The sign has no influence on the payload; 5-bit deltas and 5-bit values are packed
        // alike, and just the header tells them apart. The int cast lets -32768 become 32768,
        // which an int16_t could not hold.
        const auto payload = packBits (block.values, std::abs ((int) block.packing));
        bytes.insert (bytes.end(), payload.begin(), payload.end());
    }

    return bytes;
}

// The header is filled first, then the table entries are written while the blocks collect in a
// separate vector, because each entry needs the size of the data before it. The data is joined on
// last. For monoDeltaFile (1000, 2) the entries sit at 120, 124 and 128, the blocks start at 132
// and 404, and the file ends at 676.
std::vector<uint8_t> encode (const NcwFile& file)
{
    const uint8_t magic[] = { 0x01, 0xA8, 0x9E, 0xD6, file.versionByte, 0x01, 0x00, 0x00 };
    std::vector<uint8_t> bytes (magic, magic + 8);
    // Header fields end at byte 28; the rest up to 120 stays zero.
    bytes.resize (120, 0);

    const auto entries = (uint32_t) file.blocks.size();
    const uint32_t tableOffset = file.tableOffset != 0 ? file.tableOffset : 120;
    // With two entries this gives 120 + 4 * 3 = 132. An override changes the header field even
    // when it contradicts the real table, which is how the bad table distances below are made.
    const uint32_t dataOffset = file.dataOffset != 0 ? file.dataOffset : tableOffset + 4 * (entries + 1);

    putLE (bytes, 8, file.channels, 2);
    putLE (bytes, 10, file.bits, 2);
    putLE (bytes, 12, file.rate, 4);
    putLE (bytes, 16, file.frames, 4);
    putLE (bytes, 20, tableOffset, 4);
    putLE (bytes, 24, dataOffset, 4);

    std::vector<uint8_t> data;

    for (uint32_t k = 0; k < entries; ++k)
    {
        // Offsets count from the start of the data, not of the file. One entry serves all
        // channels: it names the first channel's block, and the second channel's block follows
        // directly.
        putLE (bytes, tableOffset + 4 * k, data.size(), 4);

        for (const auto& block : file.blocks[k])
        {
            const auto encoded = blockBytes (block, file.bits);
            data.insert (data.end(), encoded.begin(), encoded.end());
        }
    }

    // The spare entry holds the total data size, the offset where a further block would begin.
    putLE (bytes, tableOffset + 4 * entries, data.size(), 4);
    // A data offset beyond the table is reached with zero padding, which also reads as extra table
    // entries with offset 0. An offset inside or before the table cuts nothing off: with 124 the
    // two-entry table keeps its 132 bytes and the data follows it.
    bytes.resize (std::max<size_t> (bytes.size(), dataOffset), 0);
    bytes.insert (bytes.end(), data.begin(), data.end());
    return bytes;
}

std::vector<uint32_t> ramp (uint32_t first, uint32_t step, int count = blockValues)
{
    std::vector<uint32_t> values;

    for (int i = 0; i < count; ++i)
        values.push_back (first + step * (uint32_t) i);

    return values;
}

struct Decoded
{
    bool ok = false;
    NcwDecodedAudio audio;
    juce::String error;
};

// The stream reads the caller's bytes in place, as its last argument turns copying off; they
// outlive it here. On failure audio keeps its default state, so tests check ok before they touch
// it.
Decoded decode (const std::vector<uint8_t>& bytes)
{
    Decoded result;
    juce::MemoryInputStream stream (bytes.data(), bytes.size(), false);
    auto decoded = decodeNcwAudio (stream);
    result.ok = decoded.data.has_value();
    result.error = decoded.error;

    if (decoded)
        result.audio = std::move (*decoded.data);

    return result;
}

// The decoded values of one channel, as the integers the float samples were made from.
std::vector<int64_t> integersOf (const NcwDecodedAudio& decoded, int channel, int bits)
{
    std::vector<int64_t> values;

    // Multiplying by 2^(bits - 1) undoes the decoder's scaling: at 16 bits, 0.5 gives 16384. The
    // result is 64 bits wide because a 32-bit sample that rounds up to 1.0 gives 2147483648, one
    // more than an int32_t holds.
    for (int i = 0; i < decoded.audio->getNumSamples(); ++i)
        values.push_back ((int64_t) std::llround (std::ldexp ((double) decoded.audio->getSample (channel, i), bits - 1)));

    return values;
}

// One message for each stage of decoding. The tests compare the whole text, so rewording it in the
// decoder means changing it here too.
const char* const headerMessage = "Invalid NCW header or truncated file";
const char* const tableMessage = "Invalid or truncated NCW block table";
const char* const blockMessage = "Invalid or truncated NCW audio block";

// Block b decodes to b * 1000 + i: each delta is 1 and the base jumps by 1000. A value therefore
// tells which block it came from and at what position.
NcwFile monoDeltaFile (uint32_t frames, int blocks)
{
    NcwFile file;
    file.frames = frames;

    for (int b = 0; b < blocks; ++b)
        file.blocks.push_back ({ ChannelBlock { 4, 0, (uint32_t) (b * 1000), std::vector<uint32_t> (blockValues, 1) } });

    return file;
}
} // namespace

//==============================================================================
TEST (NcwAudioDecoder, EachBlockPackingDecodesToItsValues)
{
    struct Case
    {
        const char* name;
        uint16_t bits;
        ChannelBlock block;
        std::vector<int64_t> expectedStart; // the first decoded values
    };

    // In the negative deltas, 0b111 is -1 and 0b100 is -4 in 3 bits, so 5 leads to 4, 3, 4 and 0.
    // The 32-bit cases use 0x7FFFFF00 rather than the largest integer because a float has 24
    // significant bits and would round 0x7FFFFFFF up.
    const Case cases[] = {
        { "deltas add up from the base", 16, { 6, 0, 100, ramp (1, 1) }, { 100, 101, 103, 106, 110 } },
        { "negative deltas", 16, { 3, 0, 5, { 0b111, 0b111, 0b001, 0b100 } }, { 5, 4, 3, 4, 0 } },
        { "5-bit values sign-extend", 16, { -5, 0, 0, { 0b10000, 0b01111, 0b11111, 0 } }, { -16, 15, -1, 0 } },
        { "32-bit values", 32, { -32, 0, 0, { 0xFFFFFFFF, 0x7FFFFF00, 0x80000000 } }, { -1, 2147483392, -2147483648LL } },
        { "1-bit values", 16, { -1, 0, 0, { 1, 0, 1 } }, { -1, 0, -1 } },
        { "raw 8-bit samples", 8, { 0, 0, 0, { 0x7F, 0x80, 0xFF, 0x01 } }, { 127, -128, -1, 1 } },
        { "raw 16-bit samples", 16, { 0, 0, 0, { 0x7FFF, 0x8000, 0xFFFF } }, { 32767, -32768, -1 } },
        { "raw 24-bit samples", 24, { 0, 0, 0, { 0x400000, 0x800000, 0xFFFFFF } }, { 4194304, -8388608, -1 } },
        { "raw 32-bit samples", 32, { 0, 0, 0, { 0x7FFFFF00, 0x80000000, 3 } }, { 2147483392, -2147483648LL, 3 } },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        NcwFile file;
        file.bits = c.bits;
        // The whole block is decoded although the cases store a few values; encode fills the
        // others with zeros.
        file.frames = blockValues;
        file.blocks = { { c.block } };

        const auto decoded = decode (encode (file));
        ASSERT_TRUE (decoded.ok) << decoded.error;
        EXPECT_TRUE (decoded.error.isEmpty());
        ASSERT_EQ (decoded.audio.audio->getNumChannels(), 1);
        ASSERT_EQ (decoded.audio.audio->getNumSamples(), blockValues);

        const auto values = integersOf (decoded.audio, 0, c.bits);

        for (size_t i = 0; i < c.expectedStart.size(); ++i)
            EXPECT_EQ (values[i], c.expectedStart[i]) << "value " << i;
    }
}

TEST (NcwAudioDecoder, SamplesScaleToTheirBitDepth)
{
    struct Case { uint16_t bits; uint32_t raw; float expected; };
    // Each raw number is divided by 2^(bits - 1) after sign extension: 0x40 at 8 bits is 64 / 128
    // = 0.5, and 0xC0000000 is -2^30 / 2^31 = -0.5. Dividing by a power of two is exact in floats
    // here, so the comparison needs no tolerance.
    const Case cases[] = {
        { 24, 4'194'304, 0.5f }, { 16, 32767, 32767.0f / 32768.0f }, { 16, 0x8000, -1.0f },
        { 8, 0x40, 0.5f }, { 32, 0xC0000000, -0.5f },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.bits);
        NcwFile file;
        file.bits = c.bits;
        file.frames = 1;
        file.blocks = { { ChannelBlock { 0, 0, 0, { c.raw } } } };

        const auto decoded = decode (encode (file));
        ASSERT_TRUE (decoded.ok) << decoded.error;
        EXPECT_EQ (decoded.audio.audio->getSample (0, 0), c.expected);
    }
}

TEST (NcwAudioDecoder, DeltaSumsWrapInThirtyTwoBits)
{
    // 32-bit deltas from the largest positive value: each step wraps as unsigned arithmetic does
    // (0x7FFFFFFF, 0x80000000, 0x00000000, 0x7FFFFF00).
    NcwFile file;
    file.bits = 32;
    file.frames = 4;
    // Three deltas are enough for four frames, since the first frame is the base.
    file.blocks = { { ChannelBlock { 32, 0, 0x7FFFFFFF, { 1, 0x80000000, 0x7FFFFF00 } } } };

    const auto decoded = decode (encode (file));
    ASSERT_TRUE (decoded.ok) << decoded.error;
    EXPECT_EQ (decoded.audio.audio->getSample (0, 0), 1.0f); // 2^31 - 1 rounds to 2^31 as a float
    EXPECT_EQ (integersOf (decoded.audio, 0, 32), (std::vector<int64_t> { 2147483648LL, -2147483648LL, 0, 2147483392 }));
}

TEST (NcwAudioDecoder, FramesSpanBlocksAndTheLastBlockIsCutToTheFrameCount)
{
    // 1000 frames need two blocks; the last 24 values of the second are dropped.
    const auto decoded = decode (encode (monoDeltaFile (1000, 2)));
    ASSERT_TRUE (decoded.ok) << decoded.error;
    ASSERT_EQ (decoded.audio.audio->getNumSamples(), 1000);
    EXPECT_EQ (decoded.audio.sampleRate, 44100.0);

    const auto values = integersOf (decoded.audio, 0, 16);
    // Frame 511 ends the first block, and frame 512 restarts from the second block's base instead
    // of carrying on from 511. Frame 999 is position 999 - 512 = 487 of that block.
    EXPECT_EQ (values[511], 511);
    EXPECT_EQ (values[512], 1000);
    EXPECT_EQ (values[999], 1000 + 487);

    // Blocks beyond those the frames need are never read, even when they are broken.
    auto file = monoDeltaFile (512, 2);
    // Width 40 would be refused if the block were reached, and encode writes just its header.
    file.blocks[1][0].packing = 40;
    const auto cut = decode (encode (file));
    ASSERT_TRUE (cut.ok) << cut.error;
    EXPECT_EQ (cut.audio.audio->getNumSamples(), 512);
}

TEST (NcwAudioDecoder, StereoPairsDecodeMidSideWhenEitherChannelSaysSo)
{
    struct Case
    {
        const char* name;
        uint16_t leftFlags, rightFlags;
        int64_t left, right;
    };

    // Mid 10 and side 2 give left 10 + 2 = 12 and right 10 - 2 = 8. One flagged channel is enough,
    // whichever it is.
    const Case cases[] = {
        { "plain left/right", 0, 0, 10, 2 },
        { "mid/side on the first channel", 1, 0, 12, 8 },
        { "mid/side on the second channel", 0, 1, 12, 8 },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        NcwFile file;
        file.channels = 2;
        file.frames = 2;
        file.blocks = { { ChannelBlock { 0, c.leftFlags, 0, { 10, 0xFFFF } }, ChannelBlock { 0, c.rightFlags, 0, { 2, 1 } } } };

        const auto decoded = decode (encode (file));
        ASSERT_TRUE (decoded.ok) << decoded.error;
        ASSERT_EQ (decoded.audio.audio->getNumChannels(), 2);
        EXPECT_EQ (integersOf (decoded.audio, 0, 16)[0], c.left);
        EXPECT_EQ (integersOf (decoded.audio, 1, 16)[0], c.right);
    }

    // Mid/side over floats adds and subtracts the floats, not their bit patterns; mid + side wraps
    // as integers.
    NcwFile floats;
    floats.channels = 2;
    floats.bits = 32;
    floats.frames = 2;
    // The first block sets mid/side and float, the second float alone. The sums are 0.75 + 0.25 =
    // 1.0 and 0.75 - 0.25 = 0.5; adding the bit patterns would give neither.
    floats.blocks = { { ChannelBlock { 0, 3, 0, { std::bit_cast<uint32_t> (0.75f), 0 } },
                        ChannelBlock { 0, 2, 0, { std::bit_cast<uint32_t> (0.25f), 0 } } } };
    auto decoded = decode (encode (floats));
    ASSERT_TRUE (decoded.ok) << decoded.error;
    EXPECT_EQ (decoded.audio.audio->getSample (0, 0), 1.0f);
    EXPECT_EQ (decoded.audio.audio->getSample (1, 0), 0.5f);

    NcwFile wrapping;
    wrapping.channels = 2;
    wrapping.bits = 32;
    wrapping.frames = 1;
    wrapping.blocks = { { ChannelBlock { 0, 1, 0, { 0x7FFFFFFF } }, ChannelBlock { 0, 0, 0, { 1 } } } };
    decoded = decode (encode (wrapping));
    ASSERT_TRUE (decoded.ok) << decoded.error;
    EXPECT_EQ (decoded.audio.audio->getSample (0, 0), -1.0f);                       // 0x80000000
    // 0x7FFFFFFE does not fit a float exactly either, so both sides of this comparison have
    // rounded to 1.0.
    EXPECT_EQ (decoded.audio.audio->getSample (1, 0), std::ldexp ((float) 0x7FFFFFFE, -31)); // 0x7FFFFFFE
}

TEST (NcwAudioDecoder, TheFloatFlagOfTheLastBlockDecidesHowValuesAreRead)
{
    struct Case { const char* name; uint16_t firstFlags, lastFlags; bool asFloat; };
    const Case cases[] = { { "float last", 0, 2, true }, { "integer last", 2, 0, false } };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        NcwFile file;
        file.bits = 32;
        // One frame more than a block holds, so that the second block is needed and its flag
        // counts as the last.
        file.frames = 513;
        const auto bits = std::bit_cast<uint32_t> (0.25f);
        file.blocks = { { ChannelBlock { 0, c.firstFlags, 0, { bits } } }, { ChannelBlock { 0, c.lastFlags, 0, { bits } } } };

        const auto decoded = decode (encode (file));
        ASSERT_TRUE (decoded.ok) << decoded.error;
        // 0.25f has the bit pattern 0x3E800000, which read as an integer scales to 0.48828125. The
        // two readings are far enough apart that a wrong choice in either block shows.
        const float expected = c.asFloat ? 0.25f : (float) std::ldexp ((double) bits, -31);
        EXPECT_EQ (decoded.audio.audio->getSample (0, 0), expected);
        EXPECT_EQ (decoded.audio.audio->getSample (0, 512), expected);
    }
}

TEST (NcwAudioDecoder, FloatValuesThatAreNotFiniteNumbersReadAsSilence)
{
    NcwFile file;
    file.bits = 32;
    file.frames = 5;
    const float stored[] = { 0.5f, std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity(),
                             -std::numeric_limits<float>::infinity(), -0.25f };
    ChannelBlock block { 0, 2, 0, {} };

    for (const auto value : stored)
        block.values.push_back (std::bit_cast<uint32_t> (value));

    file.blocks = { { block } };
    const auto decoded = decode (encode (file));
    ASSERT_TRUE (decoded.ok) << decoded.error;

    // The finite neighbours on both sides keep their values: a bad sample is silenced alone, and
    // the file still decodes.
    const float expected[] = { 0.5f, 0.0f, 0.0f, 0.0f, -0.25f };

    for (int i = 0; i < 5; ++i)
        EXPECT_EQ (decoded.audio.audio->getSample (0, i), expected[i]) << "frame " << i;
}

TEST (NcwAudioDecoder, BrokenFilesFailWithTheStageTheyReached)
{
    struct Case
    {
        const char* name;
        std::function<std::vector<uint8_t>()> make;
        const char* message;
    };

    // Changes the description before it is encoded, so offsets and sizes follow from the change.
    // The inner lambda copies change because it runs later, in the loop, when the parameter no
    // longer exists.
    const auto withFile = [] (std::function<void (NcwFile&)> change)
    {
        return [change]
        {
            auto file = monoDeltaFile (1000, 2);
            change (file);
            return encode (file);
        };
    };

    // Changes finished bytes, for damage a description cannot express, such as a cut file or a
    // wrong magic number. These cases rely on fixed positions: the first block's magic at 132 and
    // the second table entry at 124.
    const auto withBytes = [] (std::function<void (std::vector<uint8_t>&)> change)
    {
        return [change]
        {
            auto bytes = encode (monoDeltaFile (1000, 2));
            change (bytes);
            return bytes;
        };
    };

    // Each case stays valid up to the stage it names. Two blocks hold 1024 frames, so 1025 fail at
    // the table. 134'217'729 stereo frames need 262,145 entries, which the million supplied would
    // cover, so it is their total of 268,435,458 samples that is refused. A distance of 4 *
    // 1'000'002 bytes is one entry over the header's limit, while 4 * 1'000'001 passes it. The cut
    // at 132 + 272 + 8 leaves half of the second block's header.
    const Case cases[] = {
        { "empty file", [] { return std::vector<uint8_t>(); }, headerMessage },
        { "119 bytes", withBytes ([] (auto& b) { b.resize (119); }), headerMessage },
        { "magic byte 4 is 0x32", withFile ([] (auto& f) { f.versionByte = 0x32; }), headerMessage },
        { "magic byte 0 is wrong", withBytes ([] (auto& b) { b[0] = 0x02; }), headerMessage },
        { "magic byte 7 is wrong", withBytes ([] (auto& b) { b[7] = 0x01; }), headerMessage },
        { "no channels", withFile ([] (auto& f) { f.channels = 0; }), headerMessage },
        { "three channels", withFile ([] (auto& f) { f.channels = 3; }), headerMessage },
        { "12 bits", withFile ([] (auto& f) { f.bits = 12; }), headerMessage },
        { "rate 0", withFile ([] (auto& f) { f.rate = 0; }), headerMessage },
        { "no frames", withFile ([] (auto& f) { f.frames = 0; }), headerMessage },
        { "table distance 4", withFile ([] (auto& f) { f.dataOffset = 124; }), headerMessage },
        { "data before the table", withFile ([] (auto& f) { f.tableOffset = 200; f.dataOffset = 120; }), headerMessage },
        { "table distance not whole entries", withFile ([] (auto& f) { f.dataOffset = 134; }), headerMessage },
        { "over a million entries", withFile ([] (auto& f) { f.dataOffset = 120 + 4 * 1'000'002; }), headerMessage },
        { "a gigabyte asked of one block", withFile ([] (auto& f) { f.frames = 0x10000000; }), tableMessage },
        { "one frame more than the blocks hold", withFile ([] (auto& f) { f.frames = 1025; }), tableMessage },
        { "too many samples in all",
          withFile ([] (auto& f) { f.frames = 134'217'729; f.channels = 2; f.dataOffset = 120 + 4 * 1'000'001; }),
          tableMessage },
        { "table past the end of the file",
          withBytes ([] (auto& b) { putLE (b, 20, 0x7FFFFFF0, 4); putLE (b, 24, 0x7FFFFFFC, 4); }), tableMessage },
        { "block magic wrong", withBytes ([] (auto& b) { b[132] ^= 0xFF; }), blockMessage },
        { "delta width 33", withFile ([] (auto& f) { f.blocks[1][0].packing = 33; }), blockMessage },
        { "value width 33", withFile ([] (auto& f) { f.blocks[0][0].packing = -33; }), blockMessage },
        { "value width -32768", withFile ([] (auto& f) { f.blocks[0][0].packing = -32768; }), blockMessage },
        { "payload cut short", withBytes ([] (auto& b) { b.resize (b.size() - 1); }), blockMessage },
        { "block header cut short", withBytes ([] (auto& b) { b.resize (132 + (16 + 256) + 8); }), blockMessage },
        { "block offset past the end", withBytes ([] (auto& b) { putLE (b, 124, 0x7FFFFFF0, 4); }), blockMessage },
        { "stereo pair without its second block", withFile ([] (auto& f) { f.channels = 2; }), blockMessage },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        const auto bytes = c.make();
        juce::MemoryInputStream stream (bytes.data(), bytes.size(), false);

        // A refusal must leave no audio behind, not even the blocks decoded before the broken one.
        const auto refused = decodeNcwAudio (stream);
        EXPECT_FALSE (refused.data.has_value());
        EXPECT_EQ (refused.error, c.message);
    }
}

// Eight bytes are two table slots, of which the spare one adds no frames, so this is the shortest
// table that works; a distance of 4 is refused above.
TEST (NcwAudioDecoder, ATableDistanceOfEightBytesGivesExactlyOneBlock)
{
    auto file = monoDeltaFile (512, 1);
    ASSERT_EQ (encode (file)[24], 128); // the data follows the one entry and the spare one

    const auto decoded = decode (encode (file));
    ASSERT_TRUE (decoded.ok) << decoded.error;
    EXPECT_EQ (decoded.audio.audio->getNumSamples(), 512);
}

TEST (NcwAudioDecoder, AFileThatCannotBeOpenedSaysSo)
{
    // The path is only chosen, never created, so opening it has to fail.
    const auto missing = juce::File::getSpecialLocation (juce::File::tempDirectory)
                             .getNonexistentChildFile ("zuv-missing", ".ncw", false);
    const auto refused = decodeNcwAudioFile (missing);

    EXPECT_FALSE (refused.data.has_value());
    EXPECT_TRUE (refused.error.startsWith ("[sample-access] ")) << refused.error;
    // The prefix with its trailing space is 16 characters long, so anything longer carries a
    // reason.
    EXPECT_GT (refused.error.length(), 16) << "the stream's own reason follows";
}

// A pipe is no access problem: a Kontakt import passes it over instead of asking for a folder.
TEST (NcwAudioDecoder, APipeIsRefusedWithoutWaitingOnItAndSaysWhy)
{
    const ScopedTempFolder temp ("zuv-ncw-pipe");
    const auto pipe = temp.folder.getChildFile ("pipe.ncw");
    ASSERT_TRUE (makePipe (pipe));
    // Declared outside the lambda, which fills it by reference, so that the result can be checked
    // after the wait test. Opening a pipe for reading normally blocks until a writer appears,
    // which is why the call needs that guard.
    ReadResult<NcwDecodedAudio> refused;

    EXPECT_TRUE (endsWithoutWaitingOnAPipe (temp.folder, [&] { refused = decodeNcwAudioFile (pipe); }))
        << "the decoder waited on the pipe";
    EXPECT_FALSE (refused.data.has_value());
    EXPECT_EQ (refused.error, notARegularFileMessage());
}

TEST (NcwAudioDecoder, FramesBeyondWhatTheBlocksCanHoldAreRefusedBeforeAnythingIsAllocated)
{
    struct Case
    {
        const char* name;
        NcwFile file;
        bool decodes;
    };

    // One 1-bit block (80 bytes) named by a million table entries: 4 MB claiming a gigabyte.
    auto oneBlockManyTimes = monoDeltaFile (268'435'456, 1);
    oneBlockManyTimes.blocks[0][0].packing = 1;
    oneBlockManyTimes.dataOffset = 120 + 4 * 1'000'001;

    // Two 1-bit blocks hold exactly 1024 frames; a stereo claim needs twice the bytes.
    auto twoSmallestBlocks = monoDeltaFile (1024, 2);
    twoSmallestBlocks.blocks[0][0].packing = 1;
    twoSmallestBlocks.blocks[1][0].packing = 1;
    auto stereoClaim = twoSmallestBlocks;
    stereoClaim.channels = 2;

    const Case cases[] = {
        { "a million entries naming one block", oneBlockManyTimes, false },
        { "a stereo claim on mono blocks", stereoClaim, false },
        { "exactly the smallest blocks", twoSmallestBlocks, true },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        const auto bytes = encode (c.file);
        const auto decoded = decode (bytes);
        EXPECT_EQ (decoded.ok, c.decodes) << decoded.error;

        if (c.decodes)
            continue;

        EXPECT_EQ (decoded.error, blockMessage);

        juce::MemoryInputStream stream (bytes.data(), bytes.size(), false);
        // Created after the stream and after the first decode, so that only the second decode lies
        // between it and the check.
        const AllocationCounter allocations;
        EXPECT_FALSE (decodeNcwAudio (stream).data.has_value());
        EXPECT_EQ (allocations.getCount(), 0u);
    }
}
