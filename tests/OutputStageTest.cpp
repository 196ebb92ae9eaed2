#include "engine/effects/ZUVOutputStage.h"
#include "support/AllocationCounter.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <random>
#include <vector>

namespace
{
constexpr double pi = 3.14159265358979323846;
constexpr float ceiling = 0.8709636f; // -1.2 dBFS
constexpr float inf = std::numeric_limits<float>::infinity();
constexpr float nan = std::numeric_limits<float>::quiet_NaN();

using Channels = std::vector<std::vector<float>>;

struct Tone
{
    double hz, amplitude, phase;
};

double toneSum (const std::vector<Tone>& tones, double rate, double n)
{
    double sum = 0.0;

    for (const auto& t : tones)
        sum += t.amplitude * std::sin (2.0 * pi * t.hz * n / rate + t.phase);

    return sum;
}

Channels makeTones (int channels, int length, double rate, const std::vector<Tone>& tones)
{
    Channels out ((size_t) channels, std::vector<float> ((size_t) length));

    for (auto& channel : out)
        for (int n = 0; n < length; ++n)
            channel[(size_t) n] = (float) toneSum (tones, rate, n);

    return out;
}

// Feeds the signal through the stage in blocks of the given size, all with the same gain.
Channels run (ZUVOutputStage& stage, Channels signal, int blockSize, float gain)
{
    const int length = (int) signal[0].size();

    for (int start = 0; start < length; start += blockSize)
    {
        const int n = std::min (blockSize, length - start);
        juce::AudioBuffer<float> block ((int) signal.size(), n);

        for (int ch = 0; ch < block.getNumChannels(); ++ch)
            block.copyFrom (ch, 0, signal[(size_t) ch].data() + start, n);

        stage.process (block, gain);

        for (int ch = 0; ch < block.getNumChannels(); ++ch)
            std::copy_n (block.getReadPointer (ch), n, signal[(size_t) ch].data() + start);
    }

    return signal;
}

// Relative error energy of out against a reference, in dB, over [from, to).
template <typename Reference>
double errorDb (const std::vector<float>& out, Reference&& reference, int from, int to)
{
    double error = 0.0, energy = 0.0;

    for (int n = from; n < to; ++n)
    {
        const double r = reference (n);
        error += (out[(size_t) n] - r) * (out[(size_t) n] - r);
        energy += r * r;
    }

    return 10.0 * std::log10 (error / energy);
}

// True peak by four-times band-limited interpolation: a 64-tap Blackman-windowed sinc per phase.
double truePeak (const std::vector<float>& x, int from, int to)
{
    constexpr int halfTaps = 32;
    double peak = 0.0;

    for (int n = std::max (from, halfTaps); n < std::min (to, (int) x.size() - halfTaps); ++n)
    {
        for (int phase = 0; phase < 4; ++phase)
        {
            const double frac = phase / 4.0;
            double sum = 0.0;

            for (int k = -halfTaps + 1; k <= halfTaps; ++k)
            {
                const double t = k - frac; // distance of tap n + k from the interpolated point
                const double sinc = t == 0.0 ? 1.0 : std::sin (pi * t) / (pi * t);
                const double w = (t + halfTaps) / (2.0 * halfTaps); // 0..1 across the window
                const double blackman = 0.42 - 0.5 * std::cos (2.0 * pi * w) + 0.08 * std::cos (4.0 * pi * w);
                sum += x[(size_t) (n + k)] * sinc * blackman;
            }

            peak = std::max (peak, std::abs (sum));
        }
    }

    return peak;
}

double samplePeak (const std::vector<float>& x, int from, int to)
{
    double peak = 0.0;

    for (int n = from; n < to; ++n)
        peak = std::max (peak, (double) std::abs (x[(size_t) n]));

    return peak;
}

double toDb (double magnitude) { return 20.0 * std::log10 (magnitude); }

//==============================================================================
TEST (OutputStageTest, UnpreparedStageLeavesTheBufferAlone)
{
    ZUVOutputStage stage;
    EXPECT_EQ (stage.getLatencySamples(), 0);

    juce::AudioBuffer<float> buffer (2, 64);

    for (int n = 0; n < 64; ++n)
    {
        buffer.setSample (0, n, 2.0f);
        buffer.setSample (1, n, n == 3 ? nan : -5.0f);
    }

    stage.process (buffer, 1.0f);

    for (int n = 0; n < 64; ++n)
    {
        EXPECT_EQ (buffer.getSample (0, n), 2.0f);
        EXPECT_TRUE (n == 3 ? std::isnan (buffer.getSample (1, n)) : buffer.getSample (1, n) == -5.0f);
    }
}

// The response to an impulse peaks at the reported latency, which is the 3 ms look-ahead plus
// an oversampler delay that does not depend on the rate.
TEST (OutputStageTest, ImpulseResponsePeaksAtTheReportedLatency)
{
    struct Case { double rate; int lookAhead; };
    const Case cases[] = { { 22050.0, 66 }, { 44100.0, 132 }, { 48000.0, 144 }, { 96000.0, 288 } };
    int oversamplerDelay = -1;

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.rate);
        ZUVOutputStage stage;
        stage.prepare (c.rate, 512, 1.0f);
        const int latency = stage.getLatencySamples();

        if (oversamplerDelay < 0)
            oversamplerDelay = latency - c.lookAhead;

        EXPECT_GT (oversamplerDelay, 0);
        EXPECT_EQ (latency - c.lookAhead, oversamplerDelay);

        Channels impulse (2, std::vector<float> (2048, 0.0f));
        impulse[0][0] = impulse[1][0] = 0.5f;
        const auto out = run (stage, impulse, 512, 1.0f);

        for (const auto& channel : out)
        {
            const auto peakAt = std::max_element (channel.begin(), channel.end(),
                                                  [] (float a, float b) { return std::abs (a) < std::abs (b); });
            EXPECT_EQ (peakAt - channel.begin(), latency);
            EXPECT_GT (*peakAt, 0.3f);
        }
    }
}

// Below the ceiling the stage is a pure delay by the reported latency, scaled by the gain.
TEST (OutputStageTest, SignalBelowTheCeilingPassesDelayed)
{
    struct Case { double rate; int channels; float gain; std::vector<Tone> tones; };
    const Case cases[] = {
        { 48000.0, 2, 1.0f, { { 1000.0, 0.5, 0.0 } } },
        { 44100.0, 2, 1.0f, { { 440.0, 0.3, 0.1 }, { 3520.0, 0.25, 1.0 }, { 12000.0, 0.2, 2.0 } } },
        { 44100.0, 1, 1.0f, { { 17000.0, 0.8, 0.5 } } },
        { 96000.0, 2, 2.5f, { { 100.0, 0.2, 0.0 }, { 30000.0, 0.1, 0.3 } } },
        { 22050.0, 1, 0.5f, { { 5000.0, 1.6, 0.0 } } },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.rate);
        ZUVOutputStage stage;
        stage.prepare (c.rate, 512, c.gain);
        const int latency = stage.getLatencySamples();
        const int length = (int) c.rate / 2;
        const auto out = run (stage, makeTones (c.channels, length, c.rate, c.tones), 512, c.gain);

        for (const auto& channel : out)
            EXPECT_LE (errorDb (channel, [&] (int n) { return c.gain * toneSum (c.tones, c.rate, n - latency); },
                                latency + 1000, length),
                       -60.0);
    }
}

// Sustained full-scale sines settle at the ceiling, measured both on the samples and between
// them.
TEST (OutputStageTest, FullScaleSinesSettleAtTheCeiling)
{
    struct Case { double rate; double hz; double phase; float amplitude; };
    const Case cases[] = {
        { 48000.0, 1000.0, 0.0, 1.0f },
        { 44100.0, 11025.0, pi / 4.0, 1.0f },
        { 44100.0, 997.0, 0.3, 1.0f },
        { 48000.0, 15000.0, 1.0, 1.0f },
        { 96000.0, 5000.0, 0.0, 4.0f },
    };
    const double ceilingDb = toDb (ceiling);

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.hz);
        ZUVOutputStage stage;
        stage.prepare (c.rate, 512, 1.0f);
        const int length = (int) (1.5 * c.rate);
        const auto out = run (stage, makeTones (2, length, c.rate, { { c.hz, c.amplitude, c.phase } }), 512, 1.0f);
        const int from = length - (int) (0.25 * c.rate);

        for (const auto& channel : out)
        {
            EXPECT_LE (samplePeak (channel, from, length), ceiling);
            const double peakDb = toDb (truePeak (channel, from, length));
            EXPECT_LE (peakDb, ceilingDb + 0.2);
            EXPECT_GE (peakDb, ceilingDb - 0.2);
        }
    }
}

// Both channels receive the same gain: the quiet side follows the loud one's reduction, whichever
// side is loud.
TEST (OutputStageTest, LimiterIsStereoLinked)
{
    for (const int loud : { 0, 1 })
    {
        SCOPED_TRACE (loud);
        const int soft = 1 - loud;
        ZUVOutputStage stage;
        stage.prepare (48000.0, 512, 1.0f);
        auto input = makeTones (2, 24000, 48000.0, { { 1000.0, 2.0, 0.0 } });

        for (auto& s : input[(size_t) soft])
            s *= 0.25f;

        const auto out = run (stage, input, 512, 1.0f);

        for (size_t n = 0; n < out[0].size(); ++n)
            ASSERT_NEAR (out[(size_t) soft][n], 0.25f * out[(size_t) loud][n], 1.0e-6f) << n;

        EXPECT_NEAR (samplePeak (out[(size_t) loud], 12000, 24000), ceiling, 0.001);
    }
}

// Short loud bursts in silence, however loud, come out at the ceiling and not above it: the
// look-ahead sees each peak before it leaves.
TEST (OutputStageTest, LoudBurstsStayWithinTheCeiling)
{
    constexpr double rate = 48000.0;
    const double ceilingDb = toDb (ceiling);

    for (const double hz : { 500.0, 2000.0, 7000.0 })
        for (const double periods : { 1.0, 3.0, 20.0 })
            for (const double amplitude : { 1.5, 100.0 })
            {
                SCOPED_TRACE (hz);
                SCOPED_TRACE (periods);
                SCOPED_TRACE (amplitude);
                const int start = 2000;
                const int burst = (int) std::lround (periods * rate / hz);
                Channels input (2, std::vector<float> (12000, 0.0f));

                // Hann-shaped tone bursts; the right channel is the left one, inverted and halved.
                for (int n = 0; n < burst; ++n)
                {
                    const double window = 0.5 - 0.5 * std::cos (2.0 * pi * n / burst);
                    const auto v = (float) (amplitude * window * std::sin (2.0 * pi * hz * n / rate));
                    input[0][(size_t) (start + n)] = v;
                    input[1][(size_t) (start + n)] = -0.5f * v;
                }

                ZUVOutputStage stage;
                stage.prepare (rate, 512, 1.0f);
                const auto out = run (stage, input, 512, 1.0f);
                const double peak = samplePeak (out[0], 0, 12000);
                EXPECT_LE (peak, ceiling);
                EXPECT_GE (peak, 0.85 * ceiling);
                EXPECT_LE (toDb (truePeak (out[0], 0, 12000)), ceilingDb + 0.2);
            }
}

// A mono buffer drives both detector sides with its one channel: it comes out as the left
// channel of the same signal in stereo.
TEST (OutputStageTest, MonoBufferMatchesIdenticalStereo)
{
    ZUVOutputStage mono, stereo;
    mono.prepare (44100.0, 512, 1.0f);
    stereo.prepare (44100.0, 512, 1.0f);
    const auto input = makeTones (2, 8000, 44100.0, { { 300.0, 1.5, 0.0 }, { 7000.0, 0.5, 1.0 } });

    const auto monoOut = run (mono, Channels { input[0] }, 300, 1.0f);
    const auto stereoOut = run (stereo, input, 300, 1.0f);

    ASSERT_EQ (monoOut.size(), 1u);
    EXPECT_EQ (monoOut[0], stereoOut[0]);
}

// Long blocks are chunked inside with continuous state: one 4096-sample block, eight 512-sample
// blocks and blocks of odd sizes give the same bits, also while the gain ramps.
TEST (OutputStageTest, BlockSizeDoesNotChangeTheResult)
{
    std::mt19937 random (7);
    std::uniform_real_distribution<float> noise (-2.0f, 2.0f);
    Channels input (2, std::vector<float> (4096));

    for (auto& channel : input)
        for (auto& s : channel)
            s = noise (random);

    auto process = [&] (const std::vector<int>& blocks)
    {
        ZUVOutputStage stage;
        stage.prepare (48000.0, 512, 1.0f);
        Channels out = input;
        int start = 0;

        for (const int size : blocks)
        {
            juce::AudioBuffer<float> block (2, size);

            for (int ch = 0; ch < 2; ++ch)
                block.copyFrom (ch, 0, out[(size_t) ch].data() + start, size);

            stage.process (block, 0.7f);

            for (int ch = 0; ch < 2; ++ch)
                std::copy_n (block.getReadPointer (ch), size, out[(size_t) ch].data() + start);

            start += size;
        }

        return out;
    };

    const auto whole = process ({ 4096 });
    EXPECT_EQ (process (std::vector<int> (8, 512)), whole);
    EXPECT_EQ (process ({ 1, 37, 511, 513, 1000, 2034 }), whole);
}

// Gain changes ramp linearly over floor(0.01 x rate) samples to the target clamped to [0, 3].
TEST (OutputStageTest, GainRampsLinearlyToTheClampedTarget)
{
    struct Case { double rate; float from, to, expected; };
    const Case cases[] = {
        { 48000.0, 1.0f, 0.5f, 0.5f },
        { 44100.0, 0.2f, 5.0f, 3.0f },
        { 44100.0, 1.0f, -1.0f, 0.0f },
        { 22050.0, 2.0f, 1.0f, 1.0f },
        { 48000.0, 1.0f, nan, 0.0f },
    };
    constexpr int changeAt = 4096;

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.rate);
        SCOPED_TRACE (c.from);
        const int steps = (int) std::floor (0.01 * c.rate);
        const auto gainAt = [&] (int n)
        {
            return n < changeAt ? (double) c.from
                                : c.from + (c.expected - c.from) * std::min (n - changeAt + 1, steps) / (double) steps;
        };

        for (const bool dc : { true, false })
        {
            SCOPED_TRACE (dc);
            const std::vector<Tone> tones { dc ? Tone { 0.0, 0.25, pi / 2.0 } : Tone { 440.0, 0.25, 0.0 } };
            const int length = changeAt + 2 * steps + 4096;
            const auto input = makeTones (1, length, c.rate, tones);

            ZUVOutputStage stage;
            stage.prepare (c.rate, 512, c.from);
            const int latency = stage.getLatencySamples();
            auto out = run (stage, Channels { std::vector<float> (input[0].begin(), input[0].begin() + changeAt) },
                            512, c.from);
            const auto rest = run (stage, Channels { std::vector<float> (input[0].begin() + changeAt, input[0].end()) },
                                   512, c.to);
            out[0].insert (out[0].end(), rest[0].begin(), rest[0].end());

            const auto reference = [&] (int n) { return gainAt (n - latency) * toneSum (tones, c.rate, n - latency); };

            if (dc)
            {
                // A constant input shows the ramp itself: flat, then a straight line that
                // arrives after exactly `steps` samples, then flat again.
                for (int n = changeAt - 1000 + latency; n < length; ++n)
                    ASSERT_NEAR (out[0][(size_t) n], reference (n), 2.0e-4) << n;
            }
            else
            {
                EXPECT_LE (errorDb (out[0], reference, 2048, length), -60.0);
            }
        }
    }
}

// After a burst the gain holds while the burst is inside the 3 ms window, then recovers towards
// 1 with a 120 ms time constant.
TEST (OutputStageTest, GainHoldsThenRecoversWithTheReleaseTimeConstant)
{
    constexpr double rate = 48000.0;
    constexpr int lookAhead = 144;
    constexpr float quiet = 0.1f;
    const int burstEnd = 24000;
    const int length = burstEnd + (int) (0.5 * rate);
    Channels input (2, std::vector<float> ((size_t) length, quiet));

    for (int n = 0; n < burstEnd; ++n)
        input[0][(size_t) n] = input[1][(size_t) n] = 2.0f;

    ZUVOutputStage stage;
    stage.prepare (rate, 512, 1.0f);
    const int latency = stage.getLatencySamples();
    const auto out = run (stage, input, 512, 1.0f);
    const auto gainAt = [&] (int samplesAfterBurst)
    { return out[0][(size_t) (burstEnd + latency + samplesAfterBurst)] / quiet; };

    // Held: flat (but for the filters' ringing on the edge) while the window still sees the burst.
    const double held = gainAt (lookAhead / 2);
    EXPECT_LT (held, 0.5);

    for (int k = 20; k < lookAhead - 4; ++k)
        ASSERT_NEAR (gainAt (k), held, 0.01) << k;

    EXPECT_GT (gainAt (lookAhead + 480) - held, 0.02);

    for (const double t : { 0.05, 0.1, 0.2 })
    {
        const int from = lookAhead + (int) (t * rate);
        const int to = from + (int) (0.12 * rate);
        EXPECT_NEAR ((1.0 - gainAt (to)) / (1.0 - gainAt (from)), std::exp (-1.0), 0.005) << t;
    }
}

// Infinite and NaN input samples are treated as silence: the output is that of zeros in their
// place, bit for bit, so they never reach the limiter's state.
TEST (OutputStageTest, NonFiniteInputActsAsSilence)
{
    auto input = makeTones (2, 6000, 44100.0, { { 2000.0, 1.2, 0.0 } });
    auto zeroed = input;
    const std::pair<size_t, float> bad[] = { { 100, nan }, { 101, inf }, { 2000, -inf }, { 2001, nan }, { 4000, inf } };

    for (const auto& [n, value] : bad)
    {
        input[n % 2][n] = value;
        zeroed[n % 2][n] = 0.0f;
    }

    ZUVOutputStage a, b;
    a.prepare (44100.0, 512, 1.0f);
    b.prepare (44100.0, 512, 1.0f);
    const auto out = run (a, input, 512, 1.0f);
    EXPECT_EQ (out, run (b, zeroed, 512, 1.0f));

    for (const auto& channel : out)
        for (const float s : channel)
            ASSERT_TRUE (std::isfinite (s));
}

// Finite samples that the gain lifts beyond the float range must not leave NaN behind.
TEST (OutputStageTest, HugeInputKeepsTheOutputFinite)
{
    ZUVOutputStage stage;
    stage.prepare (48000.0, 512, 3.0f);
    Channels input (2, std::vector<float> (4096, 0.0f));
    input[0][10] = std::numeric_limits<float>::max();
    input[1][11] = -std::numeric_limits<float>::max();
    input[0][500] = 1.0e37f;

    const auto out = run (stage, input, 512, 3.0f);
    const auto after = run (stage, makeTones (2, 48000, 48000.0, { { 1000.0, 0.5, 0.0 } }), 512, 3.0f);

    for (const auto* signal : { &out, &after })
        for (const auto& channel : *signal)
            for (const float s : channel)
                ASSERT_TRUE (std::isfinite (s));

    // The burst is gone and the tone plays again at the ceiling.
    EXPECT_NEAR (samplePeak (after[0], 40000, 48000), ceiling, 0.01);
}

// A second prepare starts over from the same clean state.
TEST (OutputStageTest, PrepareStartsOver)
{
    const auto input = makeTones (2, 4000, 44100.0, { { 500.0, 1.5, 0.0 } });
    ZUVOutputStage used, fresh;
    used.prepare (48000.0, 256, 2.0f);
    run (used, input, 256, 0.3f);
    used.prepare (44100.0, 512, 1.0f);
    fresh.prepare (44100.0, 512, 1.0f);

    EXPECT_EQ (used.getLatencySamples(), fresh.getLatencySamples());
    EXPECT_EQ (run (used, input, 512, 1.0f), run (fresh, input, 512, 1.0f));
}

TEST (OutputStageTest, ProcessDoesNotAllocate)
{
    ZUVOutputStage stage;
    stage.prepare (48000.0, 512, 1.0f);
    juce::AudioBuffer<float> stereo (2, 4096), mono (1, 700);

    for (int n = 0; n < 4096; ++n)
        for (int ch = 0; ch < 2; ++ch)
            stereo.setSample (ch, n, n % 977 == 0 ? nan : (float) (3.0 * std::sin (0.05 * n)));

    for (int n = 0; n < 700; ++n)
        mono.setSample (0, n, (float) std::sin (0.1 * n));

    AllocationCounter counter;
    stage.process (stereo, 1.0f);
    stage.process (mono, 0.25f);
    stage.process (stereo, 7.0f);
    EXPECT_EQ (counter.getCount(), 0u);
}
} // namespace
