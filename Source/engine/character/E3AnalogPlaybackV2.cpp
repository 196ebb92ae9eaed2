/*
 * Sets up the second revision's state and handles samples with a non-finite substep. The inline
 * code has already moved the mix and gain glides by then, so this path must not step them again.
 */
#include "engine/character/E3AnalogPlaybackV2.h"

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

    // Targets set before a reset apply at once; later ones glide in.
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
    const float t5 = taps[0], t4 = taps[1], t3 = taps[2], t2 = taps[3], t1 = taps[4], t0 = taps[5];
    const float m1 = std::clamp (m, -4.0f, 4.0f);

    // The weights sum to 1, so a steady level passes unchanged. The unused t0 and t4 are the taps
    // of zero weight.
    lowpass[h] += (bandLimit (m1, t1, t2, t3, t5) - lowpass[h]) * 0.28f;
    taps[0] = t4, taps[1] = t3, taps[2] = t2, taps[3] = t1, taps[4] = t0, taps[5] = m1;
}

float E3AnalogPlaybackV2::processNonFinite (float x, float u, float first, float second, int h) noexcept
{
    // Non-finite substeps are skipped and leave the band limit as it was.
    float o = 0.0f;

    // Oldest substep first, as each push shifts the history by one.
    if (std::isfinite (first))
        pushSubstep (first, h);

    if (std::isfinite (second))
    {
        pushSubstep (second, h);
        o = std::isfinite (lowpass[h]) ? lowpass[h] : 0.0f;
    }

    // A non-finite input must not stall the stage until the next note.
    previousInput[h] = std::isfinite (u) ? u : 0.0f;

    return colour (x, o, h);
}
