#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

#include <memory>
#include <optional>

// Levelling sample audio. Every place that normalises (the sample edit, recorded takes, preset
// files, SoundFont samples) brings the peak to -3 dBFS and leaves silent or non-finite audio alone.
namespace zuvPeak
{
inline constexpr float target = 0.70794576f; // -3 dBFS
inline constexpr float silence = 1.0e-6f;    // a peak at or below this has nothing to level

// The gain that brings `peak` to the target; none when the peak is silent or not finite.
std::optional<float> normalisingGain (float peak) noexcept;

// A copy of the audio with its peak at the target; null for empty, cleared, silent or non-finite
// audio. The peak comes from each channel's minimum and maximum.
std::shared_ptr<juce::AudioBuffer<float>> normalizedCopy (const juce::AudioBuffer<float>& source);

// The same in place, for audio no one else holds yet; false, with the audio unchanged, where the
// copy would be null.
bool normalizeInPlace (juce::AudioBuffer<float>& audio);
} // namespace zuvPeak
