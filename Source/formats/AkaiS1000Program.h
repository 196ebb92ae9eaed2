#pragma once

#include <juce_core/juce_core.h>

#include "formats/AkaiEnvelope.h"
#include "formats/ReadResult.h"

#include <cstdint>
#include <vector>

// An Akai S1000/S3000 program as the loader uses it: the keygroups visited in file order, each
// with its key range already clamped to the program's play range and the velocity zones worth
// taking.
struct AkaiS1000ProgramZone
{
    juce::String sampleName;   // decoded
    int lowVelocity = 0;
    int highVelocity = 127;
    int tuneCents = 0;
    int tuneSemitones = 0;
    int loudness = 0;          // dB
    int pan = 0;               // -50..+50 as stored (signed byte)
    int playbackType = 0;      // 0 = as the sample says, 1..4 = Akai playback type 0..3
    bool fixedPitch = false;
};

struct AkaiS1000ProgramKeygroup
{
    int lowKey = 0;            // clamped to the play range; lowKey > highKey means no key plays it
    int highKey = 127;
    int tuneCents = 0;
    int tuneSemitones = 0;
    AkaiEnvelope envelope;
    std::vector<AkaiS1000ProgramZone> zones;   // in zone order, unusable ones left out
};

struct AkaiS1000Program
{
    static constexpr size_t plainRecordSize = 150;
    static constexpr size_t s3000RecordSize = 192;   // ".p3" files taken from a disk image
    static constexpr int maxDiskZones = 160;

    int playLow = 0;
    int playHigh = 127;
    int keygroupCount = 0;
    bool packed = true;
    std::vector<AkaiS1000ProgramKeygroup> keygroups;

    int zoneCount() const noexcept;

    // Reads a program of recordSize-byte records. A program from a disk image must be packed and
    // every keygroup and taken zone must be valid; other programs drop what cannot be taken.
    static ReadResult<AkaiS1000Program> read (const uint8_t* data, size_t size, size_t recordSize, bool fromDiskImage);
};
