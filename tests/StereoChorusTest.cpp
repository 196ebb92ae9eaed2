/*
 * Checks a stereo chorus built on JUCE, both against a slow double-precision model of its sound
 * and against other instances of itself. The helpers make repeatable noise, push it through a
 * chorus block by block, and compute the wet signal and level ramps the output should follow. Only
 * the first test uses the model. The others compare with a known result, with a second chorus
 * driven another way, or with an allocation count. Each chorus is prepared before it is activated,
 * and it is activated before its output is compared.
 */
#include "engine/effects/ZUVStereoChorus.h"
#include "support/AllocationCounter.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <vector>

namespace
{
using Channels = std::vector<std::vector<float>>;
constexpr double pi = 3.14159265358979323846;

// The fixed seed makes a failure repeatable, and gives two choruses the same signal when a test
// needs it. One generator fills the channels in turn, so left and right differ and a mix-up
// between them would show.
Channels noise (int numChannels, int length, unsigned seed)
{
    std::mt19937 rng (seed);
    std::uniform_real_distribution<float> dist (-0.5f, 0.5f);
    Channels x ((size_t) numChannels, std::vector<float> ((size_t) length));

    for (auto& channel : x)
        for (auto& s : channel)
            s = dist (rng);

    return x;
}

// Processes in place through one reused buffer and collects the results, leaving the chorus in its
// final state so that a later call carries on from there. Needs at least one channel, channels of
// equal length and a positive block size.
Channels run (ZUVStereoChorus& chorus, const Channels& input, float dry, float wet, int blockSize = 512)
{
    const int numChannels = (int) input.size();
    const int length = (int) input[0].size();
    Channels output (input);
    juce::AudioBuffer<float> buffer (numChannels, blockSize);

    for (int start = 0; start < length; start += blockSize)
    {
        // The last block may be short: 12000 samples in blocks of 512 end with one of 224. The
        // buffer keeps its full size, so the chorus has to go by the count it is passed and not by
        // the buffer length.
        const int n = std::min (blockSize, length - start);

        for (int c = 0; c < numChannels; ++c)
            buffer.copyFrom (c, 0, input[(size_t) c].data() + start, n);

        chorus.process (buffer, n, dry, wet);

        for (int c = 0; c < numChannels; ++c)
            std::copy_n (buffer.getReadPointer (c), n, output[(size_t) c].begin() + start);
    }

    return output;
}

// Topology-preserving state-variable filter (trapezoidal integrators), default Q 1/sqrt 2.
struct ReferenceSvf
{
    double g, k = std::sqrt (2.0), s1 = 0, s2 = 0;

    ReferenceSvf (double cutoff, double rate) : g (std::tan (pi * cutoff / rate)) {}

    // Returns { high-pass, low-pass }.
    std::pair<double, double> process (double x)
    {
        // Solves the feedback loop for the high-pass output directly from the two stored states,
        // so no one-sample delay enters the loop. With a constant input the states settle at s1 =
        // 0 and s2 = x, which gives a high-pass of 0 and a low-pass of x.
        const double hp = (x - (g + k) * s1 - s2) / (1.0 + k * g + g * g);
        const double bp = g * hp + s1;
        // Each state is overwritten only after the output that needs its old value has been
        // computed, so the order of these lines matters.
        s1 = g * hp + bp;
        const double lp = g * bp + s2;
        s2 = g * bp + lp;
        return { hp, lp };
    }
};

// The ensemble written out from its description, in double precision: eight voices reading the
// high-passed input through third-order Lagrange interpolation, their outputs run one after the
// other through a shared 6.5 kHz low-pass, weighted, summed and scaled by 1/5.8. Returns the wet
// signal alone (before the wet level).
Channels referenceWet (const Channels& input, double rate)
{
    const double weights[] = { 0.8, 0.7632242, 0.6867083, 0.64080065, 0.6677085, 0.742693, 0.79681367, 0.7803122 };
    const double offsetsMs[] = { -0.65, 0.65 };
    Channels wet (input);

    for (size_t c = 0; c < input.size(); ++c)
    {
        // Both filters are created per channel, so no state leaks between left and right. The 0.35
        // * rate bound takes over only below roughly 18.6 kHz; at the rates tested here the cutoff
        // is 6500 Hz.
        ReferenceSvf highPass (35.0, rate), lowPass (std::min (0.35 * rate, 6500.0), rate);
        std::vector<double> h (input[c].size());

        for (size_t n = 0; n < input[c].size(); ++n)
        {
            h[n] = highPass.process (input[c][n]).first;
            const double phase = std::fmod (2.0 * pi * 0.65 / rate * (double) n, 2.0 * pi);
            double sum = 0.0;

            for (int k = 0; k < 8; ++k)
            {
                // Voices start 45 degrees apart, and each runs 0.6 % of the base speed faster than
                // the one before, so voice 7 is 4.2 % faster than voice 0.
                const double s = std::sin (phase * (1.0 + 0.006 * k) + k * pi / 4.0);
                const double sign = k < 4 ? -1.0 : 1.0;
                // The sign mirrors both the sweep and the channel offset for the first four
                // voices. For voice 0, left channel, n = 0 at 48 kHz: s is 0, so the delay is 3.2
                // + 0.65 = 3.85 ms, or 184.8 samples, and the cubic reads delays 183 to 186.
                const double delay = std::max (0.5, rate * 0.001 * ((3.2 + 0.55 * k) + sign * (1.7 * s + offsetsMs[c])));

                // Cubic through the four samples around the delay, the two nearest on either side.
                const int first = std::max (0, (int) std::floor (delay) - 1);
                double value = 0.0;

                for (int i = 0; i < 4; ++i)
                {
                    double basis = 1.0;
                    for (int j = 0; j < 4; ++j)
                        if (j != i)
                            basis *= (delay - (first + j)) / (double) (i - j);

                    // Positions before the first sample read as zero, which corresponds to delay
                    // lines that start out silent.
                    const long index = (long) n - (first + i);
                    value += basis * (index >= 0 ? h[(size_t) index] : 0.0);
                }

                // The filter advances eight times per sample, its state passing from one voice to
                // the next, so the voice order affects the result and the voices cannot be summed
                // first.
                sum += weights[k] * lowPass.process (value).second;
            }

            wet[c][n] = (float) (sum / 5.8);
        }
    }

    return wet;
}

// Level of a 20 ms linear ramp from start to target at sample n (the first sample takes one step).
double rampAt (double start, double target, int n, double rate)
{
    // At 48 kHz this is 960 steps: sample 0 is already 1/960 of the way, and sample 959 reaches
    // the target.
    const int steps = (int) std::floor (0.02 * rate);
    return start + (target - start) * std::min (1.0, (n + 1.0) / steps);
}

//==============================================================================
TEST (StereoChorusTest, OutputIsDryPlusTheEnsembleWithNormalisedLevelsFadingInOver20ms)
{
    // Levels are limited to 0..1 and then divided by their sum if it exceeds 1. So 0.8 and 0.6
    // become about 0.571 and 0.429, while 0.3 and 0.3 add up to 0.6 and stay as they are.
    struct Row { double rate; float dry, wet; double expectedDry, expectedWet; int channels; };
    const Row rows[] = {
        { 48000.0, 1.0f, 1.0f, 0.5, 0.5, 2 },
        { 48000.0, 0.3f, 0.3f, 0.3, 0.3, 2 },
        { 44100.0, 0.8f, 0.6f, 0.8 / 1.4, 0.6 / 1.4, 2 },
        { 48000.0, 1.5f, -0.2f, 1.0, 0.0, 2 },  // clamped
        { 48000.0, 0.0f, 1.0f, 0.0, 1.0, 1 },   // mono: channel 0 with the left offset
        { 96000.0, 0.5f, 0.25f, 0.5, 0.25, 2 },
    };

    for (const auto& row : rows)
    {
        ZUVStereoChorus chorus;
        chorus.prepare (row.rate, 512);
        chorus.setActive (true);

        const int length = (int) (0.25 * row.rate);
        const auto input = noise (row.channels, length, 21);
        const auto output = run (chorus, input, row.dry, row.wet);
        const auto wet = referenceWet (input, row.rate);

        for (int c = 0; c < row.channels; ++c)
        {
            double worst = 0.0;

            for (int n = 0; n < length; ++n)
            {
                // After activation the dry level starts at 1 and the wet level at 0, so the effect
                // fades in from the plain input.
                const double expected = input[(size_t) c][(size_t) n] * rampAt (1.0, row.expectedDry, n, row.rate)
                                      + wet[(size_t) c][(size_t) n] * rampAt (0.0, row.expectedWet, n, row.rate);
                worst = std::max (worst, std::abs (output[(size_t) c][(size_t) n] - expected));
            }

            EXPECT_LT (worst, 2e-5) << "rate " << row.rate << " dry " << row.dry << " wet " << row.wet << " channel " << c;
        }
    }
}

TEST (StereoChorusTest, DryOnlyPassesTheInputUnchanged)
{
    ZUVStereoChorus chorus;
    chorus.prepare (48000.0, 512);
    chorus.setActive (true);
    const auto input = noise (2, 5000, 4);
    // Exact equality is possible because both ramps start at their targets, dry at 1 and wet at 0.
    EXPECT_EQ (run (chorus, input, 1.0f, 0.0f), input);
}

TEST (StereoChorusTest, ReselectingStartsAgainFromSilentLinesAndAFadeIn)
{
    const auto first = noise (2, 9000, 1);
    const auto second = noise (2, 6000, 2);

    ZUVStereoChorus fresh;
    fresh.prepare (48000.0, 512);
    EXPECT_FALSE (fresh.isActive());
    fresh.setActive (true);
    // The reference for a clean start; the reused chorus must match it bit for bit, so any
    // leftover delay, filter, phase or ramp state would fail the comparison.
    const auto expected = run (fresh, second, 0.6f, 0.7f);

    ZUVStereoChorus reused;
    reused.prepare (48000.0, 512);
    reused.setActive (true);
    run (reused, first, 0.2f, 1.0f);
    reused.setActive (false);
    run (reused, first, 1.0f, 0.0f); // a slot may still feed it while deselected
    reused.setActive (true);
    EXPECT_EQ (run (reused, second, 0.6f, 0.7f), expected);

    // An unchanged state is not a switch: the chorus carries on where it was.
    ZUVStereoChorus continued, repeated;
    for (auto* chorus : { &continued, &repeated })
    {
        chorus->prepare (48000.0, 512);
        chorus->setActive (true);
        run (*chorus, first, 0.5f, 0.5f);
    }
    repeated.setActive (true);
    EXPECT_EQ (run (repeated, second, 0.5f, 0.5f), run (continued, second, 0.5f, 0.5f));
}

TEST (StereoChorusTest, ConstantInputLeavesOnlyTheDryPart)
{
    ZUVStereoChorus chorus;
    chorus.prepare (44100.0, 512);
    chorus.setActive (true);
    const auto output = run (chorus, Channels (2, std::vector<float> (44100, 0.5f)), 1.0f, 1.0f);

    // The high-pass removes the constant from the wet path, leaving 0.5 * 0.5 = 0.25 from the
    // halved dry level. Checking starts after half a second, when the fade and the filter have
    // settled.
    for (const auto& channel : output)
        for (int n = 22050; n < 44100; ++n)
            ASSERT_NEAR (channel[(size_t) n], 0.25f, 1e-6f);
}

TEST (StereoChorusTest, BlocksOfAnyLengthFollowWhateverBlockSizeWasAnnounced)
{
    const auto input = noise (2, 4000, 9);

    ZUVStereoChorus perSample;
    perSample.prepare (48000.0, 1);
    perSample.setActive (true);
    // One-sample blocks pass the same levels on every call, so a repeated target must not restart
    // the ramp. The exact match below also means that block boundaries leave no trace in the
    // sound.
    const auto expected = run (perSample, input, 0.7f, 0.6f, 1);

    for (int announced : { 0, 64 })
    {
        ZUVStereoChorus chorus;
        chorus.prepare (48000.0, announced);
        chorus.setActive (true);
        EXPECT_EQ (run (chorus, input, 0.7f, 0.6f, 512), expected) << "announced " << announced;
    }
}

TEST (StereoChorusTest, ABufferWithoutChannelsStillAdvancesLevelsAndPhase)
{
    const auto input = noise (2, 3000, 5);
    ZUVStereoChorus skipped, silent;

    for (auto* chorus : { &skipped, &silent })
    {
        chorus->prepare (48000.0, 512);
        chorus->setActive (true);
    }

    // 300 samples end inside the 960-step ramp, so a chorus that returned early without channels
    // would lag in level as well as in phase.
    juce::AudioBuffer<float> noChannels (0, 300);
    skipped.process (noChannels, 300, 0.4f, 0.9f);
    run (silent, Channels (2, std::vector<float> (300, 0.0f)), 0.4f, 0.9f);

    // Equal up to the rounding of one 300-step skip against 300 single steps of the ramps.
    const auto a = run (skipped, input, 0.4f, 0.9f), b = run (silent, input, 0.4f, 0.9f);
    for (size_t c = 0; c < 2; ++c)
        for (size_t n = 0; n < a[c].size(); ++n)
            ASSERT_NEAR (a[c][n], b[c][n], 1e-6f) << n;
}

TEST (StereoChorusTest, ProcessAndSwitchingAllocateNothing)
{
    ZUVStereoChorus chorus;
    chorus.prepare (48000.0, 64);
    juce::AudioBuffer<float> buffer (2, 512);
    juce::AudioBuffer<float> mono (1, 512);

    // Created after prepare and the buffers, so that their allocations stay out of the count.
    AllocationCounter counter;

    for (int block = 0; block < 8; ++block)
    {
        // Off for blocks 0, 3 and 6 and on for the rest, which covers switching both ways as well
        // as repeating the current state. The blocks are also longer than the announced 64
        // samples, and stereo and mono calls alternate.
        chorus.setActive (block % 3 != 0);

        for (int n = 0; n < 512; ++n)
        {
            buffer.setSample (n % 2, n, std::sin (0.03f * (float) n));
            mono.setSample (0, n, std::cos (0.02f * (float) n));
        }

        chorus.process (buffer, 512, 0.5f, 0.5f + 0.1f * (float) block);
        chorus.process (mono, 512, 1.0f, 0.3f);
    }

    EXPECT_EQ (counter.getCount(), 0u);
}
} // namespace
