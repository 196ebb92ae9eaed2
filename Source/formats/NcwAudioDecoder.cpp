// NCW: a 120-byte header, a table of block offsets, then blocks of 512 values per channel, each
// stored raw, as bit-packed values or as bit-packed deltas. Every header field, the table and each
// block are checked before they are used; delta sums and mid/side pairs wrap in unsigned 32 bits.

#include "formats/NcwAudioDecoder.h"

#include "formats/RegularFile.h"

#include <array>
#include <bit>
#include <cmath>
#include <cstring>
#include <vector>

namespace
{
constexpr int headerSize = 120;
constexpr int blockHeaderSize = 16;
constexpr int valuesPerBlock = 512;
constexpr uint64_t minChannelBlockBytes = blockHeaderSize + 64; // a payload of 1-bit values
constexpr uint32_t blockMagic = 0x3E9A0C16;
constexpr uint32_t maxTableEntries = 1'000'000;
constexpr uint64_t maxSamples = 268'435'456;

constexpr juce::uint16 midSideFlag = 1;
constexpr juce::uint16 floatFlag = 2;

// Made once, so a refusal copies a message without allocating.
const juce::String headerMessage ("Invalid NCW header or truncated file");
const juce::String tableMessage ("Invalid or truncated NCW block table");
const juce::String blockMessage ("Invalid or truncated NCW audio block");

// Keeps the low `bits` bits of `raw` as a two's-complement number.
int signExtend (uint32_t raw, int bits)
{
    const int unused = 32 - bits;
    return (int) ((int32_t) (raw << unused) >> unused);
}

bool headerMagicMatches (const uint8_t* header)
{
    return header[0] == 0x01 && header[1] == 0xA8 && header[2] == 0x9E && header[3] == 0xD6
        && (header[4] == 0x30 || header[4] == 0x31) && header[5] == 0x01 && header[6] == 0 && header[7] == 0;
}

// Appends the 512 values of a payload of w × 64 bytes: value i is bits w·i .. w·i + w − 1 of the
// little-endian bit stream.
bool readPackedBlock (juce::InputStream& stream, int bits, std::vector<int>& values)
{
    if (bits < 1 || bits > 32)
        return false;

    // Eight spare zero bytes let every value be taken with one 64-bit load.
    std::array<uint8_t, 32 * 64 + 8> payload {};
    const int bytes = bits * 64;

    if (stream.read (payload.data(), bytes) != bytes)
        return false;

    for (int i = 0; i < valuesPerBlock; ++i)
    {
        const auto bit = (size_t) i * (size_t) bits;
        uint64_t window;
        std::memcpy (&window, payload.data() + bit / 8, sizeof (window));
        window = juce::ByteOrder::swapIfBigEndian (window);
        values.push_back (signExtend ((uint32_t) (window >> (bit % 8)), bits));
    }

    return true;
}

// Appends 512 little-endian samples of bitsPerSample / 8 bytes each.
bool readRawBlock (juce::InputStream& stream, int bitsPerSample, std::vector<int>& values)
{
    std::array<uint8_t, 4 * valuesPerBlock> payload;
    const int width = bitsPerSample / 8;
    const int bytes = width * valuesPerBlock;

    if (stream.read (payload.data(), bytes) != bytes)
        return false;

    for (int i = 0; i < valuesPerBlock; ++i)
    {
        const auto* p = payload.data() + i * width;
        uint32_t raw = 0;

        for (int b = 0; b < width; ++b)
            raw |= (uint32_t) p[b] << (8 * b);

        values.push_back (signExtend (raw, bitsPerSample));
    }

    return true;
}

// Appends one channel block's 512 values and reports its flags.
bool readChannelBlock (juce::InputStream& stream, juce::uint16 bitsPerSample, std::vector<int>& values,
                       juce::uint16& flags)
{
    uint8_t header[blockHeaderSize];

    if (stream.read (header, blockHeaderSize) != blockHeaderSize
        || juce::ByteOrder::littleEndianInt (header) != blockMagic)
        return false;

    const uint32_t base = juce::ByteOrder::littleEndianInt (header + 4);
    const auto packing = (int16_t) juce::ByteOrder::littleEndianShort (header + 8);
    flags = juce::ByteOrder::littleEndianShort (header + 10);

    if (packing == 0)
        return readRawBlock (stream, bitsPerSample, values);

    if (packing < 0)
        return readPackedBlock (stream, -(int) packing, values);

    const auto first = values.size();

    if (! readPackedBlock (stream, packing, values))
        return false;

    // Value k is the base plus the first k deltas, so the block's last delta is never used.
    uint32_t sum = base;

    for (auto k = first; k < values.size(); ++k)
    {
        const auto delta = (uint32_t) values[k];
        values[k] = (int) sum;
        sum += delta;
    }

    return true;
}

// Turns the mid/side pairs from index `from` on into left/right, as integers or as the floats
// whose bits the lists hold.
void decodeMidSide (std::vector<int>& mid, std::vector<int>& side, bool asFloat, size_t from)
{
    const auto end = std::min (mid.size(), side.size());

    for (auto i = from; i < end; ++i)
    {
        if (asFloat)
        {
            const auto m = std::bit_cast<float> (mid[i]);
            const auto s = std::bit_cast<float> (side[i]);
            mid[i] = std::bit_cast<int> (m + s);
            side[i] = std::bit_cast<int> (m - s);
        }
        else
        {
            const auto m = (uint32_t) mid[i];
            const auto s = (uint32_t) side[i];
            mid[i] = (int) (m + s);
            side[i] = (int) (m - s);
        }
    }
}
} // namespace

ReadResult<NcwDecodedAudio> decodeNcwAudio (juce::InputStream& stream)
{
    const juce::String* message = &headerMessage;

    const auto fail = [&] { return ReadResult<NcwDecodedAudio>::refused (*message); };

    const auto fileSize = stream.getTotalLength();
    uint8_t header[headerSize];

    if (fileSize < headerSize || ! stream.setPosition (0) || stream.read (header, headerSize) != headerSize
        || ! headerMagicMatches (header))
        return fail();

    const uint16_t channels = juce::ByteOrder::littleEndianShort (header + 8);
    const uint16_t bits = juce::ByteOrder::littleEndianShort (header + 10);
    const uint32_t sampleRate = juce::ByteOrder::littleEndianInt (header + 12);
    const uint32_t frames = juce::ByteOrder::littleEndianInt (header + 16);
    const uint32_t tableOffset = juce::ByteOrder::littleEndianInt (header + 20);
    const uint32_t dataOffset = juce::ByteOrder::littleEndianInt (header + 24);

    if ((channels != 1 && channels != 2) || (bits != 8 && bits != 16 && bits != 24 && bits != 32) || sampleRate == 0
        || frames == 0)
        return fail();

    if ((uint64_t) dataOffset < (uint64_t) tableOffset + 8 || (dataOffset - tableOffset) % 4 != 0)
        return fail();

    // The table area holds one offset more than there are blocks.
    const uint32_t entries = (dataOffset - tableOffset) / 4 - 1;

    if (entries > maxTableEntries)
        return fail();

    message = &tableMessage;

    // Bounds every list below: a tiny file must not ask for more values than its blocks hold.
    if ((uint64_t) frames * channels > maxSamples || (uint64_t) frames > (uint64_t) entries * valuesPerBlock
        || (int64_t) tableOffset + 4 * (int64_t) entries > fileSize || (int64_t) dataOffset > fileSize)
        return fail();

    // The table may name one block many times, so the bytes after the data offset bound the frames
    // too: each block the frames need takes at least a header and a 1-bit payload per channel.
    const auto blocksNeeded = ((uint64_t) frames + valuesPerBlock - 1) / valuesPerBlock;
    message = &blockMessage;

    if (blocksNeeded * channels * minChannelBlockBytes > (uint64_t) (fileSize - (int64_t) dataOffset))
        return fail();

    message = &tableMessage;

    std::vector<uint32_t> table;
    table.reserve (entries);

    if (! stream.setPosition (tableOffset))
        return fail();

    for (uint32_t k = 0; k < entries; ++k)
    {
        uint8_t entry[4];

        if (stream.read (entry, 4) != 4)
            return fail();

        table.push_back (juce::ByteOrder::littleEndianInt (entry));
    }

    message = &blockMessage;

    // Whole blocks are decoded, so the last may run up to 511 values past the frame count.
    const auto capacity = ((size_t) frames + valuesPerBlock - 1) / valuesPerBlock * valuesPerBlock;
    std::vector<int> lists[2];

    for (int c = 0; c < channels; ++c)
        lists[c].reserve (capacity);

    bool asFloat = false;

    for (const auto entry : table)
    {
        if (lists[0].size() >= frames)
            break;

        const auto from = lists[0].size();
        juce::uint16 flags0 = 0, flags1 = 0;

        if (! stream.setPosition ((juce::int64) dataOffset + entry)
            || ! readChannelBlock (stream, bits, lists[0], flags0))
            return fail();

        asFloat = (flags0 & floatFlag) != 0;

        if (channels == 2)
        {
            if (! readChannelBlock (stream, bits, lists[1], flags1))
                return fail();

            if (((flags0 | flags1) & midSideFlag) != 0)
                decodeMidSide (lists[0], lists[1], asFloat, from);
        }
    }

    for (int c = 0; c < channels; ++c)
        if (lists[c].size() < frames)
            return fail();

    auto audio = std::make_shared<juce::AudioBuffer<float>> ((int) channels, (int) frames);
    const float scale = std::ldexp (1.0f, 1 - (int) bits);

    for (int c = 0; c < channels; ++c)
    {
        auto* dest = audio->getWritePointer (c);

        if (asFloat)
        {
            std::memcpy (dest, lists[c].data(), (size_t) frames * sizeof (float));

            // NaN or infinity would pass every later level scan and clamp.
            for (int64_t i = 0; i < (int64_t) frames; ++i)
                if (! std::isfinite (dest[i]))
                    dest[i] = 0.0f;
        }
        else
            juce::FloatVectorOperations::convertFixedToFloat (dest, lists[c].data(), scale, (int) frames);
    }

    return { NcwDecodedAudio { std::move (audio), (double) sampleRate }, {} };
}

ReadResult<NcwDecodedAudio> decodeNcwAudioFile (const juce::File& file)
{
    auto opened = openRegularFile (file);

    if (! opened)
        return ReadResult<NcwDecodedAudio>::refused (readFailureMessage (opened.error, "[sample-access] " + opened.error));

    // Blocks mostly follow one another, so a read-ahead buffer turns their small reads into few.
    juce::BufferedInputStream buffered (**opened.data, 1 << 16);
    return decodeNcwAudio (buffered);
}
