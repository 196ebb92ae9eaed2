#pragma once

#include <array>
#include <bit>
#include <cmath>
#include <cstdint>

#include <emmintrin.h>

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

namespace fastTanhDetail
{
// fastTanh's quotient (e - 1) / (e + 1), e = exp (2a), for the magnitudes a of two lanes, in the
// two low lanes of the result (the high ones 0): the same double operations in SSE2 lanes, with
// the table read lane by lane. Out of range (NaN included) the table index stays within the table.
[[gnu::always_inline]] inline __m128 quotientPair (__m128d a) noexcept
{
    const __m128d y = _mm_add_pd (a, a);

    constexpr double stepsPerUnit = 32.0 / 0.69314718055994530942;
    constexpr double step = 0.69314718055994530942 / 32.0;
    const __m128d shifter = _mm_set1_pd (6755399441055744.0);
    // a (2 stepsPerUnit) is exactly (a + a) stepsPerUnit: doubling is exact, so both are one
    // rounding of the same product. It does not wait for y.
    const __m128d shifted = _mm_add_pd (_mm_mul_pd (a, _mm_set1_pd (2.0 * stepsPerUnit)), shifter);
    const __m128i k = _mm_and_si128 (_mm_castpd_si128 (shifted), _mm_set1_epi64x (0xffffffff));
    const __m128d r = _mm_sub_pd (y, _mm_mul_pd (_mm_sub_pd (shifted, shifter), _mm_set1_pd (step)));
    const __m128d r2 = _mm_mul_pd (r, r);
    const __m128d inner = _mm_add_pd (_mm_add_pd (_mm_set1_pd (0.5), _mm_mul_pd (r, _mm_set1_pd (1.0 / 6.0))),
                                      _mm_mul_pd (r2, _mm_set1_pd (1.0 / 24.0)));
    const __m128d polynomial = _mm_add_pd (_mm_add_pd (_mm_set1_pd (1.0), r), _mm_mul_pd (r2, inner));
    const __m128d scale = _mm_castsi128_pd (_mm_slli_epi64 (_mm_add_epi64 (_mm_srli_epi64 (k, 5), _mm_set1_epi64x (1023)), 52));

    const auto& table = powersOfTwo;
    const int j0 = _mm_cvtsi128_si32 (k) & 31;
    const int j1 = _mm_cvtsi128_si32 (_mm_unpackhi_epi64 (k, k)) & 31;
    const __m128d powers = _mm_loadh_pd (_mm_load_sd (&table[(size_t) j0]), &table[(size_t) j1]);

    const __m128d e = _mm_mul_pd (_mm_mul_pd (scale, powers), polynomial);
    const __m128d one = _mm_set1_pd (1.0);
    return _mm_cvtpd_ps (_mm_div_pd (_mm_sub_pd (e, one), _mm_add_pd (e, one)));
}

// fastTanh's result from its quotient (positive) in the lanes that `lanes` selects, 0 elsewhere.
// The sign is x's, as float and double conversions keep it. Everything but the quotient is ready
// before it, so it passes two steps.
[[gnu::always_inline]] inline __m128 tanhOfQuotient (__m128 x, __m128 quotient, __m128 lanes) noexcept
{
    const __m128 signMask = _mm_set1_ps (-0.0f);
    const __m128 magnitude = _mm_andnot_ps (signMask, x);
    const __m128 isNaN = _mm_cmpunord_ps (x, x);
    const __m128 saturates = _mm_andnot_ps (isNaN, _mm_cmpnlt_ps (magnitude, _mm_set1_ps (9.5f)));
    const __m128 passes = _mm_or_ps (isNaN, _mm_cmplt_ps (magnitude, _mm_set1_ps (0.000244140625f)));

    const __m128 sign = _mm_and_ps (_mm_and_ps (signMask, x), lanes);
    const __m128 special = _mm_or_ps (_mm_andnot_ps (passes, _mm_or_ps (_mm_set1_ps (1.0f), sign)), _mm_and_ps (passes, x));
    const __m128 isSpecial = _mm_and_ps (_mm_or_ps (saturates, passes), lanes);
    const __m128 rest = _mm_or_ps (_mm_andnot_ps (isSpecial, sign), _mm_and_ps (isSpecial, special));
    return _mm_or_ps (_mm_andnot_ps (isSpecial, quotient), rest);
}

// tanhOfQuotient where every lane `lanes` selects (laneBits, as _mm_movemask_ps gives them) lies in
// the usual range, neither below 2^-12, nor saturated, nor NaN: there it is the quotient with x's
// sign, which one branch tells apart, always taken by a signal within the range.
template <int laneBits>
[[gnu::always_inline]] inline __m128 tanhOfQuotientIfUsual (__m128 x, __m128 quotient, __m128 lanes) noexcept
{
    const __m128 signMask = _mm_set1_ps (-0.0f);
    const __m128 magnitude = _mm_andnot_ps (signMask, x);
    const __m128 usual = _mm_and_ps (_mm_cmpge_ps (magnitude, _mm_set1_ps (0.000244140625f)), _mm_cmplt_ps (magnitude, _mm_set1_ps (9.5f)));

    if ((_mm_movemask_ps (usual) & laneBits) == laneBits) [[likely]]
        return _mm_or_ps (quotient, _mm_and_ps (_mm_and_ps (signMask, x), lanes));

    return tanhOfQuotient (x, quotient, lanes);
}
} // namespace fastTanhDetail

// fastTanh of the two low lanes of x, bit for bit (the two high lanes come out 0).
inline __m128 fastTanhLowPair (__m128 x) noexcept
{
    const __m128 magnitude = _mm_andnot_ps (_mm_set1_ps (-0.0f), x);
    const __m128 quotient = fastTanhDetail::quotientPair (_mm_cvtps_pd (magnitude));
    return fastTanhDetail::tanhOfQuotientIfUsual<3> (x, quotient, _mm_castsi128_ps (_mm_set_epi32 (0, 0, -1, -1)));
}

namespace fastTanhDetail
{
typedef float Floats4 __attribute__ ((vector_size (16)));
typedef double Doubles4 __attribute__ ((vector_size (32)));
typedef unsigned long long Ints4 __attribute__ ((vector_size (32)));

// quotientPair for four lanes at once, with the same double operations per lane. Written with
// generic vectors and inlined: in a function built for AVX the four doubles share one register
// (one division for the four), elsewhere they split into SSE halves.
[[gnu::always_inline]] inline __m128 quotientQuad (__m128 magnitude) noexcept
{
    const Doubles4 a = __builtin_convertvector ((Floats4) magnitude, Doubles4);
    const Doubles4 y = a + a;

    constexpr double stepsPerUnit = 32.0 / 0.69314718055994530942;
    constexpr double step = 0.69314718055994530942 / 32.0;
    constexpr double shifter = 6755399441055744.0;
    const Doubles4 shifted = a * (2.0 * stepsPerUnit) + shifter;
    const Ints4 k = (Ints4) shifted & 0xffffffff;
    const Doubles4 r = y - (shifted - shifter) * step;
    const Doubles4 r2 = r * r;
    const Doubles4 inner = (0.5 + r * (1.0 / 6.0)) + r2 * (1.0 / 24.0);
    const Doubles4 polynomial = (1.0 + r) + r2 * inner;
    const Doubles4 scale = (Doubles4) (((k >> 5) + 1023) << 52);

    const auto& table = powersOfTwo;
    const Doubles4 powers { table[(size_t) (k[0] & 31)], table[(size_t) (k[1] & 31)],
                            table[(size_t) (k[2] & 31)], table[(size_t) (k[3] & 31)] };

    const Doubles4 e = (scale * powers) * polynomial;
    return (__m128) __builtin_convertvector ((e - 1.0) / (e + 1.0), Floats4);
}
} // namespace fastTanhDetail

// fastTanhLanes with its four double lanes in one register where the caller is built for AVX:
// the same bits.
[[gnu::always_inline]] inline __m128 fastTanhQuad (__m128 x) noexcept
{
    const __m128 magnitude = _mm_andnot_ps (_mm_set1_ps (-0.0f), x);
    return fastTanhDetail::tanhOfQuotientIfUsual<15> (x, fastTanhDetail::quotientQuad (magnitude),
                                                      _mm_castsi128_ps (_mm_set1_epi32 (-1)));
}

// fastTanh of all four lanes of x, bit for bit: two pairs of double lanes side by side.
[[gnu::always_inline]] inline __m128 fastTanhLanes (__m128 x) noexcept
{
    const __m128 magnitude = _mm_andnot_ps (_mm_set1_ps (-0.0f), x);
    const __m128 low = fastTanhDetail::quotientPair (_mm_cvtps_pd (magnitude));
    const __m128 high = fastTanhDetail::quotientPair (_mm_cvtps_pd (_mm_movehl_ps (magnitude, magnitude)));
    return fastTanhDetail::tanhOfQuotientIfUsual<15> (x, _mm_movelh_ps (low, high), _mm_castsi128_ps (_mm_set1_epi32 (-1)));
}
