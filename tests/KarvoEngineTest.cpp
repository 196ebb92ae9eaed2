#include "engine/character/Asr10Karvo.h"
#include "engine/character/CmiIixKarvo.h"
#include "engine/character/E2PlaybackEngine.h"
#include "engine/character/E3AnalogKarvo.h"
#include "engine/character/Fz1Karvo.h"
#include "engine/character/KarvoDss1.h"
#include "engine/character/ModernKarvo.h"
#include "engine/character/S1000Karvo.h"
#include "engine/character/S760Karvo.h"
#include "engine/character/S950Karvo.h"

#include <gtest/gtest.h>

#include <cmath>
#include <algorithm>
#include <bit>
#include <complex>
#include <cstdint>
#include <limits>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <vector>

namespace
{
constexpr double pi = 3.141592653589793;

std::unique_ptr<KarvoEngine> makeEngine (int mode)
{
    switch (mode)
    {
        case 0: return std::make_unique<ModernKarvo>();
        case 1: return std::make_unique<S950Karvo>();
        case 2: return std::make_unique<S1000Karvo>();
        case 3: return std::make_unique<Fz1Karvo>();
        case 4: return std::make_unique<Asr10Karvo>();
        case 5: return std::make_unique<S760Karvo>();
        case 6: return std::make_unique<KarvoDss1>();
        case 7: return std::make_unique<E2Karvo>();
        case 8: return std::make_unique<E3AnalogKarvo>();
        default: return std::make_unique<CmiIixKarvo>();
    }
}

void configure (KarvoEngine& engine, const KarvoParameters& p, double sampleRate)
{
    engine.setParameters (p);
    engine.prepare (sampleRate);
    engine.reset();
}

// Deterministic white noise in [-amplitude, amplitude].
struct Noise
{
    uint32_t state = 0x12345678u;
    float next (float amplitude = 1.0f)
    {
        state ^= state << 13;
        state ^= state >> 17;
        state ^= state << 5;
        return amplitude * (float) ((double) state / 2147483648.0 - 1.0);
    }
};

// Every engine's settings turned up, so a bypass cannot hide behind a neutral setting.
KarvoParameters busyParameters (int mode, int revision = 1)
{
    KarvoParameters p;
    p.mode = mode;
    p.engineRevision = revision;
    p.driveDb = 12.0f;
    p.authentic = true;
    p.s950VirtualRate = 5000.0f;
    p.fz1DcfEnabled = true;
    p.cutoffHz = 1200.0f;
    p.resonance = 0.8f;
    p.bits = 8;
    p.rate = 18000.0f;
    p.poles = 4;
    return p;
}

double logCosh (double v) { return std::log (std::cosh (v)); }

// Plain mu-law (mu = 255) companding of a magnitude 0..1 onto codes 0..127.
double muLawCode (double magnitude) { return 127.0 * std::log (1.0 + 255.0 * magnitude) / std::log (256.0); }
double muLawExpand (int code) { return (std::pow (256.0, code / 127.0) - 1.0) / 255.0; }

double spectralRadius (double a, double b, double c, double d)
{
    const auto halfTrace = std::complex<double> ((a + d) * 0.5);
    const auto root = std::sqrt (halfTrace * halfTrace - (a * d - b * c));
    return std::max (std::abs (halfTrace + root), std::abs (halfTrace - root));
}
} // namespace

TEST (KarvoEngines, AmountZeroPassesTheInputBitExact)
{
    struct Case { int mode; int revision; };
    for (const auto c : { Case { 0, 1 }, Case { 1, 1 }, Case { 2, 1 }, Case { 3, 1 }, Case { 4, 1 }, Case { 5, 1 },
                          Case { 6, 1 }, Case { 8, 1 }, Case { 8, 2 } })
    {
        auto p = busyParameters (c.mode, c.revision);
        p.amount = 0.0f;
        auto engine = makeEngine (c.mode);
        configure (*engine, p, 44100.0);

        Noise noise;
        for (int i = 0; i < 4000; ++i)
        {
            const auto x = noise.next (1.3f);
            ASSERT_EQ (engine->processSample (x, i % 2), x) << "mode " << c.mode << " revision " << c.revision << " sample " << i;
        }
    }

    // The E2 and CMI engines mix in their source paths: the E2 source is the dry sample, and
    // the CMI source stage is told to fade to its input.
    auto p = busyParameters (7);
    p.amount = 0.0f;
    E2Karvo e2;
    configure (e2, p, 44100.0);
    Noise noise;
    for (int i = 0; i < 1000; ++i)
    {
        const auto x = noise.next();
        ASSERT_EQ (E2PlaybackEngine::render (e2, i % 2, x, 100.0 + i, 1.0, 44100.0, [] (double) { return 0.5f; }), x);
    }

    CmiIixKarvo cmi;
    configure (cmi, p, 44100.0);
    EXPECT_EQ (cmi.mixTarget, 0.0f);
    EXPECT_EQ (cmi.channels[0].mix, 0.0f);
}

TEST (KarvoEngines, SamplerOutputsLieOnTheirConverterGrid)
{
    struct Case { int mode; double levels; };
    for (const auto c : { Case { 1, 2047.0 }, Case { 2, 32767.0 } })
    {
        KarvoParameters p;
        p.mode = c.mode;
        p.cutoffHz = 9000.0f;
        p.resonance = 0.4f;
        auto engine = makeEngine (c.mode);
        configure (*engine, p, 44100.0);

        Noise noise;
        for (int i = 0; i < 4000; ++i)
        {
            const double y = engine->processSample (noise.next (0.9f), i % 2);
            const double steps = y * c.levels;
            // One float rounding in the final mix is allowed for.
            ASSERT_NEAR (steps, std::round (steps), 4.0e-3) << "mode " << c.mode << " sample " << i;
        }
    }
}

TEST (KarvoEngines, ModernCurveIsTheAveragedNormalisedTanh)
{
    KarvoParameters p;
    p.driveDb = 12.0f;
    ModernKarvo modern;
    configure (modern, p, 44100.0);

    // A step from 0 to 1 gives the mean of tanh(g u) over u in [0, 1], normalised by tanh(g).
    const double g = std::pow (10.0, 12.0 / 20.0);
    EXPECT_NEAR (modern.processSample (1.0f, 0), logCosh (g) / g / std::tanh (g), 1.0e-6);
    // A held input comes out at the curve's value, 1 for 1.
    EXPECT_NEAR (modern.processSample (1.0f, 0), 1.0, 1.0e-6);
    EXPECT_NEAR (modern.processSample (0.25f, 1), (logCosh (0.25 * g)) / (0.25 * g) / std::tanh (g), 1.0e-6);

    // Without drive nothing changes, whatever the amount.
    p.driveDb = 0.0f;
    p.amount = 0.6f;
    modern.setParameters (p);
    EXPECT_EQ (modern.processSample (0.7f, 0), 0.7f);
}

TEST (KarvoEngines, S950BandLimitFollowsTheVirtualRate)
{
    struct Case { float virtualRate; double rate; double bandHz; };
    for (const auto c : { Case { 5000.0f, 44100.0, 3000.0 }, Case { 30000.0f, 44100.0, 12000.0 },
                          Case { 60000.0f, 48000.0, 19200.0 }, Case { 30000.0f, 22050.0, 0.45 * 22050.0 } })
    {
        KarvoParameters p;
        p.mode = 1;
        p.s950VirtualRate = c.virtualRate;
        S950Karvo s950;
        configure (s950, p, c.rate);
        EXPECT_NEAR (s950.getRateCoefficient(), 1.0 - std::exp (-2.0 * pi * c.bandHz / c.rate), 2.0e-6) << c.virtualRate;
    }
}

TEST (KarvoEngines, E2TablesAreTheMuLawCurve)
{
    const auto& t = E2PlaybackEngine::tables();
    for (int i = 0; i < E2CompandingTables::compressorSize; ++i)
        ASSERT_NEAR (t.compressor[(size_t) i], muLawCode (i / 8192.0), 2.0e-5) << i;
    for (int k = 0; k < E2CompandingTables::expanderSize; ++k)
        ASSERT_NEAR (t.expander[(size_t) k], muLawExpand (k), 1.0e-7) << k;

    EXPECT_EQ (t.compressor.back(), 127.0f);
    EXPECT_EQ (t.expander.back(), 1.0f);
}

TEST (KarvoEngines, E2ConversionMatchesClosedFormMuLaw)
{
    struct Case { float input; std::optional<int> code; };
    // Codes given where the converter's examples name them; inputs keep clear of code boundaries.
    const Case cases[] = { { 0.5f, 106 }, { 0.1f, 70 }, { 1.0f, 122 }, { -0.5f, -106 }, { 0.02f, {} }, { 0.27f, {} },
                           { -0.8f, {} }, { 0.003f, {} }, { 1.2f, {} }, { -1.6f, {} } };

    E2Karvo e2;
    configure (e2, KarvoParameters {}, 44100.0);

    for (const auto& c : cases)
    {
        // The converter sees the input at -1.25 x, with a soft knee above 0.9.
        double v = c.input / 1.25;
        if (std::abs (v) > 0.9)
            v = std::copysign (0.9 + 0.1 * std::tanh ((std::abs (v) - 0.9) * 10.0), v);

        const double exact = muLawCode (std::abs (v));
        ASSERT_GT (std::abs (exact - std::floor (exact) - 0.5), 0.01) << "input too close to a code boundary";
        const int code = (int) std::lround (exact);
        if (c.code)
            EXPECT_EQ (c.input < 0.0f ? -code : code, *c.code) << c.input;

        const double expected = std::copysign (muLawExpand (code), v) * 1.25;
        EXPECT_NEAR (e2.processSample (c.input, 0), expected, 1.0e-6) << c.input;
    }

    // Without companding the converter is a plain 8-bit quantiser; without quantisation it is
    // transparent.
    KarvoParameters p;
    p.e2.compandingAmount = 0.0f;
    e2.setParameters (p);
    EXPECT_NEAR (e2.processSample (0.5f, 0), 51.0 / 127.0 * 1.25, 1.0e-6);
    p.e2.quantizationAmount = 0.0f;
    e2.setParameters (p);
    EXPECT_NEAR (e2.processSample (0.37f, 0), 0.37, 1.0e-6);

    // Other revisions are silent.
    p.engineRevision = 2;
    e2.setParameters (p);
    EXPECT_EQ (e2.processSample (0.5f, 0), 0.0f);
    EXPECT_EQ (E2PlaybackEngine::render (e2, 0, 0.3f, 10.0, 1.0, 44100.0, [] (double) { return 0.5f; }), 0.0f);
}

TEST (KarvoEngines, E2TickClockHoldsTheSourceAtTwentySevenPointSevenKilohertz)
{
    // A transparent converter, no band limit and no DAC smoothing expose the tick clock.
    KarvoParameters p;
    p.e2.compandingAmount = 0.0f;
    p.e2.quantizationAmount = 0.0f;
    p.e2.aliasAmount = 1.0f;
    p.e2.dacCharacter = 0.0f;
    p.e2.reconstructionMode = 0;
    E2Karvo e2;
    configure (e2, p, 44100.0);

    const auto ramp = [] (double position) { return (float) (position / 4096.0); };
    const double step = 44100.0 / 27700.0; // source frames per tick of a 44.1 kHz zone

    int ticksSeen = 0;
    double lastTick = -1.0;
    for (int i = 0; i < 1000; ++i)
    {
        const double position = 200.0 + i;
        const double tick = std::floor (position / step);
        const auto y = E2PlaybackEngine::render (e2, 0, 0.0f, position, 1.0, 44100.0, ramp);
        ASSERT_NEAR (y, tick * step / 4096.0, 1.0e-6) << i;
        ticksSeen += tick != lastTick ? 1 : 0;
        lastTick = tick;
    }

    // About 0.628 ticks per output sample at the recorded pitch.
    EXPECT_NEAR (ticksSeen, 628, 2);
}

TEST (KarvoEngines, E2DacIsATwoPoleLowpassAtAQuarterOfSeventyPercentOfTheClock)
{
    KarvoParameters p;
    p.e2.compandingAmount = 0.0f;
    p.e2.quantizationAmount = 0.0f;
    p.e2.dacCharacter = 0.0f;
    E2Karvo e2;
    configure (e2, p, 44100.0);

    const float level = 0.4f;
    const auto constant = [level] (double) { return level; };

    for (int n = 1; n <= 6; ++n)
    {
        const auto y = E2PlaybackEngine::render (e2, 1, 0.0f, 50.0 + n, 1.0, 44100.0, constant);

        // Four sub-steps per output sample through two one-poles with coefficient c.
        const double c = 1.0 - std::exp (-2.0 * pi * 0.7 * 27700.0 / (4.0 * 44100.0));
        const int k = 4 * n;
        const double expected = level * (1.0 - std::pow (1.0 - c, k) - k * c * std::pow (1.0 - c, k));
        EXPECT_NEAR (y, expected, 2.0e-6) << n;
    }
}

TEST (KarvoEngines, E2DisabledGlidesToTheDrySample)
{
    KarvoParameters p;
    E2Karvo e2;
    configure (e2, p, 44100.0);
    p.e2.enabled = false;
    e2.setParameters (p);

    const auto source = [] (double) { return 0.8f; };
    float y = 0.0f;
    for (int i = 0; i < 6000; ++i)
        y = E2PlaybackEngine::render (e2, 0, 0.25f, 10.0 + i, 1.0, 44100.0, source);

    EXPECT_EQ (y, 0.25f);
    EXPECT_FALSE (e2.getChannelState (0).positionValid);
}

TEST (KarvoEngines, CmiTransformIsEightBitsWithACodeError)
{
    // Reference in double precision: code = round(clamp(0.96 x, -1, 1) * 127), halves away.
    const auto reference = [] (double x, int& code)
    {
        const double scaled = std::clamp (0.96 * x, -1.0, 1.0) * 127.0;
        code = (int) std::lround (scaled);
        const double y = code / 127.0 + (std::sin (0.071 * code + 0.4) - 0.38941833) * 0.055 / 127.0;
        return y - 0.001 * y * y * y;
    };

    int highestCode = -200;
    for (int i = -10000; i <= 10000; ++i)
    {
        const auto x = (float) (i / 10000.0);
        const double scaled = 0.96 * x * 127.0;
        if (std::abs (std::abs (scaled - std::floor (scaled)) - 0.5) < 1.0e-4)
            continue; // single and double precision may round a boundary case differently
        int code = 0;
        ASSERT_NEAR (CmiIixKarvo::eightBitTransform (x), reference (x, code), 2.0e-6) << x;
        highestCode = std::max (highestCode, std::abs (code));
    }
    EXPECT_EQ (highestCode, 122); // full scale stays below the top code

    int code = 0;
    EXPECT_NEAR (CmiIixKarvo::eightBitTransform (3.0f), reference (3.0, code), 2.0e-6);
    EXPECT_EQ (code, 127);

    const float inf = std::numeric_limits<float>::infinity();
    for (const float bad : { std::numeric_limits<float>::quiet_NaN(), inf, -inf })
        EXPECT_EQ (CmiIixKarvo::eightBitTransform (bad), 0.0f);

    CmiIixKarvo cmi;
    KarvoParameters p;
    configure (cmi, p, 44100.0);
    EXPECT_EQ (cmi.processSample (0.5f, 0), CmiIixKarvo::eightBitTransform (0.5f));
    p.engineRevision = 2;
    cmi.setParameters (p);
    EXPECT_EQ (cmi.processSample (0.5f, 0), 0.0f);
}

namespace
{
using Complex = std::complex<double>;

// The FZ-1 DCF linearised around silence, written out from its difference equations. One step
// with input u maps (low, band) to (low + f band, (u - d band - low') f + 0.992 band); the
// two-pole path takes one step per sample, the cascade two (the second fed by the first one's
// output low + r m band). A path's state after a sample is M s + N x, its output C of that.
struct Fz1Path
{
    double M[2][2];
    double N[2];
    double C[2];

    // H (e^jw) = z C (zI - M)^-1 N
    Complex response (double omega) const
    {
        const auto z = std::polar (1.0, omega);
        const auto a = z - M[0][0], b = Complex (-M[0][1]), c = Complex (-M[1][0]), d = z - M[1][1];
        const auto det = a * d - b * c;
        const auto v0 = (d * N[0] - b * N[1]) / det;
        const auto v1 = (-c * N[0] + a * N[1]) / det;
        return z * (C[0] * v0 + C[1] * v1);
    }

    double radius() const { return spectralRadius (M[0][0], M[0][1], M[1][0], M[1][1]); }
};

// The DCF's coefficients: the cutoff angle split into the fewest equal sub-steps of at most
// 2 asin (sqrt 2 / 4) each, the quality 1 / Q = 1.35 (1 - 0.92 r), and per path the feedback
// that puts a sub-step's poles at the squared radius exp (-angle / Q - 60 / (N rate)), the angle
// being the path's own resonance per sub-step. A sample runs the N sub-steps on the held input.
// Over the last tenth of the angle below N's limit (for the limits the controls reach, below
// 0.9 pi) the filter at N + 1 runs beside it with its own state and its output fades in along a
// smoothstep.
struct Fz1Model
{
    double cutoffHz, rate, resonance, blend;

    static double stepLimit() { return 2.0 * std::asin (std::sqrt (2.0) / 4.0); }

    double bleed() const { return resonance * (0.2 + 0.14 * blend); }
    double weight() const
    {
        const double h = std::clamp ((resonance - 0.75) * 10.0, 0.0, 1.0);
        return (3.0 - 2.0 * h) * h * h;
    }

    double angle() const { return std::max (std::min (cutoffHz / (0.5 * rate), 0.98) * pi, 0.001); }
    int subSteps() const { return std::max (1, (int) std::ceil (angle() / stepLimit())); }

    // Weight of the filter at one sub-step more.
    double fadeWeight() const
    {
        const double limit = subSteps() * stepLimit();

        if (limit >= 0.9 * pi)
            return 0.0;

        const double h = std::clamp ((angle() / limit - 0.9) * 10.0, 0.0, 1.0);
        return (3.0 - 2.0 * h) * h * h;
    }

    Fz1Path path (bool cascade, int extraSteps = 0) const
    {
        const int n = subSteps() + extraSteps;
        const double stepAngle = angle() / n;
        const double inverseQ = 1.35 * (1.0 - 0.92 * resonance);
        const double f = 2.0 * std::sin (0.5 * stepAngle) / (cascade ? std::sqrt (2.0) : 1.0);
        const double pathAngle = cascade ? std::sqrt (2.0) * 2.0 * std::asin (0.5 * f) : stepAngle;
        const double squaredRadius = std::exp (-pathAngle * inverseQ - 60.0 / (n * rate));
        const double rm = bleed();

        // p = 0.992 - d f; the cascade's squared radius is p (p - f^2 + f r m), with p at most 1.
        const double b = f * rm - f * f;
        const double p = cascade ? std::min (1.0, 0.5 * (std::sqrt (b * b + 4.0 * squaredRadius) - b)) : squaredRadius;
        const double a = p - f * f;

        Fz1Path step { { { 1.0, f }, { -f, a } }, { 0.0, f }, { 1.0, rm } };

        if (cascade)
        {
            // Second step: A + B C = [[1, f], [0, a + f r m]]; per sub-step (A + B C) A and (A + B C) B.
            const double beta = a + f * rm;
            step.M[0][0] = 1.0 - f * f;
            step.M[0][1] = f + f * a;
            step.M[1][0] = -beta * f;
            step.M[1][1] = beta * a;
            step.N[0] = f * f;
            step.N[1] = beta * f;
        }

        // N sub-steps on a held input: M^N and (I + M + ... + M^(N-1)) B.
        Fz1Path sample = step;
        for (int i = 1; i < n; ++i)
        {
            const auto s = sample;
            for (int r = 0; r < 2; ++r)
            {
                for (int c = 0; c < 2; ++c)
                    sample.M[r][c] = step.M[r][0] * s.M[0][c] + step.M[r][1] * s.M[1][c];

                sample.N[r] = step.N[r] + step.M[r][0] * s.N[0] + step.M[r][1] * s.N[1];
            }
        }

        return sample;
    }

    Complex countResponse (double omega, int extraSteps) const
    {
        const double w = weight();
        Complex h = 0.0;

        if (w < 1.0)
            h += (1.0 - w) * path (false, extraSteps).response (omega);

        if (w > 0.0)
            h += w * path (true, extraSteps).response (omega);

        return h;
    }

    Complex response (double omega) const
    {
        const double v = fadeWeight();
        Complex h = countResponse (omega, 0);

        if (v > 0.0)
            h = (1.0 - v) * h + v * countResponse (omega, 1);

        return h;
    }
};

// Frequencies from 10 Hz to Nyquist, spaced evenly in log frequency.
std::vector<double> responseGrid (double rate, int points = 240)
{
    std::vector<double> hz;

    for (int i = 0; i <= points; ++i)
        hz.push_back (10.0 * std::pow (0.5 * rate / 10.0, (double) i / points));

    return hz;
}

double decibels (double gain) { return 20.0 * std::log10 (gain); }

// Largest gain over the grid relative to the gain at DC, in dB.
template <typename Response>
double peakOverPassBand (Response&& response, double rate)
{
    double peak = 0.0;

    for (const double hz : responseGrid (rate))
        peak = std::max (peak, std::abs (response (2.0 * pi * hz / rate)));

    return decibels (peak / std::abs (response (0.0)));
}

// The engine's response to a small impulse (the tanh stages stay linear), divided by its size.
std::vector<double> fz1ImpulseResponse (double cutoff, double rate, double resonance)
{
    KarvoParameters p;
    p.mode = 3;
    p.fz1DcfEnabled = true;
    p.cutoffHz = (float) cutoff;
    p.resonance = (float) resonance;
    Fz1Karvo engine;
    configure (engine, p, rate);

    constexpr double amplitude = 1.0e-4;
    std::vector<double> impulse (8192);

    for (size_t i = 0; i < impulse.size(); ++i)
        impulse[i] = engine.processSample (i == 0 ? (float) amplitude : 0.0f, 0) / amplitude;

    EXPECT_LT (std::abs (impulse.back()), 1.0e-6); // rung out within the window
    return impulse;
}

Complex dft (const std::vector<double>& x, double omega)
{
    const auto step = std::polar (1.0, -omega);
    Complex sum = 0.0, phasor = 1.0;

    for (const double v : x)
    {
        sum += v * phasor;
        phasor *= step;
    }

    return sum;
}
} // namespace

TEST (KarvoEngines, Fz1FilterIsAPlainLowPassAtResonanceZeroAndResonatesAtOne)
{
    // Each response is read from the engine's impulse response at each frequency.
    for (const double rate : { 44100.0, 96000.0 })
        for (const double cutoff : { 1000.0, 4800.0, 5000.0, 10000.0, 18000.0 })
        {
            double previousPeak = -100.0;

            for (const double resonance : { 0.0, 0.25, 0.5, 0.75, 0.8, 0.85, 1.0 })
            {
                SCOPED_TRACE (testing::Message() << "rate " << rate << " cutoff " << cutoff << " resonance " << resonance);
                const Fz1Model model { cutoff, rate, resonance, 0.5 };
                const auto impulse = fz1ImpulseResponse (cutoff, rate, resonance);
                const auto measured = [&] (double omega) { return dft (impulse, omega); };

                for (const double hz : responseGrid (rate, 60))
                {
                    const double omega = 2.0 * pi * hz / rate;
                    ASSERT_NEAR (decibels (std::abs (measured (omega))), decibels (std::abs (model.response (omega))), 0.05)
                        << hz << " Hz";
                }

                const double peak = peakOverPassBand (measured, rate);
                EXPECT_NEAR (peak, peakOverPassBand ([&] (double omega) { return model.response (omega); }, rate), 0.05);
                EXPECT_GT (peak, previousPeak);
                previousPeak = peak;

                if (resonance == 0.0)
                    EXPECT_LE (peak, 3.0);

                if (resonance == 1.0)
                {
                    EXPECT_GE (peak, 12.0);
                    EXPECT_LE (peak, 24.0);
                }
            }
        }
}

namespace
{
// Where the gain first falls 3 dB below DC (Nyquist if it never does), and the peak over DC in dB,
// both refined between the grid's points.
struct ResponseShape
{
    double corner, peak;
};

template <typename Response>
ResponseShape shapeOf (Response&& response, double rate)
{
    const double dc = std::abs (response (0.0));
    const auto gain = [&] (double hz) { return std::abs (response (2.0 * pi * hz / rate)) / dc; };
    const auto grid = responseGrid (rate, 400);
    const double halfPower = std::pow (10.0, -3.0 / 20.0);

    size_t loudest = 0;
    double corner = 0.5 * rate;
    bool cornerFound = false;

    for (size_t i = 0; i < grid.size(); ++i)
    {
        const double g = gain (grid[i]);

        if (g > gain (grid[loudest]))
            loudest = i;

        if (! cornerFound && g < halfPower && i > 0)
        {
            double below = grid[i - 1], above = grid[i];

            for (int n = 0; n < 30; ++n)
                (gain (0.5 * (below + above)) < halfPower ? above : below) = 0.5 * (below + above);

            corner = above;
            cornerFound = true;
        }
    }

    const double from = grid[loudest > 0 ? loudest - 1 : 0], to = grid[std::min (loudest + 1, grid.size() - 1)];
    double peak = 0.0;

    for (int n = 0; n <= 40; ++n)
        peak = std::max (peak, gain (from + (to - from) * n / 40.0));

    return { corner, decibels (peak) };
}

// Every cutoff where the sub-step count rises and that the controls reach (below 0.45 of the rate).
std::vector<double> subStepPoints (double rate)
{
    std::vector<double> points;

    for (int k = 1; k * Fz1Model::stepLimit() < 0.9 * pi; ++k)
        points.push_back (k * Fz1Model::stepLimit() * rate / (2.0 * pi));

    return points;
}
} // namespace

// A cutoff sweep must not jump where the sub-step count changes: just below and just above each
// such point the engine's measured response keeps its corner within 2 % and its peak within 0.5 dB.
TEST (KarvoEngines, Fz1ResponseHasNoStepWhereTheSubStepCountRises)
{
    for (const double rate : { 44100.0, 96000.0 })
    {
        ASSERT_EQ (subStepPoints (rate).size(), 3u);

        for (const double point : subStepPoints (rate))
            for (const double resonance : { 0.0, 1.0 })
            {
                SCOPED_TRACE (testing::Message() << "rate " << rate << " point " << point << " resonance " << resonance);
                const auto below = fz1ImpulseResponse (point * 0.998, rate, resonance);
                const auto above = fz1ImpulseResponse (point * 1.002, rate, resonance);
                const auto shapeBelow = shapeOf ([&] (double omega) { return dft (below, omega); }, rate);
                const auto shapeAbove = shapeOf ([&] (double omega) { return dft (above, omega); }, rate);

                EXPECT_NEAR (shapeAbove.corner / shapeBelow.corner, 1.0, 0.02);
                EXPECT_NEAR (shapeAbove.peak, shapeBelow.peak, 0.5);
                // Still the filter it was: a corner near the cutoff, a clear peak at resonance 1.
                EXPECT_GT (shapeBelow.corner, point);
                EXPECT_LT (shapeBelow.corner, point * 1.75);
                EXPECT_GT (shapeBelow.peak, resonance > 0.0 ? 15.0 : 0.0);
            }
    }
}

// The whole way through each fade (the engine's response follows the model above), a sweep in
// steps of a quarter per cent moves the corner by less than 2 % and the peak by less than 0.5 dB.
TEST (KarvoEngines, Fz1CutoffSweepThroughEachFadeMovesSmoothly)
{
    for (const double rate : { 44100.0, 96000.0 })
        for (const double point : subStepPoints (rate))
            for (const double resonance : { 0.0, 0.8, 1.0 })
            {
                SCOPED_TRACE (testing::Message() << "rate " << rate << " point " << point << " resonance " << resonance);
                std::optional<ResponseShape> previous;

                for (double at = 0.88; at <= 1.02; at += 0.0025)
                {
                    const Fz1Model model { point * at, rate, resonance, 0.5 };
                    const auto shape = shapeOf ([&] (double omega) { return model.response (omega); }, rate);

                    if (previous)
                    {
                        ASSERT_NEAR (shape.corner / previous->corner, 1.0, 0.02) << "at " << at << " of the point";
                        ASSERT_NEAR (shape.peak, previous->peak, 0.5) << "at " << at << " of the point";
                    }

                    previous = shape;
                }
            }
}

TEST (KarvoEngines, Fz1FilterOpensAcrossTheWholeCutoffRange)
{
    // At resonance 0 the gain first falls 3 dB below DC near the set cutoff (or not at all
    // below Nyquist), however high the cutoff.
    struct Case { double rate, cutoff; };
    for (const auto c : { Case { 44100.0, 1000.0 }, Case { 44100.0, 10000.0 }, Case { 44100.0, 18000.0 },
                          Case { 96000.0, 18000.0 }, Case { 96000.0, 30000.0 } })
    {
        SCOPED_TRACE (testing::Message() << "rate " << c.rate << " cutoff " << c.cutoff);
        const auto impulse = fz1ImpulseResponse (c.cutoff, c.rate, 0.0);
        const double dc = std::abs (dft (impulse, 0.0));
        double corner = 0.5 * c.rate;

        for (const double hz : responseGrid (c.rate, 400))
            if (decibels (std::abs (dft (impulse, 2.0 * pi * hz / c.rate)) / dc) < -3.0)
            {
                corner = hz;
                break;
            }

        EXPECT_GE (corner, c.cutoff / 1.5);
        EXPECT_LE (corner, c.cutoff * 1.5);
    }
}

TEST (KarvoEngines, Fz1FilterRingsOutAfterLoudInput)
{
    // The tanh stages must not turn a resonance into an oscillation that sustains itself.
    for (const double rate : { 22050.0, 44100.0, 96000.0 })
        for (const float cutoff : { 1000.0f, 5000.0f, 18000.0f })
            for (const float resonance : { 0.8f, 0.9f, 1.0f })
                for (const float blend : { 0.0f, 1.0f })
                {
                    SCOPED_TRACE (testing::Message() << "rate " << rate << " cutoff " << cutoff << " resonance "
                                                     << resonance << " blend " << blend);
                    KarvoParameters p;
                    p.mode = 3;
                    p.fz1DcfEnabled = true;
                    p.cutoffHz = cutoff;
                    p.resonance = resonance;
                    p.fz1PoleBlend = blend;
                    Fz1Karvo engine;
                    configure (engine, p, rate);

                    Noise noise;
                    for (int i = 0; i < 4000; ++i)
                        ASSERT_TRUE (std::isfinite (engine.processStage (noise.next (3.0f), 0, cutoff, resonance)));

                    float tail = 0.0f;
                    for (int i = 0; i < (int) rate; ++i)
                        tail = std::abs (engine.processStage (0.0f, 0, cutoff, resonance));

                    EXPECT_LT (tail, 1.0e-4f);
                }
}

TEST (KarvoEngines, Fz1SmallSignalFilterIsStableAndItsPeakRisesWithResonance)
{
    // Every cutoff, rate and pole blend: no peak at resonance 0, a peak that only grows with
    // resonance (through the crossfade into the cascade too) to a clear one at 1, and every pole
    // inside the circle. Below about 80 Hz the floor decay keeps the peak at 1 lower.
    for (const double rate : { 22050.0, 44100.0, 48000.0, 96000.0, 192000.0 })
        for (int c = 0; c <= 16; ++c)
        {
            const double cutoff = 20.0 * std::pow (0.45 * rate / 20.0, c / 16.0);

            for (const double blend : { 0.0, 0.5, 1.0 })
            {
                double previousPeak = -100.0;

                for (int step = 0; step <= 40; ++step)
                {
                    const Fz1Model model { cutoff, rate, step / 40.0, blend };
                    const auto where = testing::Message() << "rate " << rate << " cutoff " << cutoff << " blend "
                                                          << blend << " resonance " << model.resonance;

                    for (int extraSteps = 0; extraSteps <= (model.fadeWeight() > 0.0 ? 1 : 0); ++extraSteps)
                    {
                        if (model.weight() < 1.0)
                            ASSERT_LT (model.path (false, extraSteps).radius(), 1.0) << where;

                        if (model.weight() > 0.0)
                            ASSERT_LT (model.path (true, extraSteps).radius(), 1.0) << where;
                    }

                    const double peak = peakOverPassBand ([&] (double omega) { return model.response (omega); }, rate);
                    ASSERT_GE (peak, previousPeak - 1.0e-9) << where;
                    previousPeak = peak;

                    if (step == 0)
                        ASSERT_LE (peak, 3.0) << where;

                    if (step == 40 && cutoff > 80.0)
                    {
                        ASSERT_GE (peak, 12.0) << where;
                        ASSERT_LE (peak, 24.0) << where;
                    }
                }
            }
        }
}

TEST (KarvoEngines, EveryEngineStaysBoundedAndDecays)
{
    struct Variant { const char* name; int mode; int revision; float blend; };
    const Variant variants[] = { { "MODERN", 0, 1, 0.5f }, { "S950", 1, 1, 0.5f }, { "S1000", 2, 1, 0.5f },
                                 { "FZ-1 blend 0", 3, 1, 0.0f }, { "FZ-1 blend 1", 3, 1, 1.0f }, { "ASR10", 4, 1, 0.5f },
                                 { "S760", 5, 1, 0.5f }, { "DSS-1", 6, 1, 0.5f }, { "E2", 7, 1, 0.5f },
                                 { "EIII r1", 8, 1, 0.5f }, { "EIII r2", 8, 2, 0.5f }, { "CMI", 9, 1, 0.5f } };

    constexpr int noiseLength = 2000;
    constexpr int silenceLength = 11025;
    constexpr int tailLength = 1024;

    for (const auto& v : variants)
        for (const double rate : { 44100.0, 22050.0 })
            for (const float cutoff : { 60.0f, 2000.0f, 12000.0f, 18000.0f, 30000.0f })
                for (const float resonance : { 0.0f, 0.2f, 0.5f, 0.78f, 0.9f, 1.0f })
                    for (const float drive : { 0.0f, 12.0f })
                    {
                        auto p = busyParameters (v.mode, v.revision);
                        p.fz1PoleBlend = v.blend;
                        p.cutoffHz = cutoff;
                        p.resonance = resonance;
                        p.driveDb = drive;
                        auto engine = makeEngine (v.mode);
                        configure (*engine, p, rate);

                        const auto where = std::string (v.name) + " rate " + std::to_string (rate) + " cutoff "
                                         + std::to_string (cutoff) + " resonance " + std::to_string (resonance)
                                         + " drive " + std::to_string (drive);

                        Noise noise;
                        float tailPeak = 0.0f;
                        for (int i = 0; i < noiseLength + silenceLength; ++i)
                        {
                            const auto x = i < noiseLength ? noise.next() : 0.0f;
                            const auto y = engine->processSample (x, 0);
                            ASSERT_TRUE (std::isfinite (y)) << where << " sample " << i;
                            ASSERT_LE (std::abs (y), 4.0f) << where << " sample " << i;
                            if (i >= noiseLength + silenceLength - tailLength)
                                tailPeak = std::max (tailPeak, std::abs (y));
                        }

                        ASSERT_LT (tailPeak, 1.0e-4f) << where;
                    }
}

namespace
{
// The second revision of the EIII playback colour written out plainly: per sample the mix and
// gain glide, the clamped input times the gain makes two substeps, and each finite one is
// clamped into a seven-tap history whose band limit feeds a one-pole; a fifth of the one-pole's
// 16-bit rounding error is mixed in.
struct E3PlaybackReference
{
    float process (float x, int channel)
    {
        const int h = channel > 0 ? 1 : 0;
        mix[h] += (mixTarget - mix[h]) * smoothing;
        gain[h] += (gainTarget - gain[h]) * smoothing;

        const float u = std::clamp (x, -4.0f, 4.0f) * gain[h];
        const float p = previous[h], d = u - p;
        const float substeps[] = { p + 0.5f * d, p + (d + d) * 0.5f };
        float o = 0.0f;

        for (int i = 0; i < 2; ++i)
        {
            if (! std::isfinite (substeps[i]))
                continue;

            auto& t = history[h];
            std::copy_backward (t, t + 6, t + 7);
            t[0] = std::clamp (substeps[i], -4.0f, 4.0f);
            const float y = -0.008f * t[0] + 0.058f * t[2] + 0.9f * t[3] + 0.058f * t[4] - 0.008f * t[6];
            lowpass[h] += (y - lowpass[h]) * 0.28f;

            if (i == 1)
                o = std::isfinite (lowpass[h]) ? lowpass[h] : 0.0f;
        }

        previous[h] = std::isfinite (u) ? u : 0.0f;
        const float z = o + (std::round (o * 32768.0f) / 32768.0f - o) * 0.2f;
        return x + (z - x) * mix[h];
    }

    float history[2][7] {}, lowpass[2] {}, previous[2] {};
    float mix[2] {}, gain[2] {};
    float mixTarget = 0.0f, gainTarget = 0.0f, smoothing = 0.0f;
};
} // namespace

TEST (KarvoEngines, E3SecondRevisionIsThePlainSixteenBitColourBitForBit)
{
    // Both channels interleaved through noise, input far beyond the clamp, non-finite samples
    // and glides of amount and drive, compared bit for bit (a NaN only with a NaN).
    constexpr double rate = 48000.0;
    const float nan = std::numeric_limits<float>::quiet_NaN(), inf = std::numeric_limits<float>::infinity();

    auto p = busyParameters (8, 2);
    p.amount = 1.0f;
    p.driveDb = 0.0f;
    E3AnalogKarvo engine;
    configure (engine, p, rate);

    E3PlaybackReference reference;
    reference.smoothing = (float) (1.0 - std::exp (-1.0 / (0.005 * rate)));
    reference.mixTarget = reference.mix[0] = reference.mix[1] = 1.0f;
    reference.gainTarget = reference.gain[0] = reference.gain[1] = 1.0f;

    struct Setting { float amount, driveDb; };
    const Setting settings[] = { { 1.0f, 0.0f }, { 0.3f, 12.0f }, { 0.0f, 6.0f }, { 0.8f, 3.0f } };
    const float extremes[] = { nan, 1.0e30f, -inf, 5.0f, inf, -1.0e-40f, -nan };

    Noise noise;
    int nonFinite = 0;

    for (int n = 0; n < 24000; ++n)
    {
        if (n % 3000 == 0)
        {
            const auto& s = settings[(size_t) (n / 3000) % std::size (settings)];
            p.amount = s.amount;
            p.driveDb = s.driveDb;
            engine.setParameters (p);
            reference.mixTarget = s.amount;
            reference.gainTarget = std::pow (10.0f, s.driveDb / 40.0f);
        }

        for (int channel = 0; channel < 2; ++channel)
        {
            float x = noise.next (n % 4000 < 1000 ? 6.0f : 0.8f);

            if ((n + 37 * channel) % 251 == 0)
                x = extremes[(size_t) (n / 251 + channel) % std::size (extremes)];

            const float expected = reference.process (x, channel);
            const float actual = engine.processSample (x, channel);
            nonFinite += std::isfinite (x) ? 0 : 1;

            if (std::isnan (expected))
                ASSERT_TRUE (std::isnan (actual)) << "sample " << n << " channel " << channel;
            else
                ASSERT_EQ (std::bit_cast<uint32_t> (actual), std::bit_cast<uint32_t> (expected))
                    << "sample " << n << " channel " << channel << ": " << actual << " instead of " << expected;
        }
    }

    EXPECT_GT (nonFinite, 100);
}

// Both channels in one call are the two single-channel calls, bit for bit, through the blend into
// the cascade and the fades between sub-step counts, with drive, quantisation, a part-wet mix and
// controls that move.
TEST (KarvoEngines, Fz1StereoCallIsTheTwoChannelCalls)
{
    for (const bool authentic : { false, true })
    {
        SCOPED_TRACE (authentic);
        KarvoParameters p;
        p.mode = 3;
        p.fz1DcfEnabled = true;
        p.authentic = authentic;
        p.driveDb = authentic ? 6.0f : 0.0f;
        p.amount = authentic ? 1.0f : 0.7f;
        p.fz1PoleBlend = 0.3f;
        Fz1Karvo stereo, single;
        configure (stereo, p, 48000.0);
        configure (single, p, 48000.0);

        std::mt19937 random (4);
        std::uniform_real_distribution<float> noise (-1.2f, 1.2f);

        for (int n = 0; n < 4000; ++n)
        {
            if (n % 100 == 0)
                for (auto* engine : { &stereo, &single })
                    engine->setFilterControls (300.0f + 4.0f * (float) n, (float) n / 4000.0f);

            float left = noise (random), right = noise (random);
            const float expectedLeft = single.processSample (left, 0), expectedRight = single.processSample (right, 1);
            stereo.processStereo (left, right);
            ASSERT_EQ (left, expectedLeft) << n;
            ASSERT_EQ (right, expectedRight) << n;
        }
    }
}

namespace
{
// An engine's stereo call against its two single-channel calls, bit for bit, with the filter
// controls sweeping cutoff and resonance and bursts of loud input driving the tanh to its limits.
template <typename Engine>
void expectStereoCallIsTheTwoChannelCalls (const KarvoParameters& p)
{
    Engine stereo, single;
    configure (stereo, p, 48000.0);
    configure (single, p, 48000.0);
    Noise noise;

    for (int n = 0; n < 6000; ++n)
    {
        if (n % 100 == 0)
            for (auto* engine : { &stereo, &single })
                engine->setFilterControls (100.0f * std::pow (200.0f, (float) n / 6000.0f), (float) (n % 1300) / 1200.0f);

        const float loud = n % 700 < 30 ? 20.0f : 1.0f;
        float left = noise.next (loud), right = noise.next (loud);
        const float expectedLeft = single.processSample (left, 0), expectedRight = single.processSample (right, 1);
        stereo.processStereo (left, right);
        ASSERT_EQ (std::bit_cast<uint32_t> (left), std::bit_cast<uint32_t> (expectedLeft)) << n;
        ASSERT_EQ (std::bit_cast<uint32_t> (right), std::bit_cast<uint32_t> (expectedRight)) << n;
    }
}
} // namespace

// The ASR-10 and S760 engines' stereo calls, with and without drive, wet and part-wet.
TEST (KarvoEngines, Asr10AndS760StereoCallsAreTheTwoChannelCalls)
{
    struct Case
    {
        float driveDb, amount;
    };

    for (const auto c : { Case { 0.0f, 1.0f }, Case { 6.0f, 1.0f }, Case { 12.0f, 0.6f }, Case { 0.0f, 0.3f } })
    {
        SCOPED_TRACE (testing::Message() << c.driveDb << " dB, amount " << c.amount);
        KarvoParameters p;
        p.driveDb = c.driveDb;
        p.amount = c.amount;

        p.mode = 4;
        expectStereoCallIsTheTwoChannelCalls<Asr10Karvo> (p);
        p.mode = 5;
        expectStereoCallIsTheTwoChannelCalls<S760Karvo> (p);
    }
}

// Engines run as a group are each engine's stereo call, bit for bit, in groups of every size up
// to the eight a call takes and beyond. Partners share a sweep of their cutoffs (through every
// sub-step count and the fades between them) and resonances (through the blend into the
// cascade), one a little ahead, so they pair and part as their shapes meet and differ; the
// engines differ in drive, quantisation, wet amount and pole blend, one runs without its DCF,
// and loud inputs saturate the stages.
TEST (KarvoEngines, Fz1GroupCallIsEachEnginesStereoCall)
{
    struct Case
    {
        int engines;
        double rate;
    };

    for (const auto c : { Case { 2, 48000.0 }, Case { 5, 44100.0 }, Case { 8, 48000.0 }, Case { 11, 96000.0 } })
    {
        SCOPED_TRACE (testing::Message() << c.engines << " engines at " << c.rate);
        std::vector<Fz1Karvo> grouped ((size_t) c.engines), single ((size_t) c.engines);

        for (int e = 0; e < c.engines; ++e)
        {
            KarvoParameters p;
            p.mode = 3;
            p.fz1DcfEnabled = e != 4;
            p.authentic = e % 3 == 2;
            p.driveDb = e % 4 == 1 ? 6.0f : 0.0f;
            p.amount = e == 6 ? 0.7f : 1.0f;
            p.fz1PoleBlend = 0.1f * (float) (e % 5);
            configure (grouped[(size_t) e], p, c.rate);
            configure (single[(size_t) e], p, c.rate);
        }

        std::mt19937 random (7);
        std::uniform_real_distribution<float> noise (-1.2f, 1.2f);

        for (int n = 0; n < 6000; ++n)
        {
            if (n % 50 == 0)
                for (int e = 0; e < c.engines; ++e)
                {
                    // Partners' sweeps: 200 Hz up to past the controls' top, and resonance 0 to 1.
                    const float along = (float) (n + (e % 2) * 50 * (e / 2 % 3)) / 6000.0f;
                    const float cutoff = 200.0f * std::pow (0.5f * (float) c.rate / 200.0f, along);
                    const float resonance = std::fmod (3.0f * along + 0.2f * (float) (e / 2), 1.0f);

                    for (auto* engines : { &grouped, &single })
                        (*engines)[(size_t) e].setFilterControls (cutoff, resonance);
                }

            std::vector<float> left ((size_t) c.engines), right ((size_t) c.engines);
            std::vector<Fz1Karvo*> engines;

            for (int e = 0; e < c.engines; ++e)
            {
                const float loud = n % 500 < 20 ? 12.0f : 1.0f;
                left[(size_t) e] = loud * noise (random);
                right[(size_t) e] = loud * noise (random);
                engines.push_back (&grouped[(size_t) e]);
            }

            auto expectedLeft = left, expectedRight = right;

            for (int e = 0; e < c.engines; ++e)
                single[(size_t) e].processStereo (expectedLeft[(size_t) e], expectedRight[(size_t) e]);

            Fz1Karvo::processStereoGroup (engines.data(), left.data(), right.data(), c.engines);

            for (int e = 0; e < c.engines; ++e)
            {
                ASSERT_EQ (std::bit_cast<uint32_t> (left[(size_t) e]), std::bit_cast<uint32_t> (expectedLeft[(size_t) e]))
                    << "sample " << n << ", engine " << e;
                ASSERT_EQ (std::bit_cast<uint32_t> (right[(size_t) e]), std::bit_cast<uint32_t> (expectedRight[(size_t) e]))
                    << "sample " << n << ", engine " << e;
            }
        }
    }
}
