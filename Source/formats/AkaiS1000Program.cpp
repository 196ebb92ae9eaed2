/*
 * Turns the bytes of an Akai program into clamped keygroups and filtered zones, or into a refusal
 * with a message. AkaiS1000Program::read checks the header, decides whether the records lie back
 * to back or are chained by 16-bit links, then walks them until the keygroup count, the file's end
 * or a foreign record stops it. For faults found inside the records, fromDiskImage picks between
 * refusing the whole program and dropping the part. Nothing is kept between calls, so the result
 * depends on the arguments alone.
 */
#include "formats/AkaiS1000Program.h"

#include "formats/AkaiNames.h"
#include "formats/ByteCursor.h"

namespace
{
constexpr uint8_t programKind = 1;
constexpr uint8_t keygroupKind = 2;
// The same place in the header and in a keygroup: the file offset of the next keygroup, used when
// the records are not packed.
constexpr size_t linkOffset = 1;
constexpr size_t playLowOffset = 19;
constexpr size_t playHighOffset = 20;
constexpr size_t keygroupCountOffset = 42;
constexpr size_t lowKeyOffset = 3;
constexpr size_t highKeyOffset = 4;
constexpr size_t keygroupCentsOffset = 5;
constexpr size_t keygroupSemitonesOffset = 6;
constexpr size_t zoneOffsets[] = { 34, 58, 82, 106 };
constexpr size_t fixedPitchOffset = 132;
constexpr int highestNote = 127;
const juce::String emptySlotName ("VVVVVVVVVVVV");

uint16_t u16At (const uint8_t* data, size_t size, size_t offset)
{
    ByteCursor cursor (data, size);
    cursor.seek (offset);
    return cursor.readU16();
}

using Result = ReadResult<AkaiS1000Program>;
} // namespace

int AkaiS1000Program::zoneCount() const noexcept
{
    int n = 0;

    for (const auto& keygroup : keygroups)
        n += (int) keygroup.zones.size();

    return n;
}

ReadResult<AkaiS1000Program> AkaiS1000Program::read (const uint8_t* data, size_t size, size_t recordSize,
                                                     bool fromDiskImage)
{
    // The size tests come first because the header fields up to offset 42 and the record fields up
    // to 135 are then read directly; 150 bytes cover both.
    if (data == nullptr || recordSize < plainRecordSize || size < recordSize || data[0] != programKind)
        return Result::refused ("The file is not an Akai S1000 program.");

    AkaiS1000Program program;
    program.playLow = data[playLowOffset];
    program.playHigh = data[playHighOffset];
    program.keygroupCount = data[keygroupCountOffset];

    if (program.playLow > program.playHigh || program.playHigh > highestNote)
        return Result::refused ("The Akai S1000 program's play range is invalid.");

    if (program.keygroupCount == 0)
        return Result::refused ("The Akai S1000 program has no keygroups.");

    // A header and three keygroups of 150 bytes make exactly 600, which counts as packed; any
    // other size means the links are followed.
    program.packed = size == (size_t) (program.keygroupCount + 1) * recordSize;
    const size_t first = program.packed ? recordSize : u16At (data, size, linkOffset);

    if (first < recordSize || first + recordSize > size)
        return Result::refused ("The Akai S1000 program's first keygroup lies outside the file.");

    if (fromDiskImage && ! program.packed)
        return Result::refused ("The Akai S1000 program's keygroups are not packed.");

    int taken = 0;

    for (size_t p = first;;)
    {
        const auto* record = data + p;

        if (record[0] != keygroupKind)
        {
            if (fromDiskImage)
                return Result::refused ("The Akai S1000 program holds an invalid keygroup.");

            break;
        }

        const int lowKey = record[lowKeyOffset];
        const int highKey = record[highKeyOffset];

        if (fromDiskImage && (lowKey > highKey || highKey > highestNote))
            return Result::refused ("The Akai S1000 program holds an invalid keygroup.");

        AkaiS1000ProgramKeygroup keygroup;
        // With a play range of 24 to 96, a keygroup of 0 to 127 becomes 24 to 96, while one of 0
        // to 20 becomes 24 to 20: it gets no zones but still keeps its place in the list.
        keygroup.lowKey = std::max (lowKey, program.playLow);
        keygroup.highKey = std::min (highKey, program.playHigh);
        keygroup.tuneCents = (int8_t) record[keygroupCentsOffset];
        keygroup.tuneSemitones = (int8_t) record[keygroupSemitonesOffset];
        keygroup.envelope.read (record, recordSize);

        for (size_t z = 0; keygroup.lowKey <= keygroup.highKey && z < std::size (zoneOffsets); ++z)
        {
            const auto* bytes = record + zoneOffsets[z];
            AkaiS1000ProgramZone zone;
            zone.sampleName = decodeAkaiS1000Name (bytes, 12);
            zone.lowVelocity = bytes[12];
            zone.highVelocity = bytes[13];

            // An unused slot or an upside-down velocity range is skipped even for a disk program,
            // ahead of the checks that refuse.
            if (zone.sampleName.isEmpty() || (fromDiskImage && zone.sampleName == emptySlotName)
                || zone.lowVelocity > zone.highVelocity)
                continue;

            if (zone.highVelocity > highestNote)
            {
                if (fromDiskImage)
                    return Result::refused ("The Akai S1000 program holds an invalid velocity range.");

                continue;
            }

            zone.tuneCents = (int8_t) bytes[14];
            zone.tuneSemitones = (int8_t) bytes[15];
            zone.loudness = (int8_t) bytes[16];
            zone.pan = (int8_t) bytes[18];
            zone.playbackType = bytes[19];
            zone.fixedPitch = record[fixedPitchOffset + z] != 0;

            if (fromDiskImage)
            {
                // Every zone of a disk program must become a zone, so more than the bank holds
                // is refused rather than cut short.
                if (taken == maxDiskZones)
                    return Result::refused ("The Akai S1000 program has more than 160 zones.");

                if (zone.playbackType > 4)
                    return Result::refused ("The Akai S1000 program holds an invalid playback type.");
            }

            ++taken;
            keygroup.zones.push_back (std::move (zone));
        }

        program.keygroups.push_back (std::move (keygroup));

        const size_t next = program.packed ? p + recordSize : u16At (data, size, p + linkOffset);

        // The count also ends a chain of links that loops back on itself, since each visited
        // record adds one keygroup. A link below recordSize would point into the header.
        if (next < recordSize || next + recordSize > size || (int) program.keygroups.size() == program.keygroupCount)
            break;

        p = next;
    }

    if (fromDiskImage && taken == 0)
        return Result::refused ("The Akai S1000 program has no usable zone.");

    return { std::move (program), {} };
}
