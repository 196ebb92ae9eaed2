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

    // Copies in registers: the stores to s[] below could otherwise alias the members.
    const float G = onePoleGain;
    const float oneMinusG = 1.0f - G;
    const float G2 = gainSquared;
    const float G3 = gainCubed;
    const float G4 = gainToTheFourth;
    const float normaliser = feedbackNormaliser;
    const float quarterK = quarterFeedback;
    const bool noFeedback = feedback == 0.0f;
    const float c = drive;
    const float Gc = gainOverDrive;
    const float p = previousInput[h];

    const float inputs[2] = { internalScale * p + 0.5f * (internalScale * x - internalScale * p),
                              internalScale * x };

    float* s = stage[h];
    float y4 = s[3];

    for (const float u : inputs)
    {
        // Linear estimate of the fourth stage's output, feedback included.
        const float S = oneMinusG * (G3 * s[0] + G2 * s[1] + G * s[2] + s[3]);
        float e = (G4 * u + S) * normaliser;

        // The states stay fixed over the passes, so their share of each stage is taken once.
        // s - G s rather than (1 - G) s: at low cutoffs G is tiny and 1 - G would round it.
        const float b1 = s[0] - G * s[0], b2 = s[1] - G * s[1], b3 = s[2] - G * s[2], b4 = s[3] - G * s[3];
        float y1 = 0.0f, y2 = 0.0f, y3 = 0.0f;

        for (int pass = 0; pass < 3; ++pass)
        {
            // u - 4 tanh (k e / 4), with the polynomial regrouped as in stageOutput.
            const float q = quarterK * e;
            float w;

            if (std::abs (q) < 0.125f)
            {
                const float q2 = q * q;
                const float ke = 4.0f * q;
                w = (u - ke) - (ke * q2) * (-0.33333334f + 0.13333334f * q2);
            }
            else
            {
                w = u - 4.0f * std::tanh (q);
            }

            y1 = stageOutput (b1, w, c, G, Gc);
            y2 = stageOutput (b2, y1, c, G, Gc);
            y3 = stageOutput (b3, y2, c, G, Gc);
            y4 = stageOutput (b4, y3, c, G, Gc);

            if (std::abs (e - y4) < 1.0e-7f || noFeedback)
                break;

            e = y4;
        }

        s[0] = y1;
        s[1] = y2;
        s[2] = y3;
        s[3] = y4;
    }

    previousInput[h] = x;

    return fastTanh (y4 * outputAttenuation * outputShape) / outputDivisor;
}
