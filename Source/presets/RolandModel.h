#pragma once

#include <juce_core/juce_core.h>

#include <array>
#include <cstdint>
#include <vector>

// Roland S-7xx style performance: tones that play zones' audio, patches that map keys to tones.
// Plain values; the processor changes its model only under the processor lock.
namespace zuvRoland
{
/** One Roland-style eight-stage envelope (used for TVA and TVF). */
struct Envelope
{
    static constexpr int numStages = 8;
    static constexpr int maxValue = 127;   // upper limit of every rate and level

    std::array<int32_t, 8> rates {};    // 0..127
    std::array<int32_t, 8> levels {};   // 0..127
    int32_t sustain = 7;                // stage held until note-off, 0..7

    /** Sustain 0..7, every rate and level 0..127. */
    bool isValid() const noexcept;

    /** Reads an envelope element (sustain plus eight POINT children). All or nothing: on
        false the destination is left unchanged. */
    static bool read (const juce::XmlElement& element, Envelope& envelope);

    /** Appends a child called `name` to the parent. */
    void write (juce::XmlElement& parent, const char* name) const;
};

struct Tone
{
    bool inUse = false;
    int32_t zone = -1;             // 0..159
    int32_t sharedWaveTone = -1;   // another tone whose wave this one shares, or -1
    int64_t sampleStart = 0;       // frames; 0 <= start < end
    int64_t sampleEnd = 0;
    int64_t loopStart = 0;         // start <= loopStart <= loopEnd <= end
    int64_t loopEnd = 0;
    int32_t loopMode = 2;          // 0..3; only 2 allows an empty loop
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
    int32_t mode = 0;          // 0 first only, 1 velocity switch, 2 crossfade, 3 mix, 4 self-detune
    int32_t switchPoint = 64;  // velocity switch point of mode 1, 0..127
    int32_t mix = 127;         // level of the second tone in mode 3, 0..127
    int32_t detune = 0;        // cents of mode 4, -1200..1200
    std::vector<KeyRegion> regions;
};

class Model
{
public:
    static constexpr int numTones = 32;
    static constexpr int numPatches = 16;
    static constexpr int numZones = 160;
    static constexpr int numModes = 5;
    static constexpr int numLoopModes = 4;
    static constexpr int maxRegions = 128;
    static constexpr int maxKey = 127;
    static constexpr int maxDetuneCents = 1200;
    static constexpr int revision = 1;
    static constexpr const char* elementName = "ROLAND_MODEL";

    Model() = default;
    Model (const Model&) = default;
    Model (Model&&) noexcept = default;
    Model& operator= (const Model&) = default;

    /** Takes over tones, patches (with their region lists) and the active patch. */
    Model& operator= (Model&&) noexcept = default;

    /** True when no tone and no patch is in use. */
    bool empty() const noexcept;

    /** The model's own consistency rules; zones are not looked at. */
    bool isValid() const;

    /** Parses a ROLAND_MODEL element. On success replaces the model completely and returns true;
        on any failure returns false and leaves the model unchanged. */
    static bool read (const juce::XmlElement& element, Model& model);

    /** Appends a ROLAND_MODEL child to the parent, or nothing when the model is empty. */
    void write (juce::XmlElement& parent) const;

    std::array<Tone, numTones> tones {};
    std::array<Patch, numPatches> patches {};
    int32_t activePatch = 0;
};
} // namespace zuvRoland
