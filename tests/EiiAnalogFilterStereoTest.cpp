#include "engine/filters/EiiAnalogFilter.h"
#include "support/AllocationCounter.h"

#include <gtest/gtest.h>

#include <bit>
#include <cctype>
#include <cmath>
#include <cstdint>
#include <limits>
#include <random>
#include <string>

// processStereo must give, bit for bit, what two one-channel calls (left on channel 0, then right
// on channel 1) give, and leave the same state behind.
namespace
{
constexpr float nan = std::numeric_limits<float>::quiet_NaN();
constexpr float inf = std::numeric_limits<float>::infinity();

std::uint32_t bitsOf (float x)
{
    return std::bit_cast<std::uint32_t> (x);
}

struct StereoCase
{
    const char* name;
    double rate;
    float leftLevel, rightLevel;   // peak of the uniform noise on each channel
    float cutoff, resonance;
    bool sweepControls;            // cutoff over +-3 octaves and resonance +-0.6 around the values
    bool nonFiniteInputs;          // NaN on the left and +-inf on the right now and then
};

// The internal signal is the input at 1/32 scale, and a saturation leaves its polynomial once its
// argument reaches 0.125: noise peaking at a few units sends the ladder to its general path now
// and then, louder noise on most samples, and at a peak of 100 and more the output shaping too.
// Resonant noise of a few units needs more than one fixed-point pass where quiet noise converges
// at once, so beside it the quiet channel finishes its passes early.
const StereoCase stereoCases[] = {
    { "noise",                           48000.0, 0.5f,   0.5f,   6000.0f, 0.3f,  false, false },
    { "resonant noise",                  48000.0, 2.5f,   3.0f,   2000.0f, 0.95f, false, false },
    { "quiet beside resonant noise",     48000.0, 0.05f,  3.0f,   3000.0f, 1.0f,  false, false },
    { "both loud",                       44100.0, 8.0f,   12.0f,  3000.0f, 0.7f,  false, false },
    { "one channel loud",                48000.0, 0.2f,   40.0f,  1000.0f, 0.5f,  false, false },
    { "output saturates",                48000.0, 300.0f, 100.0f, 8000.0f, 0.2f,  false, false },
    { "silence",                         48000.0, 0.0f,   0.0f,   6000.0f, 0.3f,  false, false },
    { "no feedback",                     48000.0, 0.7f,   6.0f,   8000.0f, 0.0f,  false, false },
    { "controls change every sample",    44100.0, 2.0f,   5.0f,   2500.0f, 0.6f,  true,  false },
    { "rate below the floor",            16000.0, 1.0f,   1.0f,   9000.0f, 0.9f,  true,  false },
    { "non-finite input on one channel", 48000.0, 0.8f,   0.8f,   4000.0f, 0.8f,  false, true },
    { "non-finite, loud and changing",   48000.0, 10.0f,  0.3f,   700.0f,  0.4f,  true,  true },
};

class EiiAnalogFilterStereoTest : public testing::TestWithParam<StereoCase>
{
protected:
    // The input pair and controls of sample n, all drawn here so both filters see the same.
    struct Frame
    {
        float left, right, cutoff, resonance;
    };

    Frame nextFrame (int n)
    {
        const auto& c = GetParam();
        Frame f { c.leftLevel * noise (random), c.rightLevel * noise (random), c.cutoff, c.resonance };

        if (c.sweepControls)
        {
            f.cutoff = c.cutoff * std::exp2 (3.0f * std::sin (0.013f * (float) n));
            f.resonance = c.resonance + 0.6f * std::sin (0.0047f * (float) n);   // leaves 0..1 at times
        }

        if (c.nonFiniteInputs)
        {
            if (n % 37 == 5)
                f.left = nan;
            if (n % 53 == 11)
                f.right = (n % 2 == 0) ? inf : -inf;
            if (n % 61 == 0)
                f.cutoff = nan;
        }

        return f;
    }

    std::mt19937 random { 2024 };
    std::uniform_real_distribution<float> noise { -1.0f, 1.0f };
};

TEST_P (EiiAnalogFilterStereoTest, MatchesTwoOneChannelCallsBitForBit)
{
    const auto& c = GetParam();
    EiiAnalogFilter reference, stereo;

    for (int n = 0; n < 6000; ++n)
    {
        const Frame f = nextFrame (n);
        const float expectedLeft = reference.process (f.left, 0, c.rate, f.cutoff, f.resonance);
        const float expectedRight = reference.process (f.right, 1, c.rate, f.cutoff, f.resonance);

        float left = f.left, right = f.right;
        stereo.processStereo (left, right, c.rate, f.cutoff, f.resonance);

        ASSERT_EQ (bitsOf (left), bitsOf (expectedLeft)) << "left at sample " << n << ": " << left << " vs " << expectedLeft;
        ASSERT_EQ (bitsOf (right), bitsOf (expectedRight)) << "right at sample " << n << ": " << right << " vs " << expectedRight;

        if (! std::isfinite (f.left))
            ASSERT_EQ (left, 0.0f) << n;
        if (! std::isfinite (f.right))
            ASSERT_EQ (right, 0.0f) << n;
    }

    // The states match too: from here both run on one-channel calls and must stay together
    // (quiet noise, so what is left of the earlier signal still shows).
    for (int n = 0; n < 500; ++n)
    {
        const float x = 0.1f * noise (random);

        for (const int channel : { 0, 1 })
            ASSERT_EQ (bitsOf (stereo.process (x, channel, c.rate, c.cutoff, c.resonance)),
                       bitsOf (reference.process (x, channel, c.rate, c.cutoff, c.resonance)))
                << "channel " << channel << " at sample " << n;
    }
}

TEST_P (EiiAnalogFilterStereoTest, BothFormsMixOnOneObject)
{
    // Runs of stereo calls and of one-channel calls alternate on one object; a reference takes
    // one-channel calls only.
    const auto& c = GetParam();
    EiiAnalogFilter reference, mixed;

    for (int n = 0; n < 3000; ++n)
    {
        const Frame f = nextFrame (n);
        const float expectedLeft = reference.process (f.left, 0, c.rate, f.cutoff, f.resonance);
        const float expectedRight = reference.process (f.right, 1, c.rate, f.cutoff, f.resonance);

        float left = f.left, right = f.right;

        if ((n / 7) % 2 == 0)
        {
            mixed.processStereo (left, right, c.rate, f.cutoff, f.resonance);
        }
        else
        {
            left = mixed.process (f.left, 0, c.rate, f.cutoff, f.resonance);
            right = mixed.process (f.right, 1, c.rate, f.cutoff, f.resonance);
        }

        ASSERT_EQ (bitsOf (left), bitsOf (expectedLeft)) << "left at sample " << n;
        ASSERT_EQ (bitsOf (right), bitsOf (expectedRight)) << "right at sample " << n;
    }
}

INSTANTIATE_TEST_SUITE_P (Cases, EiiAnalogFilterStereoTest, testing::ValuesIn (stereoCases),
                          [] (const testing::TestParamInfo<StereoCase>& info)
                          {
                              std::string name;
                              for (const char* p = info.param.name; *p != 0; ++p)
                                  name += std::isalnum ((unsigned char) *p) ? *p : '_';
                              return name;
                          });

// Steady state under a constant input x at resonance r (below the knee, so feedback k = 3.45 r,
// and at a cutoff where the decay limit does not act): every stage passes tanh (c in) / c with
// c = 1 + 0.22 r, the loop input is x / 32 - 4 tanh (k y4 / 4), and the output is
// tanh (y4 (1 - 0.18 r)(1 + 0.04 r)) * 32 / (1 + 0.04 r). Solved by bisection in double.
double steadyStateOutput (double x, double r)
{
    const double c = 1.0 + 0.22 * r;
    const double k = 3.45 * r;
    const auto stageOut = [c] (double in) { return std::tanh (c * in) / c; };
    const auto residual = [&] (double y4) {
        return y4 - stageOut (stageOut (stageOut (stageOut (x / 32.0 - 4.0 * std::tanh (k * y4 / 4.0)))));
    };

    double low = -1.0 / c, high = 1.0 / c;   // residual rises through zero in between

    for (int i = 0; i < 200; ++i)
    {
        const double middle = 0.5 * (low + high);
        (residual (middle) < 0.0 ? low : high) = middle;
    }

    const double y4 = 0.5 * (low + high);
    return std::tanh (y4 * (1.0 - 0.18 * r) * (1.0 + 0.04 * r)) * 32.0 / (1.0 + 0.04 * r);
}

TEST (EiiAnalogFilterStereoSaturationTest, LoudDcSettlesOnTheTanhLadder)
{
    // Levels from the polynomial's range to deep saturation, on both channels at once and on the
    // one-channel call.
    struct Pair { float left, right; };

    for (const float r : { 0.0f, 0.5f, 0.8f })
        for (const auto levels : { Pair { 0.5f, -2.0f }, Pair { 8.0f, -40.0f }, Pair { 300.0f, 3.0f } })
        {
            EiiAnalogFilter stereo, mono;
            float left = 0.0f, right = 0.0f, monoLeft = 0.0f;

            for (int n = 0; n < 20000; ++n)
            {
                left = levels.left;
                right = levels.right;
                stereo.processStereo (left, right, 48000.0, 1000.0f, r);
                monoLeft = mono.process (levels.left, 0, 48000.0, 1000.0f, r);
            }

            const auto where = testing::Message() << "r " << r << ", levels " << levels.left << " / " << levels.right;
            const double expectedLeft = steadyStateOutput (levels.left, r);
            const double expectedRight = steadyStateOutput (levels.right, r);

            EXPECT_NEAR (left, expectedLeft, 1.0e-4 * std::abs (expectedLeft)) << where;
            EXPECT_NEAR (right, expectedRight, 1.0e-4 * std::abs (expectedRight)) << where;
            EXPECT_NEAR (monoLeft, expectedLeft, 1.0e-4 * std::abs (expectedLeft)) << where;
        }
}

TEST (EiiAnalogFilterStereoAllocationTest, AllocatesNothing)
{
    EiiAnalogFilter filter;
    std::mt19937 random (5);
    std::uniform_real_distribution<float> noise (-20.0f, 20.0f);   // general path included

    AllocationCounter counter;

    for (int n = 0; n < 2000; ++n)
    {
        float left = noise (random), right = n % 100 == 0 ? nan : noise (random);
        filter.processStereo (left, right, 48000.0, 500.0f + (float) n, 0.9f);
    }

    EXPECT_EQ (counter.getCount(), 0u);
}
} // namespace
