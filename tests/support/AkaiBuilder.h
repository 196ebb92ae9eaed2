/*
 * Lays out Akai sample and program files byte by byte in memory and can save them to disk. Each
 * builder first allocates a zero-filled buffer of the final size, then sets fields at fixed
 * offsets through the little-endian and name helpers; these don't check bounds, so the buffer must
 * already be large enough. Both sample builders write the same repeating ramp, which lets a test
 * predict any frame. Programs are described with Keygroup and Zone values and become one header
 * record followed by a record per keygroup.
 */
#pragma once

#include <juce_core/juce_core.h>

#include <cstdint>
#include <string>
#include <vector>

// Akai S1000/S3000 files made in code for the reader and loader tests.
namespace akaiBuilder
{
using Bytes = std::vector<uint8_t>;

inline void putU16 (Bytes& b, size_t at, uint32_t v)
{
    b[at] = (uint8_t) v;
    b[at + 1] = (uint8_t) (v >> 8);
}

inline void putU32 (Bytes& b, size_t at, uint32_t v)
{
    putU16 (b, at, v & 0xffff);
    putU16 (b, at + 2, v >> 16);
}

// Upper-case text in the sampler's alphabet, padded with spaces to 12 bytes.
inline void putName (Bytes& b, size_t at, const std::string& name)
{
    static const std::string alphabet = "0123456789 ABCDEFGHIJKLMNOPQRSTUVWXYZ.+-";

    // A character's code is its position in the alphabet, so the padding space is 10: "AB1"
    // becomes 11, 12, 1 and nine 10s. Longer names are cut at 12, and a character outside the
    // alphabet becomes 255.
    for (size_t i = 0; i < 12; ++i)
        b[at + i] = (uint8_t) (i < name.size() ? alphabet.find ((char) toupper (name[i])) : 10);
}

// A plain-layout sample: 150-byte header, then frame k = (k % 200 - 100) * 100.
inline Bytes plainSample (int frames, uint32_t rate = 44100, int root = 60, uint32_t loopStart = 0, uint32_t loopEnd = 0)
{
    Bytes b (150 + 2 * (size_t) frames, 0);
    b[0] = 3;
    b[2] = (uint8_t) root;
    putU32 (b, 42, loopStart);
    putU32 (b, 46, loopEnd);
    putU32 (b, 138, rate);

    // The ramp runs from -10000 at frame 0 to 9900 at frame 199, then repeats. Casting through
    // int16_t keeps the two's complement bits of negative values.
    for (int k = 0; k < frames; ++k)
        putU16 (b, 150 + 2 * (size_t) k, (uint16_t) (int16_t) ((k % 200 - 100) * 100));

    return b;
}

// A length of 0 means no loop: diskSample then writes a loop count of 0.
struct DiskLoop
{
    uint32_t point = 0, length = 0;
    uint16_t dwell = 0;
};

// A disk-layout sample of `header` bytes (150 or 192) with one loop in slot 0 when given.
inline Bytes diskSample (int frames, size_t header = 192, uint16_t rate = 44100, int root = 60, DiskLoop loop = {},
                         int8_t cents = 0, int8_t semitones = 0, uint8_t playbackType = 2)
{
    // Audio begins right after the header, so `header` moves the frames but not the fields, which
    // keep their offsets in both sizes.
    Bytes b (header + 2 * (size_t) frames, 0);
    b[0] = 3;
    b[2] = (uint8_t) root;
    b[16] = loop.length != 0 ? 1 : 0;
    b[19] = playbackType;
    b[20] = (uint8_t) cents;
    b[21] = (uint8_t) semitones;
    putU32 (b, 26, (uint32_t) frames);
    putU32 (b, 38, loop.point);
    putU32 (b, 44, loop.length);
    putU16 (b, 48, loop.dwell);
    putU16 (b, 138, rate);

    for (int k = 0; k < frames; ++k)
        putU16 (b, header + 2 * (size_t) k, (uint16_t) (int16_t) ((k % 200 - 100) * 100));

    return b;
}

struct Zone
{
    std::string sample;
    int lowVelocity = 0, highVelocity = 127;
    int cents = 0, semitones = 0, loudness = 0, pan = 0, playbackType = 0;
    bool fixedPitch = false;
};

struct Keygroup
{
    int lowKey = 0, highKey = 127;
    int cents = 0, semitones = 0;
    std::vector<Zone> zones;
    std::vector<uint8_t> envelope;   // bytes 11..27 when given
};

// A packed program of `record`-byte records (150, or 192 for ".p3" files from a disk image).
inline Bytes program (const std::vector<Keygroup>& keygroups, int playLow = 0, int playHigh = 127, size_t record = 150)
{
    // One record for the program itself and one per keygroup: three keygroups of 150 bytes make
    // 600.
    Bytes b ((keygroups.size() + 1) * record, 0);
    b[0] = 1;
    putU16 (b, 1, (uint32_t) record);
    b[19] = (uint8_t) playLow;
    b[20] = (uint8_t) playHigh;
    b[42] = (uint8_t) keygroups.size();

    for (size_t k = 0; k < keygroups.size(); ++k)
    {
        // Record 0 is the program, so with 150-byte records the second keygroup starts at 300 and
        // stores 450 as the offset of the next one.
        const auto at = (k + 1) * record;
        const auto& kg = keygroups[k];
        b[at] = 2;
        putU16 (b, at + 1, (uint32_t) (at + record));
        b[at + 3] = (uint8_t) kg.lowKey;
        b[at + 4] = (uint8_t) kg.highKey;
        b[at + 5] = (uint8_t) (int8_t) kg.cents;
        b[at + 6] = (uint8_t) (int8_t) kg.semitones;
        // Envelope codes out of range unless given, so the zone follows the parameters.
        for (size_t i = 11; i < 28; ++i)
            b[at + i] = i - 11 < kg.envelope.size() ? kg.envelope[i - 11] : (i == 11 ? 0 : 100);

        for (size_t z = 0; z < kg.zones.size() && z < 4; ++z)
        {
            // Zones are 24 bytes apart from offset 34. The fourth starts at 106 and ends before
            // 130, clear of the fixed-pitch flags at 132 to 135.
            const auto zoneAt = at + 34 + 24 * z;
            const auto& zone = kg.zones[z];
            putName (b, zoneAt, zone.sample);
            b[zoneAt + 12] = (uint8_t) zone.lowVelocity;
            b[zoneAt + 13] = (uint8_t) zone.highVelocity;
            b[zoneAt + 14] = (uint8_t) (int8_t) zone.cents;
            b[zoneAt + 15] = (uint8_t) (int8_t) zone.semitones;
            b[zoneAt + 16] = (uint8_t) (int8_t) zone.loudness;
            b[zoneAt + 18] = (uint8_t) (int8_t) zone.pan;
            b[zoneAt + 19] = (uint8_t) zone.playbackType;
            b[at + 132 + z] = zone.fixedPitch ? 1 : 0;
        }

        // Unused slots need names made of spaces: left at zero, they would read as "000000000000",
        // since code 0 is the digit 0.
        for (size_t z = kg.zones.size(); z < 4; ++z)
            putName (b, at + 34 + 24 * z, "");
    }

    return b;
}

inline juce::File write (const juce::File& file, const Bytes& bytes)
{
    file.getParentDirectory().createDirectory();
    file.replaceWithData (bytes.data(), bytes.size());
    return file;
}
} // namespace akaiBuilder
