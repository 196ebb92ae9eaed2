#include "engine/kernels/FastTanh.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

// Every float from 0 to 10 in steps of 64 units in the last place, and beyond: within 1e-7 of
// the exact value (double precision), which is within a float rounding or so.
TEST (FastTanh, StaysWithinARoundingOfTheExactValueOverTheWholeRange)
{
    double worst = 0.0;
    float worstAt = 0.0f;

    for (uint32_t bits = 0; bits < 0x41300000u; bits += 64)   // up to 11.0
    {
        float x;
        std::memcpy (&x, &bits, sizeof x);

        for (const float v : { x, -x })
        {
            const double error = std::abs ((double) fastTanh (v) - std::tanh ((double) v));

            if (error > worst)
            {
                worst = error;
                worstAt = v;
            }
        }
    }

    EXPECT_LT (worst, 1.0e-7) << "at " << worstAt;

    // Relative accuracy near zero, on both sides of where x itself is returned.
    for (const float v : { 1.0e-30f, 1.0e-8f, 0.00024414061f, 0.00024414062f, 0.00024414066f, 3.0e-4f, 0.0625f, 0.125f })
    {
        SCOPED_TRACE (v);
        EXPECT_NEAR (fastTanh (v) / std::tanh ((double) v), 1.0, 1.2e-7);
    }
}

TEST (FastTanh, HandlesSaturationSignedZeroAndNaN)
{
    const float infinity = std::numeric_limits<float>::infinity();

    for (const float v : { 9.5f, 20.0f, 3.0e38f, infinity })
    {
        SCOPED_TRACE (v);
        EXPECT_EQ (fastTanh (v), 1.0f);
        EXPECT_EQ (fastTanh (-v), -1.0f);
    }

    EXPECT_TRUE (std::signbit (fastTanh (-0.0f)));
    EXPECT_EQ (fastTanh (0.0f), 0.0f);
    EXPECT_TRUE (std::isnan (fastTanh (std::numeric_limits<float>::quiet_NaN())));
}

namespace
{
uint32_t bitsOf (float v)
{
    uint32_t b;
    std::memcpy (&b, &v, sizeof b);
    return b;
}

// Every 1021st float up to 11 and beyond, the edges of the ranges where x itself or ±1 is
// returned, infinities and NaN.
std::vector<float> laneTestValues()
{
    std::vector<float> values { 0.000244140625f, std::nextafter (0.000244140625f, 0.0f), 9.5f, std::nextafter (9.5f, 0.0f),
                                3.0e38f, std::numeric_limits<float>::infinity(), std::numeric_limits<float>::quiet_NaN(),
                                std::numeric_limits<float>::denorm_min() };

    for (uint32_t bits = 0; bits < 0x41300000u; bits += 1021)
    {
        float x;
        std::memcpy (&x, &bits, sizeof x);
        values.push_back (x);
    }

    return values;
}
} // namespace

// The two-lane form gives fastTanh's bits in each low lane, whatever the other lane holds, and 0
// in the high lanes, over the lane test values of both signs.
TEST (FastTanh, LowPairIsTheScalarFormBitForBit)
{
    const auto values = laneTestValues();

    for (size_t i = 0; i < values.size(); ++i)
        for (const float sign : { 1.0f, -1.0f })
        {
            const float a = sign * values[i], b = -values[(i * 7919) % values.size()];
            alignas (16) float lanes[4];
            _mm_store_ps (lanes, fastTanhLowPair (_mm_setr_ps (a, b, 5.0f, -5.0f)));

            ASSERT_EQ (bitsOf (lanes[0]), bitsOf (fastTanh (a))) << a;
            ASSERT_EQ (bitsOf (lanes[1]), bitsOf (fastTanh (b))) << b;
            ASSERT_EQ (lanes[2], 0.0f);
            ASSERT_EQ (lanes[3], 0.0f);
        }
}

namespace
{
// fastTanhQuad as a function built for AVX inlines it: its four double lanes in one register.
[[gnu::target ("avx")]] __m128 fastTanhQuadWithAvx (__m128 x) noexcept
{
    return fastTanhQuad (x);
}

__m128 fastTanhQuadWithSse (__m128 x) noexcept
{
    return fastTanhQuad (x);
}
} // namespace

// Each four-lane form gives fastTanh's bits in every lane, whatever the others hold: each value
// passes through each lane, beside values of every range.
TEST (FastTanh, FourLanesAreTheScalarFormBitForBit)
{
    struct Form
    {
        const char* name;
        __m128 (*tanh) (__m128);
        bool needsAvx;
    };

    const Form forms[] = { { "two pairs", fastTanhLanes, false },
                           { "one quad in SSE halves", fastTanhQuadWithSse, false },
                           { "one quad in an AVX register", fastTanhQuadWithAvx, true } };
    const auto values = laneTestValues();

    for (const auto& form : forms)
    {
        SCOPED_TRACE (form.name);

        if (form.needsAvx && ! __builtin_cpu_supports ("avx"))
            continue;

        for (size_t i = 0; i < values.size(); ++i)
            for (int lane = 0; lane < 4; ++lane)
            {
                alignas (16) float x[4], lanes[4];

                for (int k = 0; k < 4; ++k)
                    x[k] = (k % 2 == 0 ? 1.0f : -1.0f) * values[(i + (size_t) k * 7919) % values.size()];

                x[lane] = (lane < 2 ? -1.0f : 1.0f) * values[i];
                _mm_store_ps (lanes, form.tanh (_mm_load_ps (x)));

                for (int k = 0; k < 4; ++k)
                    ASSERT_EQ (bitsOf (lanes[k]), bitsOf (fastTanh (x[k]))) << x[k] << " in lane " << k;
            }
    }
}
