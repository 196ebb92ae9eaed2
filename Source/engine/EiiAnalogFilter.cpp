#include "engine/EiiAnalogFilter.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace
{
constexpr float internalScale = 0.03125f;   // 1/32

// A free ring of the small-signal loop must fall by at least e^-16 (about 139 dB) per second.
constexpr double minimumDecayPerSecond = 16.0;

// Largest feedback k for which the small-signal loop keeps every pole within radius
// rho = exp (-minimumDecayPerSecond / substepRate).
//
// With the tanh's linearised each stage is y = (1 - G) s + G v and the feedback is solved
// without delay, so the poles satisfy (1 - (1 - G) z^-1)^4 + k G^4 = 0; the slowest pair is
// z = (1 - G) / (1 - x e^(+-j pi/4)) with x = G k^(1/4), |z|^2 = (1 - G)^2 / (1 - sqrt2 x + x^2).
// That is inside the unit circle for every k < 4, so the filter never rings on by itself, but at
// full resonance in the lowest octave it decays only a few dB per second. |z| <= rho means
// x^2 - sqrt2 x + C >= 0 with C = 1 - (1 - G)^2 / rho^2, i.e. x <= 2C / (sqrt2 + sqrt (2 - 4C))
// (the other root needs x near sqrt2, far beyond reach).
double feedbackLimit (double G, double substepRate) noexcept
{
    const double rho = std::exp (-minimumDecayPerSecond / substepRate);
    const double C = 1.0 - (1.0 - G) * (1.0 - G) / (rho * rho);

    if (! (C > 0.0))
        return 0.0;   // the stages alone already ring longer; no feedback is allowed

    const double discriminant = 2.0 - 4.0 * C;

    if (discriminant <= 0.0)
        return std::numeric_limits<double>::max();   // every feedback decays fast enough

    const double x = 2.0 * C / (std::sqrt (2.0) + std::sqrt (discriminant));
    const double root = x / G;
    return (root * root) * (root * root);
}

struct LadderConstants
{
    float G, gainOverDrive, drive, quarterFeedback;
    bool noFeedback;
};

// fastTanh's polynomial for |v| < 0.125, regrouped so the linear term runs alongside the higher
// ones: the up to 31 saturations per sample form one dependent chain, so latency is what counts.
// With polynomialOnly nothing calls out (a call would push every live value to the stack); an
// argument outside the polynomial's range sets outOfRange instead and the caller starts over on
// the general path.
template <bool polynomialOnly>
float feedbackInput (float u, float e, const LadderConstants& k, bool& outOfRange) noexcept
{
    // u - 4 tanh (k e / 4)
    const float q = k.quarterFeedback * e;

    if (polynomialOnly || std::abs (q) < 0.125f)
    {
        if constexpr (polynomialOnly)
            outOfRange |= ! (std::abs (q) < 0.125f);

        const float q2 = q * q;
        const float ke = 4.0f * q;
        return (u - ke) - (ke * q2) * (-0.33333334f + 0.13333334f * q2);
    }

    return u - 4.0f * std::tanh (q);
}

// One saturating stage, s + G (tanh (c in) / c - s), given G s. The state is added last and alone,
// as in that plain form: at low cutoffs the increment is tiny against it.
template <bool polynomialOnly>
float stageOutput (float s, float Gs, float in, const LadderConstants& k, bool& outOfRange) noexcept
{
    const float v = k.drive * in;

    if (polynomialOnly || std::abs (v) < 0.125f)
    {
        if constexpr (polynomialOnly)
            outOfRange |= ! (std::abs (v) < 0.125f);

        const float v2 = v * v;
        const float linear = k.G * in;
        return s + ((linear - Gs) + (linear * v2) * (-0.33333334f + 0.13333334f * v2));
    }

    return s + (k.gainOverDrive * std::tanh (v) - Gs);
}

// Up to three fixed-point passes through the stages from the estimate e; the new stage outputs go
// to y. Returns false when polynomialOnly and some argument was out of the polynomial's range.
template <bool polynomialOnly>
bool solvePasses (const float* s, const float* Gs, float u, float e, const LadderConstants& k, float* y) noexcept
{
    bool outOfRange = false;
    float y1 = 0.0f, y2 = 0.0f, y3 = 0.0f, y4 = s[3];

    for (int pass = 0; pass < 3; ++pass)
    {
        const float w = feedbackInput<polynomialOnly> (u, e, k, outOfRange);
        y1 = stageOutput<polynomialOnly> (s[0], Gs[0], w, k, outOfRange);
        y2 = stageOutput<polynomialOnly> (s[1], Gs[1], y1, k, outOfRange);
        y3 = stageOutput<polynomialOnly> (s[2], Gs[2], y2, k, outOfRange);
        y4 = stageOutput<polynomialOnly> (s[3], Gs[3], y3, k, outOfRange);

        if (std::abs (e - y4) < 1.0e-7f || k.noFeedback)
            break;

        e = y4;
    }

    y[0] = y1;
    y[1] = y2;
    y[2] = y3;
    y[3] = y4;
    return ! outOfRange;
}
} // namespace

void EiiAnalogFilter::updateCoefficients (double rate, float cutoff, float resonance) noexcept
{
    cachedSampleRate = rate;
    cachedCutoff = cutoff;
    cachedResonance = resonance;

    // Prewarped for the doubled rate of the two substeps.
    const float g = std::tan (3.1415927f * cutoff / (float) (2.0 * rate));
    const float G = g / (1.0f + g);

    onePoleGain = G;

    // Held just inside the decay limit, which only bites at high resonance in the lowest octaves
    // (where the ladder would otherwise ring for seconds); elsewhere k is exactly as wanted.
    const float wanted = resonance <= 0.86f ? 3.45f * resonance : 2.967f + 4.7f * (resonance - 0.86f);
    feedback = (float) std::min ((double) wanted, feedbackLimit ((double) G, 2.0 * rate));
    drive = 1.0f + 0.22f * resonance;
    inverseDrive = 1.0f / drive;
    gainOverDrive = G * inverseDrive;
    gainSquared = G * G;
    gainCubed = gainSquared * G;
    gainToTheFourth = gainCubed * G;
    feedbackNormaliser = 1.0f / (1.0f + feedback * gainToTheFourth);
    quarterFeedback = feedback * 0.25f;

    outputAttenuation = 1.0f - 0.18f * resonance;
    outputShape = 1.0f + 0.04f * resonance;
    outputDivisor = internalScale * outputShape;
}

float EiiAnalogFilter::process (float x, int channel, double sampleRate, float cutoffHz, float resonance) noexcept
{
    // A NaN in the state would silence the channel for the rest of the note.
    if (! std::isfinite (x))
        return 0.0f;

    const int h = channel > 0 ? 1 : 0;
    const double rate = sampleRate > 22050.0 ? sampleRate : 22050.0;
    const float f = std::isfinite (cutoffHz) ? std::clamp (cutoffHz, 20.0f, (float) (0.22 * rate)) : 20.0f;
    const float r = std::isfinite (resonance) ? std::clamp (resonance, 0.0f, 1.0f) : 0.0f;

    if (rate != cachedSampleRate || f != cachedCutoff || r != cachedResonance)
        updateCoefficients (rate, f, r);

    const float G = onePoleGain;
    const float oneMinusG = 1.0f - G;
    const LadderConstants constants { G, gainOverDrive, drive, quarterFeedback, feedback == 0.0f };
    const float p = previousInput[h];

    const float inputs[2] = { internalScale * p + 0.5f * (internalScale * x - internalScale * p),
                              internalScale * x };

    float* s = stage[h];

    for (const float u : inputs)
    {
        // Linear estimate of the fourth stage's output, feedback included.
        const float S = oneMinusG * (gainCubed * s[0] + gainSquared * s[1] + G * s[2] + s[3]);
        const float e = (gainToTheFourth * u + S) * feedbackNormaliser;

        // The states stay fixed over the passes, so G s is taken once per substep.
        const float Gs[4] = { G * s[0], G * s[1], G * s[2], G * s[3] };
        float y[4];

        if (! solvePasses<true> (s, Gs, u, e, constants, y))
            solvePasses<false> (s, Gs, u, e, constants, y);

        std::copy (y, y + 4, s);
    }

    previousInput[h] = x;

    return fastTanh (s[3] * outputAttenuation * outputShape) / outputDivisor;
}
