#include "engine/BiquadCascade.h"

#include <algorithm>
#include <cmath>

namespace
{
constexpr double minimumRate = 22050.0;

// The filter rate: at least 22050 Hz. A NaN rate falls to the floor too.
double flooredRate (double sampleRate) noexcept
{
    return sampleRate > minimumRate ? sampleRate : minimumRate;
}
} // namespace

BiquadCascade::BiquadCascade()
{
    prepare (44100.0);
}

void BiquadCascade::prepare (double sampleRate)
{
    const double rate = (std::isfinite (sampleRate) && sampleRate > 0.0) ? flooredRate (sampleRate) : 44100.0;
    const auto cutoff = (float) std::min (0.45 * rate, 18000.0);

    design = Coefficients::makeLowPass (rate, cutoff, 0.707f);

    for (size_t i = 0; i < (size_t) maxStages; ++i)
    {
        leftStages[i].coefficients = design;
        rightStages[i].coefficients = design;

        // Sizes each stage's state for the second-order design now, off the audio thread.
        leftStages[i].reset();
        rightStages[i].reset();
    }

    // The fresh object holds the default design, not the cached one.
    coefficientsDirty = true;
}

void BiquadCascade::setStageCount (int stages) noexcept
{
    stageCount = std::clamp (stages, 0, maxStages);
}

void BiquadCascade::resetStages (int count) noexcept
{
    const int n = std::clamp (count, 0, maxStages);

    for (size_t i = 0; i < (size_t) n; ++i)
    {
        leftStages[i].reset();
        rightStages[i].reset();
    }
}

bool BiquadCascade::updateCoefficients (float cutoffHz, float resonance, double sampleRate) noexcept
{
    if (stageCount == 0)
        return false;

    if (! coefficientsDirty && cutoffHz == designedCutoff && resonance == designedResonance)
        return false;

    designLowPass (*design, cutoffHz, resonance, sampleRate);

    designedCutoff = cutoffHz;
    designedResonance = resonance;
    coefficientsDirty = false;
    return true;
}

void BiquadCascade::designLowPass (Coefficients& target, float cutoffHz, float resonance, double sampleRate) noexcept
{
    const double rate = flooredRate (sampleRate);
    const float cutoff = std::isfinite (cutoffHz) ? std::clamp (cutoffHz, 20.0f, (float) (0.45 * rate)) : 20.0f;
    const float q = std::isfinite (resonance) ? std::clamp (resonance, 0.0f, 1.0f) : 0.0f;

    const float w = 6.2831855f * cutoff / (float) rate;
    const float s = std::sin (w);
    const float k = std::cos (w);
    const float Q = 0.707f + 1.143f * q;
    const float d = Q < 0.707f ? 1.414f : 2.0f * std::min (Q, 1.85f);
    const float alpha = s / d;
    const float a0 = 1.0f + alpha;

    const float b0 = 0.5f * (1.0f - k) / a0;
    const float b1 = (1.0f - k) / a0;
    const float a1 = -2.0f * k / a0;
    const float a2 = (1.0f - alpha) / a0;

    // Assigning the normalised values (leading denominator 1) reuses the object's storage, which
    // holds at least eight values from whichever design it was made with.
    target = std::array<float, 6> { b0, b1, b0, 1.0f, a1, a2 };
}
