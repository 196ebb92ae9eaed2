#include "engine/effects/MetalZoneEffect.h"
#include "support/AllocationCounter.h"

#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <random>
#include <vector>

namespace
{
using cplx = std::complex<double>;
using Channels = std::vector<std::vector<float>>;
constexpr double pi = 3.14159265358979323846;
constexpr int blockSize = 512;

// Runs the whole signal through the effect in blocks of blockSize with fixed controls.
Channels run (MetalZoneEffect& effect, const Channels& input, const MetalZoneEffect::Controls& controls)
{
    const int numChannels = (int) input.size();
    const int length = (int) input[0].size();
    Channels output (input);
    juce::AudioBuffer<float> buffer (numChannels, blockSize);

    for (int start = 0; start < length; start += blockSize)
    {
        const int n = std::min (blockSize, length - start);

        for (int c = 0; c < numChannels; ++c)
            buffer.copyFrom (c, 0, input[(size_t) c].data() + start, n);

        effect.process (buffer, n, controls);

        for (int c = 0; c < numChannels; ++c)
            std::copy_n (buffer.getReadPointer (c), n, output[(size_t) c].begin() + start);
    }

    return output;
}

Channels noise (int numChannels, int length, float amplitude, unsigned seed)
{
    std::mt19937 rng (seed);
    std::uniform_real_distribution<float> dist (-amplitude, amplitude);
    Channels x ((size_t) numChannels, std::vector<float> ((size_t) length));

    for (auto& channel : x)
        for (auto& s : channel)
            s = dist (rng);

    return x;
}

Channels sine (int numChannels, int length, double hz, double rate, double amplitude)
{
    Channels x ((size_t) numChannels, std::vector<float> ((size_t) length));

    for (auto& channel : x)
        for (int n = 0; n < length; ++n)
            channel[(size_t) n] = (float) (amplitude * std::sin (2.0 * pi * hz * n / rate));

    return x;
}

MetalZoneEffect::Controls cleanControls()
{
    MetalZoneEffect::Controls c;
    c.dist = 0.0f;
    c.low = c.high = c.middle = 0.0f;
    c.level = 0.0f;
    c.mix = 1.0f;
    c.input = 0.0f;
    return c;
}

// Amplitude of the component at hz in x[start, end), by a least-squares fit of sin and cos.
double amplitudeAt (const std::vector<float>& x, int start, int end, double hz, double rate)
{
    double ss = 0, cc = 0, sc = 0, xs = 0, xc = 0;

    for (int n = start; n < end; ++n)
    {
        const double s = std::sin (2.0 * pi * hz * n / rate), c = std::cos (2.0 * pi * hz * n / rate);
        ss += s * s; cc += c * c; sc += s * c;
        xs += x[(size_t) n] * s; xc += x[(size_t) n] * c;
    }

    const double det = ss * cc - sc * sc;
    const double a = (xs * cc - xc * sc) / det, b = (xc * ss - xs * sc) / det;
    return std::hypot (a, b);
}

// Response of the one-pole low-pass s += (u - s) k at normalised angular frequency w.
cplx onePoleLowPass (double corner, double oversampledRate, double w)
{
    const double k = 1.0 - std::exp (-2.0 * pi * corner / oversampledRate);
    return k / (1.0 - (1.0 - k) * std::polar (1.0, -w));
}

// Small-signal gain of the clipping chain (dist 0: both tanh stages are linear with slopes
// 0.85 and 0.8) through its fixed shaping filters, evaluated at the oversampled rate.
double shapingChainGain (double hz, double rate)
{
    const double osRate = 8.0 * rate, w = 2.0 * pi * hz / osRate;
    auto lp = [&] (double corner) { return onePoleLowPass (corner, osRate, w); };
    auto hp = [&] (double corner) { return 1.0 - lp (corner); };

    const cplx v = lp (9500) * hp (95) * hp (12);
    const cplx pre = v * (1.0 + 0.55 * (lp (2200) - lp (430)));
    const cplx w1 = lp (8500) * hp (220) * 0.85 * pre;
    const cplx pre2 = w1 * (1.0 + 0.4 * (lp (3300) - lp (650)));
    const cplx z = lp (13000) * hp (35) * 0.8 * pre2;
    return std::abs (z * (1.0 + 0.13 * (1.0 - lp (3000))));
}

// Peaking equaliser as the analog prototype mapped by the bilinear transform.
double peakGain (double hz, double centre, double gainDb, double q, double rate)
{
    const double A = std::pow (10.0, gainDb / 40.0);
    const double omega = std::tan (pi * hz / rate) / std::tan (pi * centre / rate);
    const cplx s (0.0, omega);
    return std::abs ((s * s + s * (A / q) + 1.0) / (s * s + s / (A * q) + 1.0));
}

// Shelves of slope 1 (Q 1/sqrt 2), likewise from their analog prototypes.
double lowShelfGain (double hz, double corner, double gainDb, double rate)
{
    const double A = std::pow (10.0, gainDb / 40.0), rootAOverQ = std::sqrt (A) * std::sqrt (2.0);
    const cplx s (0.0, std::tan (pi * hz / rate) / std::tan (pi * corner / rate));
    return std::abs (A * (s * s + rootAOverQ * s + A) / (A * s * s + rootAOverQ * s + 1.0));
}

double highShelfGain (double hz, double corner, double gainDb, double rate)
{
    const double A = std::pow (10.0, gainDb / 40.0), rootAOverQ = std::sqrt (A) * std::sqrt (2.0);
    const cplx s (0.0, std::tan (pi * hz / rate) / std::tan (pi * corner / rate));
    return std::abs (A * (A * s * s + rootAOverQ * s + 1.0) / (s * s + rootAOverQ * s + A));
}

void fft (std::vector<cplx>& a)
{
    const size_t n = a.size();

    for (size_t i = 1, j = 0; i < n; ++i)
    {
        size_t bit = n >> 1;
        for (; j & bit; bit >>= 1)
            j ^= bit;
        j ^= bit;
        if (i < j)
            std::swap (a[i], a[j]);
    }

    for (size_t len = 2; len <= n; len <<= 1)
    {
        const cplx wlen = std::polar (1.0, -2.0 * pi / (double) len);

        for (size_t i = 0; i < n; i += len)
        {
            cplx w (1.0);
            for (size_t j = 0; j < len / 2; ++j, w *= wlen)
            {
                const cplx u = a[i + j], v = a[i + j + len / 2] * w;
                a[i + j] = u + v;
                a[i + j + len / 2] = u - v;
            }
        }
    }
}

double besselI0 (double x)
{
    double sum = 1.0, term = 1.0;
    for (int k = 1; k < 60; ++k)
    {
        term *= (x / (2.0 * k)) * (x / (2.0 * k));
        sum += term;
    }
    return sum;
}

//==============================================================================
class MetalZoneTest : public ::testing::Test
{
protected:
    MetalZoneEffect effect;
};

TEST_F (MetalZoneTest, LatencyIsTheRoundedLatencyOfTheEightTimesOversampler)
{
    for (double rate : { 44100.0, 48000.0, 96000.0 })
    {
        effect.prepare (rate, blockSize);
        juce::dsp::Oversampling<float> reference (2, 3, juce::dsp::Oversampling<float>::filterHalfBandFIREquiripple, true, true);
        reference.initProcessing (blockSize);
        EXPECT_EQ (effect.getLatencySamples(), (int) std::lround (reference.getLatencyInSamples()));
        EXPECT_GT (effect.getLatencySamples(), 0);
    }

    effect.prepare (8000.0, blockSize);
    EXPECT_EQ (effect.getSampleRate(), 22050.0);
}

TEST_F (MetalZoneTest, MixZeroGivesTheInputDelayedByTheLatencyWhateverTheOtherControls)
{
    struct Row { float dist, low, high, middle, midFreq, level, input; int channels; };
    const Row rows[] = {
        { 0.45f, 0.0f, 0.0f, 0.0f, 1000.0f, -6.0f, 0.0f, 2 },
        { 1.0f, 15.0f, -15.0f, 15.0f, 5000.0f, 12.0f, 24.0f, 2 },
        { 0.0f, -15.0f, 15.0f, -15.0f, 200.0f, -60.0f, -24.0f, 2 },
        { 2.0f, 40.0f, 40.0f, -40.0f, 1e6f, 100.0f, 100.0f, 2 }, // clamped
        { 1.0f, 6.0f, 6.0f, 6.0f, 700.0f, 0.0f, 12.0f, 1 },       // mono
    };

    for (const auto& row : rows)
    {
        effect.prepare (48000.0, blockSize);
        MetalZoneEffect::Controls c { row.dist, row.low, row.high, row.middle, row.midFreq, row.level, 0.0f, row.input };
        const auto input = noise (row.channels, 6000, 1.5f, 7);
        const auto output = run (effect, input, c);
        const int latency = effect.getLatencySamples();
        const int settled = 960 + latency; // 20 ms mix ramp from the prepared mix of 1

        for (int ch = 0; ch < row.channels; ++ch)
        {
            int mismatches = 0;
            for (int n = settled; n < 6000; ++n)
                mismatches += output[(size_t) ch][(size_t) n] != input[(size_t) ch][(size_t) (n - latency)];

            EXPECT_EQ (mismatches, 0) << "dist " << row.dist << " channel " << ch;
        }
    }
}

TEST_F (MetalZoneTest, FoldedComponentsOfAFullyDistortedSineStayBelowMinus90dBc)
{
    constexpr double tone = 4567.0;
    constexpr int fftSize = 1 << 16;

    // Levels at the clipper input up to about -23 dBFS. Hotter sines make the tanh stages
    // themselves alias inside the 384 kHz loop (harmonics near 83 x 4567 Hz fold to a few kHz):
    // -89.5 dBc at a 0.1 peak, about -62 dBc at full scale. That is the clipper at eight times
    // oversampling, not the resampling filters this test watches.
    struct Row { double rate; float input; double amplitude; };
    const Row rows[] = { { 48000.0, 0.0f, 0.07 }, { 48000.0, -12.0f, 0.25 }, { 44100.0, 0.0f, 0.07 }, { 44100.0, -24.0f, 1.0 } };

    for (const auto& row : rows)
    {
        effect.prepare (row.rate, blockSize);
        auto c = cleanControls();
        c.dist = 1.0f;
        c.input = row.input;
        const int warmUp = (int) row.rate / 2;
        const auto output = run (effect, sine (2, warmUp + fftSize, tone, row.rate, row.amplitude), c);

        // Kaiser window (beta 20): side lobes far below the -90 dB being measured.
        std::vector<cplx> spectrum (fftSize);
        const double beta = 20.0;
        for (int n = 0; n < fftSize; ++n)
        {
            const double r = 2.0 * n / (fftSize - 1) - 1.0;
            spectrum[(size_t) n] = output[0][(size_t) (warmUp + n)] * besselI0 (beta * std::sqrt (1.0 - r * r)) / besselI0 (beta);
        }

        fft (spectrum);

        const double binHz = row.rate / fftSize;
        const double fundamental = std::abs (spectrum[(size_t) std::lround (tone / binHz)]);
        double worst = 0.0, worstHz = 0.0;

        for (int bin = 0; bin * binHz < 20000.0; ++bin)
        {
            const double hz = bin * binHz;
            const double nearestHarmonic = std::round (hz / tone) * tone;

            if (std::abs (hz - nearestHarmonic) < 12.0 * binHz) // main lobe of a harmonic (incl. DC)
                continue;

            if (std::abs (spectrum[(size_t) bin]) > worst)
            {
                worst = std::abs (spectrum[(size_t) bin]);
                worstHz = hz;
            }
        }

        const double dBc = 20.0 * std::log10 (worst / fundamental);
        EXPECT_LT (dBc, -90.0) << "rate " << row.rate << " input " << row.input << " worst at " << worstHz << " Hz";
    }
}

TEST_F (MetalZoneTest, SmallSignalGainIsTheClippingSlopesThroughTheShapingFilters)
{
    constexpr double rate = 48000.0;

    for (double hz : { 100.0, 440.0, 1000.0, 3000.0, 8000.0, 15000.0 })
    {
        effect.prepare (rate, blockSize);
        constexpr double amplitude = 1e-3;
        const auto output = run (effect, sine (2, 48000, hz, rate, amplitude), cleanControls());

        for (int ch = 0; ch < 2; ++ch)
        {
            const double gain = amplitudeAt (output[(size_t) ch], 24000, 48000, hz, rate) / amplitude;
            EXPECT_NEAR (20.0 * std::log10 (gain / shapingChainGain (hz, rate)), 0.0, 0.01) << hz << " Hz";
        }
    }

    // Silence in, silence out: the clipping bias terms cancel at zero input.
    effect.prepare (rate, blockSize);
    auto c = cleanControls();
    c.dist = 1.0f;
    const auto silent = run (effect, Channels (2, std::vector<float> (4096, 0.0f)), c);
    for (const auto& channel : silent)
        for (float s : channel)
            ASSERT_EQ (s, 0.0f);
}

TEST_F (MetalZoneTest, ToneControlsAreShelvesAt190And3200HzAndAPeakWithQ08)
{
    constexpr double rate = 48000.0;
    struct Row { float low, middle, high, midFreq; double testHz; };
    const Row rows[] = {
        { 0.0f, 12.0f, 0.0f, 1000.0f, 1000.0 }, { 0.0f, 12.0f, 0.0f, 1000.0f, 500.0 },
        { 0.0f, 12.0f, 0.0f, 1000.0f, 2300.0 }, { 0.0f, -15.0f, 0.0f, 1000.0f, 1000.0 },
        { 0.0f, 15.0f, 0.0f, 200.0f, 200.0 },   { 0.0f, -9.0f, 0.0f, 5000.0f, 3100.0 },
        { 0.0f, 15.0f, 0.0f, 5000.0f, 5000.0 }, { 0.0f, 6.0f, 0.0f, 2500.0f, 100.0 },
        { 12.0f, 0.0f, 0.0f, 1000.0f, 60.0 },   { -15.0f, 0.0f, 0.0f, 1000.0f, 190.0 },
        { 0.0f, 0.0f, 12.0f, 1000.0f, 9000.0 }, { 0.0f, 0.0f, -10.0f, 1000.0f, 3200.0 },
        { 9.0f, -6.0f, 6.0f, 700.0f, 700.0 },
    };

    for (const auto& row : rows)
    {
        constexpr double amplitude = 1e-3;
        const auto input = sine (1, 36000, row.testHz, rate, amplitude);

        auto c = cleanControls();
        c.midFreq = row.midFreq;
        MetalZoneEffect flatEffect;
        flatEffect.prepare (rate, blockSize);
        const double flat = amplitudeAt (run (flatEffect, input, c)[0], 12000, 36000, row.testHz, rate);

        c.low = row.low;
        c.middle = row.middle;
        c.high = row.high;
        MetalZoneEffect toneEffect;
        toneEffect.prepare (rate, blockSize);
        const double shaped = amplitudeAt (run (toneEffect, input, c)[0], 12000, 36000, row.testHz, rate);

        const double expected = lowShelfGain (row.testHz, 190.0, row.low, rate)
                              * peakGain (row.testHz, row.midFreq, row.middle, 0.8, rate)
                              * highShelfGain (row.testHz, 3200.0, row.high, rate);
        EXPECT_NEAR (20.0 * std::log10 (shaped / flat), 20.0 * std::log10 (expected), 0.02)
            << "low " << row.low << " middle " << row.middle << " high " << row.high << " at " << row.testHz << " Hz";
    }
}

TEST_F (MetalZoneTest, MixAndLevelRampLinearlyOverTwentyMilliseconds)
{
    for (double rate : { 48000.0, 44100.0 })
    {
        const int steps = (int) std::floor (0.02 * rate);
        const auto input = noise (2, 4096, 0.5f, 3);
        auto c = cleanControls();
        c.dist = 0.7f;
        c.level = -6.0f; // the prepared level, so no ramp in the reference run

        // Reference run at the prepared mix of 1: no ramp at all.
        effect.prepare (rate, blockSize);
        const int latency = effect.getLatencySamples();
        const auto steady = run (effect, input, c);

        c.mix = 0.0f;
        effect.prepare (rate, blockSize);
        const auto mixRamp = run (effect, input, c);

        c.mix = 1.0f;
        c.level = 0.0f;
        effect.prepare (rate, blockSize);
        const auto levelRamp = run (effect, input, c);

        const double dryAtFullMix = std::cos (1.5707964f), wetAtFullMix = std::sin (1.5707964f);
        const double steadyLevel = std::pow (10.0, -6.0 / 20.0);

        for (int ch = 0; ch < 2; ++ch)
        {
            for (int n = 0; n < 4096; ++n)
            {
                const double dry = n >= latency ? input[(size_t) ch][(size_t) (n - latency)] : 0.0;
                // Processed path (level 0 dB, mix 1) recovered from the steady run.
                const double wet = (steady[(size_t) ch][(size_t) n] - dry * dryAtFullMix) / (wetAtFullMix * steadyLevel);
                const double progress = std::min (1.0, (n + 1.0) / steps);

                const double m = 1.0 - progress;
                EXPECT_NEAR (mixRamp[(size_t) ch][(size_t) n],
                             dry * std::cos (m * pi / 2) + wet * steadyLevel * std::sin (m * pi / 2), 2e-4)
                    << "mix, sample " << n;

                const double levelGain = std::pow (10.0, (-6.0 + 6.0 * progress) / 20.0);
                EXPECT_NEAR (levelRamp[(size_t) ch][(size_t) n], dry * dryAtFullMix + wet * wetAtFullMix * levelGain, 2e-4)
                    << "level, sample " << n;
            }

            // The ramp lands exactly: from its last step on the output is the delayed input.
            EXPECT_EQ (mixRamp[(size_t) ch][(size_t) steps - 1], input[(size_t) ch][(size_t) (steps - 1 - latency)]);
            EXPECT_NE (mixRamp[(size_t) ch][(size_t) steps - 2], input[(size_t) ch][(size_t) (steps - 2 - latency)]);
        }
    }
}

TEST (MetalZoneChannelsTest, MonoBufferMatchesTheLeftChannelOfAStereoRun)
{
    const auto stereo = noise (2, 3000, 0.8f, 11);
    auto c = cleanControls();
    c.dist = 0.9f;
    c.middle = 8.0f;

    // Fresh objects: prepare keeps the tone and input targets of an earlier run.
    MetalZoneEffect stereoEffect, monoEffect;
    stereoEffect.prepare (48000.0, blockSize);
    monoEffect.prepare (48000.0, blockSize);
    const auto stereoOut = run (stereoEffect, stereo, c);
    const auto monoOut = run (monoEffect, Channels { stereo[0] }, c);

    EXPECT_EQ (monoOut[0], stereoOut[0]);
}

TEST_F (MetalZoneTest, BlocksLongerThanPreparedOrThanTheBufferPassUnchanged)
{
    effect.prepare (48000.0, blockSize);
    const auto input = noise (2, blockSize + 1, 0.8f, 5);
    juce::AudioBuffer<float> buffer (2, blockSize + 1);
    for (int ch = 0; ch < 2; ++ch)
        buffer.copyFrom (ch, 0, input[(size_t) ch].data(), blockSize + 1);

    effect.process (buffer, blockSize + 1, cleanControls());
    effect.process (buffer, 100, cleanControls());                     // fine: alters the buffer
    juce::AudioBuffer<float> shortBuffer (2, 64);
    shortBuffer.clear();
    shortBuffer.setSample (0, 10, 1.0f);
    effect.process (shortBuffer, 65, cleanControls());                 // longer than the buffer

    for (int n = 100; n < blockSize + 1; ++n)
        ASSERT_EQ (buffer.getSample (0, n), input[0][(size_t) n]);
    EXPECT_NE (buffer.getSample (0, 99), input[0][99]);
    EXPECT_EQ (shortBuffer.getSample (0, 10), 1.0f);

    MetalZoneEffect unprepared;
    unprepared.process (shortBuffer, 64, cleanControls());
    EXPECT_EQ (shortBuffer.getSample (0, 10), 1.0f);
}

TEST_F (MetalZoneTest, ProcessAllocatesNothing)
{
    effect.prepare (48000.0, blockSize);
    juce::AudioBuffer<float> buffer (2, blockSize);
    auto c = cleanControls();
    c.dist = 1.0f;
    c.midFreq = 4000.0f;
    c.level = -10.0f;
    c.mix = 0.5f;

    AllocationCounter counter;

    for (int block = 0; block < 8; ++block)
    {
        for (int n = 0; n < blockSize; ++n)
            buffer.setSample (n % 2, n, std::sin (0.05f * (float) n));

        effect.process (buffer, blockSize, c);
        c.input += 3.0f;
    }

    EXPECT_EQ (counter.getCount(), 0u);
}
} // namespace
