#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

#include "engine/voice/ZUVZoneVariant.h"

#include <vector>

// The loudness trim of a loaded preset: the fewer zones add up on the loudest key and velocity,
// the more the output is raised, from 1 up to 3.
namespace zuvPreset
{
// Largest magnitude over all channels; infinity when any sample is not finite.
float samplePeak (const juce::AudioBuffer<float>& audio) noexcept;

struct MakeupZone
{
    float level = 0.0f;                 // peak × zone gain
    int lowKey = 0, highKey = 127;
    int lowVelocity = 0, highVelocity = 127;
    ZUVZoneVariant variant;
};

// velocityAmount is the raw velocityAmp parameter, 0..1.
float presetMakeupGain (const std::vector<MakeupZone>& zones, float velocityAmount);
} // namespace zuvPreset
