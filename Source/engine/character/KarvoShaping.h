#pragma once

#include "engine/kernels/RoundHalfAway.h"

#include <algorithm>
#include <cmath>

// Building blocks shared by the sampler-model character engines (single precision throughout).
namespace karvo
{
// Clamp that maps NaN to a chosen value instead of passing it on.
inline float clampOr (float v, float lo, float hi, float ifNaN) noexcept
{
    return std::isnan (v) ? ifNaN : std::clamp (v, lo, hi);
}

inline float amountOf (float amount) noexcept { return clampOr (amount, 0.0f, 1.0f, 0.0f); }
inline float driveOf (float driveDb) noexcept { return clampOr (driveDb, 0.0f, 12.0f, 0.0f); }

inline float clampCutoff (float cutoffHz, double sampleRate) noexcept
{
    return clampOr (cutoffHz, 20.0f, (float) (0.45 * sampleRate), 18000.0f);
}

// One-pole low-pass coefficient for y += (x - y) * c.
inline float onePole (float cutoffHz, double sampleRate) noexcept
{
    const auto f = clampCutoff (cutoffHz, sampleRate);
    return std::clamp (1.0f - std::exp (-6.2831855f * f / (float) sampleRate), 0.001f, 0.98f);
}

// Drive curve normalised so that 1 stays 1; k scales the drive for each machine.
inline float shape (float v, float k, float driveDb) noexcept
{
    const auto g = std::pow (10.0f, k * driveDb * 0.05f);
    return std::tanh (v * g) / std::tanh (g);
}

// Nearest of the values n / levels, halves away from zero.
inline float quantise (float v, float levels) noexcept { return roundHalfAway (v * levels) / levels; }

inline float clip (float v) noexcept { return std::clamp (v, -1.2f, 1.2f); }

inline float mix (float dry, float wet, float amount) noexcept { return dry + (wet - dry) * amount; }

inline double floorRate (double sampleRate) noexcept
{
    return std::isfinite (sampleRate) ? std::max (sampleRate, 22050.0) : 44100.0;
}
} // namespace karvo
