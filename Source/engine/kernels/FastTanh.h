#pragma once

#include <array>
#include <bit>
#include <cmath>
#include <cstdint>

// tanh of a float, evaluated in double precision so that it lands within a rounding of the exact
// value everywhere (about 6e-8 at most), at about a third of the library's cost. Near zero an odd
// Taylor series; elsewhere (e - 1) / (e + 1) with e = exp (2|x|) from a 32-entry table of 2^(j/32)
// and a quartic; from 9.5 on the float result is ±1 exactly. NaN stays NaN and -0 stays -0.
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
    const double polynomial = 1.0 + r * (1.0 + r * (0.5 + r * (1.0 / 6.0 + r * (1.0 / 24.0))));
    const double scale = std::bit_cast<double> ((uint64_t) ((k >> 5) + 1023) << 52);
    return scale * powersOfTwo[(size_t) (k & 31)] * polynomial;
}
} // namespace fastTanhDetail

inline float fastTanh (float x) noexcept
{
    const double a = std::abs ((double) x);

    if (! (a < 9.5))
        return std::isnan (x) ? x : std::copysign (1.0f, x);

    double t;

    if (a < 0.125)
    {
        // The next term is below 1e-11 of the value here.
        const double a2 = a * a;
        t = a * (1.0 + a2 * (-1.0 / 3.0 + a2 * (2.0 / 15.0 + a2 * (-17.0 / 315.0 + a2 * (62.0 / 2835.0)))));
    }
    else
    {
        const double e = fastTanhDetail::expOfSmallPositive (a + a);
        t = (e - 1.0) / (e + 1.0);
    }

    return (float) std::copysign (t, (double) x);
}
