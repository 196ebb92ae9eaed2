#pragma once

#include "core/ParameterChoices.h"

#include <cmath>

// One LFO wave's value at phase theta (radians), -1..1; the processor's block value and the
// voices' per-sample value both use this, so they agree exactly.
inline double lfoWaveValue (LfoWave wave, double theta) noexcept
{
    constexpr double twoPi = 6.283185307179586476925286766559;
    double f = std::fmod (theta / twoPi, 1.0);

    if (f < 0.0)
        f += 1.0;

    switch (wave)
    {
        case LfoWave::sine: return std::sin (theta);
        case LfoWave::triangle: return 1.0 - 4.0 * std::abs (f - std::round (f));
        case LfoWave::saw: return 2.0 * f - 1.0;
        case LfoWave::square: return f < 0.5 ? 1.0 : -1.0;
        case LfoWave::sampleAndHold: return std::sin (std::floor (12.0 * f) * 5.17 + theta);
        case LfoWave::none: break;
    }

    return 0.0;
}
