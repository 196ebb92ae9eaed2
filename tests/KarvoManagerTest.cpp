#include "engine/character/E2PlaybackEngine.h"
#include "engine/character/KarvoManager.h"

#include "support/AllocationCounter.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>

namespace
{
struct Noise
{
    uint32_t state = 0x2468ace1u;
    float next (float amplitude = 1.0f)
    {
        state ^= state << 13;
        state ^= state >> 17;
        state ^= state << 5;
        return amplitude * (float) ((double) state / 2147483648.0 - 1.0);
    }
};

KarvoParameters withMode (int mode, int revision = 1, float driveDb = 0.0f)
{
    KarvoParameters p;
    p.mode = mode;
    p.engineRevision = revision;
    p.driveDb = driveDb;
    return p;
}

// Marks the E2 and CMI sources so the test can see which one the manager took.
constexpr float e2Marker = 0.25f;
constexpr float cmiMarker = -0.5f;
} // namespace

TEST (KarvoManager, CrossfadeLastsThirtyMillisecondsAtTheFlooredRate)
{
    struct Case { double rate; int length; };
    for (const auto c : { Case { 44100.0, 1323 }, Case { 48000.0, 1440 }, Case { 22050.0, 662 }, Case { 8000.0, 662 },
                          Case { 96000.0, 2880 }, Case { std::numeric_limits<double>::quiet_NaN(), 1323 } })
    {
        KarvoManager manager;
        manager.prepare (c.rate);
        EXPECT_EQ (manager.getCrossfadeLength(), c.length) << c.rate;
        EXPECT_FALSE (manager.isCrossfading());
    }
}

TEST (KarvoManager, ModeChangeFadesLinearlyFromTheOldEngineToTheNew)
{
    constexpr double rate = 44100.0;
    const auto modernParameters = withMode (0, 1, 6.0f);
    auto s950Parameters = withMode (1, 1, 3.0f);
    s950Parameters.cutoffHz = 5000.0f;
    s950Parameters.resonance = 0.3f;

    KarvoManager manager;
    manager.setParameters (modernParameters);
    manager.prepare (rate);

    // Standalone engines fed exactly what the manager's engines see.
    ModernKarvo modern;
    modern.setParameters (modernParameters);
    modern.prepare (rate);
    modern.reset();

    Noise noise;
    for (int i = 0; i < 200; ++i)
    {
        const auto x = noise.next();
        ASSERT_EQ (manager.processWithSource (x, e2Marker, cmiMarker, i % 2), modern.processSample (x, i % 2));
    }

    manager.setParameters (s950Parameters);
    S950Karvo s950;
    s950.setParameters (s950Parameters);
    s950.prepare (rate);
    s950.reset();

    ASSERT_TRUE (manager.isCrossfading());
    const int length = manager.getCrossfadeLength();

    // Two calls per stereo frame, each a step of the fade.
    for (int call = 0; call < length + 100; ++call)
    {
        const int channel = call % 2;
        if (channel == 0)
        {
            // The voice's drive glides towards the new mode's value; the outgoing engine keeps its own.
            manager.setDriveDb (3.0f);
            manager.setFilterControls (5000.0f, 0.3f);
            s950.setDriveDb (3.0f);
            s950.setFilterControls (5000.0f, 0.3f);
        }

        const auto x = noise.next();
        const auto out = manager.processWithSource (x, e2Marker, cmiMarker, channel);
        const auto incoming = s950.processSample (x, channel);

        if (call >= length)
        {
            ASSERT_EQ (out, incoming) << call;
            continue;
        }

        const auto outgoing = modern.processSample (x, channel);
        if (call == 0)
            ASSERT_EQ (out, outgoing);
        else
            ASSERT_NEAR (out, outgoing + (incoming - outgoing) * (double) call / length, 1.0e-6) << call;
    }

    EXPECT_FALSE (manager.isCrossfading());
}

TEST (KarvoManager, SelectingTheCurrentModeStartsNoFade)
{
    KarvoManager manager;
    manager.prepare (44100.0);

    manager.setParameters (withMode (0));
    EXPECT_FALSE (manager.isCrossfading());

    manager.setParameters (withMode (9));
    EXPECT_TRUE (manager.isCrossfading());
    manager.reset();
    EXPECT_FALSE (manager.isCrossfading());

    // 12 is clamped to the CMI mode, which is already current.
    manager.setParameters (withMode (12));
    EXPECT_FALSE (manager.isCrossfading());
    EXPECT_EQ (manager.getCurrentMode(), 9);
    EXPECT_EQ (manager.getParameters().mode, 12);
    EXPECT_EQ (manager.processWithSource (0.1f, e2Marker, cmiMarker, 0), cmiMarker);
}

TEST (KarvoManager, SecondChangeRestartsTheFadeFromTheCurrentEngine)
{
    KarvoManager manager;
    manager.prepare (44100.0);
    manager.setParameters (withMode (9));
    for (int i = 0; i < 500; ++i)
        manager.processWithSource (0.0f, e2Marker, cmiMarker, i % 2);

    manager.setParameters (withMode (7));
    EXPECT_EQ (manager.getPreviousMode(), 9);
    EXPECT_EQ (manager.getCrossfadePosition(), 0);
    EXPECT_TRUE (manager.needsE2Source());
    EXPECT_TRUE (manager.needsCmiSource());

    EXPECT_EQ (manager.processWithSource (0.0f, e2Marker, cmiMarker, 0), cmiMarker);
    const int length = manager.getCrossfadeLength();
    for (int i = 1; i < length; ++i)
        manager.processWithSource (0.0f, e2Marker, cmiMarker, i % 2);

    EXPECT_FALSE (manager.needsCmiSource());
    EXPECT_EQ (manager.processWithSource (0.0f, e2Marker, cmiMarker, 0), e2Marker);
}

TEST (KarvoManager, OutgoingEngineKeepsItsRevisionAndDrive)
{
    struct Case { int from; int fromRevision; float fromDrive; int to; int toRevision; float toDrive; };
    const Case cases[] = { { 7, 1, 2.0f, 8, 2, 9.0f }, { 9, 1, 2.0f, 8, 2, 9.0f }, { 8, 2, 9.0f, 1, 1, 0.0f },
                           { 8, 1, 6.0f, 9, 1, 0.0f } };

    for (const auto& c : cases)
    {
        KarvoManager manager;
        manager.prepare (44100.0);
        manager.setParameters (withMode (c.from, c.fromRevision, c.fromDrive));
        manager.setParameters (withMode (c.to, c.toRevision, c.toDrive));
        manager.setParameters (withMode (c.to, c.toRevision, c.toDrive)); // the next block
        ASSERT_TRUE (manager.isCrossfading());

        if (c.from == 7)
            EXPECT_EQ (manager.getE2Karvo().getEngineRevision(), c.fromRevision);
        if (c.from == 8)
            EXPECT_EQ (manager.getE3AnalogKarvo().getEngineRevision(), c.fromRevision);
        if (c.from == 9)
            EXPECT_EQ (manager.getCmiIixKarvo().engineRevision, c.fromRevision);
        if (c.to == 8)
            EXPECT_EQ (manager.getE3AnalogKarvo().getEngineRevision(), c.toRevision);
    }

    // The outgoing EIII engine keeps its drive gain: its first revision keeps gliding towards
    // 12 dB (x 1.9953) rather than towards the incoming mode's 0 dB.
    KarvoManager manager;
    manager.setParameters (withMode (8, 1, 12.0f));
    manager.prepare (44100.0);
    manager.setParameters (withMode (0));
    for (int i = 0; i < 100; ++i)
    {
        manager.setDriveDb (0.0f);
        manager.processWithSource (0.1f, 0.0f, 0.0f, 0);
    }
    EXPECT_NEAR (manager.getE3AnalogKarvo().getOutputGain (0), std::pow (10.0, 12.0 / 40.0), 1.0e-5);
}

TEST (KarvoManager, OutputStageColoursOnlyTheEiiiMode)
{
    const double gain = std::pow (10.0, 12.0 / 40.0); // 12 dB of drive at a quarter of the dB slope
    struct Case { int mode; int revision; float y; double expected; };
    const auto cubic = [gain] (double y)
    {
        const double c = std::clamp (y, -4.0, 4.0) * gain;
        return c - 0.002 * c * c * c;
    };
    const auto slight = [gain] (double y) { return std::clamp (y + (gain * y - y) * 0.0015, -4.0, 4.0); };

    const Case cases[] = {
        { 8, 1, 0.5f, cubic (0.5) },        { 8, 1, -1.5f, cubic (-1.5) },     { 8, 1, 6.0f, cubic (6.0) },
        { 8, 2, 0.5f, slight (0.5) },       { 8, 2, 3.999f, slight (3.999) },  { 8, 2, -4.2f, -4.0 },
        { 8, 1, std::numeric_limits<float>::quiet_NaN(), 0.0 },
        { 0, 1, 0.5f, 0.5 },                { 7, 1, 5.0f, 5.0 },               { 9, 1, -0.3f, -0.3 },
    };

    for (const auto& c : cases)
    {
        KarvoManager manager;
        manager.setParameters (withMode (c.mode, c.revision, 12.0f));
        manager.prepare (44100.0); // snaps the smoothed gain and mix to their targets

        for (int channel = 0; channel < 2; ++channel)
            EXPECT_NEAR (manager.processOutputStage (c.y, channel), c.expected, 2.0e-6 * std::max (1.0, std::abs (c.expected)))
                << "mode " << c.mode << " revision " << c.revision << " y " << c.y;
    }
}

// The engines' stereo frame call (ASR-10, S760, EIII) and the output stage's stereo call give
// what a call per channel gives, bit for bit (a NaN only with a NaN): both EIII revisions, glides
// of amount and drive, inputs far beyond the clamps, values whose drive overflows, non-finite
// samples (a NaN stays in the ASR-10 and S760 poles for good, so they get none), and fades into
// and out of the mode (where the stereo frame call is not offered and the frame goes channel by
// channel).
TEST (KarvoManager, StereoFrameCallsGiveWhatTheChannelCallsGive)
{
    const float nan = std::numeric_limits<float>::quiet_NaN(), inf = std::numeric_limits<float>::infinity();
    const float extremes[] = { nan, 1.0e30f, -inf, 5.0f, 3.0e38f, inf, -1.0e-40f, -4.0f };
    const float finiteExtremes[] = { -3.0e38f, 1.0e30f, -inf, 5.0f, 3.0e38f, inf, -1.0e-40f, -4.0f };
    const auto same = [] (float a, float b) { return std::isnan (a) ? std::isnan (b) : std::bit_cast<uint32_t> (a) == std::bit_cast<uint32_t> (b); };

    struct Case
    {
        int mode, revision;
    };

    for (const auto c : { Case { 8, 1 }, Case { 8, 2 }, Case { 4, 1 }, Case { 5, 1 }, Case { 6, 1 }, Case { 1, 1 }, Case { 2, 1 } })
    {
        SCOPED_TRACE (testing::Message() << "mode " << c.mode << " revision " << c.revision);
        const auto revision = c.revision;
        const auto& odd = c.mode == 8 ? extremes : finiteExtremes;
        KarvoManager single, stereo;

        for (auto* manager : { &single, &stereo })
        {
            manager->setParameters (withMode (c.mode, revision, 3.0f));
            manager->prepare (48000.0);
        }

        Noise noise;
        int declined = 0;

        for (int n = 0; n < 20000; ++n)
        {
            SCOPED_TRACE (n);

            if (n % 2500 == 0)
            {
                auto p = withMode (n == 12500 ? 0 : c.mode, revision, (float) (n / 2500 % 5) * 3.0f);
                p.amount = (float) (n / 2500 % 3) * 0.5f;
                p.poles = n / 2500 % 2 == 0 ? 4 : 2;
                p.bits = 8 + 4 * (n / 2500 % 3);
                p.authentic = n / 2500 % 4 == 1;

                for (auto* manager : { &single, &stereo })
                {
                    manager->setParameters (p);
                    manager->setFilterControls (1500.0f + 2000.0f * (float) (n / 2500), 0.15f * (float) (n / 2500 % 7));
                }
            }

            float x[2] = { noise.next (n % 5000 < 1000 ? 6.0f : 0.8f), noise.next() };

            for (int ch = 0; ch < 2; ++ch)
                if ((n + 41 * ch) % 263 == 0)
                    x[ch] = odd[(size_t) (n / 263 + ch) % std::size (odd)];

            float expected[2];

            for (int ch = 0; ch < 2; ++ch)
                expected[ch] = single.processWithSource (x[ch], 0.0f, 0.0f, ch);

            float y[2] = { x[0], x[1] };

            if (stereo.runsStereoFrames())
            {
                stereo.processStereoFrame (y[0], y[1]);
            }
            else
            {
                ++declined;

                for (int ch = 0; ch < 2; ++ch)
                    y[ch] = stereo.processWithSource (x[ch], 0.0f, 0.0f, ch);
            }

            ASSERT_TRUE (same (y[0], expected[0]) && same (y[1], expected[1]))
                << "engine: " << y[0] << ", " << y[1] << " instead of " << expected[0] << ", " << expected[1];

            // The output stage after the filter, here fed the engine's output and the odd extreme.
            const float z[2] = { n % 97 == 0 ? odd[(size_t) n % std::size (odd)] : 1.7f * expected[0], expected[1] };

            for (int ch = 0; ch < 2; ++ch)
                expected[ch] = single.processOutputStage (z[ch], ch);

            y[0] = z[0];
            y[1] = z[1];
            stereo.processOutputStageStereo (y[0], y[1]);

            ASSERT_TRUE (same (y[0], expected[0]) && same (y[1], expected[1]))
                << "output stage: " << y[0] << ", " << y[1] << " instead of " << expected[0] << ", " << expected[1];
        }

        // Mode 0's stretch and the fade back (30 ms, a step per channel) went channel by channel.
        EXPECT_EQ (declined, 2500 + 1440 / 2);
    }
}

TEST (KarvoManager, RenderingPathsDoNotAllocate)
{
    KarvoManager manager;
    manager.prepare (48000.0);
    Noise noise;
    const auto source = [] (double position) { return (float) std::sin (position * 0.01); };

    AllocationCounter counter;

    for (int mode : { 0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 3, 7, 9, 0 })
    {
        auto p = withMode (mode, mode == 8 ? 2 : 1, 6.0f);
        p.fz1DcfEnabled = true;
        p.resonance = 0.8f;
        p.authentic = true;
        p.poles = 4;

        for (int block = 0; block < 4; ++block)
        {
            manager.setParameters (p);
            for (int frame = 0; frame < 256; ++frame)
            {
                manager.setDriveDb (6.0f);
                manager.setFilterControls (3000.0f + 10.0f * frame, 0.8f);
                for (int channel = 0; channel < 2; ++channel)
                {
                    const auto x = noise.next();
                    const auto e2 = manager.needsE2Source()
                        ? E2PlaybackEngine::render (manager.getE2Karvo(), channel, x, 100.0 + frame, 1.5, 44100.0, source)
                        : x;
                    const auto cmi = manager.needsCmiSource() ? CmiIixKarvo::eightBitTransform (x) : x;
                    const auto y = manager.processWithSource (x, e2, cmi, channel);
                    ASSERT_TRUE (std::isfinite (manager.processOutputStage (y, channel)));
                }
            }
        }

        manager.reset();
    }

    EXPECT_EQ (counter.getCount(), 0u);
}

// Only the E2 mode at its full amount, reached and outside a fade, does without the voice's plain
// sample; every other state still hears it.
TEST (KarvoManager, PlainSampleIsUnneededOnlyWhileTheE2ModeRunsFullyWet)
{
    struct Case { const char* name; int mode; float amount; bool enabled; int revision; bool fading; bool needed; };
    const Case cases[] = {
        { "E2 at full amount", 7, 1.0f, true, 1, false, false },
        { "E2 at part amount", 7, 0.5f, true, 1, false, true },
        { "E2 switched off", 7, 1.0f, false, 1, false, true },
        { "E2 of another revision", 7, 1.0f, true, 2, false, true },
        { "fading into E2", 7, 1.0f, true, 1, true, true },
        { "MODERN", 0, 1.0f, true, 1, false, true },
        { "CMI", 9, 1.0f, true, 1, false, true },
    };

    for (const auto& c : cases)
    {
        KarvoManager manager;
        manager.prepare (48000.0);
        auto parameters = withMode (c.mode, c.revision);
        parameters.amount = c.amount;
        parameters.e2.enabled = c.enabled;

        if (c.fading)
            manager.setParameters (withMode (0));

        manager.reset();
        manager.setParameters (parameters);

        if (! c.fading)
            manager.reset();

        EXPECT_EQ (manager.isCrossfading(), c.fading) << c.name;
        EXPECT_EQ (manager.needsPlainSource(), c.needed) << c.name;
    }

    // A glide of the amount up to full never lands exactly on it: the sample is read until the
    // engine starts again.
    KarvoManager manager;
    manager.prepare (48000.0);
    auto parameters = withMode (7);
    parameters.amount = 0.5f;
    manager.setParameters (parameters);
    manager.reset();
    parameters.amount = 1.0f;
    manager.setParameters (parameters);

    for (int i = 0; i < 48000; ++i)
        E2PlaybackEngine::renderPair (manager.getE2Karvo(), 0.1f, 0.1f, 1000.0 + i, 1.0, 48000.0,
                                      [] (double) { return 0.2f; }, [] (double) { return 0.2f; });

    EXPECT_TRUE (manager.needsPlainSource());
    manager.reset();
    EXPECT_FALSE (manager.needsPlainSource());
}

TEST (KarvoManager, E2SourcePassesUnchangedOnlyWhileTheE2ModeRunsAlone)
{
    // Through a fade into EII, EII alone, and a fade out of it to MODERN: wherever the manager
    // says the E2 source passes, processWithSource gives exactly that source.
    KarvoManager manager;
    manager.prepare (48000.0);
    manager.setParameters (withMode (0, 1, 6.0f));
    manager.reset();
    manager.setParameters (withMode (7));

    Noise noise;
    int passing = 0, notPassing = 0;

    for (int i = 0; i < 3 * manager.getCrossfadeLength(); ++i)
    {
        if (i == 2 * manager.getCrossfadeLength())
            manager.setParameters (withMode (0, 1, 6.0f));

        const bool passes = manager.passesE2Source();
        EXPECT_EQ (passes, manager.getCurrentMode() == 7 && ! manager.isCrossfading()) << i;
        (passes ? passing : notPassing) += 1;

        for (int channel = 0; channel < 2; ++channel)
        {
            const float x = noise.next (0.8f);
            const float y = manager.processWithSource (x, e2Marker, cmiMarker, channel);

            if (passes)
                ASSERT_EQ (y, e2Marker) << i;
        }
    }

    // The fades and the time between them were both seen.
    EXPECT_GT (notPassing, manager.getCrossfadeLength() / 2);
    EXPECT_GT (passing, manager.getCrossfadeLength() / 2);
}
