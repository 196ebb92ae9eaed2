#include "presets/PeakNormalisation.h"

#include <cmath>

namespace zuvPeak
{
std::optional<float> normalisingGain (float peak) noexcept
{
    if (! std::isfinite (peak) || peak <= silence)
        return std::nullopt;

    return target / peak;
}

std::shared_ptr<juce::AudioBuffer<float>> normalizedCopy (const juce::AudioBuffer<float>& source)
{
    const int frames = source.getNumSamples();
    const int channels = source.getNumChannels();

    if (frames == 0 || channels == 0 || source.hasBeenCleared())
        return nullptr;

    float peak = 0.0f;

    for (int ch = 0; ch < channels; ++ch)
    {
        const auto range = juce::FloatVectorOperations::findMinAndMax (source.getReadPointer (ch), frames);
        peak = std::max ({ peak, std::abs (range.getStart()), std::abs (range.getEnd()) });
    }

    const auto gain = normalisingGain (peak);

    if (! gain.has_value())
        return nullptr;

    auto result = std::make_shared<juce::AudioBuffer<float>> (channels, frames);

    for (int ch = 0; ch < channels; ++ch)
        juce::FloatVectorOperations::multiply (result->getWritePointer (ch), source.getReadPointer (ch), *gain, frames);

    return result;
}
} // namespace zuvPeak
