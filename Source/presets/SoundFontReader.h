#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

#include "formats/InstrumentDescription.h"
#include "formats/ReadResult.h"

#include <cstdint>
#include <memory>
#include <vector>

// Where a chunk's data lies in the file: offset of its first data byte from the start of the file,
// and its size in bytes.
struct ChunkLocation
{
    uint64_t offset = 0;
    uint64_t size = 0;
};

// The chunks of a SoundFont 2 bank the reader uses; all empty until the scan finds them.
struct Sf2ChunkLocations
{
    ChunkLocation smpl, shdr, phdr, pbag, pgen, inst, ibag, igen;
};

// A sample header whose range lies inside the 16-bit sample data.
struct Sf2Sample
{
    juce::String name;
    uint32_t start = 0;      // first sample of the "smpl" chunk
    uint32_t end = 0;        // sample after the last one
    double sampleRate = 1.0; // at least 1
};

// One zone of the chosen preset with its generators resolved, ready to install.
struct Sf2Zone
{
    int sample = 0; // into Sf2Instrument::samples
    int rootKey = 60;
    int lowKey = 0, highKey = 127;
    int lowVelocity = 0, highVelocity = 127;
    float tune = 0.0f; // cents
    float gain = 1.0f; // linear
    float pan = 0.0f;  // -1..1
    bool loop = false;
    double loopStart = 0.0, loopEnd = 1.0; // fractions of the sample length
    int playbackMode = 2;                   // the zone's own loop type: 0 loop on, 1 loop while held, 2 none
};

// The first preset of a bank (lowest bank, then lowest program) as zones, with the samples they
// play and where the sample data lies.
struct Sf2Instrument
{
    static constexpr int maxZones = 160;
    static constexpr int maxCollectedZones = 8192; // a preset's zones looked at before they are fitted
    static constexpr int64_t maxSampleFrames = 100'000'000;

    std::vector<Sf2Zone> zones;     // bag order, at most maxZones, at least one
    int mergedZones = 0;            // zones of velocity layers left out, their velocities taken over by others
    std::vector<Sf2Sample> samples; // each used by at least one zone, in order of first use
    ChunkLocation sampleData;       // the "smpl" chunk
    bool usesFixedInstrument = false;
};

// Fits `zones` (bag order) into `maxZones`: whole velocity layers (zones of one velocity window)
// are left out, the middle ones kept first, and the kept zones' velocity windows widened so every
// key and velocity the preset covered still sounds. When no layer fits whole, the middle one keeps
// its first zones. `pairs` names for each zone the zone it forms a stereo pair with (-1 for none);
// a cut never parts a pair. Returns the number of zones left out.
int fitZonesIntoLimit (std::vector<Sf2Zone>& zones, const std::vector<int>& pairs, int maxZones);

// Reads the first preset of a SoundFont 2 bank held in `size` bytes. When `fixedInstrumentName`
// is not empty and an instrument of that name (any letter case) exists, it stands in for the
// instrument of every preset zone.
ReadResult<Sf2Instrument> readSoundFont (const uint8_t* data, size_t size, const juce::String& fixedInstrumentName);

// The mono audio of one sample of `instrument`, 16-bit values over 32768, peak-normalised to
// -3 dBFS unless silent. Null when the sample does not lie inside `size` bytes.
std::shared_ptr<juce::AudioBuffer<float>> decodeSf2Sample (const uint8_t* data, size_t size,
                                                           const Sf2Instrument& instrument, const Sf2Sample& sample);

// The bank's first preset as the installer takes it, every sample decoded. `fileName` (without
// extension) names the preset and picks a fixed instrument; every zone names `sourcePath` as its file.
ReadResult<InstrumentDescription> readSoundFontInstrument (const uint8_t* data, size_t size, const juce::String& fileName,
                                                           const juce::String& sourcePath);
