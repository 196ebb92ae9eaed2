#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

#include "engine/voice/ZUVZoneVariant.h"
#include "formats/AkaiEnvelope.h"

#include <memory>

// Velocity 0..1 as a MIDI number: round(127 × v), halves to even, clamped to 0..127.
int velocityToMidi (float velocity) noexcept;

// One of the instrument's 160 zones: a sample with its key range, velocity window, loop and tuning.
// The processor makes all of them once and never removes them; the voices read them under the
// processor lock.
class ZUVSamplerSound : public juce::SynthesiserSound
{
public:
    ZUVSamplerSound() = default;

    bool appliesToNote (int midiNoteNumber) override;
    bool appliesToChannel (int midiChannel) override;

    juce::String zoneName;
    juce::File sourceFile;
    std::shared_ptr<juce::AudioBuffer<float>> sampleBuffer;
    double sourceRate = 44100.0;
    int rootKey = 72;
    int lowKey = 0;
    int highKey = 127;
    int lowVelocity = 0;
    int highVelocity = 127;
    ZUVZoneVariant zoneVariant;
    float zoneGain = 1.0f;
    float zonePan = 0.0f;
    float zoneTune = 0.0f;
    bool akaiPcm = false;
    int zonePlaybackMode = -1;
    AkaiEnvelope akaiEnvelope;
    bool nativeLoopEnabled = false;
    bool fixedPitch = false;
    bool sliceZone = false;
    int32_t sliceStart = 0;
    int32_t sliceEnd = 0;
    bool sliceEdgeFade = true;
    bool sliceEnabled = true;
    int32_t sliceMode = 0;
    int32_t sliceDirection = 0;
    double nativeLoopStart = 0.0;
    double nativeLoopEnd = 1.0;
    bool workingLoopEnabled = false;
    int64_t workingLoopStart = 0;
    int64_t workingLoopEnd = 0;
    int workingLoopMode = 1;
    bool inUse = false;

    bool isLoaded() const noexcept { return inUse && sampleBuffer != nullptr; }

    bool containsVelocity (int velocityNumber) const noexcept
    {
        return lowVelocity <= velocityNumber && velocityNumber <= highVelocity;
    }

    // Partial resets shared by clearing, installing and emptying the instrument.
    void clearImportedSettings() noexcept;  // no Akai data, own mode, own envelope or native loop
    void clearWorkingLoop() noexcept;
    void clearSliceRange() noexcept;        // not a slice zone; range 0..0 with edge fades
    void resetSlicePlayback() noexcept;     // enabled, one-shot, forward

    // Every field but the buffer and the source rate back to its empty value; index is the
    // zone's place, 0..159, which names it.
    void makeEmpty (int index);

    // Gain of the velocity crossfades at the window's edges, 0..1.
    float windowGain (int velocityNumber) const noexcept;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (ZUVSamplerSound)
};
