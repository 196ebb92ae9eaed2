#pragma once

#include <cmath>

/** Four-pole ladder of saturating one-pole low-passes with resonant feedback, run at twice the
    sample rate (the input is interpolated linearly between samples). The feedback path is solved
    implicitly: a linear estimate of the fourth stage, refined by at most three passes through the
    non-linear stages. The signal runs at 1/32 scale inside so the saturation only bites on
    strong peaks.

    Keeps state for two channels: channel 0 uses the first, every higher index the second.
    Coefficients are derived only when rate, cutoff or resonance change. Real-time safe.
*/
class EiiAnalogFilter
{
public:
    /** Filters one sample. The rate is floored at 22050 Hz, the cutoff clamped to 20 .. 0.22 R
        and the resonance to 0..1 (feedback 3.45 r, steeper above r = 0.86 up to 3.625, held
        where a free ring of the small-signal loop still falls by 139 dB per second; that limit
        only bites at high resonance below about 200 Hz).
        A non-finite input gives 0 and leaves the state alone; a non-finite cutoff counts as
        20 Hz and a non-finite resonance as 0. */
    float process (float x, int channel, double sampleRate, float cutoffHz, float resonance) noexcept;

    /** Clears both channels and the coefficient cache, so the next call derives anew. */
    void reset() noexcept { *this = EiiAnalogFilter(); }

    /** tanh, by its Taylor polynomial for |v| < 0.125. Inline: the ladder calls it up to 31
        times per sample and almost always takes the polynomial. */
    static float fastTanh (float v) noexcept
    {
        if (std::abs (v) < 0.125f)
        {
            const float v2 = v * v;
            return v * (1.0f + v2 * (-0.33333334f + 0.13333334f * v2));
        }

        return std::tanh (v);
    }

private:
    void updateCoefficients (double rate, float cutoff, float resonance) noexcept;

    float stage[2][4] {};
    float previousInput[2] {};

    double cachedSampleRate = 0.0;   // never a valid rate, so the first call derives
    float cachedCutoff = 0.0f;
    float cachedResonance = 0.0f;

    float onePoleGain = 0.0f;        // G
    float feedback = 0.0f;           // k in use, after the decay limit
    float drive = 1.0f;              // c, the saturation drive of each stage
    float inverseDrive = 1.0f;       // 1 / c
    float gainOverDrive = 0.0f;      // G / c
    float gainSquared = 0.0f;        // G^2
    float gainCubed = 0.0f;          // G^3
    float gainToTheFourth = 0.0f;    // G^4
    float feedbackNormaliser = 1.0f; // 1 / (1 + k G^4)
    float quarterFeedback = 0.0f;    // k / 4, exact
    float outputAttenuation = 1.0f;  // 1 - 0.18 r
    float outputShape = 1.0f;        // 1 + 0.04 r
    float outputDivisor = 0.03125f;  // internal scale (1 + 0.04 r)
};
