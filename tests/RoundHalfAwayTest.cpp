#include "engine/kernels/RoundHalfAway.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <random>

namespace
{
bool sameBits (float a, float b)
{
    return std::memcmp (&a, &b, sizeof a) == 0;
}
} // namespace

// The quantisers of the voice and the engines rely on it giving std::round's bits exactly.
TEST (RoundHalfAway, GivesTheBitsOfStdRoundEverywhere)
{
    const float special[] = { 0.0f, -0.0f, 0.5f, -0.5f, 1.5f, -2.5f, 0.49999997f, -0.49999997f, 0.3f, -0.3f,
                              8388607.5f, -8388607.5f, 8388608.0f, 16777216.0f, 3.0e38f,
                              std::numeric_limits<float>::denorm_min(), -std::numeric_limits<float>::denorm_min(),
                              std::numeric_limits<float>::infinity(), -std::numeric_limits<float>::infinity() };

    for (const float v : special)
    {
        SCOPED_TRACE (v);
        EXPECT_TRUE (sameBits (roundHalfAway (v), std::round (v)));
    }

    EXPECT_TRUE (std::isnan (roundHalfAway (std::numeric_limits<float>::quiet_NaN())));

    // Values as the 8-, 12- and 16-bit quantisers see them, and every half step near zero.
    std::mt19937 random (7);
    std::uniform_real_distribution<float> wide (-40000.0f, 40000.0f);

    for (int i = 0; i < 200000; ++i)
    {
        const float v = i < 100000 ? wide (random) : (float) (i - 150000) * 0.5f;
        ASSERT_TRUE (sameBits (roundHalfAway (v), std::round (v))) << v;
    }
}
