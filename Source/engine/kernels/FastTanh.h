#pragma once

#include <array>
#include <bit>
#include <cmath>
#include <cstdint>

// tanh of a float, evaluated in double precision so that it lands within a rounding of the exact
// value everywhere (about 6e-8 at most), at a fraction of the library's cost: (e - 1) / (e + 1)
// with e = exp (2|x|) from a 32-entry table of 2^(j/32) and a quartic. Below 2^-12 the float
// result is x itself and from 9.5 on it is ±1. NaN stays NaN and -0 stays -0. Without a branch
// on the usual range, so a signal that wanders does not stall the filters that call it.
namespace fastTanhDetail
{
inline const std::array<double, 32> powersOfTwo = []
{
    std::array<double, 32> table {};

    for (int j = 0; j < 32; ++j)
        table[(size_t) j] = std::exp2 (j / 32.0);

    return table;
}();

// exp (y) for 0 <= y < 20: y = (32 n + j) ln2 / 32 + r with |r| <= ln2 / 64, where the quartic's
// relative error stays below 1e-12.
inline double expOfSmallPositive (double y) noexcept
{
    constexpr double stepsPerUnit = 32.0 / 0.69314718055994530942;
    constexpr double step = 0.69314718055994530942 / 32.0;
    constexpr double shifter = 6755399441055744.0;   // 1.5 * 2^52: adding it rounds to a whole number

    const double shifted = y * stepsPerUnit + shifter;
    const auto k = (int64_t) (std::bit_cast<uint64_t> (shifted) & 0xffffffffu);
    const double r = y - (shifted - shifter) * step;
    // Grouped so that its terms are worked out side by side rather than one after another.
    const double r2 = r * r;
    const double polynomial = (1.0 + r) + r2 * ((0.5 + r * (1.0 / 6.0)) + r2 * (1.0 / 24.0));
    const double scale = std::bit_cast<double> ((uint64_t) ((k >> 5) + 1023) << 52);
    return scale * powersOfTwo[(size_t) (k & 31)] * polynomial;
}
} // namespace fastTanhDetail

inline float fastTanh (float x) noexcept
{
    const double a = std::abs ((double) x);

    if (! (a < 9.5))
        return std::isnan (x) ? x : std::copysign (1.0f, x);

    if (a < 0.000244140625)   // 2^-12: x^3 / 3 is below half a rounding of x
        return x;

    // e - 1 is within about 1e-16 of exp (2a) - 1, so even at 2^-12 the quotient keeps 1e-12
    // of its value.
    const double e = fastTanhDetail::expOfSmallPositive (a + a);
    return (float) std::copysign ((e - 1.0) / (e + 1.0), (double) x);
}
