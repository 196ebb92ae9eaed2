#include "engine/filters/BiquadCascade.h"
#include "engine/filters/CmiTrackingFilter.h"
#include "engine/filters/EiiAnalogFilter.h"
#include "engine/filters/EiiiAnalogFilter.h"
#include "engine/filters/OnePoleSmoother.h"
#include "engine/filters/ZUVFilterCatalog.h"
#include "support/AllocationCounter.h"

#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <vector>
#include <limits>
#include <optional>
#include <random>
#include <string>

namespace
{
using cplx = std::complex<double>;
constexpr double pi = 3.14159265358979323846;
constexpr double rate = 48000.0;
constexpr float nan = std::numeric_limits<float>::quiet_NaN();

// Complex frequency response of a per-sample process at an integer frequency in Hz: after a
// settling second, one second of a sine (a whole number of cycles) is projected onto the
// test frequency at input and output.
template <typename Process>
cplx measureResponse (Process&& process, double hz, double amplitude = 1.0)
{
    const int length = (int) rate;
    const double w = 2.0 * pi * hz / rate;

    for (int n = 0; n < length; ++n)
        process ((float) (amplitude * std::sin (w * n)));

    cplx in, out;

    for (int n = length; n < 2 * length; ++n)
    {
        const auto x = (float) (amplitude * std::sin (w * n));
        const cplx rotor = std::polar (1.0, -w * n);
        in += (double) x * rotor;
        out += (double) process (x) * rotor;
    }

    return out / in;
}

double toDb (double magnitude) { return 20.0 * std::log10 (magnitude); }

//==============================================================================
TEST (FilterCatalogTest, RowsMatchTheFourteenTypes)
{
    struct Row { const char* name; int family; int stages; };
    const Row expected[] = {
        { "12 dB", 0, 1 }, { "24 dB", 0, 2 }, { "36 dB", 0, 3 }, { "4 POLES", 0, 2 },
        { "S-950", 1, 0 }, { "FZ-1 DCF", 2, 0 }, { "ASR10", 3, 0 }, { "S760", 4, 0 },
        { "NORTH POLE", 5, 2 }, { "KORG DSS-1", 6, 0 }, { "S1000", 7, 3 },
        { "EII Analog LP", 8, 0 }, { "EIII Analog LP", 8, 0 }, { "CMI IIx Tracking Filter", 9, 0 },
    };

    ASSERT_EQ (zuvFilterCatalog.size(), std::size (expected));

    for (int type = 0; type < (int) std::size (expected); ++type)
    {
        SCOPED_TRACE (type);
        const auto& row = zuvFilterCatalog[(size_t) type];
        EXPECT_EQ (std::string (row.name), expected[type].name);
        EXPECT_EQ (row.family, expected[type].family);
        EXPECT_EQ (row.stages, expected[type].stages);
        EXPECT_EQ (row.reservedOne, 1);
        EXPECT_EQ (row.reservedZero, 0);
        EXPECT_EQ (zuvFilterStageCount (type), expected[type].stages);
    }

    for (const int outside : { -1, 14, 99, std::numeric_limits<int>::min(), std::numeric_limits<int>::max() })
        EXPECT_EQ (zuvFilterStageCount (outside), 0) << outside;

    static_assert (zuvFilterStageCount (1) == 2 && zuvFilterStageCount (-1) == 0);
}

//==============================================================================
TEST (OnePoleSmootherTest, CoefficientCoversOneTimeConstant)
{
    // A linear glide from 0 to 1 over T R steps reaches 1 - 1/e; anything up to one sample long
    // covers 1 - 1/e in a single step.
    struct Case { double seconds; double sampleRate; int steps; };
    for (const auto c : { Case { 0.010, 48000.0, 480 }, Case { 0.015, 44100.0, 662 },
                          Case { 0.008, 96000.0, 768 }, Case { 0.0, 48000.0, 1 },
                          Case { 1.0e-5, 44100.0, 1 } })
    {
        OnePoleSmoother s;
        s.coefficient = OnePoleSmoother::coefficientForTime (c.seconds, c.sampleRate);
        s.setTarget (0.0f);
        s.setTarget (1.0f);

        float value = 0.0f;
        for (int i = 0; i < c.steps; ++i)
            value = s.step();

        const double expected = 1.0 - std::exp (-(double) c.steps / std::max (1.0, c.seconds * c.sampleRate));
        EXPECT_NEAR (value, expected, 2.0e-4) << c.seconds << " s at " << c.sampleRate;
    }

    EXPECT_FLOAT_EQ (OnePoleSmoother::coefficientForTime (0.0, 44100.0), 0.63212055f);
}

TEST (OnePoleSmootherTest, FirstTargetInitialisesAndBadTargetsAreFloored)
{
    OnePoleSmoother linear;
    linear.coefficient = 0.01f;
    linear.setTarget (5.0f);
    EXPECT_FLOAT_EQ (linear.step(), 5.0f);
    linear.setTarget (nan);
    EXPECT_FLOAT_EQ (linear.target, 0.0f);

    OnePoleSmoother logSmoother;
    logSmoother.logDomain = true;
    logSmoother.coefficient = 0.01f;
    logSmoother.setTarget (1000.0f);
    EXPECT_NEAR (logSmoother.step(), 1000.0f, 1.0e-3f);

    logSmoother.snapTo (0.25f);   // below 1 the log domain floors at 1
    EXPECT_FLOAT_EQ (logSmoother.step(), 1.0f);
    logSmoother.snapTo (std::numeric_limits<float>::infinity());
    EXPECT_FLOAT_EQ (logSmoother.step(), 1.0f);
}

TEST (OnePoleSmootherTest, LogDomainGlidesEvenlyInPitch)
{
    OnePoleSmoother s;
    s.logDomain = true;
    s.coefficient = OnePoleSmoother::coefficientForTime (0.010, rate);
    s.setTarget (100.0f);
    s.setTarget (10000.0f);

    // Each step covers the same fraction of the remaining distance in octaves.
    const double a = 1.0 - std::exp (-1.0 / 480.0);
    for (int n = 1; n <= 2000; ++n)
    {
        const double remaining = std::pow (1.0 - a, n);
        const double expected = 100.0 * std::pow (100.0, 1.0 - remaining);
        ASSERT_NEAR (s.step(), expected, expected * 1.0e-4) << n;
    }

    // Halfway in octaves is the geometric mean.
    OnePoleSmoother half;
    half.logDomain = true;
    half.coefficient = 0.5f;
    half.setTarget (100.0f);
    half.setTarget (10000.0f);
    EXPECT_NEAR (half.step(), 1000.0f, 0.05f);
}

TEST (OnePoleSmootherTest, SnapsOntoTargetWithin1e7)
{
    OnePoleSmoother s;
    s.coefficient = 0.5f;
    s.setTarget (0.0f);

    s.target = 1.0e-7f;
    EXPECT_EQ (s.step(), 1.0e-7f);   // lands exactly

    s.current = 0.0f;
    s.target = 4.0e-7f;
    EXPECT_FLOAT_EQ (s.step(), 2.0e-7f);   // farther away it still glides
}

// A float glide can stall a few roundings short of its target: it counts as settled exactly when
// no further step would move it, so the voice may skip those steps.
TEST (OnePoleSmootherTest, SettledMeansNoStepMovesItAgain)
{
    struct Case
    {
        float from, to, coefficient;
        bool logDomain, stalls;
    };

    const Case cases[] = {
        { 6000.0f, 9300.0f, 0.0026f, false, true },   // the 8 ms tracking glide at 48 kHz
        { 200.0f, 18000.0f, 0.0021f, true, true },    // the 10 ms cutoff glide in the log domain
        { 0.0f, 4.0e-7f, 0.5f, false, false },        // lands on its target
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.to);
        OnePoleSmoother s;
        s.coefficient = c.coefficient;
        s.logDomain = c.logDomain;
        s.setTarget (c.from);
        s.setTarget (c.to);

        int steps = 0;

        for (; steps < 100000 && ! s.isSettled(); ++steps)
            s.step();

        ASSERT_LT (steps, 100000);
        EXPECT_NEAR (s.getValue(), c.to, 1.0e-3f * c.to);   // short of it by roundings only

        const float settled = s.current;

        for (int i = 0; i < 1000; ++i)
        {
            s.step();
            ASSERT_EQ (s.current, settled);
        }

        EXPECT_EQ (s.current != s.target, c.stalls);

        // A new target wakes it.
        s.setTarget (c.from);
        EXPECT_FALSE (s.isSettled());
    }
}

//==============================================================================
// Bilinear image of the analog resonant low-pass 1 / (s^2 + s/Q + 1), prewarped at the cutoff.
double analogPrototypeMagnitude (double hz, double cutoffHz, double q)
{
    const double omega = std::tan (pi * hz / rate) / std::tan (pi * cutoffHz / rate);
    return 1.0 / std::abs (cplx (1.0 - omega * omega, omega / q));
}

class BiquadCascadeTest : public ::testing::Test
{
protected:
    void SetUp() override { cascade.prepare (rate); }

    BiquadCascade cascade;
};

TEST_F (BiquadCascadeTest, MagnitudeMatchesResonantLowPassForOneToFourStages)
{
    for (int stages = 1; stages <= 4; ++stages)
        for (const float resonance : { 0.0f, 0.5f, 1.0f })
            for (const double cutoff : { 1000.0, 6000.0 })
            {
                cascade.setStageCount (stages);
                cascade.reset();
                ASSERT_TRUE (cascade.updateCoefficients ((float) cutoff, resonance, rate));

                const double q = 0.707 + 1.143 * resonance;

                for (const double hz : { 0.25 * cutoff, cutoff, 3.0 * cutoff })
                {
                    const auto h = measureResponse ([&] (float x) { return cascade.processSample (x, 0); }, std::round (hz));
                    const double expected = std::pow (analogPrototypeMagnitude (std::round (hz), cutoff, q), stages);
                    EXPECT_NEAR (toDb (std::abs (h)), toDb (expected), 0.02)
                        << stages << " stages, cutoff " << cutoff << ", resonance " << resonance << ", at " << hz << " Hz";
                }
            }
}

TEST_F (BiquadCascadeTest, ClampsCutoffLikeTheVoiceRange)
{
    // 30 kHz at 44.1 kHz acts as 0.45 x 44100 = 19845 Hz; 5 Hz acts as 20 Hz.
    struct Case { float asked; float actsAs; double sampleRate; };
    for (const auto c : { Case { 30000.0f, 19845.0f, 44100.0 }, Case { 5.0f, 20.0f, 44100.0 },
                          Case { 12000.0f, 9922.5f, 10000.0 } })   // the rate is floored at 22050 Hz
    {
        auto asked = juce::dsp::IIR::Coefficients<float>::makeLowPass (48000.0, 1000.0f);
        auto actsAs = juce::dsp::IIR::Coefficients<float>::makeLowPass (48000.0, 1000.0f);
        BiquadCascade::designLowPass (*asked, c.asked, 0.3f, c.sampleRate);
        BiquadCascade::designLowPass (*actsAs, c.actsAs, 0.3f, std::max (c.sampleRate, 22050.0));

        for (int i = 0; i < 5; ++i)
            EXPECT_EQ (asked->getRawCoefficients()[i], actsAs->getRawCoefficients()[i]) << c.asked;
    }
}

TEST_F (BiquadCascadeTest, DesignIsCachedUntilValuesChangeOrMarkedDirty)
{
    cascade.setStageCount (0);
    EXPECT_FALSE (cascade.updateCoefficients (1000.0f, 0.2f, rate));   // no stage in use

    cascade.setStageCount (2);
    EXPECT_TRUE (cascade.updateCoefficients (1000.0f, 0.2f, rate));
    EXPECT_FALSE (cascade.updateCoefficients (1000.0f, 0.2f, rate));
    EXPECT_TRUE (cascade.updateCoefficients (1000.0f, 0.25f, rate));
    EXPECT_FLOAT_EQ (cascade.getDesignedResonance(), 0.25f);

    cascade.markDirty();
    EXPECT_TRUE (cascade.updateCoefficients (1000.0f, 0.25f, rate));

    // A new prepare replaces the design, so the same values must be designed again.
    cascade.prepare (rate);
    EXPECT_TRUE (cascade.updateCoefficients (1000.0f, 0.25f, rate));
    const auto h = measureResponse ([&] (float x) { return cascade.processSample (x, 1); }, 1000.0);
    EXPECT_NEAR (std::abs (h), std::pow (analogPrototypeMagnitude (1000.0, 1000.0, 0.707 + 1.143 * 0.25), 2), 1.0e-3);
}

// Runs with inputs made frame by frame carry the state on exactly as frame-by-frame processing,
// whether a run takes its inputs as two floats or in lanes (the forms take turns on one cascade).
TEST_F (BiquadCascadeTest, RunsGiveTheFramesOfSingleFrameProcessing)
{
    std::mt19937 random (5);
    std::uniform_real_distribution<float> noise (-1.0f, 1.0f);

    for (int stages = 0; stages <= 4; ++stages)
    {
        SCOPED_TRACE (stages);
        BiquadCascade byFrames, byRuns;

        for (auto* c : { &byFrames, &byRuns })
        {
            c->prepare (rate);
            c->setStageCount (stages);
            c->updateCoefficients (2500.0f, 0.6f, rate);
        }

        for (const int length : { 1, 37, 64, 5, 2, 19 })
        {
            std::vector<float> inLeft, inRight, left ((size_t) length), right ((size_t) length);

            for (int n = 0; n < length; ++n)
            {
                inLeft.push_back (noise (random));
                inRight.push_back (noise (random));
            }

            const bool inLanes = (length % 2) != 0;

            if (! inLanes)
            {
                byRuns.processStereo (left.data(), right.data(), length, [&] (int n, float& l, float& r)
                {
                    l = inLeft[(size_t) n];
                    r = inRight[(size_t) n];
                });
            }
            else
            {
#if defined (__SSE2__)
                byRuns.processStereoLanes (left.data(), right.data(), length, [&] (int n)
                {
                    // The unused lanes carry what the voice leaves there: copies of each channel.
                    return _mm_set_ps (inRight[(size_t) n], inRight[(size_t) n], inLeft[(size_t) n], inLeft[(size_t) n]);
                });
#else
                GTEST_SKIP() << "lanes need SSE2";
#endif
            }

            for (size_t n = 0; n < (size_t) length; ++n)
            {
                float l = inLeft[n], r = inRight[n];
                byFrames.processStereo (l, r);
                ASSERT_EQ (left[n], l);
                ASSERT_EQ (right[n], r);
            }
        }
    }
}

//==============================================================================
// The exact small-signal response of a filter that runs each sample as two substeps at twice the
// rate, the first fed the midpoint of the previous and the current input: the midpoint sequence
// splits into the tone at half the angle and its image mirrored around the substep Nyquist.
template <typename Substep>
cplx twoSubstepResponse (double hz, Substep&& substepResponse)
{
    const double w = 2.0 * pi * hz / rate;
    const double half = 0.5 * w;
    return 0.5 * (1.0 + std::cos (half)) * substepResponse (half)
         + 0.5 * (1.0 - std::cos (half)) * substepResponse (half + pi);
}

TEST (AnalogFilterTest, LowResonanceResponseMatchesLinearModel)
{
    // At resonance 0 and small levels both are four plain one-poles per substep: EII a one-pole
    // with gain G = g / (1 + g), EIII the bilinear image of the analog one-pole.
    const double cutoff = 2000.0;
    const double g = std::tan (pi * cutoff / (2.0 * rate));

    const auto eiiStage = [g] (double theta) {
        const double G = g / (1.0 + g);
        return G / (1.0 - (1.0 - G) * std::polar (1.0, -theta));
    };
    const auto eiiiStage = [g] (double theta) {
        return 1.0 / cplx (1.0, std::tan (0.5 * theta) / g);
    };

    for (const double hz : { 500.0, 2000.0, 8000.0 })
    {
        EiiAnalogFilter eii;
        EiiiAnalogFilter eiii;

        const auto eiiMeasured = measureResponse ([&] (float x) { return eii.process (x, 0, rate, (float) cutoff, 0.0f); }, hz, 0.01);
        const auto eiiiMeasured = measureResponse ([&] (float x) { return eiii.process (x, 0, rate, (float) cutoff, 0.0f); }, hz, 0.01);

        const auto eiiExpected = twoSubstepResponse (hz, [&] (double t) { return std::pow (eiiStage (t), 4); });
        const auto eiiiExpected = twoSubstepResponse (hz, [&] (double t) { return std::pow (eiiiStage (t), 4); });

        EXPECT_LT (std::abs (eiiMeasured - eiiExpected), 2.0e-3 * std::abs (eiiExpected)) << "EII at " << hz;
        EXPECT_LT (std::abs (eiiiMeasured - eiiiExpected), 2.0e-3 * std::abs (eiiiExpected)) << "EIII at " << hz;
    }
}

TEST (AnalogFilterTest, DcGainFallsWithResonanceFeedback)
{
    // In steady state each stage passes DC, so the loop gives u / (1 + loop gain): EII with
    // feedback k (3.45 r, steeper above the knee at 0.86: 3.625 at r = 1) and an output trim of
    // 1 - 0.18 r, EIII with k = 2.7 r^1.9 through a tanh driven at 1.18.
    for (const float r : { 0.0f, 0.3f, 0.6f, 0.9f, 1.0f })
    {
        EiiAnalogFilter eii;
        EiiiAnalogFilter eiii;
        float eiiOut = 0.0f, eiiiOut = 0.0f;

        for (int n = 0; n < 20000; ++n)
        {
            eiiOut = eii.process (0.01f, 1, rate, 1000.0f, r);
            eiiiOut = eiii.process (0.01f, 1, rate, 1000.0f, r);
        }

        const double k = r <= 0.86f ? 3.45 * r : 2.967 + 4.7 * (r - 0.86);
        EXPECT_NEAR (eiiOut / 0.01, (1.0 - 0.18 * r) / (1.0 + k), 1.0e-3) << r;
        EXPECT_NEAR (eiiiOut / 0.01, 1.0 / (1.0 + 1.18 * 2.7 * std::pow (r, 1.9)), 1.0e-3) << r;
    }
}

TEST (AnalogFilterTest, CutoffIsClampedToEachFiltersRange)
{
    // At 44.1 kHz: 30 kHz acts as 9702 Hz in EII (0.22 R) and 19845 Hz in EIII (0.45 R);
    // 5 Hz acts as 20 Hz in both.
    struct Case { float asked; float eiiActsAs; float eiiiActsAs; };
    for (const auto c : { Case { 30000.0f, 9702.0f, 19845.0f }, Case { 5.0f, 20.0f, 20.0f } })
    {
        EiiAnalogFilter eiiAsked, eiiClamped;
        EiiiAnalogFilter eiiiAsked, eiiiClamped;
        std::mt19937 random (11);
        std::uniform_real_distribution<float> noise (-1.0f, 1.0f);

        for (int n = 0; n < 500; ++n)
        {
            const float x = noise (random);
            ASSERT_EQ (eiiAsked.process (x, 0, 44100.0, c.asked, 0.4f), eiiClamped.process (x, 0, 44100.0, c.eiiActsAs, 0.4f)) << c.asked;
            ASSERT_EQ (eiiiAsked.process (x, 0, 44100.0, c.asked, 0.4f), eiiiClamped.process (x, 0, 44100.0, c.eiiiActsAs, 0.4f)) << c.asked;
        }
    }
}

TEST (AnalogFilterTest, NoiseThenSilenceStaysFiniteAndDecays)
{
    // Loud noise, then 1.5 s of silence. Decayed means the last 1000 samples are below 1e-4 or
    // at most half their level one second earlier (a high-Q ring at 20 Hz takes seconds to die
    // away; one that sustains itself keeps its level).
    // EIII's feedback comes one substep late, so near the top of the range at high resonance it
    // rings on by design; there it must still stay bounded.
    struct Trace
    {
        float peak = 0.0f, earlier = 0.0f, tail = 0.0f;

        void add (float y, int n, int total, int oneSecond)
        {
            const float a = std::abs (y);
            peak = std::max (peak, a);
            if (n >= total - 1000)
                tail = std::max (tail, a);
            else if (n >= total - 1000 - oneSecond && n < total - oneSecond)
                earlier = std::max (earlier, a);
        }

        bool decayed() const { return tail < 1.0e-4f || tail <= 0.5f * earlier; }
    };

    for (const double sampleRate : { 44100.0, 96000.0 })
        for (const float cutoff : { 20.0f, 300.0f, 2000.0f, 9000.0f, 30000.0f })
            for (const float resonance : { 0.0f, 0.5f, 0.86f, 1.0f })
            {
                EiiAnalogFilter eii;
                EiiiAnalogFilter eiii;
                Trace eiiTrace, eiiiTrace;
                std::mt19937 random (7);
                std::uniform_real_distribution<float> noise (-1.0f, 1.0f);

                const int noiseLength = (int) (0.2 * sampleRate);
                const int total = noiseLength + (int) (1.5 * sampleRate);

                for (int n = 0; n < total; ++n)
                {
                    const float x = n < noiseLength ? noise (random) : 0.0f;
                    const float a = eii.process (x, 0, sampleRate, cutoff, resonance);
                    const float b = eiii.process (x, 0, sampleRate, cutoff, resonance);
                    ASSERT_TRUE (std::isfinite (a) && std::isfinite (b)) << n;
                    eiiTrace.add (a, n, total, (int) sampleRate);
                    eiiiTrace.add (b, n, total, (int) sampleRate);
                }

                const auto where = testing::Message() << cutoff << " Hz, r " << resonance << ", " << sampleRate;
                EXPECT_LT (eiiTrace.peak, 4.0f) << where;
                EXPECT_LT (eiiiTrace.peak, 1.0f) << where;   // each stage saturates at 1 / 1.12
                EXPECT_TRUE (eiiTrace.decayed()) << where << ": " << eiiTrace.tail;

                const bool ringsOnByDesign = resonance >= 0.86f && cutoff >= 9000.0f;
                if (! ringsOnByDesign)
                    EXPECT_TRUE (eiiiTrace.decayed()) << where << ": " << eiiiTrace.tail;
            }
}

TEST (AnalogFilterTest, NonFiniteInputGivesZeroAndKeepsState)
{
    EiiAnalogFilter eii, eiiReference;
    EiiiAnalogFilter eiii, eiiiReference;

    for (int n = 0; n < 64; ++n)
    {
        const float x = std::sin (0.1f * n);

        if (n == 20)
        {
            EXPECT_EQ (eii.process (nan, 0, rate, 1000.0f, 0.5f), 0.0f);
            EXPECT_EQ (eiii.process (nan, 0, rate, 1000.0f, 0.5f), 0.0f);
            EXPECT_EQ (eiii.process (x, 0, 0.0, 1000.0f, 0.5f), 0.0f);   // no usable rate
        }

        EXPECT_EQ (eii.process (x, 0, rate, 1000.0f, 0.5f), eiiReference.process (x, 0, rate, 1000.0f, 0.5f)) << n;
        EXPECT_EQ (eiii.process (x, 0, rate, 1000.0f, 0.5f), eiiiReference.process (x, 0, rate, 1000.0f, 0.5f)) << n;
    }
}

//==============================================================================
// A pair of filters run side by side gives each the samples and state it gets on its own, with
// different controls on each, one without feedback, gliding cutoffs and the odd non-finite input.
template <typename Filter>
void expectPairsMatchSingles()
{
    Filter pairA, pairB, singleA, singleB;
    std::mt19937 random (9);
    std::uniform_real_distribution<float> noise (-1.0f, 1.0f);

    for (int n = 0; n < 3000; ++n)
    {
        SCOPED_TRACE (n);
        const float cutoffA = 400.0f + 3.0f * (float) (n % 500), cutoffB = 2500.0f;
        const float resonanceA = n < 1500 ? 0.0f : 0.8f, resonanceB = 0.6f;
        float inputs[4] = { noise (random), noise (random), 2.5f * noise (random), noise (random) };

        if (n == 700)
            inputs[1] = std::numeric_limits<float>::quiet_NaN();

        if (n == 2100)
            inputs[2] = std::numeric_limits<float>::infinity();

        float a[2] = { inputs[0], inputs[1] }, b[2] = { inputs[2], inputs[3] };
        Filter::processStereoPair (pairA, a[0], a[1], cutoffA, resonanceA, pairB, b[0], b[1], cutoffB, resonanceB, rate);

        float x[2] = { inputs[0], inputs[1] }, y[2] = { inputs[2], inputs[3] };
        singleA.processStereo (x[0], x[1], rate, cutoffA, resonanceA);
        singleB.processStereo (y[0], y[1], rate, cutoffB, resonanceB);

        ASSERT_EQ (a[0], x[0]);
        ASSERT_EQ (a[1], x[1]);
        ASSERT_EQ (b[0], y[0]);
        ASSERT_EQ (b[1], y[1]);
    }
}

TEST (AnalogFilterTest, PairsGiveWhatEachFilterGivesAlone)
{
    expectPairsMatchSingles<EiiAnalogFilter>();
    expectPairsMatchSingles<EiiiAnalogFilter>();
}

// Filters that ran in a group go on alone exactly as their twins that always ran alone.
template <typename Filter, int numFilters>
void expectFiltersGoOnAlike (Filter (&grouped)[numFilters], Filter (&single)[numFilters])
{
    for (int f = 0; f < numFilters; ++f)
    {
        float l = 0.5f, r = -0.25f, expectedL = l, expectedR = r;
        grouped[f].processStereo (l, r, rate, 3000.0f, 0.7f);
        single[f].processStereo (expectedL, expectedR, rate, 3000.0f, 0.7f);
        EXPECT_EQ (l, expectedL) << f;
        EXPECT_EQ (r, expectedR) << f;
    }
}

// Four EIII filters in one call give what each gives alone, bit for bit: different controls on
// each, gliding cutoffs, one filter without feedback for a while beside three with it (the call
// then goes pair by pair), later all four without, and the odd non-finite input; in AVX
// registers where the processor has them, and in SSE registers alone.
static void checkEiiiQuadsAgainstSingles (LaneWidth width)
{
    EiiiAnalogFilter grouped[4], single[4];
    EiiiAnalogFilter* const filters[4] { &grouped[0], &grouped[1], &grouped[2], &grouped[3] };
    std::mt19937 random (13);
    std::uniform_real_distribution<float> noise (-1.0f, 1.0f);

    for (int n = 0; n < 3000; ++n)
    {
        SCOPED_TRACE (n);
        float cutoffs[4], resonances[4], left[4], right[4];

        for (int f = 0; f < 4; ++f)
        {
            cutoffs[f] = f % 2 == 0 ? 300.0f + 5.0f * (float) ((n + 131 * f) % 700) : 1800.0f + 900.0f * (float) f;
            resonances[f] = (f == 1 && n < 1200) || (n >= 2300 && n < 2500) ? 0.0f : 0.25f + 0.2f * (float) f;
            left[f] = (f == 3 ? 6.0f : 1.0f) * noise (random);
            right[f] = noise (random);
        }

        if (n == 600)
            left[2] = nan;

        if (n == 1900)
            right[0] = -std::numeric_limits<float>::infinity();

        float expectedLeft[4], expectedRight[4];

        for (int f = 0; f < 4; ++f)
        {
            expectedLeft[f] = left[f];
            expectedRight[f] = right[f];
            single[f].processStereo (expectedLeft[f], expectedRight[f], rate, cutoffs[f], resonances[f]);
        }

        EiiiAnalogFilter::processStereoQuad (filters, left, right, cutoffs, resonances, rate, width);

        for (int f = 0; f < 4; ++f)
        {
            ASSERT_EQ (left[f], expectedLeft[f]) << f;
            ASSERT_EQ (right[f], expectedRight[f]) << f;
        }
    }

    // The filters' own states went on with them.
    expectFiltersGoOnAlike (grouped, single);
}

TEST (AnalogFilterTest, EiiiQuadsGiveWhatEachFilterGivesAlone)
{
    for (const auto width : { LaneWidth::widest, LaneWidth::sse })
    {
        SCOPED_TRACE (width == LaneWidth::sse ? "SSE" : "widest");
        checkEiiiQuadsAgainstSingles (width);
    }
}

// Four or eight filters run together, in AVX registers where the processor has them and in SSE
// registers alone, give what each filter gives alone, bit for bit: through one group that lives
// over many samples, through groups of a single sample, and after a group has ended.
template <int numFilters>
void checkEiiGroupAgainstSingles (EiiAnalogFilter::LaneWidth width)
{
    EiiAnalogFilter grouped[numFilters], single[numFilters];
    EiiAnalogFilter* groupFilters[numFilters];

    for (int f = 0; f < numFilters; ++f)
        groupFilters[f] = &grouped[f];

    std::mt19937 random (11);
    std::uniform_real_distribution<float> noise (-1.0f, 1.0f);
    std::optional<EiiAnalogFilter::Group<numFilters>> group;

    for (int n = 0; n < 3000; ++n)
    {
        SCOPED_TRACE (n);
        float cutoffs[numFilters], resonances[numFilters], left[numFilters], right[numFilters];

        for (int f = 0; f < numFilters; ++f)
        {
            // Gliding and fixed cutoffs; filter 0 without feedback for a while beside filters
            // with it, and later every filter without feedback; filter 2 driven beyond the
            // polynomial's range.
            cutoffs[f] = f % 2 == 0 ? 400.0f + 3.0f * (float) ((n + 97 * f) % 500) : 2500.0f + 400.0f * (float) f;
            resonances[f] = (f == 0 && n < 1500) || (n >= 2400 && n < 2600) ? 0.0f : 0.3f + 0.09f * (float) f;
            left[f] = (f == 2 ? 40.0f : 1.0f) * noise (random);
            right[f] = noise (random);
        }

        if (n == 700)
            right[1] = nan;

        if (n == 2100)
            left[numFilters - 1] = std::numeric_limits<float>::infinity();

        float expectedLeft[numFilters], expectedRight[numFilters];

        for (int f = 0; f < numFilters; ++f)
        {
            expectedLeft[f] = left[f];
            expectedRight[f] = right[f];
            single[f].processStereo (expectedLeft[f], expectedRight[f], rate, cutoffs[f], resonances[f]);
        }

        // A long group, groups of one sample (the static calls), then a long group again.
        if (n >= 1000 && n < 1200)
        {
            group.reset();

            if constexpr (numFilters == 4)
                EiiAnalogFilter::processStereoQuad (groupFilters, left, right, cutoffs, resonances, rate, width);
            else
                EiiAnalogFilter::processStereoOctet (groupFilters, left, right, cutoffs, resonances, rate, width);
        }
        else
        {
            if (! group)
                group.emplace (groupFilters, width);

            group->process (left, right, cutoffs, resonances, rate);
        }

        for (int f = 0; f < numFilters; ++f)
        {
            ASSERT_EQ (left[f], expectedLeft[f]) << f;
            ASSERT_EQ (right[f], expectedRight[f]) << f;
        }
    }

    // Ending the group hands each filter its state.
    group.reset();
    expectFiltersGoOnAlike (grouped, single);
}

TEST (AnalogFilterTest, EiiGroupsGiveWhatEachFilterGivesAlone)
{
    for (const auto width : { EiiAnalogFilter::LaneWidth::widest, EiiAnalogFilter::LaneWidth::sse })
    {
        SCOPED_TRACE (width == EiiAnalogFilter::LaneWidth::sse ? "SSE" : "widest");
        checkEiiGroupAgainstSingles<4> (width);
        checkEiiGroupAgainstSingles<8> (width);
    }
}

//==============================================================================
// Channel 0 has its own state; every higher index shares the second.
TEST (FilterChannelTest, HigherChannelIndicesShareSecondState)
{
    BiquadCascade cascadeA, cascadeB;
    for (auto* c : { &cascadeA, &cascadeB })
    {
        c->prepare (rate);
        c->setStageCount (3);
        c->updateCoefficients (800.0f, 0.7f, rate);
    }

    EiiAnalogFilter eiiA, eiiB;
    EiiiAnalogFilter eiiiA, eiiiB;

    std::mt19937 random (3);
    std::uniform_real_distribution<float> noise (-1.0f, 1.0f);

    for (int n = 0; n < 2000; ++n)
    {
        const float x = noise (random);
        const float other = noise (random);
        const int highIndex = 1 + n % 3;

        // B also runs channel 0 with other audio, which must not leak into the second state.
        cascadeB.processSample (other, 0);
        eiiB.process (other, 0, rate, 800.0f, 0.7f);
        eiiiB.process (other, 0, rate, 800.0f, 0.7f);

        ASSERT_EQ (cascadeA.processSample (x, 1), cascadeB.processSample (x, highIndex)) << n;
        ASSERT_EQ (eiiA.process (x, 1, rate, 800.0f, 0.7f), eiiB.process (x, highIndex, rate, 800.0f, 0.7f)) << n;
        ASSERT_EQ (eiiiA.process (x, 1, rate, 800.0f, 0.7f), eiiiB.process (x, highIndex, rate, 800.0f, 0.7f)) << n;
    }
}

//==============================================================================
TEST (CmiTrackingTest, TargetIsRatioTimesClockWithinLimits)
{
    struct Case { double baseHz; float ratio; double expectedHz; };
    const Case cases[] = {
        { 14080.0, 0.5f, 7040.0 },
        { 14080.0, 2.0f, 10560.0 },                                  // ratio capped at 0.75
        { 14080.0, 0.01f, 704.0 },                                   // ratio floored at 0.05
        { 14080.0, nan, 7040.0 },                                    // ratio 0.5
        { std::numeric_limits<double>::quiet_NaN(), 0.5f, 7040.0 },  // clock 14080 Hz
        { -100.0, 0.5f, 7040.0 },
        { 1.0e6, 0.75f, 0.46 * rate },                               // below the filter's Nyquist
        { 100.0, 0.05f, 20.0 },                                      // never below 20 Hz
    };

    const double filterRate = cmiTrackingFilterRate (rate);
    const float smoothing = cmiTrackingSmoothingCoefficient (filterRate);

    for (const auto& c : cases)
    {
        CmiTrackingState state;
        processCmiTracking (state, 0.0f, filterRate, smoothing, c.baseHz, c.ratio);
        EXPECT_NEAR (state.smoothedHz, c.expectedHz, 1.0e-3) << c.baseHz << " x " << c.ratio;

        // The first sample takes the target at once; its one-pole pole sits at exp (-2 pi f / R).
        EXPECT_NEAR (state.coefficient, 1.0 - std::exp (-2.0 * pi * c.expectedHz / rate), 1.0e-6) << c.expectedHz;
    }
}

TEST (CmiTrackingTest, CutoffGlidesToNewClockOver5ms)
{
    const double filterRate = cmiTrackingFilterRate (rate);
    const float smoothing = cmiTrackingSmoothingCoefficient (filterRate);
    CmiTrackingState state;

    processCmiTracking (state, 0.0f, filterRate, smoothing, 14080.0, 0.5f);

    // 5 ms at 48 kHz: one time constant covers 1 - 1/e of the way from 7040 to 10000 Hz.
    for (int n = 0; n < 240; ++n)
        processCmiTracking (state, 0.0f, filterRate, smoothing, 20000.0, 0.5f);

    EXPECT_NEAR (state.smoothedHz, 10000.0 - 2960.0 / std::exp (1.0), 0.05);

    // Settled, the two one-poles filter at 10 kHz: each has its pole at exp (-2 pi 10000 / R).
    const double pole = std::exp (-2.0 * pi * 10000.0 / rate);
    const auto process = [&] (float x) { return processCmiTracking (state, x, filterRate, smoothing, 20000.0, 0.5f); };

    for (const double hz : { 1000.0, 10000.0, 20000.0 })
    {
        const auto h = measureResponse (process, hz);
        const auto onePole = (1.0 - pole) / (1.0 - pole * std::polar (1.0, -2.0 * pi * hz / rate));
        EXPECT_NEAR (std::abs (h), std::norm (onePole), 2.0e-4 * std::norm (onePole)) << hz;
    }
    EXPECT_NEAR (state.designedHz, 10000.0, 0.1);
}

TEST (CmiTrackingTest, NonFiniteInputGivesZeroAndKeepsState)
{
    const double filterRate = cmiTrackingFilterRate (rate);
    const float smoothing = cmiTrackingSmoothingCoefficient (filterRate);
    CmiTrackingState state;

    processCmiTracking (state, 0.5f, filterRate, smoothing, 14080.0, 0.5f);
    const auto before = state;

    EXPECT_EQ (processCmiTracking (state, nan, filterRate, smoothing, 20000.0, 0.7f), 0.0f);
    EXPECT_EQ (state.lowpass1, before.lowpass1);
    EXPECT_EQ (state.lowpass2, before.lowpass2);
    EXPECT_EQ (state.smoothedHz, before.smoothedHz);

    EXPECT_EQ (cmiTrackingFilterRate (std::numeric_limits<double>::infinity()), 44100.0);
    EXPECT_EQ (cmiTrackingFilterRate (8000.0), 22050.0);
}

// Both channels in one call give what two one-channel calls give, bit for bit, states included:
// a clock that holds, jumps and glides, a ratio that changes, channels whose glides differ (the
// right one starts later) and the odd non-finite input or clock.
TEST (CmiTrackingTest, StereoCallGivesWhatEachChannelGivesAlone)
{
    const double filterRate = cmiTrackingFilterRate (rate);
    const float smoothing = cmiTrackingSmoothingCoefficient (filterRate);
    CmiTrackingState stereo[2], single[2];
    std::mt19937 random (21);
    std::uniform_real_distribution<float> noise (-1.0f, 1.0f);

    for (int n = 0; n < 300; ++n)
    {
        const float x = noise (random);
        processCmiTracking (stereo[0], x, filterRate, smoothing, 5000.0, 0.5f);
        processCmiTracking (single[0], x, filterRate, smoothing, 5000.0, 0.5f);
    }

    for (int n = 0; n < 4000; ++n)
    {
        SCOPED_TRACE (n);
        const double clock = n == 3100 ? std::numeric_limits<double>::quiet_NaN()
                           : n < 1000 ? 14080.0
                           : n < 2500 ? 3000.0 + 4.0 * n
                                      : 7000.0;
        const float ratio = n < 3000 ? 0.5f : 0.7f;
        float left = noise (random), right = noise (random);

        if (n == 800)
            left = nan;

        if (n == 1700)
            right = std::numeric_limits<float>::infinity();

        const float expectedLeft = processCmiTracking (single[0], left, filterRate, smoothing, clock, ratio);
        const float expectedRight = processCmiTracking (single[1], right, filterRate, smoothing, clock, ratio);
        processCmiTrackingStereo (stereo[0], stereo[1], left, right, filterRate, smoothing, clock, ratio);

        ASSERT_EQ (left, expectedLeft);
        ASSERT_EQ (right, expectedRight);

        for (int ch = 0; ch < 2; ++ch)
        {
            ASSERT_EQ (stereo[ch].lowpass1, single[ch].lowpass1) << ch;
            ASSERT_EQ (stereo[ch].lowpass2, single[ch].lowpass2) << ch;
            ASSERT_EQ (stereo[ch].smoothedHz, single[ch].smoothedHz) << ch;
            ASSERT_EQ (stereo[ch].designedHz, single[ch].designedHz) << ch;
            ASSERT_EQ (stereo[ch].coefficient, single[ch].coefficient) << ch;
            ASSERT_EQ (stereo[ch].initialised, single[ch].initialised) << ch;
        }

        // Mid-way the right channel's glide still lags the left one's.
        if (n == 2000)
            EXPECT_NE (stereo[0].smoothedHz, stereo[1].smoothedHz);
    }
}

//==============================================================================
TEST (FilterAllocationTest, UpdatesAndProcessingAllocateNothing)
{
    BiquadCascade cascade;
    cascade.prepare (rate);
    EiiAnalogFilter eii;
    EiiiAnalogFilter eiii;
    CmiTrackingState cmi[2];
    const double filterRate = cmiTrackingFilterRate (rate);
    const float smoothing = cmiTrackingSmoothingCoefficient (filterRate);
    OnePoleSmoother cutoffSmoother;
    cutoffSmoother.logDomain = true;
    cutoffSmoother.setTime (0.010, rate);

    AllocationCounter counter;
    float sink = 0.0f;

    for (int note = 0; note < 4; ++note)
    {
        // What a voice does on a type change and at note start.
        cascade.setStageCount (note + 1);
        cascade.markDirty();
        cascade.resetStages (note + 1);
        cascade.reset();
        eii.reset();
        eiii.reset();
        cmi[0].reset();
        cmi[1].reset();
        cutoffSmoother.snapTo (200.0f);
        cutoffSmoother.setTarget (12000.0f);

        for (int n = 0; n < 2000; ++n)
        {
            // The cutoff moves every sample, so every update designs.
            const float cutoff = cutoffSmoother.step();
            const float resonance = 0.0005f * (float) n;
            cascade.updateCoefficients (cutoff, resonance, rate);

            for (int ch = 0; ch < 2; ++ch)
            {
                const float x = (n % 50 < 25) ? 0.5f : -0.5f;
                sink += cascade.processSample (x, ch);
                sink += eii.process (x, ch, rate, cutoff, resonance);
                sink += eiii.process (x, ch, rate, cutoff, resonance);
                sink += processCmiTracking (cmi[ch], x, filterRate, smoothing, 14080.0 + n, 0.5f);
            }
        }
    }

    EXPECT_EQ (counter.getCount(), 0u);
    EXPECT_TRUE (std::isfinite (sink));
}

} // namespace
