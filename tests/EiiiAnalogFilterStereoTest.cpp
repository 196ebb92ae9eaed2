#include "engine/filters/EiiiAnalogFilter.h"
#include "support/AllocationCounter.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <functional>
#include <limits>
#include <new>
#include <random>
#include <string>
#include <vector>

namespace
{
constexpr float nan = std::numeric_limits<float>::quiet_NaN();
constexpr float inf = std::numeric_limits<float>::infinity();
constexpr double quietNaN = std::numeric_limits<double>::quiet_NaN();

// One stereo sample with its controls.
struct Frame
{
    float left = 0.0f, right = 0.0f;
    double rate = 48000.0;
    float cutoff = 6000.0f, resonance = 0.3f;
};

// A stream of frames: frame (n, random) gives sample n; `poke`, if set, is applied to both
// filters before sample n (to reach states that inputs alone cannot).
struct Scene
{
    std::string name;
    int length;
    std::function<Frame (int, std::mt19937&)> frame;
    std::function<void (EiiiAnalogFilter&, int)> poke;
};

std::uint32_t bitsOf (float v) { return std::bit_cast<std::uint32_t> (v); }

// Two filters fed the same frames: `reference` by two one-channel calls, `candidate` by
// processStereo (or, when mixing, by either form in turn). Both live in zeroed storage and are
// value-initialised, which zeroes their padding, so comparing their bytes compares every
// member: states, previous inputs, last outputs and the coefficient cache.
struct TwinFilters
{
    testing::AssertionResult run (const Frame& f, bool useStereo)
    {
        const float left = reference.process (f.left, 0, f.rate, f.cutoff, f.resonance);
        const float right = reference.process (f.right, 1, f.rate, f.cutoff, f.resonance);

        float candidateLeft = f.left, candidateRight = f.right;

        if (useStereo)
        {
            candidate.processStereo (candidateLeft, candidateRight, f.rate, f.cutoff, f.resonance);
        }
        else
        {
            candidateLeft = candidate.process (f.left, 0, f.rate, f.cutoff, f.resonance);
            candidateRight = candidate.process (f.right, 1, f.rate, f.cutoff, f.resonance);
        }

        lastLeft = left;
        lastRight = right;

        if (bitsOf (candidateLeft) != bitsOf (left) || bitsOf (candidateRight) != bitsOf (right))
            return testing::AssertionFailure() << "outputs " << candidateLeft << ", " << candidateRight
                                               << " instead of " << left << ", " << right;

        if (std::memcmp (referenceStorage, candidateStorage, sizeof (EiiiAnalogFilter)) != 0)
            return testing::AssertionFailure() << "state differs (same outputs " << left << ", " << right << ")";

        return testing::AssertionSuccess();
    }

    void poke (const std::function<void (EiiiAnalogFilter&, int)>& change, int n)
    {
        change (reference, n);
        change (candidate, n);
    }

    // Declared before the filters built in them.
    alignas (EiiiAnalogFilter) unsigned char referenceStorage[sizeof (EiiiAnalogFilter)] {};
    alignas (EiiiAnalogFilter) unsigned char candidateStorage[sizeof (EiiiAnalogFilter)] {};

    EiiiAnalogFilter& reference = *new (referenceStorage) EiiiAnalogFilter();
    EiiiAnalogFilter& candidate = *new (candidateStorage) EiiiAnalogFilter();
    float lastLeft = 0.0f, lastRight = 0.0f;   // the reference's outputs of the last frame
};

float uniform (std::mt19937& random, float peak)
{
    return std::uniform_real_distribution<float> (-peak, peak) (random);
}

std::vector<Scene> scenes()
{
    std::vector<Scene> s;

    s.push_back ({ "noise at 0.5, 6 kHz, resonance 0.3", 6000, [] (int, std::mt19937& random) {
        return Frame { uniform (random, 0.5f), uniform (random, 0.5f) };
    }, {} });

    // Resonance 1 at cutoffs from the bottom to beyond the top (clamped to 0.45 R), where the
    // feedback is held at the loop limit.
    s.push_back ({ "full resonance across cutoffs", 7000, [] (int n, std::mt19937& random) {
        const float cutoffs[] = { 20.0f, 55.0f, 440.0f, 3000.0f, 12000.0f, 21600.0f, 40000.0f };
        return Frame { uniform (random, 1.0f), uniform (random, 1.0f), 48000.0, cutoffs[n / 1000], 1.0f };
    }, {} });

    // Far beyond the saturation's knee at +-3: huge noise, a +-40 square and the largest floats
    // next to tiny and subnormal ones, different on each channel.
    s.push_back ({ "loud input", 6000, [] (int n, std::mt19937& random) {
        const float extremes[] = { std::numeric_limits<float>::max(), 1.0e-30f, -std::numeric_limits<float>::max(),
                                   -1.0e-40f, 1.0e30f, -3.0f, 3.0f };
        const float left = n < 2000 ? uniform (random, 1.0e4f) : (n < 4000 ? ((n / 7) % 2 ? 40.0f : -40.0f) : extremes[n % 7]);
        const float right = n < 3000 ? extremes[(n / 3) % 7] : uniform (random, 50.0f);
        return Frame { left, right, 44100.0, 2500.0f, 0.8f };
    }, {} });

    // The tail decays into the range where states are flushed to 0, at different speeds.
    s.push_back ({ "noise then silence", 24000, [] (int n, std::mt19937& random) {
        const float x = n < 2000 ? uniform (random, 0.5f) : 0.0f;
        return Frame { x, n < 1000 ? x : 0.0f, 48000.0, 19000.0f, 0.0f };
    }, {} });

    // Every control moves every sample: swept cutoff and resonance, values out of range or not
    // finite, other rates (8 kHz is floored to 22.05 kHz) and rates that cannot be used.
    s.push_back ({ "controls change every sample", 12000, [] (int n, std::mt19937& random) {
        Frame f { uniform (random, 0.7f), uniform (random, 0.7f) };
        const double sweep = 0.5 + 0.5 * std::sin (n * 0.0021);
        f.cutoff = (float) (20.0 * std::pow (1100.0, sweep));
        f.resonance = (float) (0.5 + 0.5 * std::sin (n * 0.0013));
        const double rates[] = { 48000.0, 44100.0, 96000.0, 8000.0 };
        f.rate = rates[(n / 2500) % 4];

        switch (n % 211)
        {
            case 3:  f.cutoff = nan; break;
            case 4:  f.resonance = nan; break;
            case 5:  f.resonance = -1.0f; break;
            case 6:  f.resonance = 5.0f; break;
            case 7:  f.cutoff = 1.0e9f; break;
            case 8:  f.cutoff = -inf; break;
            case 9:  f.rate = 0.0; break;
            case 10: f.rate = quietNaN; break;
            case 11: f.rate = -48000.0; break;
            case 12: f.rate = std::numeric_limits<double>::infinity(); break;
            default: break;
        }

        return f;
    }, {} });

    // A non-finite sample on one channel (or both) leaves that channel as it was.
    s.push_back ({ "non-finite input on one channel", 5000, [] (int n, std::mt19937& random) {
        Frame f { uniform (random, 0.5f), uniform (random, 0.5f), 48000.0, 1500.0f, 0.7f };

        switch (n % 97)
        {
            case 10: f.left = nan; break;
            case 20: f.right = inf; break;
            case 30: f.left = -inf; break;
            case 40: f.right = -nan; break;
            case 50: f.left = nan; f.right = inf; break;
            default: break;
        }

        return f;
    }, {} });

    // A NaN fed to one substep leaves a NaN as the feedback source of that channel; the next
    // sample of that channel diverges and restarts from silence, the other goes on.
    s.push_back ({ "a diverged channel restarts", 4000, [] (int, std::mt19937& random) {
        return Frame { uniform (random, 0.5f), uniform (random, 0.5f), 48000.0, 1500.0f, 0.7f };
    }, [] (EiiiAnalogFilter& filter, int n) {
        if (n % 500 == 100 || n % 1000 == 350)
            filter.solveSubstep (quietNaN, 0);
        if (n % 500 == 250 || n % 1000 == 350)
            filter.solveSubstep (quietNaN, 1);
    } });

    return s;
}

//==============================================================================
TEST (EiiiStereoTest, StereoCallMatchesTwoChannelCallsBitForBit)
{
    // Each scene twice: with processStereo only, and with the call forms mixed on one object
    // (stereo, then two one-channel calls, then stereo again ...).
    for (const bool mixed : { false, true })
        for (const auto& scene : scenes())
        {
            SCOPED_TRACE (scene.name + (mixed ? ", call forms mixed" : ""));
            TwinFilters filters;
            std::mt19937 random (17);

            for (int n = 0; n < scene.length; ++n)
            {
                if (scene.poke)
                    filters.poke (scene.poke, n);

                ASSERT_TRUE (filters.run (scene.frame (n, random), ! mixed || n % 3 != 1)) << "sample " << n;
            }
        }
}

TEST (EiiiStereoTest, ScenesReachTheCasesTheyAreMeantFor)
{
    // Guards the table above: the silent tail really ends in exact zeros (states flushed), and
    // a poked channel really gives 0 on its next sample while the other does not.
    for (const auto& scene : scenes())
    {
        const bool silentTail = scene.name == "noise then silence";
        const bool poked = scene.name == "a diverged channel restarts";

        if (! (silentTail || poked))
            continue;

        TwinFilters filters;
        std::mt19937 random (17);
        int zeroOutputsLeft = 0, zeroOutputsRight = 0;

        for (int n = 0; n < scene.length; ++n)
        {
            if (scene.poke)
                filters.poke (scene.poke, n);

            ASSERT_TRUE (filters.run (scene.frame (n, random), true));

            if (poked && n % 1000 == 100)
            {
                EXPECT_EQ (filters.lastLeft, 0.0f) << n;
                EXPECT_NE (filters.lastRight, 0.0f) << n;
            }

            zeroOutputsLeft += filters.lastLeft == 0.0f;
            zeroOutputsRight += filters.lastRight == 0.0f;
        }

        if (silentTail)
        {
            EXPECT_EQ (bitsOf (filters.lastLeft), 0u);
            EXPECT_EQ (bitsOf (filters.lastRight), 0u);
        }
        else
        {
            EXPECT_EQ (zeroOutputsLeft, 12);    // samples 100, 350 and 600 of each thousand
            EXPECT_EQ (zeroOutputsRight, 12);   // samples 250, 350 and 750 of each thousand
        }
    }
}

TEST (EiiiStereoTest, StereoCallAllocatesNothing)
{
    EiiiAnalogFilter filter;
    std::mt19937 random (5);
    float sum = 0.0f;

    AllocationCounter counter;

    for (int n = 0; n < 4000; ++n)
    {
        float left = uniform (random, 0.5f), right = n % 1000 == 7 ? nan : uniform (random, 0.5f);
        filter.processStereo (left, right, 48000.0, 200.0f + (float) n, 0.9f);
        sum += left + right;
    }

    EXPECT_EQ (counter.getCount(), 0u);
    EXPECT_TRUE (std::isfinite (sum));
}
} // namespace
