/*
 * Brings audio to a fixed peak by scaling it with one gain for all channels, so their balance
 * stays as it is. Both ways in follow the same steps: non-finite samples become 0, the largest
 * magnitude is measured, and the target divided by it is the gain. One leaves its source untouched
 * and hands back a new buffer, the other alters the buffer it is given. Cleaning has to come
 * before measuring, because a single infinite sample would leave no usable peak.
 */
#include "presets/PeakNormalisation.h"

#include <cmath>

namespace zuvPeak
{
std::optional<float> normalisingGain (float peak) noexcept
{
    // A NaN compares false with the threshold, so it needs its own test. A peak of 0.5 gives a
    // gain of about 1.416.
    if (! std::isfinite (peak) || peak <= silence)
        return std::nullopt;

    return target / peak;
}

bool zeroNonFinite (juce::AudioBuffer<float>& audio) noexcept
{
    bool found = false;

    for (int ch = 0; ch < audio.getNumChannels(); ++ch)
    {
        auto* samples = audio.getWritePointer (ch);

        for (int i = 0; i < audio.getNumSamples(); ++i)
        {
            if (! std::isfinite (samples[i]))
            {
                samples[i] = 0.0f;
                found = true;
            }
        }
    }

    return found;
}

namespace
{
bool allFinite (const juce::AudioBuffer<float>& audio) noexcept
{
    // x - x is 0 for every finite sample and NaN otherwise; the sum keeps any NaN.
    for (int ch = 0; ch < audio.getNumChannels(); ++ch)
    {
        const auto* samples = audio.getReadPointer (ch);
        float check = 0.0f;

        for (int i = 0; i < audio.getNumSamples(); ++i)
            check += samples[i] - samples[i];

        // NaN is unequal to everything, 0 included, so one bad sample anywhere in the channel is
        // noticed here.
        if (check != 0.0f)
            return false;
    }

    return true;
}

// The gain that levels the audio, from each channel's minimum and maximum.
std::optional<float> levellingGain (const juce::AudioBuffer<float>& audio)
{
    const int frames = audio.getNumSamples();
    const int channels = audio.getNumChannels();

    if (frames == 0 || channels == 0 || audio.hasBeenCleared())
        return std::nullopt;

    float peak = 0.0f;

    for (int ch = 0; ch < channels; ++ch)
    {
        const auto range = juce::FloatVectorOperations::findMinAndMax (audio.getReadPointer (ch), frames);
        peak = std::max ({ peak, std::abs (range.getStart()), std::abs (range.getEnd()) });
    }

    return normalisingGain (peak);
}
} // namespace

std::shared_ptr<juce::AudioBuffer<float>> normalizedCopy (const juce::AudioBuffer<float>& source)
{
    if (! source.hasBeenCleared() && ! allFinite (source))
    {
        auto cleaned = std::make_shared<juce::AudioBuffer<float>> (source);
        // The result is ignored on purpose: cleaned audio that turns out silent is still returned,
        // since it differs from the source.
        normalizeInPlace (*cleaned);
        return cleaned;
    }

    const auto gain = levellingGain (source);

    if (! gain.has_value())
        return nullptr;

    const int frames = source.getNumSamples();
    auto result = std::make_shared<juce::AudioBuffer<float>> (source.getNumChannels(), frames);

    for (int ch = 0; ch < source.getNumChannels(); ++ch)
        juce::FloatVectorOperations::multiply (result->getWritePointer (ch), source.getReadPointer (ch), *gain, frames);

    return result;
}

bool normalizeInPlace (juce::AudioBuffer<float>& audio)
{
    if (! audio.hasBeenCleared())
        zeroNonFinite (audio);

    const auto gain = levellingGain (audio);

    if (! gain.has_value())
        return false;

    audio.applyGain (*gain);
    return true;
}
} // namespace zuvPeak
