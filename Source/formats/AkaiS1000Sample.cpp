/*
 * Decodes an Akai S1000/S3000 sample file into one channel of float audio with its root note, rate
 * and loop. The file overload picks the header size, reads the bytes under a size cap and hands
 * them to the memory overload. That one refuses bad input before it allocates the audio, then
 * decodes the samples and settles the loop. The disk layout states its own frame count and has a
 * table of loops; in the plain layout the count follows from the file's size.
 */
#include "formats/AkaiS1000Sample.h"

#include "formats/ByteCursor.h"
#include "formats/RegularFile.h"

namespace
{
constexpr uint8_t sampleKind = 3;
constexpr int noteLimit = 128;
constexpr size_t rootOffset = 2;
constexpr size_t loopCountOffset = 16;
constexpr size_t activeLoopOffset = 17;
constexpr size_t playbackTypeOffset = 19;
constexpr size_t tuneCentsOffset = 20;
constexpr size_t tuneSemitonesOffset = 21;
constexpr size_t frameCountOffset = 26;
constexpr size_t loopTableOffset = 38;   // loop point; length at +6, dwell at +10
constexpr size_t loopRecordSize = 12;
constexpr uint8_t loopSlots = 8;
constexpr size_t plainLoopStartOffset = 42;
constexpr size_t plainLoopEndOffset = 46;
constexpr size_t rateOffset = 138;
constexpr uint32_t minimumDiskRate = 1000;
constexpr uint32_t lowestRate = 1000;
constexpr uint32_t highestRate = 192000;

// Reports no failure, so the caller must check the header size first. The furthest read, the plain
// layout's rate, ends at byte 141, inside the 150-byte header.
uint32_t u32At (const uint8_t* data, size_t size, size_t offset)
{
    ByteCursor cursor (data, size);
    cursor.seek (offset);
    return cursor.readU32();
}

uint16_t u16At (const uint8_t* data, size_t size, size_t offset)
{
    ByteCursor cursor (data, size);
    cursor.seek (offset);
    return cursor.readU16();
}
} // namespace

size_t AkaiS1000SampleReader::headerSizeFor (const juce::File& file, bool fromDiskImage)
{
    return fromDiskImage && file.getFileExtension().equalsIgnoreCase (".s3") ? s3000HeaderSize : plainHeaderSize;
}

ReadResult<AkaiS1000Sample> AkaiS1000SampleReader::read (const uint8_t* data, size_t size, bool diskLayout,
                                                         size_t headerSize, const juce::String& name)
{
    using Result = ReadResult<AkaiS1000Sample>;

    // Both header layouts reach past offset 141, so a shorter header is never a sample.
    if (data == nullptr || headerSize < plainHeaderSize || size < headerSize || size % 2 != 0)
        return Result::refused ("The file is not an Akai S1000 sample: it is too short or has an odd size.");

    if (data[0] != sampleKind)
        return Result::refused ("The file is not an Akai S1000 sample.");

    if (data[rootOffset] >= noteLimit)
        return Result::refused ("The Akai sample's root note is out of range.");

    // The size check above keeps this subtraction from wrapping. A plain file of 350 bytes holds
    // (350 - 150) / 2 = 100 frames.
    const uint64_t available = (size - headerSize) / 2;
    uint64_t frames = available;

    if (diskLayout)
    {
        // The stored count may be smaller than the data; what follows the last counted frame is
        // ignored.
        frames = u32At (data, size, frameCountOffset);

        if (frames > available)
            return Result::refused ("The Akai sample's frame count is larger than its data.");
    }

    if (frames < 1 || frames > maxFrames)
        return Result::refused ("The Akai sample's frame count is out of range.");

    // Both layouts keep the rate at the same offset but in different widths: 16 bits on disk, 32
    // in the plain layout.
    uint32_t rate = diskLayout ? u16At (data, size, rateOffset) : u32At (data, size, rateOffset);

    if (diskLayout && rate < minimumDiskRate)
        return Result::refused ("The Akai sample's rate is below 1000 Hz.");

    // Only a plain file can get here with a rate out of range: a disk rate is at least 1000 by
    // now, and 16 bits end at 65535.
    if (rate < lowestRate || rate > highestRate)
        rate = 44100;

    AkaiS1000Sample sample;
    sample.audio = std::make_shared<juce::AudioBuffer<float>> (1, (int) frames);
    auto* out = sample.audio->getWritePointer (0);
    const auto* pcm = data + headerSize;

    // The low byte comes first. Going through int16_t restores the sign: bytes 00 80 give -32768,
    // hence -1.0, while the highest value, 32767, stays just below 1.
    for (uint64_t k = 0; k < frames; ++k)
        out[k] = (float) (int16_t) (uint16_t) (pcm[2 * k] | (pcm[2 * k + 1] << 8)) / 32768.0f;

    uint32_t loopStart = 0, loopEnd = 0;

    if (diskLayout)
    {
        const uint8_t active = data[activeLoopOffset];

        // The slot limit keeps the record inside the header: slot 7 starts at 38 + 12 * 7 = 122
        // and ends at byte 133.
        if (data[loopCountOffset] != 0 && active < loopSlots)
        {
            const size_t record = loopTableOffset + loopRecordSize * active;
            // Held in 64 bits so that point + 1 cannot wrap.
            const uint64_t point = u32At (data, size, record);
            const uint64_t length = u32At (data, size, record + 6);
            const bool dwells = data[record + 10] != 0 || data[record + 11] != 0;

            // The point is the loop's last frame and the length counts back from it: point 999
            // with length 400 gives start 600 and end 1000. A length reaching before frame 0 fails
            // here, and both values stay 0, which leaves the loop off.
            if (point < frames && length != 0 && point + 1 >= length && dwells)
            {
                loopEnd = (uint32_t) (point + 1);
                loopStart = (uint32_t) (point + 1 - length);
            }
        }

        sample.loopMode = data[playbackTypeOffset];
        // Both bytes are signed: 2 semitones and -30 cents make 170.
        sample.tuneCents = 100 * (int8_t) data[tuneSemitonesOffset] + (int8_t) data[tuneCentsOffset];
    }
    else
    {
        loopStart = u32At (data, size, plainLoopStartOffset);
        loopEnd = u32At (data, size, plainLoopEndOffset);
    }

    // The end is exclusive, so a loop may end exactly at the frame count.
    sample.loopEnabled = loopStart < loopEnd && loopEnd <= frames;

    // Frames fit in 100,000,000, so a usable loop fits the fields; an unusable one keeps its
    // values only as far as they fit.
    sample.loopStart = (int32_t) std::min<uint32_t> (loopStart, (uint32_t) INT32_MAX);
    sample.loopEnd = (int32_t) std::min<uint32_t> (loopEnd, (uint32_t) INT32_MAX);
    sample.name = name;
    sample.sampleRate = (double) rate;
    sample.rootNote = data[rootOffset];
    return { std::move (sample), {} };
}

ReadResult<AkaiS1000Sample> AkaiS1000SampleReader::read (const juce::File& file, bool fromDiskImage)
{
    using Result = ReadResult<AkaiS1000Sample>;
    const auto headerSize = headerSizeFor (file, fromDiskImage);

    // Nothing larger can hold a valid sample in either layout: the disk layout reads no more
    // frames than the plain one allows.
    const auto bytes = readRegularFile (file, (int64_t) (headerSize + 2 * (uint64_t) maxFrames + 1),
                                        "The file is not an Akai S1000 sample.");

    // The error goes on unaltered because readAkaiZ4Program examines it with
    // isNotARegularFileRefusal.
    if (! bytes)
        return Result::refused (bytes.error);

    return read (static_cast<const uint8_t*> (bytes.data->getData()), bytes.data->getSize(), fromDiskImage, headerSize,
                 file.getFileNameWithoutExtension());
}
