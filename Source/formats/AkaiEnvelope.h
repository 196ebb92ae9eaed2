#pragma once

#include <juce_core/juce_core.h>

#include <array>
#include <cstddef>
#include <cstdint>

/** A zone's own amplitude and filter envelopes, taken from an Akai S1000/S3000
    keygroup. The default value (both flags off, everything zero) means the zone
    follows the envelope parameters instead.
*/
struct AkaiEnvelope
{
    bool amplitude = false;
    bool filter = false;
    std::array<uint8_t, 16> raw {};   // keygroup bytes 12..27, kept verbatim for presets
    float attack = 0.0f;              // seconds, 0..5
    float decay = 0.0f;               // seconds, 0..5
    float sustain = 0.0f;             // level, 0..1
    float release = 0.0f;             // seconds, 0..5
    float filterAttack = 0.0f;        // fraction of 5 seconds
    float filterDecay = 0.0f;         // fraction of 5 seconds
    float filterSustain = 0.0f;       // level, 0..1
    float filterRelease = 0.0f;       // fraction of 5 seconds
    int32_t depth = 0;                // -50..50; the voice uses depth / 50
    bool hold = false;

    static constexpr const char* elementName = "AKAI_ENVELOPE";

    /** Converts an Akai time code (0..99) to seconds on the sampler's exponential curve. */
    static float secondsFromCode (int code) noexcept;

    /** Fills this record from a keygroup record; an unusable record gives the empty value. */
    AkaiEnvelope& read (const unsigned char* keygroup, size_t size) noexcept;

    /** Reads one AKAI_ENVELOPE element; on any broken rule returns false and leaves out unchanged. */
    static bool restore (const juce::XmlElement& element, AkaiEnvelope& out);

    /** Appends an AKAI_ENVELOPE child for the given zone, unless neither envelope is in use. */
    void write (juce::XmlElement& parent, int index) const;

    bool operator== (const AkaiEnvelope&) const = default;
};
