#pragma once

#include <juce_core/juce_core.h>

#include <cstdint>
#include <utility>
#include <vector>

/** Structure of the last imported Akai program, kept beside the zones so the
    zone overlay can show keygroups and the layers they became.
*/
namespace zuve::legacy
{
struct Sample
{
    juce::String file;        // full path of the sample file
    juce::String name;        // decoded name of the velocity zone that first used it
    double sampleRate = 0.0;
    int32_t rootNote = 0;
    int32_t numChannels = 0;  // of the installed buffer; 0 when none
    int32_t numSamples = 0;   // frames of the installed buffer; 0 when none
};

struct Layer
{
    int32_t sample = 0;       // index into Instrument::samples
    int32_t lowKey = 0;
    int32_t highKey = 0;
    int32_t lowVelocity = 0;
    int32_t highVelocity = 0;
    float tune = 0.0f;        // cents
    float loudness = 0.0f;
    float pan = 0.0f;         // -1..1
    int32_t loopStart = 0;    // frames
    int32_t loopEnd = 0;      // frames
    juce::String loop;        // "LOOP" or "OFF"
};

struct Keygroup
{
    juce::String name;
    std::vector<int32_t> layers;   // indices into Instrument::layers, in zone order
};

struct Instrument
{
    juce::String name;
    std::vector<Sample> samples;
    std::vector<Layer> layers;
    std::vector<Keygroup> keygroups;
};

struct Program
{
    // Declared before instruments so the instruments are destroyed first.
    juce::String name;
    std::vector<Instrument> instruments;

    Program() = default;
    ~Program() = default;
    Program (const Program&) = default;
    Program& operator= (const Program&) = default;

    // Written out because the processor relies on the source being empty
    // afterwards; the library types only promise a valid, unspecified state.
    Program (Program&& other) noexcept
        : name (std::move (other.name)),
          instruments (std::move (other.instruments))
    {
        other.clear();
    }

    Program& operator= (Program&& other) noexcept
    {
        if (this != &other)
        {
            name = std::move (other.name);
            instruments = std::move (other.instruments);
            other.clear();
        }

        return *this;
    }

    void clear() noexcept
    {
        instruments.clear();
        name.clear();
    }

    bool isEmpty() const noexcept   { return name.isEmpty() && instruments.empty(); }
};
} // namespace zuve::legacy
