// The chunk walk that finds an AIFF's audio and checks its common chunk; see AiffChunkWalk.h.

#include "presets/AiffChunkWalk.h"

#include "presets/AudioFileOpening.h"

#include <cstring>
#include <optional>

namespace
{
bool isChunk (const uint8_t* name, const char* expected) { return std::memcmp (name, expected, 4) == 0; }

ReadResult<PcmLayout> refused (juce::String message) { return ReadResult<PcmLayout>::refused (std::move (message)); }

// The rate of an 80-bit extended float, as JUCE's AIFF reader took it (so that a file reads at the
// rate it always did): whole hertz from the top 32 bits of the mantissa, for exponents that give
// 2 to 2^30; 0 for any other.
double extendedRate (const uint8_t* bytes)
{
    const auto exponent = (int) juce::ByteOrder::bigEndianShort (bytes);

    if (exponent < 0x4000 || exponent > 0x401c)
        return 0.0;

    return (double) (juce::ByteOrder::bigEndianInt (bytes + 2) >> (0x401e - exponent));
}

// The layout a common chunk's body states (`length` bytes, of which up to 22 are given), with
// everything but where the data lies.
ReadResult<PcmLayout> commonLayout (const uint8_t* comm, uint32_t length, bool compressionType)
{
    if (length < 18)
        return refused ("The audio file is damaged or incomplete.");

    const auto channels = (int) juce::ByteOrder::bigEndianShort (comm);
    const auto bits = (int) juce::ByteOrder::bigEndianShort (comm + 6);
    PcmLayout layout;
    layout.bigEndian = true;

    // AIFF-C names its encoding; one too short to name it is big-endian integers, as in AIFF.
    if (compressionType && length >= 22)
    {
        const auto* type = comm + 18;

        if (isChunk (type, "sowt"))
            layout.bigEndian = false;
        else if (isChunk (type, "fl32") || isChunk (type, "FL32") || isChunk (type, "fl64") || isChunk (type, "FL64"))
            layout.encoding = PcmLayout::Encoding::floatingPoint;
        else if (! isChunk (type, "NONE") && ! isChunk (type, "twos"))
            return refused (unreadableAudioMessage());

        if (layout.encoding == PcmLayout::Encoding::floatingPoint && bits != (type[2] == '3' ? 32 : 64))
            return refused (unreadableAudioMessage());
    }

    if ((bits != 8 && bits != 16 && bits != 24 && bits != 32 && bits != 64)
        || (bits == 64 && layout.encoding != PcmLayout::Encoding::floatingPoint) || channels < 1)
        return refused (unreadableAudioMessage());

    layout.sampleRate = extendedRate (comm + 8);

    if (layout.sampleRate <= 0.0)
        return refused ("The audio file has no valid sample rate.");

    layout.channels = channels;
    layout.bytesPerSample = bits / 8;
    return { layout, {} };
}
} // namespace

ReadResult<PcmLayout> readAiffLayout (juce::InputStream& stream)
{
    const juce::String damaged ("The audio file is damaged or incomplete.");
    const auto fileSize = (int64_t) stream.getTotalLength();
    uint8_t header[12];

    if (! stream.setPosition (0) || stream.read (header, 12) != 12 || ! isChunk (header, "FORM"))
        return refused (unreadableAudioMessage());

    const bool aifc = isChunk (header + 8, "AIFC");

    if (! aifc && ! isChunk (header + 8, "AIFF"))
        return refused (unreadableAudioMessage());

    std::optional<PcmLayout> format;

    for (int64_t position = 12; position + 8 <= fileSize;)
    {
        uint8_t chunk[8];

        if (! stream.setPosition (position) || stream.read (chunk, 8) != 8)
            return refused (damaged);

        const auto length = juce::ByteOrder::bigEndianInt (chunk + 4);
        const auto body = position + 8;

        if (isChunk (chunk, "SSND"))
        {
            if (! format)
                return refused (unreadableAudioMessage()); // no layout to read it in

            // The offset of the first frame, counted from after the offset and block size.
            uint8_t offsetField[8];

            if (body + 8 > fileSize || stream.read (offsetField, 8) != 8)
                return refused (damaged);

            const auto offset = (uint64_t) juce::ByteOrder::bigEndianInt (offsetField);
            const auto held = (uint64_t) (fileSize - body);
            const bool unknown = length == 0 || length == 0xffffffffu || length > held;
            const auto soundBytes = unknown ? held : (uint64_t) length;

            if (8 + offset > soundBytes)
                return refused (damaged);

            format->dataStart = body + 8 + (int64_t) offset;
            format->frames = (int64_t) ((soundBytes - 8 - offset) / (uint64_t) format->frameBytes());

            if (format->frames < 1)
                return refused (damaged);

            return { format, {} };
        }

        if (body + length > fileSize)
            return refused (damaged); // a chunk before the audio cut off, or claiming more than there is

        if (isChunk (chunk, "COMM") && ! format)
        {
            uint8_t comm[22] {};
            const auto given = (int) std::min<uint32_t> (length, sizeof (comm));

            if (stream.read (comm, given) != given)
                return refused (damaged);

            auto read = commonLayout (comm, length, aifc);

            if (! read)
                return read;

            format = read.data;
        }

        position = body + length + (length & 1);
    }

    return refused (damaged); // no audio before the end of the file
}
