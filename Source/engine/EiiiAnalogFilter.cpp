#include "engine/EiiiAnalogFilter.h"

#include <algorithm>
#include <cmath>

namespace
{
constexpr double pi = 3.14159265358979323846;

// Integrator state update: tiny or broken values become 0, and the state stays within +-8 so a
// runaway resonance cannot build up without bound.
double nextState (double y, double z) noexcept
{
    double next = 2.0 * y - z;

    if (! std::isfinite (next) || std::abs (next) < 1.0e-20)
        next = 0.0;

    return std::clamp (next, -8.0, 8.0);
}
} // namespace

double EiiiAnalogFilter::rationalTanh (double v) noexcept
{
    const double w = std::clamp (v, -3.0, 3.0);
    const double w2 = w * w;
    return w * (27.0 + w2) / (27.0 + 9.0 * w2);
}

double EiiiAnalogFilter::solveSubstep (double input, size_t channel) noexcept
{
    const size_t h = channel > 0 ? 1 : 0;
    const double G = onePoleGain;
    const double c = drive;
    double* z = stage[h];

    double u = input;

    if (feedback >= 1.0e-5)
        u -= feedback * rationalTanh (1.18 * lastStageFour[h]);

    const double y1 = G * rationalTanh (c * u) / c + (1.0 - G) * z[0];
    const double y2 = G * rationalTanh (c * y1) / c + (1.0 - G) * z[1];
    z[0] = nextState (y1, z[0]);
    z[1] = nextState (y2, z[1]);

    const double y3 = G * rationalTanh (c * y2) / c + (1.0 - G) * z[2];
    const double y4 = G * rationalTanh (c * y3) / c + (1.0 - G) * z[3];
    z[2] = nextState (y3, z[2]);
    z[3] = nextState (y4, z[3]);

    lastStageFour[h] = y4;
    return y4;
}

float EiiiAnalogFilter::process (float x, int channel, double sampleRate, float cutoffHz, float resonance) noexcept
{
    if (! std::isfinite (x) || ! std::isfinite (sampleRate) || sampleRate <= 0.0)
        return 0.0f;

    const size_t h = channel > 0 ? 1 : 0;
    const double rate = std::max (sampleRate, 22050.0);
    const float cutoffIn = std::isfinite (cutoffHz) ? cutoffHz : 20.0f;
    const float resonanceIn = std::isfinite (resonance) ? resonance : 0.0f;
    const float f = std::clamp (cutoffIn, 20.0f, (float) (0.45 * rate));
    const float r = std::clamp (resonanceIn, 0.0f, 1.0f);

    if (rate != cachedSampleRate || f != cachedCutoff || r != cachedResonance)
    {
        cachedSampleRate = rate;
        cachedCutoff = f;
        cachedResonance = r;

        // Prewarped for the doubled rate of the two substeps.
        const double g = std::tan ((double) f * pi / (2.0 * rate));
        onePoleGain = g / (1.0 + g);
        feedback = 2.7 * std::pow ((double) r, 1.9);
        drive = 1.12 + 0.08 * (double) r;
    }

    const double p = previousInput[h];
    const double xd = x;

    solveSubstep (p + 0.5 * (xd - p), h);
    const double y = solveSubstep ((xd - p) + p, h);
    previousInput[h] = x;

    float output = 0.0f;

    if (! std::isfinite (y) || std::abs (y) > 2.0)
    {
        std::fill (stage[h], stage[h] + 4, 0.0);
        lastStageFour[h] = 0.0;
    }
    else
    {
        output = (float) y;
    }

    lastOutput[h] = output;
    return output;
}
