#include "engine/AntiAliasKernel.h"

#include <algorithm>
#include <cmath>

namespace
{
constexpr double pi = 3.14159265358979323846;
constexpr double maxCutoff = 0.48;
constexpr double minCutoff = 0.08;

// Sine and cosine of angles in 0..π from a table of 512 steps and a short series for the remaining
// offset (at most π/1024, where the series' error is far below a double's last bit), so a kernel
// costs table look-ups rather than library calls while giving the same values within rounding.
struct SineTable
{
    static constexpr int steps = 512;
    static constexpr double step = pi / steps;
    static constexpr double inverseStep = steps / pi;

    double sines[steps + 1];
    double cosines[steps + 1];

    SineTable() noexcept
    {
        for (int i = 0; i <= steps; ++i)
        {
            sines[i] = std::sin (i * step);
            cosines[i] = std::cos (i * step);
        }
    }

    void sinCos (double angle, double& sine, double& cosine) const noexcept
    {
        const int i = std::clamp (static_cast<int> (angle * inverseStep + 0.5), 0, steps);
        const double d = angle - i * step;
        const double d2 = d * d;
        const double sinD = d * (1.0 - d2 * (1.0 / 6.0) * (1.0 - d2 * (1.0 / 20.0)));
        const double cosD = 1.0 - d2 * 0.5 * (1.0 - d2 * (1.0 / 12.0) * (1.0 - d2 * (1.0 / 30.0)));
        sine = sines[i] * cosD + cosines[i] * sinD;
        cosine = cosines[i] * cosD - sines[i] * sinD;
    }
};

const SineTable sineTable;

// sin (k b) and cos (k b) for the tap offsets k = j − 3 (j = 0..7), by angle addition from sin b
// and cos b. The error of these few steps stays at the last bits of a double.
struct TapAngles
{
    double sinKB[AntiAliasKernel::numTaps];
    double cosKB[AntiAliasKernel::numTaps];

    TapAngles (double sinB, double cosB) noexcept
    {
        double sinK = 0.0;
        double cosK = 1.0;

        for (int k = 0; k <= 4; ++k)
        {
            sinKB[k + 3] = sinK;
            cosKB[k + 3] = cosK;

            if (k <= 3)
            {
                sinKB[3 - k] = -sinK;
                cosKB[3 - k] = cosK;
            }

            const double nextSin = sinK * cosB + cosK * sinB;
            cosK = cosK * cosB - sinK * sinB;
            sinK = nextSin;
        }
    }

    static TapAngles forCutoff (double cutoff) noexcept
    {
        double sinB = 0.0;
        double cosB = 1.0;
        sineTable.sinCos (2.0 * pi * cutoff, sinB, cosB);
        return { sinB, cosB };
    }
};

// The full-band cutoff is the common case (every ratio up to 1), so its angles are made once.
// (Defined after sineTable, which it uses during start-up.)
const TapAngles fullBandAngles = TapAngles::forCutoff (maxCutoff);

// The window phase of tap j is (j + 1) π/4 − π·frac/4; these are the sine and cosine of the first
// term.
struct WindowPhases
{
    double sinBeta[AntiAliasKernel::numTaps];
    double cosBeta[AntiAliasKernel::numTaps];

    WindowPhases() noexcept
    {
        for (int j = 0; j < AntiAliasKernel::numTaps; ++j)
        {
            sinBeta[j] = std::sin ((j + 1) * pi / 4.0);
            cosBeta[j] = std::cos ((j + 1) * pi / 4.0);
        }
    }
};

const WindowPhases windowPhases;
} // namespace

double AntiAliasKernel::cutoffForRatio (double ratio) noexcept
{
    // Written so that a non-finite ratio cannot produce a non-finite cutoff: NaN keeps the full
    // band, an infinite speed takes the lowest cutoff.
    const double speed = std::abs (ratio);
    const double cutoff = speed > 1.0 ? maxCutoff / speed : maxCutoff;
    return std::clamp (cutoff, minCutoff, maxCutoff);
}

AntiAliasKernel::AntiAliasKernel (int length, double position, double ratio, int lowBound, int highBound) noexcept
{
    lowFrame = std::max (lowBound, 0);
    const int end = (highBound >= 0 && highBound < length) ? highBound : length;
    lastFrame = end - 1;

    if (lowFrame >= end || ! std::isfinite (position))
        return;

    valid = true;
    readPosition = position < lowFrame ? static_cast<double> (lowFrame) : std::min (position, static_cast<double> (lastFrame));
    baseFrame = static_cast<int> (readPosition);  // readPosition >= lowFrame >= 0: truncation is floor
    const double frac = readPosition - baseFrame;

    exact = frac < 1e-9 && std::abs (ratio - 1.0) < 1e-10;

    if (exact)
        return;

    const double cutoff = cutoffForRatio (ratio);
    const TapAngles angles = cutoff == maxCutoff ? fullBandAngles : TapAngles::forCutoff (cutoff);

    // Tap j sits at distance d = (j − 3) − frac from the position. The sinc's phase
    // 2π·fc·d = k·b − a and the window's phase (j + 1) π/4 − g follow by angle addition from
    // these two pairs, so no tap needs its own sine or cosine. The tap loop has no branches, so
    // the compiler can vectorise it.
    double sinA = 0.0;
    double cosA = 1.0;
    sineTable.sinCos (2.0 * pi * cutoff * frac, sinA, cosA);
    double sinG = 0.0;
    double cosG = 1.0;
    sineTable.sinCos (pi * frac / 4.0, sinG, cosG);

    for (int j = 0; j < numTaps; ++j)
    {
        const double d = (j - 3) - frac;
        const bool centre = std::abs (d) < 1e-9;
        const double sinPhase = angles.sinKB[j] * cosA - angles.cosKB[j] * sinA;
        const double sinc = centre ? 2.0 * cutoff : sinPhase / (pi * (centre ? 1.0 : d));

        // Blackman window over u = (d + 4) / 8, with cos (4πu) = 2 cos² (2πu) − 1.
        const double cos2PiU = windowPhases.cosBeta[j] * cosG + windowPhases.sinBeta[j] * sinG;
        const double window = 0.42 - 0.5 * cos2PiU + 0.08 * (2.0 * cos2PiU * cos2PiU - 1.0);

        weights[j] = sinc * window;
        taps[j] = std::clamp (baseFrame + j - 3, lowFrame, lastFrame);
        tapUsed[j] = true;
    }

    // With frac in 0..1 only the last tap can reach distance 4, on a whole frame.
    if (frac <= 0.0)
    {
        weights[numTaps - 1] = 0.0;
        tapUsed[numTaps - 1] = false;
    }

    for (const double w : weights)
        weightSum += w;

    if (std::abs (weightSum) < 1e-9)
    {
        linear = true;
        return;
    }

    const double scale = 1.0 / weightSum;

    for (auto& w : weights)
        w *= scale;
}

float AntiAliasKernel::read (const juce::AudioBuffer<float>& buffer, int channel) const noexcept
{
    if (! valid || channel < 0 || channel >= buffer.getNumChannels())
        return 0.0f;

    const int numFrames = buffer.getNumSamples();
    const float* samples = buffer.getReadPointer (channel);

    // The kernel's bounds come from the caller's length; a shorter buffer limits them further.
    const int limit = std::min (lastFrame, numFrames - 1);

    if (limit < lowFrame)
        return 0.0f;

    if (linear)
        return readLinear (samples, numFrames);

    if (exact)
        return samples[std::min (baseFrame, limit)];

    double sum = 0.0;

    if (limit == lastFrame)
    {
        for (int j = 0; j < numTaps - 1; ++j)
            sum += weights[j] * samples[taps[j]];

        if (tapUsed[numTaps - 1])
            sum += weights[numTaps - 1] * samples[taps[numTaps - 1]];
    }
    else
    {
        for (int j = 0; j < numTaps; ++j)
            if (tapUsed[j])
                sum += weights[j] * samples[std::min (taps[j], limit)];
    }

    return static_cast<float> (sum);
}

float AntiAliasKernel::readLinear (const float* samples, int numFrames) const noexcept
{
    const int limit = std::min (lastFrame + 1, numFrames) - 1;

    if (limit < lowFrame)
        return 0.0f;

    const int first = std::clamp (baseFrame, lowFrame, limit);
    const int second = std::clamp (baseFrame + 1, lowFrame, limit);
    const double frac = readPosition - baseFrame;
    return static_cast<float> (samples[first] + (samples[second] - samples[first]) * frac);
}
