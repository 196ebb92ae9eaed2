#pragma once

#include <cmath>
#include <cstdint>

// std::round (half away from zero) without the library call or data-dependent branches: below
// 2^23 the fraction left by truncation is exact, and truncating twice the fraction gives the
// carry (-1, 0 or +1); from 2^23 on every float is a whole number already. Bit for bit what
// std::round gives, -0, infinities and NaN included.
inline float roundHalfAway (float v) noexcept
{
    if (! (std::abs (v) < 8388608.0f))
        return v;

    const float whole = (float) (int32_t) v;
    const float fraction = v - whole;
    return std::copysign (whole + (float) (int32_t) (fraction + fraction), v);   // keeps -0
}
