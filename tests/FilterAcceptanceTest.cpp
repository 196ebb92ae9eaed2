#include "engine/filters/BiquadCascade.h"
#include "engine/filters/CmiTrackingFilter.h"
#include "engine/filters/EiiAnalogFilter.h"
#include "engine/filters/EiiiAnalogFilter.h"
#include "engine/filters/OnePoleSmoother.h"
#include "engine/filters/ZUVFilterCatalog.h"
#include "support/AllocationCounter.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <limits>
#include <random>
#include <vector>

namespace
{
using cplx = std::complex<double>;
constexpr double pi = 3.14159265358979323846;

double toDb (double magnitude) { return 20.0 * std::log10 (magnitude); }

// Complex response of a per-sample process at an integer frequency: after a settling time, one
// second of a sine (a whole number of cycles) is projected onto the tone at input and output.
template <typename Process>
cplx measureResponse (Process&& process, double sampleRate, int hz, double amplitude = 1.0,
                      double settleSeconds = 0.5)
{
    const double w = 2.0 * pi * hz / sampleRate;
    const int settle = (int) (settleSeconds * sampleRate);
    const int window = (int) sampleRate;

    for (int n = 0; n < settle; ++n)
        process ((float) (amplitude * std::sin (w * n)));

    cplx in, out;

    for (int n = settle; n < settle + window; ++n)
    {
        const auto x = (float) (amplitude * std::sin (w * n));
        const cplx rotor = std::polar (1.0, -w * n);
        in += (double) x * rotor;
        out += (double) process (x) * rotor;
    }

    return out / in;
}

//==============================================================================
// References, from the textbook forms.

// Audio EQ Cookbook low-pass: H(z) = (1 - cos w0)/2 (1 + z^-1)^2 / ((1 + alpha) - 2 cos w0 z^-1 + (1 - alpha) z^-2).
cplx cookbookLowPass (double hz, double cutoff, double q, double sampleRate)
{
    const double w0 = 2.0 * pi * cutoff / sampleRate;
    const double alpha = std::sin (w0) / (2.0 * q);
    const cplx z1 = std::polar (1.0, -2.0 * pi * hz / sampleRate);
    return 0.5 * (1.0 - std::cos (w0)) * (1.0 + z1) * (1.0 + z1)
         / ((1.0 + alpha) - 2.0 * std::cos (w0) * z1 + (1.0 - alpha) * z1 * z1);
}

// The resonance control's Q.
double resonanceQ (double resonance) { return 0.707 + 1.143 * resonance; }

// A filter that runs every sample as two substeps at twice the rate, the first fed the midpoint of
// the previous and the current input and the second the current input, and outputs the second.
// Written as substep tones, the input is (1 + z^-1)^2 / 4 of the tone at half the angle theta plus
// -(1 - z^-1)^2 / 4 of its image at theta + pi; read at every second substep that gives
// (1 + cos theta) / 2 H(theta) + (1 - cos theta) / 2 H(theta + pi).
template <typename Substep>
cplx twoSubstepResponse (double hz, double sampleRate, Substep&& substep)
{
    const double theta = pi * hz / sampleRate;
    return 0.5 * (1.0 + std::cos (theta)) * substep (theta) + 0.5 * (1.0 - std::cos (theta)) * substep (theta + pi);
}

// Analog four-pole ladder 1 / (1 + s/wc)^4 in a loop with feedback gain K, at twice the sample rate:
// each one-pole by the bilinear transform prewarped to the cutoff, the loop closed through one
// substep of delay (the filter feeds back the previous substep's fourth stage).
cplx delayedLadderSubstep (double theta, double cutoff, double sampleRate, double loopGain)
{
    const double g = std::tan (pi * cutoff / (2.0 * sampleRate));
    const cplx z1 = std::polar (1.0, -theta);
    const cplx stage = g * (1.0 + z1) / ((1.0 + g) - (1.0 - g) * z1);
    const cplx ladder = stage * stage * stage * stage;
    return ladder / (1.0 + loopGain * z1 * ladder);
}

// Four one-pole sections y[n] = y[n-1] + G (v[n] - y[n-1]) at twice the sample rate with
// G = g / (1 + g), g = tan (pi f / 2R), in a loop with feedback gain k solved without delay.
cplx onePoleLadderSubstep (double theta, double cutoff, double sampleRate, double feedback)
{
    const double g = std::tan (pi * cutoff / (2.0 * sampleRate));
    const double G = g / (1.0 + g);
    const cplx stage = G / (1.0 - (1.0 - G) * std::polar (1.0, -theta));
    const cplx ladder = stage * stage * stage * stage;
    return ladder / (1.0 + feedback * ladder);
}

double eiiiFeedback (double r) { return 2.7 * std::pow (r, 1.9); }
double eiiFeedback (double r) { return r <= 0.86 ? 3.45 * r : 2.967 + 4.7 * (r - 0.86); }

// Two identical one-poles y += (1 - p) (x - y), p = exp (-2 pi f / R).
cplx twoOnePoles (double hz, double cutoff, double sampleRate)
{
    const double p = std::exp (-2.0 * pi * cutoff / sampleRate);
    const cplx onePole = (1.0 - p) / (1.0 - p * std::polar (1.0, -2.0 * pi * hz / sampleRate));
    return onePole * onePole;
}

//==============================================================================
TEST (FilterAcceptance, BiquadTypesFollowTheCookbookLowPass)
{
    // Every cascade type is its catalog number of identical cookbook low-passes, Q 0.707 .. 1.85.
    struct Type { int type; int stages; };
    const Type types[] = { { 0, 1 }, { 1, 2 }, { 2, 3 }, { 3, 2 }, { 8, 2 }, { 10, 3 } };
    constexpr double rate = 48000.0;

    BiquadCascade cascade;
    cascade.prepare (rate);

    for (const auto& t : types)
        for (const double resonance : { 0.0, 0.5, 1.0 })
            for (const double cutoff : { 250.0, 1000.0, 4000.0, 12000.0 })
            {
                cascade.setStageCount (zuvFilterStageCount (t.type));
                cascade.markDirty();
                cascade.reset();
                cascade.updateCoefficients ((float) cutoff, (float) resonance, rate);

                for (const double ratio : { 0.25, 0.5, 1.0, 1.5 })
                {
                    const int hz = (int) std::lround (ratio * cutoff);
                    const auto measured = measureResponse ([&] (float x) { return cascade.processSample (x, 0); }, rate, hz, 1.0, 0.2);
                    const double expected = std::pow (std::abs (cookbookLowPass (hz, cutoff, resonanceQ (resonance), rate)), t.stages);

                    EXPECT_NEAR (toDb (std::abs (measured)), toDb (expected), 0.05)
                        << "type " << t.type << ", cutoff " << cutoff << ", resonance " << resonance << ", at " << hz << " Hz";
                }
            }
}

//==============================================================================
// Small-signal responses against the linear models, one frequency per octave from a sixteenth of
// the cutoff to one octave above it: the passband, where the level is the loop's DC loss
// 1 / (1 + K) and tells the loop gain; the corner, where the loop's gain and its delay (or lack
// of one) decide the level most steeply; and the start of the 24 dB/octave slope. Integer
// frequencies give whole cycles in the measuring second. The cutoffs stay clear of where the
// feedback limit (checked further down) takes over.
const double smallSignalRatios[] = { 1.0 / 16.0, 1.0 / 8.0, 1.0 / 4.0, 1.0 / 2.0, 1.0, 2.0 };

TEST (FilterAcceptance, EiiiSmallSignalFollowsTheDelayedFeedbackLadder)
{
    constexpr double rate = 48000.0;
    constexpr double amplitude = 1.0e-3;   // the saturations work in their linear range

    for (const double cutoff : { 320.0, 1000.0, 3200.0 })
        for (const double resonance : { 0.0, 0.5, 1.0 })
            for (const double ratio : smallSignalRatios)
            {
                EiiiAnalogFilter filter;
                const int hz = (int) std::lround (ratio * cutoff);
                const auto measured = measureResponse ([&] (float x) { return filter.process (x, 0, rate, (float) cutoff, (float) resonance); },
                                                       rate, hz, amplitude);

                // The tanh's linearised: each stage passes u, the feedback is k x 1.18 y4.
                const double loopGain = 1.18 * eiiiFeedback (resonance);
                const auto expected = twoSubstepResponse (hz, rate, [&] (double theta) {
                    return delayedLadderSubstep (theta, cutoff, rate, loopGain);
                });

                EXPECT_NEAR (toDb (std::abs (measured)), toDb (std::abs (expected)), 0.3)
                    << "cutoff " << cutoff << ", resonance " << resonance << ", at " << hz << " Hz";
            }
}

TEST (FilterAcceptance, EiiSmallSignalFollowsTheOnePoleLadder)
{
    constexpr double rate = 48000.0;
    constexpr double amplitude = 1.0e-2;   // 1/32 of it inside: far within the saturations' linear range

    for (const double cutoff : { 500.0, 2000.0, 6400.0 })
        for (const double resonance : { 0.0, 0.5, 1.0 })
            for (const double ratio : smallSignalRatios)
            {
                EiiAnalogFilter filter;
                const int hz = (int) std::lround (ratio * cutoff);
                const auto measured = measureResponse ([&] (float x) { return filter.process (x, 0, rate, (float) cutoff, (float) resonance); },
                                                       rate, hz, amplitude);

                // The output stage trims the level by 1 - 0.18 r.
                const auto expected = (1.0 - 0.18 * resonance) * twoSubstepResponse (hz, rate, [&] (double theta) {
                    return onePoleLadderSubstep (theta, cutoff, rate, eiiFeedback (resonance));
                });

                EXPECT_NEAR (toDb (std::abs (measured)), toDb (std::abs (expected)), 0.3)
                    << "cutoff " << cutoff << ", resonance " << resonance << ", at " << hz << " Hz";
            }
}

//==============================================================================
TEST (FilterAcceptance, CmiCornerSitsAtRatioTimesClock)
{
    constexpr double rate = 48000.0;
    const double filterRate = cmiTrackingFilterRate (rate);
    const float smoothing = cmiTrackingSmoothingCoefficient (filterRate);
    constexpr float nan = std::numeric_limits<float>::quiet_NaN();

    struct Case { double clockHz; float ratio; double cornerHz; };
    const Case cases[] = {
        { 1760.0, 0.5f, 880.0 },
        { 14080.0, 0.05f, 704.0 },
        { 7040.0, 0.25f, 1760.0 },
        { 14080.0, 0.5f, 7040.0 },
        { 14080.0, 0.9f, 10560.0 },           // ratio capped at 0.75
        { 14080.0, 0.01f, 704.0 },            // ratio floored at 0.05
        { 14080.0, nan, 7040.0 },             // ratio taken as 0.5
        { -5.0, 0.25f, 3520.0 },              // clock taken as 14080 Hz
        { 1.0e6, 0.75f, 0.46 * rate },        // corner below 0.46 R
        { 100.0, 0.05f, 20.0 },               // and never below 20 Hz
    };

    for (const auto& c : cases)
    {
        CmiTrackingState state;
        const auto process = [&] (float x) { return processCmiTracking (state, x, filterRate, smoothing, c.clockHz, c.ratio); };
        const auto where = testing::Message() << c.clockHz << " Hz x " << c.ratio;

        // Well below the rate (here up to R / 50) each one-pole is 3 dB down at its corner, so
        // the pair is 6 dB down there.
        if (c.cornerHz <= rate / 50.0)
        {
            const auto h = measureResponse (process, rate, (int) c.cornerHz, 1.0, 0.1);
            EXPECT_NEAR (toDb (std::abs (h)), 2.0 * toDb (std::sqrt (0.5)), 0.05) << where;
        }

        // The whole shape is that of two one-poles with their pole at exp (-2 pi corner / R).
        for (const double ratio : { 0.5, 1.0, 2.0 })
        {
            const int hz = (int) std::lround (std::min (ratio * c.cornerHz, 0.49 * rate));
            const auto h = measureResponse (process, rate, hz, 1.0, 0.1);
            EXPECT_NEAR (toDb (std::abs (h)), toDb (std::abs (twoOnePoles (hz, c.cornerHz, rate))), 0.05) << where << " at " << hz << " Hz";
        }
    }
}

TEST (FilterAcceptance, ClampedCutoffsActAsTheirLimits)
{
    // At 44.1 kHz a cutoff beyond the range plays at 0.45 R (cascades, EIII) or 0.22 R (EII), and
    // one below 20 Hz at 20 Hz; each checked against the reference at the limit.
    constexpr double rate = 44100.0;

    struct Case { float asked; double actsAs; int probeHz; };
    const Case cascadeCases[] = { { 30000.0f, 19845.0, 15000 }, { 5.0f, 20.0, 20 } };
    const Case eiiCases[] = { { 30000.0f, 9702.0, 6000 }, { 5.0f, 20.0, 10 } };
    const Case eiiiCases[] = { { 30000.0f, 19845.0, 15000 }, { 5.0f, 20.0, 20 } };

    for (const auto& c : cascadeCases)
    {
        BiquadCascade cascade;
        cascade.prepare (rate);
        cascade.setStageCount (2);
        cascade.updateCoefficients (c.asked, 0.5f, rate);
        const auto h = measureResponse ([&] (float x) { return cascade.processSample (x, 1); }, rate, c.probeHz);
        EXPECT_NEAR (toDb (std::abs (h)), 2.0 * toDb (std::abs (cookbookLowPass (c.probeHz, c.actsAs, resonanceQ (0.5), rate))), 0.05) << c.asked;
    }

    for (const auto& c : eiiCases)
    {
        EiiAnalogFilter filter;
        const auto h = measureResponse ([&] (float x) { return filter.process (x, 0, rate, c.asked, 0.0f); }, rate, c.probeHz, 1.0e-2, 1.0);
        const auto expected = twoSubstepResponse (c.probeHz, rate, [&] (double t) { return onePoleLadderSubstep (t, c.actsAs, rate, 0.0); });
        EXPECT_NEAR (toDb (std::abs (h)), toDb (std::abs (expected)), 0.05) << c.asked;
    }

    for (const auto& c : eiiiCases)
    {
        EiiiAnalogFilter filter;
        const auto h = measureResponse ([&] (float x) { return filter.process (x, 0, rate, c.asked, 0.0f); }, rate, c.probeHz, 1.0e-3, 1.0);
        const auto expected = twoSubstepResponse (c.probeHz, rate, [&] (double t) { return delayedLadderSubstep (t, c.actsAs, rate, 0.0); });
        EXPECT_NEAR (toDb (std::abs (h)), toDb (std::abs (expected)), 0.05) << c.asked;
    }
}

TEST (FilterAcceptance, CutoffSmootherGlidesTenMillisecondsInLogFrequency)
{
    // Set up as the voice sets its cutoff smoother: log domain, 10 ms. After 10 ms of steps the
    // glide has covered 1 - 1/e of the distance in log frequency, whatever the rate and direction.
    struct Glide { double sampleRate; float from; float to; };
    const Glide glides[] = { { 44100.0, 200.0f, 12800.0f }, { 48000.0, 12000.0f, 300.0f },
                             { 96000.0, 20.0f, 19845.0f }, { 22050.0, 5000.0f, 2500.0f } };

    for (const auto& g : glides)
    {
        OnePoleSmoother smoother;
        smoother.logDomain = true;
        smoother.setTime (0.010, g.sampleRate);
        smoother.snapTo (g.from);
        smoother.setTarget (g.to);

        const double span = std::log ((double) g.to / g.from);
        const int tenMs = (int) std::lround (0.010 * g.sampleRate);
        int crossing = -1;
        double coveredAtTenMs = 0.0;

        for (int n = 1; n <= 3 * tenMs; ++n)
        {
            const double covered = std::log (smoother.step() / (double) g.from) / span;

            if (crossing < 0 && covered >= 1.0 - std::exp (-1.0))
                crossing = n;
            if (n == tenMs)
                coveredAtTenMs = covered;
        }

        EXPECT_NEAR (crossing, tenMs, 1) << g.sampleRate << ": " << g.from << " -> " << g.to;
        EXPECT_NEAR (coveredAtTenMs, 1.0 - std::exp (-1.0), 1.0e-3) << g.sampleRate;
    }
}

//==============================================================================
// The voice's set-up on a change of filter type: the stages of the new type are cleared when the
// type or its stage count changes; otherwise they keep their state and only the design moves.
class FilterAcceptanceTypeSwitch : public ::testing::Test
{
protected:
    static constexpr double rate = 48000.0;

    void SetUp() override
    {
        cascade.prepare (rate);
        select (0);
    }

    void select (int newType)
    {
        const int stages = zuvFilterStageCount (newType);

        if (newType != type || stages != cascade.getStageCount())
            cascade.resetStages (stages);

        cascade.setStageCount (stages);
        cascade.markDirty();
        cascade.updateCoefficients (cutoff, resonance, rate);
        type = newType;
    }

    void ringUp()
    {
        std::mt19937 random (19);
        std::uniform_real_distribution<float> noise (-1.0f, 1.0f);

        for (int n = 0; n < 2000; ++n)
        {
            cascade.processSample (noise (random), 0);
            cascade.processSample (noise (random), 1);
        }
    }

    // True when both channels now answer an impulse exactly as a freshly prepared cascade does.
    bool actsAsFresh()
    {
        BiquadCascade fresh;
        fresh.prepare (rate);
        fresh.setStageCount (cascade.getStageCount());
        fresh.updateCoefficients (cutoff, resonance, rate);
        bool same = true;

        for (int n = 0; n < 500; ++n)
        {
            const float x = n == 0 ? 1.0f : 0.0f;
            for (int ch = 0; ch < 2; ++ch)
                same = same && cascade.processSample (x, ch) == fresh.processSample (x, ch);
        }

        return same;
    }

    BiquadCascade cascade;
    int type = -1;
    float cutoff = 900.0f, resonance = 0.8f;
};

TEST_F (FilterAcceptanceTypeSwitch, NewTypeStartsFromSilence)
{
    struct Switch { int from; int to; };
    // 24 dB -> NORTH POLE keeps two stages; 12 dB -> 36 dB must also clear the two stages 12 dB
    // left unused but that an earlier 36 dB had filled; S1000 -> 4 POLES shrinks.
    for (const auto s : { Switch { 1, 8 }, Switch { 8, 3 }, Switch { 2, 0 }, Switch { 0, 2 }, Switch { 10, 3 }, Switch { 3, 10 } })
    {
        select (s.from);
        ringUp();
        select (s.to);
        EXPECT_TRUE (actsAsFresh()) << s.from << " -> " << s.to;
    }
}

TEST_F (FilterAcceptanceTypeSwitch, SameTypeWithNewCutoffKeepsItsState)
{
    select (1);
    ringUp();
    cutoff = 1500.0f;
    select (1);
    EXPECT_FALSE (actsAsFresh());
}

TEST (FilterAcceptance, ResetReturnsDedicatedFiltersToSilence)
{
    // What note start does: after a reset every channel answers as a new filter does.
    constexpr double rate = 48000.0;
    const double filterRate = cmiTrackingFilterRate (rate);
    const float smoothing = cmiTrackingSmoothingCoefficient (filterRate);

    EiiAnalogFilter eii, eiiFresh;
    EiiiAnalogFilter eiii, eiiiFresh;
    CmiTrackingState cmi[2], cmiFresh[2];

    std::mt19937 random (23);
    std::uniform_real_distribution<float> noise (-1.0f, 1.0f);

    // Rung at other settings, so the reset must also drop the coefficient caches' contents.
    for (int n = 0; n < 3000; ++n)
        for (int ch = 0; ch < 2; ++ch)
        {
            const float x = noise (random);
            eii.process (x, ch, 44100.0, 300.0f, 1.0f);
            eiii.process (x, ch, 44100.0, 300.0f, 1.0f);
            processCmiTracking (cmi[ch], x, filterRate, smoothing, 3000.0, 0.7f);
        }

    eii.reset();
    eiii.reset();
    cmi[0].reset();
    cmi[1].reset();

    for (int n = 0; n < 2000; ++n)
        for (int ch = 0; ch < 2; ++ch)
        {
            const float x = noise (random);
            ASSERT_EQ (eii.process (x, ch, rate, 2000.0f, 0.6f), eiiFresh.process (x, ch, rate, 2000.0f, 0.6f)) << n;
            ASSERT_EQ (eiii.process (x, ch, rate, 2000.0f, 0.6f), eiiiFresh.process (x, ch, rate, 2000.0f, 0.6f)) << n;
            ASSERT_EQ (processCmiTracking (cmi[ch], x, filterRate, smoothing, 14080.0, 0.5f),
                       processCmiTracking (cmiFresh[ch], x, filterRate, smoothing, 14080.0, 0.5f)) << n;
        }
}

//==============================================================================
TEST (FilterAcceptance, EiiiGuardClearsOnlyTheDivergedChannel)
{
    // A substep fed a NaN leaves a NaN as the delayed feedback source; the next sample of that
    // channel is then not finite, so the guard outputs 0 and restarts the channel from silence.
    constexpr double rate = 48000.0;
    EiiiAnalogFilter filter, untouched, fresh;
    std::mt19937 random (29);
    std::uniform_real_distribution<float> noise (-1.0f, 1.0f);

    for (int n = 0; n < 1000; ++n)
    {
        const float a = noise (random), b = noise (random);
        filter.process (a, 0, rate, 1500.0f, 0.7f);
        untouched.process (a, 0, rate, 1500.0f, 0.7f);
        filter.process (b, 1, rate, 1500.0f, 0.7f);
    }

    filter.solveSubstep (std::numeric_limits<double>::quiet_NaN(), 1);
    EXPECT_EQ (filter.process (0.0f, 1, rate, 1500.0f, 0.7f), 0.0f);

    // Channel 1 goes on as a new filter (its input history is the 0 just given); channel 0 as
    // if nothing had happened.
    for (int n = 0; n < 2000; ++n)
    {
        const float a = noise (random), b = noise (random);
        ASSERT_EQ (filter.process (a, 0, rate, 1500.0f, 0.7f), untouched.process (a, 0, rate, 1500.0f, 0.7f)) << n;
        ASSERT_EQ (filter.process (b, 1, rate, 1500.0f, 0.7f), fresh.process (b, 1, rate, 1500.0f, 0.7f)) << n;
    }
}

TEST (FilterAcceptance, EiiiOutputStaysBelowItsSaturationLevel)
{
    // Why the guard's |y| > 2 branch cannot be reached: every stage is y = G t / c + (1 - G) z
    // with |t| <= 1 (the rational tanh) and the state update z' = 2y - z = 2G t / c + (1 - 2G) z,
    // so with 0 < G < 1/2 (cutoff at most 0.45 R) |z| and |y| never exceed 1/c < 0.9. Only a
    // non-finite value (as above) trips the guard. Checked here with the harshest inputs there are.
    constexpr double rate = 44100.0;
    const float extremes[] = { 1.0e30f, -1.0e30f, std::numeric_limits<float>::max() };

    for (const float resonance : { 0.0f, 0.5f, 1.0f })
        for (const float cutoff : { 20.0f, 1000.0f, 19845.0f })
        {
            EiiiAnalogFilter filter;
            const double limit = 1.0 / (1.12 + 0.08 * resonance);
            double peak = 0.0;

            for (int n = 0; n < 20000; ++n)
            {
                // Full-scale square waves from Nyquist down, then single huge spikes.
                const int period = 1 << (1 + (n / 2000) % 8);
                const float x = n < 16000 ? ((n % period) < period / 2 ? 1.0f : -1.0f) : extremes[n % 3];
                peak = std::max (peak, std::abs ((double) filter.process (x, 0, rate, cutoff, resonance)));
                peak = std::max (peak, std::abs (filter.solveSubstep (n % 2 == 0 ? 1.0e300 : -1.0e300, 1)));
            }

            EXPECT_LE (peak, limit * (1.0 + 1.0e-6)) << cutoff << " Hz, r " << resonance;   // the float output may round up
        }
}

//==============================================================================
// Every filter type across its range: finite, bounded, and after noise silent again within a
// second. The bound of each is what its structure guarantees for an input within +-1: for the
// cascades the l1 norm of the cookbook impulse response, for the CMI pair 1 (both one-poles
// average), for EIII 1/c (above), for EII the l1 norm of its linearised ladder at the feedback
// the control asks for (the saturations only take level away).

// l1 norm of the cascade of `stages` cookbook low-passes, run out in double.
double cookbookL1 (double cutoff, double q, int stages, double sampleRate)
{
    const double w0 = 2.0 * pi * std::min (cutoff, 0.45 * sampleRate) / sampleRate;
    const double alpha = std::sin (w0) / (2.0 * q), a0 = 1.0 + alpha;
    const double b0 = 0.5 * (1.0 - std::cos (w0)) / a0, b1 = 2.0 * b0, a1 = -2.0 * std::cos (w0) / a0, a2 = (1.0 - alpha) / a0;

    double x1[3] {}, x2[3] {}, y1[3] {}, y2[3] {};
    double sum = 0.0;

    for (int n = 0; n < (int) (2.0 * sampleRate); ++n)
    {
        double v = n == 0 ? 1.0 : 0.0;
        for (int s = 0; s < stages; ++s)
        {
            const double y = b0 * v + b1 * x1[s] + b0 * x2[s] - a1 * y1[s] - a2 * y2[s];
            x2[s] = x1[s]; x1[s] = v; y2[s] = y1[s]; y1[s] = y;
            v = y;
        }
        sum += std::abs (v);
    }

    return sum;
}

// l1 norm of the linearised EII: the per-sample output of four one-pole sections at twice the
// rate with the feedback solved without delay, fed an impulse by midpoint and current input.
double eiiLinearL1 (double cutoff, double resonance, double sampleRate)
{
    const double g = std::tan (pi * std::min (cutoff, 0.22 * sampleRate) / (2.0 * sampleRate));
    const double G = g / (1.0 + g), k = eiiFeedback (resonance);
    double s[4] {}, previous = 0.0, sum = 0.0, recent = 1.0;

    for (int n = 0; n < (int) (60.0 * sampleRate) && (n < 1000 || recent > 1.0e-12); ++n)
    {
        const double x = n == 0 ? 1.0 : 0.0;
        double y4 = 0.0;

        for (const double u : { 0.5 * (previous + x), x })
        {
            // y4 = G^4 (u - k y4) + the stages' memory, solved for y4.
            const double memory = (1.0 - G) * (G * G * G * s[0] + G * G * s[1] + G * s[2] + s[3]);
            y4 = (G * G * G * G * u + memory) / (1.0 + k * G * G * G * G);
            const double v = u - k * y4;
            s[0] += G * (v - s[0]);
            s[1] += G * (s[0] - s[1]);
            s[2] += G * (s[1] - s[2]);
            s[3] += G * (s[2] - s[3]);
        }

        previous = x;
        const double y = (1.0 - 0.18 * resonance) * y4;
        sum += std::abs (y);
        recent = n % 4096 == 0 ? std::abs (y) : std::max (recent, std::abs (y));
    }

    return sum;
}

TEST (FilterAcceptance, EveryTypeStaysBoundedAndFallsSilentWithinASecond)
{
    enum class Kind { cascade, eii, eiii, cmi };
    struct Filter { const char* name; Kind kind; int type; };
    const Filter filters[] = {
        { "12 dB", Kind::cascade, 0 }, { "24 dB", Kind::cascade, 1 }, { "36 dB", Kind::cascade, 2 },
        { "4 POLES", Kind::cascade, 3 }, { "NORTH POLE", Kind::cascade, 8 }, { "S1000", Kind::cascade, 10 },
        { "EII", Kind::eii, 11 }, { "EIII", Kind::eiii, 12 }, { "CMI", Kind::cmi, 13 },
    };

    std::size_t allocations = 0;

    for (const double rate : { 44100.0, 96000.0 })
        for (const auto& f : filters)
            for (const double cutoff : { 20.0, 1000.0, 10000.0, 0.45 * rate })
                for (const double resonance : { 0.0, 0.5, 1.0 })
                {
                    if (f.kind == Kind::cmi && resonance > 0.0)
                        continue;   // no resonance control

                    const int noiseLength = (int) (0.5 * rate);
                    const int second = (int) rate;
                    std::vector<float> output ((size_t) (noiseLength + second + second / 10));

                    BiquadCascade cascade;
                    cascade.prepare (rate);
                    cascade.setStageCount (zuvFilterStageCount (f.type));
                    EiiAnalogFilter eii;
                    EiiiAnalogFilter eiii;
                    CmiTrackingState cmi;
                    const double cmiRate = cmiTrackingFilterRate (rate);
                    const float cmiSmoothing = cmiTrackingSmoothingCoefficient (cmiRate);

                    std::mt19937 random (31);
                    std::uniform_real_distribution<float> noise (-1.0f, 1.0f);

                    {
                        AllocationCounter counter;
                        cascade.updateCoefficients ((float) cutoff, (float) resonance, rate);

                        for (size_t n = 0; n < output.size(); ++n)
                        {
                            const float x = (int) n < noiseLength ? noise (random) : 0.0f;
                            float y = 0.0f;

                            switch (f.kind)
                            {
                                case Kind::cascade: y = cascade.processSample (x, 0); break;
                                case Kind::eii:     y = eii.process (x, 0, rate, (float) cutoff, (float) resonance); break;
                                case Kind::eiii:    y = eiii.process (x, 0, rate, (float) cutoff, (float) resonance); break;
                                case Kind::cmi:     y = processCmiTracking (cmi, x, cmiRate, cmiSmoothing, 2.0 * cutoff, 0.5f); break;
                            }

                            output[n] = y;
                        }

                        allocations += counter.getCount();
                    }

                    double bound = 1.0;
                    switch (f.kind)
                    {
                        case Kind::cascade: bound = 1.01 * cookbookL1 (cutoff, resonanceQ (resonance), zuvFilterStageCount (f.type), rate); break;
                        case Kind::eii:     bound = 1.01 * eiiLinearL1 (cutoff, resonance, rate); break;
                        case Kind::eiii:    bound = 1.0 / (1.12 + 0.08 * resonance); break;
                        case Kind::cmi:     bound = 1.0; break;
                    }

                    double peak = 0.0, tail = 0.0;
                    bool finite = true;

                    for (size_t n = 0; n < output.size(); ++n)
                    {
                        finite = finite && std::isfinite (output[n]);
                        peak = std::max (peak, (double) std::abs (output[n]));
                        if ((int) n >= noiseLength + second)
                            tail = std::max (tail, (double) std::abs (output[n]));
                    }

                    const auto where = testing::Message() << f.name << " at " << cutoff << " Hz, r " << resonance << ", " << rate << " Hz";
                    EXPECT_TRUE (finite) << where;
                    EXPECT_LE (peak, bound) << where;
                    EXPECT_LT (tail, 1.0e-6) << where << ": level " << output[(size_t) noiseLength - 1] << " at the end of the noise";
                }

    EXPECT_EQ (allocations, 0u);
}

//==============================================================================
TEST (FilterAcceptance, FeedbackLimitHoldsTheSlowestRingAtItsDecayFloor)
{
    // Where the wanted feedback would ring too long (EIII: not decay at all near the top of its
    // range, both: decay by a few dB per second at full resonance in the lowest octave) the
    // filters hold it where a small ring falls by 120..148 dB per second (e^-13.8 .. e^-17);
    // settings below the limit keep the feedback they ask for, so they ring longer than the floor
    // only where their linear model does (1 kHz: the delayed ladder decays far faster).
    enum class Kind { eii, eiii };
    struct Case { Kind kind; double sampleRate; float cutoff; float resonance; double lowest; double highest; double gapSeconds; };
    const Case cases[] = {
        { Kind::eii, 44100.0, 20.0f, 1.0f, 13.8, 17.0, 0.5 },
        { Kind::eii, 96000.0, 100.0f, 1.0f, 13.8, 17.0, 0.5 },
        { Kind::eiii, 44100.0, 20.0f, 1.0f, 13.8, 17.0, 0.5 },
        { Kind::eiii, 44100.0, 10000.0f, 1.0f, 13.8, 17.0, 0.5 },
        { Kind::eiii, 48000.0, 21600.0f, 0.8f, 13.8, 17.0, 0.5 },
        { Kind::eiii, 96000.0, 43200.0f, 1.0f, 13.8, 17.0, 0.5 },
        { Kind::eiii, 48000.0, 1000.0f, 1.0f, 150.0, 1.0e9, 0.01 },
    };

    for (const auto& c : cases)
    {
        EiiAnalogFilter eii;
        EiiiAnalogFilter eiii;
        const auto process = [&] (float x) {
            return c.kind == Kind::eii ? eii.process (x, 0, c.sampleRate, c.cutoff, c.resonance)
                                       : eiii.process (x, 0, c.sampleRate, c.cutoff, c.resonance);
        };

        // A small click, then the energy of the free ring in two equal windows a gap apart; each
        // holds at least two periods of the ring (7 Hz for EII at 20 Hz), so the ratio of the
        // energies hardly depends on the ring's phase: it is exp (2 x decay x gap).
        const int gap = (int) (c.gapSeconds * c.sampleRate);
        const int window = (int) (0.6 * gap);
        const int start = gap / 2;
        double first = 0.0, second = 0.0;

        for (int n = 0; n < start + gap + window; ++n)
        {
            const double y = (double) process (n == 0 ? 1.0e-3f : 0.0f);
            if (n >= start && n < start + window)
                first += y * y;
            if (n >= start + gap)
                second += y * y;
        }

        const auto where = testing::Message() << (c.kind == Kind::eii ? "EII" : "EIII") << " at " << c.cutoff
                                               << " Hz, r " << c.resonance << ", " << c.sampleRate << " Hz";
        ASSERT_GT (first, 0.0) << where;
        const double decayPerSecond = second > 0.0 ? std::log (first / second) / (2.0 * c.gapSeconds) : std::numeric_limits<double>::infinity();
        EXPECT_GE (decayPerSecond, c.lowest) << where;
        EXPECT_LE (decayPerSecond, c.highest) << where;
    }
}

} // namespace
