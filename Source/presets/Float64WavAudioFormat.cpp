// 64-bit float WAV read through JUCE's reader interface, converted to float as it is read.

#include "presets/Float64WavAudioFormat.h"

#include <algorithm>
#include <cstring>
#include <optional>

namespace
{
// Offsets are absolute stream positions in bytes, and dataBytes is the size the chunk header
// states, not yet compared with what the stream holds. The zero defaults for channels and rate are
// values readFloat64Layout rejects.
struct Float64Layout
{
    double sampleRate = 0.0;
    int channels = 0;
    juce::int64 dataStart = 0;
    juce::int64 dataBytes = 0;
};

uint16_t littleEndian16 (const uint8_t* bytes) { return (uint16_t) (bytes[0] | bytes[1] << 8); }

uint32_t littleEndian32 (const uint8_t* bytes)
{
    // Each byte is widened before its shift: a top byte of 0x80 or more, shifted by 24 as a plain
    // int, would run into the sign bit.
    return (uint32_t) bytes[0] | (uint32_t) bytes[1] << 8 | (uint32_t) bytes[2] << 16 | (uint32_t) bytes[3] << 24;
}

// The fmt chunk's body, if it describes 64-bit IEEE float samples.
bool describesFloat64 (const uint8_t* fmt, juce::int64 size)
{
    // The caller must supply at least 16 readable bytes, and 40 when size says so, since the bit
    // depth sits at offset 14 and the sub-format fills offsets 24 to 39.
    constexpr uint16_t ieeeFloat = 3, extensible = 0xfffe;
    // KSDATAFORMAT_SUBTYPE_IEEE_FLOAT
    constexpr uint8_t floatSubFormat[16] = { 3, 0, 0, 0, 0, 0, 0x10, 0, 0x80, 0, 0, 0xaa, 0, 0x38, 0x9b, 0x71 };

    const auto tag = littleEndian16 (fmt);
    // An extensible tag says nothing about the sample type itself, so the sub-format must match
    // too. The size test comes first and keeps the later offsets inside the chunk: 18 bytes plus a
    // 22-byte extension make 40.
    const bool isFloat = tag == ieeeFloat
                      || (tag == extensible && size >= 40 && littleEndian16 (fmt + 16) >= 22
                          && std::memcmp (fmt + 24, floatSubFormat, sizeof (floatSubFormat)) == 0);

    return isFloat && littleEndian16 (fmt + 14) == 64;
}

// Walks the RIFF chunks for fmt and data. Each chunk header is read before it is used; a chunk
// claiming more than the stream holds ends the walk.
std::optional<Float64Layout> readFloat64Layout (juce::InputStream& input)
{
    const auto start = input.getPosition();
    const auto end = input.getTotalLength();
    uint8_t riff[12];

    if (input.read (riff, 12) != 12 || std::memcmp (riff, "RIFF", 4) != 0 || std::memcmp (riff + 8, "WAVE", 4) != 0)
        return std::nullopt;

    Float64Layout layout;
    bool haveFormat = false, haveData = false;
    auto position = start + 12;

    // Either chunk may come first, and the walk stops once both are known, so whatever follows
    // them is not looked at. A negative end means the length is unknown; then a failed seek or a
    // short header read ends the loop.
    while (! (haveFormat && haveData) && (end < 0 || position + 8 <= end))
    {
        uint8_t header[8];

        if (! input.setPosition (position) || input.read (header, 8) != 8)
            break;

        // Held in 64 bits, a size of 0xffffffff stays 4,294,967,295 instead of turning negative,
        // and the next position cannot wrap back.
        const auto size = (juce::int64) littleEndian32 (header + 4);
        const auto body = position + 8;

        if (std::memcmp (header, "fmt ", 4) == 0)
        {
            uint8_t fmt[40] {};
            // Longer fmt chunks are read only as far as the buffer goes; the next position comes
            // from size, so the unread rest is still skipped.
            const auto wanted = (int) std::min<juce::int64> (size, sizeof (fmt));

            if (size < 16 || input.read (fmt, wanted) != wanted || ! describesFloat64 (fmt, size))
                return std::nullopt;

            layout.channels = littleEndian16 (fmt + 2);
            layout.sampleRate = littleEndian32 (fmt + 4);
            haveFormat = true;
        }
        else if (std::memcmp (header, "data", 4) == 0)
        {
            layout.dataStart = body;
            layout.dataBytes = size;
            haveData = true;
        }

        // A 5-byte chunk whose body starts at 20 puts the next header at 26, not 25.
        position = body + size + (size & 1); // chunks are padded to even sizes
    }

    if (! haveFormat || ! haveData || layout.channels < 1 || layout.sampleRate <= 0.0)
        return std::nullopt;

    return layout;
}

class Float64WavReader final : public juce::AudioFormatReader
{
public:
    // The base class takes ownership of the stream. The members are initialised in declaration
    // order, each from the one before: stereo gives 16-byte frames, 4,096 frames a block and a
    // 65,536-byte buffer. With more than 8,192 channels the division gives 0, so one whole frame
    // is the minimum.
    Float64WavReader (juce::InputStream* source, const Float64Layout& layout)
        : juce::AudioFormatReader (source, "WAV file"),
          dataStart (layout.dataStart),
          frameBytes (layout.channels * 8),
          blockFrames (std::max (1, blockBytes / frameBytes)),
          block ((size_t) (blockFrames * frameBytes))
    {
        sampleRate = layout.sampleRate;
        numChannels = (unsigned int) layout.channels;
        bitsPerSample = 64;
        // Tells JUCE that the int pointers passed to readSamples really address floats.
        usesFloatingPointData = true;
        // The length the data chunk claims; the caller weighs it against the file's size.
        lengthInSamples = layout.dataBytes / frameBytes;
    }

    // Whatever the stream cannot supply reads as zeros, as in JUCE's readers.
    bool readSamples (int* const* destSamples, int numDestChannels, int startOffsetInDestBuffer,
                      juce::int64 startSampleInFile, int numSamples) override
    {
        // Lowers numSamples to what lies before the stated end; it drops to zero or below when the
        // read starts at or past that end.
        clearSamplesBeyondAvailableLength (destSamples, numDestChannels, startOffsetInDestBuffer, startSampleInFile,
                                           numSamples, lengthInSamples);

        if (numSamples <= 0)
            return true;

        input->setPosition (dataStart + startSampleInFile * frameBytes);

        while (numSamples > 0)
        {
            const int frames = std::min (numSamples, blockFrames);
            const int bytes = frames * frameBytes;
            // A failed read may return a negative count; clamped to 0, it keeps the fill below
            // from starting before the buffer.
            const int got = std::max (0, input->read (block.getData(), bytes));
            std::fill (block.get() + got, block.get() + bytes, (uint8_t) 0);

            for (int c = 0; c < numDestChannels; ++c)
            {
                if (destSamples[c] == nullptr)
                    continue;

                auto* out = reinterpret_cast<float*> (destSamples[c]) + startOffsetInDestBuffer;

                // The file has no such channel, and indexing the block with it would pick up
                // samples of a later frame.
                if (c >= (int) numChannels)
                {
                    std::fill (out, out + frames, 0.0f);
                    continue;
                }

                for (int i = 0; i < frames; ++i)
                {
                    // In stereo, frame 3 of channel 1 starts at byte 3 × 16 + 8 = 56. The bits go
                    // through an integer for byte order, then memcpy gives them their double
                    // meaning without an aliasing cast.
                    const auto bits = juce::ByteOrder::littleEndianInt64 (block.getData() + i * frameBytes + c * 8);
                    double value;
                    std::memcpy (&value, &bits, sizeof (value));
                    out[i] = (float) value;
                }
            }

            startOffsetInDestBuffer += frames;
            numSamples -= frames;
        }

        return true;
    }

private:
    static constexpr int blockBytes = 1 << 16;

    const juce::int64 dataStart;
    const int frameBytes; // at most 65,535 channels × 8 bytes
    const int blockFrames;
    juce::HeapBlock<uint8_t> block;
};
} // namespace

juce::AudioFormatReader* Float64WavAudioFormat::createReaderFor (juce::InputStream* source, bool deleteStreamIfOpeningFails)
{
    if (source == nullptr)
        return nullptr;

    const auto start = source->getPosition();

    // Passing false keeps the stream alive after a refusal, since the second attempt needs it. On
    // success the returned reader owns it.
    if (auto* reader = juce::WavAudioFormat::createReaderFor (source, false))
        return reader;

    // The first attempt has moved the stream, so the chunk walk must go back to where the caller
    // left it.
    if (source->setPosition (start))
        if (const auto layout = readFloat64Layout (*source))
            return new Float64WavReader (source, *layout);

    // Reached only when both attempts fail; without the flag the stream still belongs to the
    // caller.
    if (deleteStreamIfOpeningFails)
        delete source;

    return nullptr;
}
