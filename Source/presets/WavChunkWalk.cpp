// The chunk walk that finds a WAV's audio and checks its format chunk; see WavChunkWalk.h.

#include "presets/WavChunkWalk.h"

#include "presets/AudioFileOpening.h"

#include <cstring>
#include <optional>

namespace
{
bool isChunk (const uint8_t* name, const char* expected) { return std::memcmp (name, expected, 4) == 0; }

ReadResult<PcmLayout> refused (juce::String message) { return ReadResult<PcmLayout>::refused (std::move (message)); }

// The sub-formats of an extensible format chunk that read as PCM or IEEE float.
constexpr uint8_t pcmSubFormat[16] = { 1, 0, 0, 0, 0, 0, 0x10, 0, 0x80, 0, 0, 0xaa, 0, 0x38, 0x9b, 0x71 };
constexpr uint8_t floatSubFormat[16] = { 3, 0, 0, 0, 0, 0, 0x10, 0, 0x80, 0, 0, 0xaa, 0, 0x38, 0x9b, 0x71 };
constexpr uint8_t ambisonicPcmSubFormat[16] = { 1, 0, 0, 0, 0x21, 0x07, 0xd3, 0x11, 0x86, 0x44, 0xc8, 0xc1, 0xca, 0, 0, 0 };

constexpr uint16_t pcmTag = 1, floatTag = 3, extensibleTag = 0xfffe;

// The layout a format chunk's body states (`length` bytes, of which up to 40 are given), with
// everything but where the data lies.
ReadResult<PcmLayout> formatLayout (const uint8_t* fmt, uint32_t length)
{
    if (length < 16)
        return refused ("The audio file is damaged or incomplete.");

    auto tag = juce::ByteOrder::littleEndianShort (fmt);
    const auto channels = (int) juce::ByteOrder::littleEndianShort (fmt + 2);
    const auto rate = juce::ByteOrder::littleEndianInt (fmt + 4);
    const auto blockAlign = (int) juce::ByteOrder::littleEndianShort (fmt + 12);
    const auto bits = (int) juce::ByteOrder::littleEndianShort (fmt + 14);

    if (tag == extensibleTag)
    {
        if (length < 40)
            return refused (unreadableAudioMessage());

        const auto* subFormat = fmt + 24;

        if (std::memcmp (subFormat, floatSubFormat, 16) == 0)
            tag = floatTag;
        else if (std::memcmp (subFormat, pcmSubFormat, 16) == 0 || std::memcmp (subFormat, ambisonicPcmSubFormat, 16) == 0)
            tag = pcmTag;
        else
            return refused (unreadableAudioMessage());
    }

    const bool isFloat = tag == floatTag;
    const bool sizeRead = isFloat ? (bits == 32 || bits == 64) : (tag == pcmTag && (bits == 8 || bits == 16 || bits == 24 || bits == 32));

    if (! sizeRead || channels < 1)
        return refused (unreadableAudioMessage());

    if (rate == 0)
        return refused ("The audio file has no valid sample rate.");

    PcmLayout layout;
    layout.encoding = isFloat ? PcmLayout::Encoding::floatingPoint
                    : bits == 8 ? PcmLayout::Encoding::unsignedInteger
                                : PcmLayout::Encoding::signedInteger;
    layout.channels = channels;
    layout.bytesPerSample = bits / 8;
    layout.sampleRate = (double) rate;

    if (blockAlign != layout.frameBytes())
        return refused ("The audio file is damaged or incomplete.");

    return { layout, {} };
}
} // namespace

ReadResult<PcmLayout> readWavLayout (juce::InputStream& stream)
{
    const juce::String damaged ("The audio file is damaged or incomplete.");
    const auto fileSize = (int64_t) stream.getTotalLength();
    uint8_t header[12];

    if (! stream.setPosition (0) || stream.read (header, 12) != 12 || ! isChunk (header + 8, "WAVE"))
        return refused (unreadableAudioMessage());

    const bool rf64 = isChunk (header, "RF64");

    if (! rf64 && ! isChunk (header, "RIFF"))
        return refused (unreadableAudioMessage());

    std::optional<PcmLayout> format;
    std::optional<uint64_t> ds64DataBytes; // RF64: the data's size when its chunk says 0xffffffff

    for (int64_t position = 12; position + 8 <= fileSize;)
    {
        uint8_t chunk[8];

        if (! stream.setPosition (position) || stream.read (chunk, 8) != 8)
            return refused (damaged);

        const auto length = juce::ByteOrder::littleEndianInt (chunk + 4);
        const auto body = position + 8;

        if (isChunk (chunk, "data"))
        {
            if (! format)
                return refused (unreadableAudioMessage()); // no layout to read it in

            const auto held = (uint64_t) (fileSize - body);
            uint64_t claim = length;

            if (rf64 && length == 0xffffffffu && ds64DataBytes)
                claim = *ds64DataBytes;

            // 0 and 0xffffffff are what a writer leaves that could not go back to fill the size in.
            const bool unknown = claim == 0 || claim == 0xffffffffu || claim > held;
            format->dataStart = body;
            format->frames = (int64_t) ((unknown ? held : claim) / (uint64_t) format->frameBytes());

            if (format->frames < 1)
                return refused (damaged);

            return { format, {} };
        }

        if (body + length > fileSize)
            return refused (damaged); // a chunk before the audio cut off, or claiming more than there is

        if (isChunk (chunk, "fmt ") && ! format)
        {
            uint8_t fmt[40] {};
            const auto given = (int) std::min<uint32_t> (length, sizeof (fmt));

            if (stream.read (fmt, given) != given)
                return refused (damaged);

            auto read = formatLayout (fmt, length);

            if (! read)
                return read;

            format = read.data;
        }
        else if (rf64 && position == 12 && isChunk (chunk, "ds64") && length >= 16)
        {
            // The 64-bit sizes of the container and of the data.
            uint8_t sizes[16];

            if (stream.read (sizes, 16) != 16)
                return refused (damaged);

            ds64DataBytes = (uint64_t) juce::ByteOrder::littleEndianInt64 (sizes + 8);
        }

        position = body + length + (length & 1);
    }

    return refused (damaged); // no audio before the end of the file
}
