#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

#include <memory>
#include <optional>

// Levelling sample audio. Every place that normalises (the sample edit, recorded takes, preset
// files, SoundFont samples) brings the peak to -3 dBFS and leaves silent audio alone. A sample
// that is not a finite number is no sound: it becomes 0 before the peak is taken.
namespace zuvPeak
{
inline constexpr float target = 0.70794576f; // -3 dBFS
inline constexpr float silence = 1.0e-6f;    // a peak at or below this has nothing to level

// The gain that brings `peak` to the target; none when the peak is silent or not finite.
std::optional<float> normalisingGain (float peak) noexcept;

// Sets every sample that is not a finite number to 0; true when there was one.
bool zeroNonFinite (juce::AudioBuffer<float>& audio) noexcept;

// A copy of the audio with non-finite samples at 0 and its peak at the target; null for empty,
// cleared or silent audio that holds no non-finite sample. The peak comes from each channel's
// minimum and maximum.
std::shared_ptr<juce::AudioBuffer<float>> normalizedCopy (const juce::AudioBuffer<float>& source);

// The same in place, for audio no one else holds yet; false where the copy would be null or
// only non-finite samples changed.
bool normalizeInPlace (juce::AudioBuffer<float>& audio);
} // namespace zuvPeak
