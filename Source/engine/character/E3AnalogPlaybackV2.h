#pragma once

#include "engine/kernels/RoundHalfAway.h"

#include <algorithm>
#include <cmath>

// Second revision of the EIII Analog playback colour: two substeps per sample through a
// symmetric seven-tap band limit and a one-pole, then a fifth of the 16-bit error.
class E3AnalogPlaybackV2
{
public:
    void prepare (float smoothing) noexcept;
    void reset() noexcept;
    void setTargets (float newMixTarget, float newGainTarget) noexcept;
    void snapToTargets() noexcept;

    // In the header so that the engine's per-sample call takes it in line.
    float processInput (float x, int channel) noexcept
    {
        const int h = channel > 0 ? 1 : 0;

        mix[h] += (mixTarget - mix[h]) * smoothingCoefficient;
        gain[h] += (gainTarget - gain[h]) * smoothingCoefficient;

        const auto u = limited (x) * gain[h];
        const auto p = previousInput[h];
        const auto d = u - p;
        const auto first = p + 0.5f * d;
        const auto second = p + (d + d) * 0.5f;

        if (! (std::isfinite (first) && std::isfinite (second))) [[unlikely]]
            return processNonFinite (x, u, first, second, h);

        // Both pushes at once: the taps after the first are m1, t0 .. t5, after the second
        // m2, m1, t0 .. t4. Each one-pole step takes a weighted mean of band-limited taps
        // within +-4, so the low-pass stays finite and needs no test here; with both substeps
        // finite so is u.
        auto& taps = history[h];
        const float t0 = taps[0], t1 = taps[1], t2 = taps[2], t3 = taps[3], t4 = taps[4], t5 = taps[5];
        const float m1 = limited (first), m2 = limited (second);

        auto o = lowpass[h];
        o += (bandLimit (m1, t1, t2, t3, t5) - o) * 0.28f;
        o += (bandLimit (m2, t0, t1, t2, t4) - o) * 0.28f;
        lowpass[h] = o;
        taps[0] = m2, taps[1] = m1, taps[2] = t0, taps[3] = t1, taps[4] = t2, taps[5] = t3;
        previousInput[h] = u;

        return colour (x, o, h);
    }

    // Smoothed values the mode-8 output stage uses.
    float getMix (int h) const noexcept { return mix[h]; }
    float getGain (int h) const noexcept { return gain[h]; }

private:
    // std::clamp to +-4 as two selects the compiler keeps free of branches (the same value for
    // every input, NaN included).
    static float limited (float v) noexcept { return std::min (std::max (v, -4.0f), 4.0f); }

    // The symmetric seven-tap band limit of taps 0 .. 6 (taps 1 and 5 weigh nothing).
    static float bandLimit (float tap0, float tap2, float tap3, float tap4, float tap6) noexcept
    {
        return -0.008f * tap0 + 0.058f * tap2 + 0.9f * tap3 + 0.058f * tap4 - 0.008f * tap6;
    }

    // A fifth of the 16-bit rounding error of the low-pass output o, mixed in.
    float colour (float x, float o, int h) const noexcept
    {
        const auto z = o + (roundHalfAway (o * 32768.0f) / 32768.0f - o) * 0.2f;
        return x + (z - x) * mix[h];
    }

    void pushSubstep (float m, int h) noexcept;
    float processNonFinite (float x, float u, float first, float second, int h) noexcept;

    float history[2][6] {};   // the six latest substeps, newest first
    float lowpass[2] {};
    float previousInput[2] {};
    float mix[2] { 1.0f, 1.0f };
    float gain[2] { 1.0f, 1.0f };
    float mixTarget = 1.0f;
    float gainTarget = 1.0f;
    float smoothingCoefficient = 1.0f;
};
