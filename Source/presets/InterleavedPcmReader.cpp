// Interleaved PCM frames read a block at a time; see InterleavedPcmReader.h.

#include "presets/InterleavedPcmReader.h"

#include <algorithm>
#include <cstring>
#include <type_traits>

namespace
{
// Bytes read from the file at a time (at least one frame, at most the frames there are).
constexpr int blockBytes = 1 << 16;
} // namespace

// ReadHelper is the conversion JUCE's own readers use, so integers scale as they always did.
template <typename Endianness>
void InterleavedPcmReader::convertFrames (const PcmLayout& layout, const uint8_t* source, int* const* dest, int numDest,
                                          int offset, int frames)
{
    using AudioData = juce::AudioData;
    const auto channels = layout.channels;

    // The type_identity arguments only carry types, so each case below can name its destination
    // and source formats without creating a sample. ReadHelper skips null destinations and clears
    // channels the source lacks.
    const auto read = [&] (auto destType, auto sourceType)
    {
        using Dest = typename decltype (destType)::type;
        using Source = typename decltype (sourceType)::type;
        ReadHelper<Dest, Source, Endianness>::read (dest, offset, numDest, source, channels, frames);
    };

    // Width picks the case, and the encoding is consulted only where one width has two meanings.
    // Integers of each width land in Int32, so 16-bit 0x4000 becomes 0x40000000, the same fraction
    // of full scale.
    switch (layout.bytesPerSample)
    {
        case 1:
            // Unsigned bytes are centred on 128, signed ones on 0, so the wrong choice would shift
            // the whole waveform by half the range.
            if (layout.encoding == PcmLayout::Encoding::unsignedInteger)
                read (std::type_identity<AudioData::Int32> {}, std::type_identity<AudioData::UInt8> {});
            else
                read (std::type_identity<AudioData::Int32> {}, std::type_identity<AudioData::Int8> {});
            break;
        case 2: read (std::type_identity<AudioData::Int32> {}, std::type_identity<AudioData::Int16> {}); break;
        case 3: read (std::type_identity<AudioData::Int32> {}, std::type_identity<AudioData::Int24> {}); break;
        case 4:
            // Float32 to Float32 keeps the stored value; read as Int32, the same bits would become
            // unrelated numbers.
            if (layout.encoding == PcmLayout::Encoding::floatingPoint)
                read (std::type_identity<AudioData::Float32> {}, std::type_identity<AudioData::Float32> {});
            else
                read (std::type_identity<AudioData::Int32> {}, std::type_identity<AudioData::Int32> {});
            break;
        case 8:
            // JUCE has no 64-bit sample type: each double is rounded to float here.
            for (int c = 0; c < numDest; ++c)
            {
                if (dest[c] == nullptr)
                    continue;

                auto* out = reinterpret_cast<float*> (dest[c]) + offset;

                if (c >= channels)
                {
                    std::fill (out, out + frames, 0.0f);
                    continue;
                }

                for (int i = 0; i < frames; ++i)
                {
                    // For stereo, frame 3 of channel 1 is sample 3 × 2 + 1 = 7, at byte 56. The
                    // arithmetic is done in size_t so that it does not depend on the range of int.
                    const auto* bytes = source + ((size_t) i * (size_t) channels + (size_t) c) * 8;
                    // Endianness is a template argument, so this choice is settled at compile time
                    // and costs nothing per sample.
                    const auto bits = std::is_same_v<Endianness, AudioData::BigEndian> ? juce::ByteOrder::bigEndianInt64 (bytes)
                                                                                      : juce::ByteOrder::littleEndianInt64 (bytes);
                    double value;
                    std::memcpy (&value, &bits, sizeof (value));
                    out[i] = (float) value;
                }
            }
            break;
        // An unsupported width stops in debug builds and converts nothing, so the layout has to be
        // checked before a reader is made from it.
        default: jassertfalse; break;
    }
}

// The block holds as many whole frames as fit in 65,536 bytes, but at least one, and no more than
// the file has: 6-byte frames give 10,922, while a file of 100 such frames needs just 600 bytes. A
// layout with no frames makes blockFrames 0, which the read loop could not advance with;
// readSamples returns before reaching it because the length is 0 as well.
InterleavedPcmReader::InterleavedPcmReader (juce::InputStream* source, const PcmLayout& checked, const juce::String& formatName)
    : juce::AudioFormatReader (source, formatName),
      layout (checked),
      blockFrames ((int) std::min<int64_t> (std::max (1, blockBytes / checked.frameBytes()), checked.frames)),
      block ((size_t) blockFrames * (size_t) checked.frameBytes())
{
    sampleRate = layout.sampleRate;
    numChannels = (unsigned int) layout.channels;
    bitsPerSample = (unsigned int) layout.bytesPerSample * 8;
    // Decides how JUCE interprets the destination buffers, so it must agree with the destination
    // type convertFrames picks: Float32 for floating point, Int32 for integers.
    usesFloatingPointData = layout.encoding == PcmLayout::Encoding::floatingPoint;
    lengthInSamples = layout.frames;
}

bool InterleavedPcmReader::readSamples (int* const* destSamples, int numDestChannels, int startOffsetInDestBuffer,
                                        juce::int64 startSampleInFile, int numSamples)
{
    // Takes numSamples by reference and cuts it to the frames left, which can leave it at zero or
    // negative.
    clearSamplesBeyondAvailableLength (destSamples, numDestChannels, startOffsetInDestBuffer, startSampleInFile,
                                       numSamples, lengthInSamples);

    if (numSamples <= 0)
        return true;

    const auto frameBytes = layout.frameBytes();

    // The multiplication is 64-bit because startSampleInFile is, so positions beyond 2 GB are
    // reached. If the seek fails, nothing has been converted for the frames within the file.
    if (! input->setPosition (layout.dataStart + startSampleInFile * frameBytes))
        return false;

    while (numSamples > 0)
    {
        // The last block is usually shorter: 10,000 frames with a 4,096-frame block go as 4,096,
        // 4,096 and 1,808. The stream is read on from where the previous block ended, with no new
        // seek.
        const int frames = std::min (numSamples, blockFrames);
        const int bytes = frames * frameBytes;
        // An error can come back as a negative count, which would otherwise place the fill's start
        // before the buffer.
        const int got = std::max (0, input->read (block.getData(), bytes));
        std::fill (block.get() + got, block.get() + bytes, (uint8_t) 0);
        convert (destSamples, numDestChannels, startOffsetInDestBuffer, frames);
        startOffsetInDestBuffer += frames;
        numSamples -= frames;
    }

    return true;
}

void InterleavedPcmReader::convert (int* const* destSamples, int numDestChannels, int destOffset, int frames) const
{
    // The byte order is a runtime property of the layout but a compile-time one in convertFrames,
    // so it is tested once per block here rather than for every sample.
    if (layout.bigEndian)
        convertFrames<juce::AudioData::BigEndian> (layout, block.getData(), destSamples, numDestChannels, destOffset, frames);
    else
        convertFrames<juce::AudioData::LittleEndian> (layout, block.getData(), destSamples, numDestChannels, destOffset, frames);
}
