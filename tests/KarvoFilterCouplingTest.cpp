#include <gtest/gtest.h>

#include "core/PluginProcessor.h"

namespace
{
class KarvoFilterCoupling : public ::testing::Test
{
protected:
    ZUVBrovSamplerAudioProcessor p;

    void set (const char* id, float plain)
    {
        auto* parameter = p.getValueTreeState().getParameter (id);
        parameter->setValueNotifyingHost (parameter->convertTo0to1 (plain));
    }

    int value (const char* id) { return (int) p.getValueTreeState().getRawParameterValue (id)->load(); }

    std::pair<int, int> pair() { return { value ("karvoMode"), value ("filterType") }; }

    // Puts a pair in place the way a load does, leaving nothing pending.
    void start (int mode, int filter)
    {
        set ("karvoMode", (float) mode);
        set ("filterType", (float) filter);
        p.dropPendingPairRequest();
    }
};

TEST_F (KarvoFilterCoupling, ChangesResolveToConsistentPairs)
{
    enum Kind { mode, filter };
    struct Case { int startMode, startFilter; Kind kind; int value; int expectedMode, expectedFilter; };

    // Mode and filter indices as the choice lists give them.
    const Case cases[] = {
        { 1, 1, mode, 8, 8, 12 },    // EIII Analog while "24 dB" → EIII Analog LP
        { 8, 12, filter, 4, 1, 4 },  // "S-950" while EIII Analog → AKAI S950
        { 9, 13, filter, 1, 0, 1 },  // "24 dB" while CMI IIx → MODERN
        { 8, 12, filter, 8, 0, 8 },  // "NORTH POLE" while EIII Analog → MODERN
        { 0, 13, mode, 2, 2, 10 },   // AKAI S1000 while the CMI filter → "S1000"
        { 8, 12, mode, 0, 0, 0 },    // MODERN while EIII Analog LP → "12 dB"
        { 0, 1, mode, 1, 1, 1 },     // AKAI S950 while "24 dB": nothing else changes
        { 1, 4, filter, 11, 1, 11 }, // "EII Analog LP" while AKAI S950: nothing else changes
        { 0, 0, filter, 13, 9, 13 }, // the CMI filter brings its mode
        { 7, 11, mode, 9, 9, 13 },
    };

    for (const auto& c : cases)
    {
        start (c.startMode, c.startFilter);
        set (c.kind == mode ? "karvoMode" : "filterType", (float) c.value);

        // The audio callback already sees the coming pair before the timer runs.
        const auto expected = std::make_pair (c.expectedMode, c.expectedFilter);
        EXPECT_EQ (p.getKarvoFilterPair(), expected) << c.startMode << "/" << c.startFilter << " -> " << c.value;

        p.timerCallback();
        EXPECT_EQ (pair(), expected) << c.startMode << "/" << c.startFilter << " -> " << c.value;
        EXPECT_FALSE (p.isPairChangePending());
    }
}

TEST_F (KarvoFilterCoupling, OneRequestPerTickAndOwnWritesPostNothing)
{
    start (0, 0);
    set ("karvoMode", 8.0f);
    set ("filterType", 4.0f); // replaces the mode request: only the filter request is applied
    p.timerCallback();
    EXPECT_EQ (pair(), std::make_pair (1, 4));

    // The processor's own writes came back as echoes: nothing is pending.
    EXPECT_FALSE (p.isPairChangePending());
}

TEST_F (KarvoFilterCoupling, LoadsSynchroniseDirectly)
{
    // A preset storing EIII Analog with "12 dB" loads as EIII Analog with EIII Analog LP.
    start (8, 0);
    set ("filterType", 2.0f); // a stale request the load drops
    set ("filterType", 0.0f);
    p.synchronizeKarvoFilterPair (0, 0);
    EXPECT_EQ (pair(), std::make_pair (8, 12));
    EXPECT_FALSE (p.isPairChangePending());
}

TEST_F (KarvoFilterCoupling, EnvelopeEditsReachTheSelectedZonesOwnEnvelope)
{
    auto& envelope = p.getZone (0)->akaiEnvelope;
    envelope.amplitude = true;
    envelope.filter = true;
    envelope.depth = 0;

    set ("attack", 4.2f);
    set ("sustain", 0.6f);
    EXPECT_FLOAT_EQ (envelope.attack, 4.2f);
    EXPECT_FLOAT_EQ (envelope.sustain, 0.6f);

    set ("filterDecay", 0.3f);
    EXPECT_FLOAT_EQ (envelope.filterDecay, 0.3f);
    EXPECT_EQ (envelope.depth, 50);

    // Non-finite values are ignored.
    p.parameterChanged ("decay", std::numeric_limits<float>::quiet_NaN());
    EXPECT_FLOAT_EQ (envelope.decay, 0.0f);

    // While a load holds the counter up nothing reaches the zone.
    {
        const ZUVBrovSamplerAudioProcessor::LoadSuppression suppression (p);
        set ("attack", 1.0f);
    }
    EXPECT_FLOAT_EQ (envelope.attack, 4.2f);

    // A zone without its own envelope is untouched.
    p.selectZone (3);
    set ("release", 2.0f);
    EXPECT_EQ (p.getZone (3)->akaiEnvelope, AkaiEnvelope {});
}
} // namespace
