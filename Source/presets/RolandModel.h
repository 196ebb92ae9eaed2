#pragma once

#include <array>
#include <cstdint>
#include <vector>

// Roland S-7xx style performance: tones that play zones' audio, patches that map keys to tones.
namespace zuvRoland
{
struct Envelope
{
    std::array<int32_t, 8> rates {};
    std::array<int32_t, 8> levels {};
    int32_t sustain = 7;
};

struct Tone
{
    bool inUse = false;
    int32_t zone = -1;
    int32_t sharedWaveTone = -1;
    int64_t sampleStart = 0;
    int64_t sampleEnd = 0;
    int64_t loopStart = 0;
    int64_t loopEnd = 0;
    int32_t loopMode = 2;
    Envelope tva;
    Envelope tvf;
};

struct KeyRegion
{
    int32_t low = 0;
    int32_t high = 127;
    int32_t first = 0;
    int32_t second = -1;
};

struct Patch
{
    bool inUse = false;
    int32_t mode = 0;
    int32_t switchPoint = 64;
    int32_t mix = 127;
    int32_t detune = 0;
    std::vector<KeyRegion> regions;
};

class Model
{
public:
    static constexpr int numTones = 32;
    static constexpr int numPatches = 16;

    bool empty() const noexcept;

    std::array<Tone, numTones> tones {};
    std::array<Patch, numPatches> patches {};
    int32_t activePatch = 0;
};
} // namespace zuvRoland
