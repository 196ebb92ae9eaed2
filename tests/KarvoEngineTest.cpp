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
#include <complex>
#include <cstdint>
#include <limits>
#include <memory>
#include <optional>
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

TEST (KarvoEngines, Fz1CoefficientLimitSitsJustInsideTheStabilityEdge)
{
    // Small-signal maps of one sample: the two-pole path, and the cascade's two steps.
    const auto twoPoleRadius = [] (double f, double k)
    {
        return spectralRadius (1.0, f, -f, 0.992 - 1.35 * k * f - f * f);
    };
    const auto cascadeRadius = [] (double f, double k, double r, double m)
    {
        const double a = 0.992 - 1.35 * k * f - f * f;
        const double beta = a + f * r * m;
        // [[1, f], [0, beta]] x [[1, f], [-f, a]]
        return spectralRadius (1.0 - f * f, f * (1.0 + a), -beta * f, beta * a);
    };

    // The stock clamp of 1.85 is unstable from resonance 0.2 on (the default cutoff reaches it).
    EXPECT_GT (twoPoleRadius (1.85, 0.2 * 0.92), 1.0);
    EXPECT_LT (twoPoleRadius (1.85, 0.1 * 0.92), 1.0);
    EXPECT_GT (Fz1Karvo::twoPoleCoefficientLimit (0.1f * 0.92f), 1.85f); // stable settings are untouched

    for (const double r : { 0.2, 0.5, 0.75, 0.8, 0.9, 1.0 })
    {
        const double k = 0.92 * r;
        const double twoPole = Fz1Karvo::twoPoleCoefficientLimit ((float) k);
        EXPECT_LT (twoPoleRadius (twoPole, k), 1.0) << r;
        EXPECT_GT (twoPoleRadius (twoPole * 1.01, k), 1.0) << r;

        for (const double m : { 0.2, 0.27, 0.34 })
        {
            const double cascade = Fz1Karvo::cascadeCoefficientLimit ((float) k, (float) r, (float) m);
            EXPECT_LT (cascadeRadius (cascade, k, r, m), 1.0) << r << " " << m;
            EXPECT_GT (cascadeRadius (cascade * 1.01, k, r, m), 1.0) << r << " " << m;
            // Every lower coefficient is stable too.
            for (double f = 0.001; f < cascade; f += 0.01)
                ASSERT_LT (cascadeRadius (f, k, r, m), 1.0) << r << " " << m << " " << f;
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
