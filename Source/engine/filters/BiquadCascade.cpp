/*
 * Designs one low-pass biquad and keeps it with a stage count and filter states per channel and
 * stage. When only the sample rate changes, prepare must run before updateCoefficients, because
 * the cache compares just cutoff and resonance and prepare marks it outdated. makeLowPass does the
 * arithmetic both for the cached design and for the JUCE coefficient objects that designLowPass
 * fills.
 */
#include "engine/filters/BiquadCascade.h"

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
    const auto initial = Coefficients::makeLowPass (rate, cutoff, 0.707f);
    const auto* c = initial->getRawCoefficients();

    // JUCE stores five values here, with the leading denominator already divided out.
    design = { c[0], c[1], c[2], c[3], c[4] };
    reset();

    // The initial design is not the cached one.
    coefficientsDirty = true;
}

void BiquadCascade::setStageCount (int stages) noexcept
{
    stageCount = std::clamp (stages, 0, maxStages);
}

void BiquadCascade::resetStages (int count) noexcept
{
    const int n = std::clamp (count, 0, maxStages);

    for (auto& channel : state)
        std::fill (channel.begin(), channel.begin() + n, StageState {});
}

bool BiquadCascade::updateCoefficients (float cutoffHz, float resonance, double sampleRate) noexcept
{
    if (stageCount == 0)
        return false;

    // A NaN cutoff or resonance never equals the cached one, so it leads to a new design on every
    // call.
    if (! coefficientsDirty && cutoffHz == designedCutoff && resonance == designedResonance)
        return false;

    design = makeLowPass (cutoffHz, resonance, sampleRate);

    designedCutoff = cutoffHz;
    designedResonance = resonance;
    coefficientsDirty = false;
    return true;
}

BiquadCascade::Design BiquadCascade::makeLowPass (float cutoffHz, float resonance, double sampleRate) noexcept
{
    const double rate = flooredRate (sampleRate);
    // Stopping at 0.45 of the rate keeps w below pi, so s and alpha stay positive and the filter
    // stable. An infinite cutoff becomes 20 Hz, not the upper limit.
    const float cutoff = std::isfinite (cutoffHz) ? std::clamp (cutoffHz, 20.0f, (float) (0.45 * rate)) : 20.0f;
    const float q = std::isfinite (resonance) ? std::clamp (resonance, 0.0f, 1.0f) : 0.0f;

    const float w = 6.2831855f * cutoff / (float) rate;
    const float s = std::sin (w);
    const float k = std::cos (w);
    const float Q = 0.707f + 1.143f * q;
    const float d = Q < 0.707f ? 1.414f : 2.0f * std::min (Q, 1.85f);
    const float alpha = s / d;
    const float a0 = 1.0f + alpha;

    // At a quarter of the rate with resonance 0, k is about 0 and alpha about 0.707, which gives
    // b0 = 0.5 / 1.707 = 0.293 and a last coefficient of 0.293 / 1.707 = 0.17.
    const float b0 = 0.5f * (1.0f - k) / a0;
    return { b0, (1.0f - k) / a0, b0, -2.0f * k / a0, (1.0f - alpha) / a0 };
}

void BiquadCascade::designLowPass (Coefficients& target, float cutoffHz, float resonance, double sampleRate) noexcept
{
    const auto d = makeLowPass (cutoffHz, resonance, sampleRate);

    // Assigning the normalised values (leading denominator 1) reuses the object's storage, which
    // holds at least eight values from whichever design it was made with.
    target = std::array<float, 6> { d.b0, d.b1, d.b2, 1.0f, d.a1, d.a2 };
}
