#include "engine/EiiiAnalogFilter.h"

#include <algorithm>
#include <cmath>

namespace
{
constexpr double pi = 3.14159265358979323846;

// A free ring of the small-signal loop must fall by at least e^-16 (about 139 dB) per second.
constexpr double minimumDecayPerSecond = 16.0;

// Largest loop gain K = 1.18 k for which the small-signal loop keeps every pole within radius
// rho = exp (-minimumDecayPerSecond / substepRate).
//
// With the tanh's linearised a substep is Y = H^4 (U - K z^-1 Y), H = G (1 + z^-1) / (1 - a z^-1)
// the trapezoidal one-pole (a = 1 - 2G): poles z (z - a)^4 + K G^4 (z + 1)^4 = 0. For rho = 1
// the phase of z^-1 H^4 falls once through -pi, where tan (theta / 2) = g (1 - s) / (1 + s), and
// the loop is stable for K < K* (g) = (2 (1 + s^2) / (1 + s)^2)^2, s = g / (1 + g + sqrt (1 + 2g)):
// 4 as g -> 0 like the analog ladder, 1.875 at 0.45 R. The feedback's one-substep delay is what
// pulls it below the 2.7 x 1.18 = 3.19 of full resonance in the top octaves.
// Mapping the circle of radius rho = 1 - e onto the unit circle turns the pole a into a / rho,
// i.e. G into G', and scales the loop gain by (1 + 3e) to first order in e, which gives
// K < K* (g') (G' / G)^4 / (1 + 3e). At low cutoffs this is the analog ladder's decay margin
// 4 (1 - decay / wc)^4; near 0.45 R the first-order mapping lands at 0.88 x the aimed decay.
double loopGainLimit (double G, double substepRate) noexcept
{
    const double rho = std::exp (-minimumDecayPerSecond / substepRate);
    const double shiftedG = 0.5 * (1.0 - (1.0 - 2.0 * G) / rho);

    if (! (shiftedG > 0.0))
        return 0.0;   // the stages alone already ring longer; no feedback is allowed

    const double g = shiftedG / (1.0 - shiftedG);
    const double s = g / (1.0 + g + std::sqrt (1.0 + 2.0 * g));
    const double limit = 2.0 * (1.0 + s * s) / ((1.0 + s) * (1.0 + s));
    const double ratio = shiftedG / G;
    return limit * limit * (ratio * ratio) * (ratio * ratio) / (1.0 + 3.0 * (1.0 - rho));
}

// Integrator state update: tiny or broken values become 0, and the state stays within +-8 so a
// runaway resonance cannot build up without bound.
double nextState (double y, double z) noexcept
{
    double next = 2.0 * y - z;

    if (! std::isfinite (next) || std::abs (next) < 1.0e-20)
        next = 0.0;

    return std::clamp (next, -8.0, 8.0);
}

// gain * rationalTanh (v), with the gain applied to the numerator so it is ready before the
// division ends: the five saturations of a substep form one dependent chain.
double scaledRationalTanh (double gain, double v) noexcept
{
    const double w = std::clamp (v, -3.0, 3.0);
    const double w2 = w * w;
    return (gain * w * (27.0 + w2)) / (27.0 + 9.0 * w2);
}
} // namespace

// Inlined into process (); solveSubstep is the same step for callers outside.
inline double EiiiAnalogFilter::substep (double input, size_t h) noexcept
{
    const double G = onePoleGain;
    const double a = 1.0 - G;
    const double gc = gainOverDrive;
    const double c = drive;
    double* z = stage[h];

    double u = input;

    if (feedbackActive)
        u -= scaledRationalTanh (feedback, 1.18 * lastStageFour[h]);

    const double y1 = scaledRationalTanh (gc, c * u) + a * z[0];
    const double y2 = scaledRationalTanh (gc, c * y1) + a * z[1];
    z[0] = nextState (y1, z[0]);
    z[1] = nextState (y2, z[1]);

    const double y3 = scaledRationalTanh (gc, c * y2) + a * z[2];
    const double y4 = scaledRationalTanh (gc, c * y3) + a * z[3];
    z[2] = nextState (y3, z[2]);
    z[3] = nextState (y4, z[3]);

    lastStageFour[h] = y4;
    return y4;
}

double EiiiAnalogFilter::solveSubstep (double input, size_t channel) noexcept
{
    return substep (input, channel > 0 ? 1 : 0);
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
        drive = 1.12 + 0.08 * (double) r;

        // The feedback is taken one substep late, so near the top of the range full resonance
        // would ring on by itself; it is held just inside the loop's limit (unchanged wherever
        // the loop already decays fast enough).
        const double wanted = 2.7 * std::pow ((double) r, 1.9);
        feedback = std::min (wanted, loopGainLimit (onePoleGain, 2.0 * rate) / 1.18);
        feedbackActive = feedback >= 1.0e-5;
        gainOverDrive = onePoleGain / drive;
    }

    const double p = previousInput[h];
    const double xd = x;

    substep (p + 0.5 * (xd - p), h);
    const double y = substep ((xd - p) + p, h);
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
