#include "engine/character/E3AnalogPlaybackV2.h"

#include "engine/kernels/RoundHalfAway.h"

#include <algorithm>
#include <iterator>
#include <cmath>

void E3AnalogPlaybackV2::prepare (float smoothing) noexcept
{
    smoothingCoefficient = smoothing;
    reset();
}

void E3AnalogPlaybackV2::reset() noexcept
{
    for (int h = 0; h < 2; ++h)
    {
        std::fill (std::begin (history[h]), std::end (history[h]), 0.0f);
        lowpass[h] = previousInput[h] = 0.0f;
    }

    snapToTargets();
}

void E3AnalogPlaybackV2::setTargets (float newMixTarget, float newGainTarget) noexcept
{
    mixTarget = newMixTarget;
    gainTarget = newGainTarget;
}

void E3AnalogPlaybackV2::snapToTargets() noexcept
{
    for (int h = 0; h < 2; ++h)
    {
        mix[h] = mixTarget;
        gain[h] = gainTarget;
    }
}

void E3AnalogPlaybackV2::pushSubstep (float m, int h) noexcept
{
    auto& taps = history[h];
    const float t0 = taps[0], t1 = taps[1], t2 = taps[2], t3 = taps[3], t4 = taps[4], t5 = taps[5];
    taps[1] = t0, taps[2] = t1, taps[3] = t2, taps[4] = t3, taps[5] = t4, taps[6] = t5;
    taps[0] = std::clamp (m, -4.0f, 4.0f);

    lowpass[h] += (bandLimit (taps[0], taps[2], taps[3], taps[4], taps[6]) - lowpass[h]) * 0.28f;
}

float E3AnalogPlaybackV2::processInput (float x, int channel) noexcept
{
    const int h = channel > 0 ? 1 : 0;

    mix[h] += (mixTarget - mix[h]) * smoothingCoefficient;
    gain[h] += (gainTarget - gain[h]) * smoothingCoefficient;

    const auto u = std::clamp (x, -4.0f, 4.0f) * gain[h];
    const auto p = previousInput[h];
    const auto d = u - p;
    const auto first = p + 0.5f * d;
    const auto second = p + (d + d) * 0.5f;
    float o = 0.0f;

    if (std::isfinite (first) && std::isfinite (second)) [[likely]]
    {
        // Both pushes at once: the taps after the first are m1, t0 .. t5, after the second
        // m2, m1, t0 .. t4.
        auto& taps = history[h];
        const float t0 = taps[0], t1 = taps[1], t2 = taps[2], t3 = taps[3], t4 = taps[4], t5 = taps[5];
        const float m1 = std::clamp (first, -4.0f, 4.0f);
        const float m2 = std::clamp (second, -4.0f, 4.0f);

        auto y = lowpass[h];
        y += (bandLimit (m1, t1, t2, t3, t5) - y) * 0.28f;
        y += (bandLimit (m2, t0, t1, t2, t4) - y) * 0.28f;
        lowpass[h] = y;
        taps[0] = m2, taps[1] = m1, taps[2] = t0, taps[3] = t1, taps[4] = t2, taps[5] = t3, taps[6] = t4;

        o = std::isfinite (y) ? y : 0.0f;
    }
    else
    {
        // Non-finite substeps are skipped and leave the band limit as it was.
        if (std::isfinite (first))
            pushSubstep (first, h);

        if (std::isfinite (second))
        {
            pushSubstep (second, h);
            o = std::isfinite (lowpass[h]) ? lowpass[h] : 0.0f;
        }
    }

    // A non-finite input must not stall the stage until the next note.
    previousInput[h] = std::isfinite (u) ? u : 0.0f;

    const auto z = o + (roundHalfAway (o * 32768.0f) / 32768.0f - o) * 0.2f;
    return x + (z - x) * mix[h];
}
