/*
 * Exercises the sampler processor's per-zone operations: clamping, clearing, loops, root-note
 * sync, selection and loop snapshots. gtest builds a new fixture, and so a new processor, for
 * every test, which lets tests reuse zone numbers. Audio goes straight into the zone object, the
 * operation under test runs on the processor, and the outcome is read back from the zone, a getter
 * or the parameter tree. Zone state and parameters are separate stores, so many checks ask when
 * one is copied to the other and when it must be left alone.
 */
#include <gtest/gtest.h>

#include "core/PluginProcessor.h"

namespace
{
class ZoneOperations : public ::testing::Test
{
protected:
    ZUVBrovSamplerAudioProcessor p;

    // Puts audio into a zone the way an install leaves it, without the install's side effects.
    ZUVSamplerSound& load (int zone, int frames, int channels = 1)
    {
        auto& z = *p.getZone (zone);
        z.sampleBuffer = std::make_shared<juce::AudioBuffer<float>> (channels, frames);
        // AudioBuffer does not zero its memory when built with a size.
        z.sampleBuffer->clear();
        z.inUse = true;
        return z;
    }

    void setParameter (const char* id, float plain)
    {
        auto* parameter = p.getValueTreeState().getParameter (id);
        // setValueNotifyingHost takes 0 to 1, so the plain value goes through the parameter's own
        // range first.
        parameter->setValueNotifyingHost (parameter->convertTo0to1 (plain));
    }

    float parameter (const char* id) { return p.getValueTreeState().getRawParameterValue (id)->load(); }
};

TEST_F (ZoneOperations, IndicesAreClampedAndSliceRangeIsChecked)
{
    p.getZone (0)->rootKey = 33;
    EXPECT_EQ (p.getZoneRootNote (-5), 33);

    p.setZoneGain (400, 2.5f);
    EXPECT_FLOAT_EQ (p.getZone (159)->zoneGain, 2.5f);

    auto& slice = *p.getZone (159);
    slice.sliceZone = true;
    slice.sliceStart = 100;
    slice.sliceEnd = 200;
    EXPECT_EQ (p.getZoneSliceRange (159), std::make_pair (100, 200));
    // Slice ranges do not clamp the index: if 160 were pulled down to 159 this would return 100 to
    // 200. Zone 3 is a valid index but no slice zone, so it gives the same empty pair.
    EXPECT_EQ (p.getZoneSliceRange (160), std::make_pair (0, 0));
    EXPECT_EQ (p.getZoneSliceRange (-1), std::make_pair (0, 0));
    EXPECT_EQ (p.getZoneSliceRange (3), std::make_pair (0, 0));
}

TEST_F (ZoneOperations, SettersClampTheirValues)
{
    struct Case { const char* what; std::function<void()> set; std::function<float()> get; float expected; };
    // The rows run in order on one processor, so later rows see what earlier ones left. In the
    // paired rows the value set last gives way to the bound set first: low key 100 against high
    // key 60 becomes 60.
    const Case cases[] = {
        { "low key above high key", [&] { p.setZoneHighNote (1, 60); p.setZoneLowNote (1, 100); }, [&] { return (float) p.getZoneLowNote (1); }, 60 },
        { "high key below low key", [&] { p.setZoneLowNote (2, 40); p.setZoneHighNote (2, 10); }, [&] { return (float) p.getZoneHighNote (2); }, 40 },
        { "high key above 127", [&] { p.setZoneHighNote (2, 300); }, [&] { return (float) p.getZoneHighNote (2); }, 127 },
        { "low key below 0", [&] { p.setZoneLowNote (3, -4); }, [&] { return (float) p.getZoneLowNote (3); }, 0 },
        { "low velocity above high", [&] { p.setZoneHighVelocity (4, 90); p.setZoneLowVelocity (4, 100); }, [&] { return (float) p.getZoneLowVelocity (4); }, 90 },
        { "high velocity below low", [&] { p.setZoneLowVelocity (5, 30); p.setZoneHighVelocity (5, 5); }, [&] { return (float) p.getZoneHighVelocity (5); }, 30 },
        { "gain above 4", [&] { p.setZoneGain (6, 9.5f); }, [&] { return p.getZoneGain (6); }, 4.0f },
        { "negative gain", [&] { p.setZoneGain (6, -1.0f); }, [&] { return p.getZoneGain (6); }, 0.0f },
        { "tune below -2400", [&] { p.setZoneTune (7, -3000.0f); }, [&] { return p.getZoneTune (7); }, -2400.0f },
        { "pan above 1", [&] { p.setZonePan (8, 3.0f); }, [&] { return p.getZonePan (8); }, 1.0f },
        { "root above 127", [&] { p.setZoneRootNote (9, 200); }, [&] { return (float) p.getZoneRootNote (9); }, 127 },
    };

    for (const auto& c : cases)
    {
        c.set();
        EXPECT_FLOAT_EQ (c.get(), c.expected) << c.what;
    }

    // The first field is held to 0 to 31, so 40 becomes 31 and, below, -3 becomes 0. Of the
    // others, 300 and 128 stop at 127 and -2 rises to 0.
    p.setZoneVariant (10, { 40, 300, -2, 128 });
    EXPECT_EQ (p.getZoneVariant (10), (ZUVZoneVariant { 31, 127, 0, 127 }));
    p.setZoneVariant (10, { -3, 5, 6, 7 });
    EXPECT_EQ (p.getZoneVariant (10), (ZUVZoneVariant { 0, 5, 6, 7 }));
}

TEST_F (ZoneOperations, FreshZoneReportsEmpty)
{
    EXPECT_EQ (p.getZoneRootNote (12), 72);
    EXPECT_EQ (p.getZoneName (12), "EMPTY");
    // The getter answers EMPTY for a zone without audio, while the stored name keeps its default,
    // numbered from one: index 12 is ZONE 13.
    EXPECT_EQ (p.getZone (12)->zoneName, "ZONE 13");
    EXPECT_DOUBLE_EQ (p.getZoneSourceRate (12), 44100.0);
    EXPECT_EQ (p.getZoneSampleLength (12), 0);
    EXPECT_EQ (p.getZoneSampleChannels (12), 0);
    EXPECT_FALSE (p.isZoneLoaded (12));
    EXPECT_EQ (p.getZoneSourceFileName (12), "");
    EXPECT_EQ (p.getZoneNativeLoop (12), ZUVNativeLoop {});
}

TEST_F (ZoneOperations, ClearZoneResetsTheZoneAndDropsWhatUsesIt)
{
    auto& z = load (4, 500, 2);
    z.zoneName = "KICK";
    z.sourceRate = 22050.0;
    z.rootKey = 40;
    z.zoneGain = 3.0f;
    z.nativeLoopEnabled = true;
    z.workingLoopEnabled = true;
    z.akaiEnvelope.amplitude = true;
    p.selectZone (4);
    ASSERT_NE (p.getCurrentSampleBuffer(), nullptr);

    // A slice program can depend on a zone as its source or through one of its slices. One of each
    // kind surrounds an unrelated program, so the removal has to keep a survivor in the middle.
    ZUVSliceProgram fromZone4;
    fromZone4.sourceZone = 4;
    ZUVSliceProgram sliceInZone4;
    sliceInZone4.sourceZone = 9;
    sliceInZone4.slices.push_back ({});
    sliceInZone4.slices.back().zone = 4;
    ZUVSliceProgram unrelated;
    unrelated.sourceZone = 20;
    p.setSlicePrograms ({ fromZone4, unrelated, sliceInZone4 });

    // The one tone marked in use here points at zone 4, so clearing that zone leaves the model
    // empty and the active patch returns to 0.
    zuvRoland::Model model;
    model.tones[3].inUse = true;
    model.tones[3].zone = 4;
    model.activePatch = 5;
    p.setPerformanceModel (model);

    // A weak pointer adds no owner, so it expires only if clearZone released the last reference. A
    // copy left in the processor would keep the audio alive.
    const std::weak_ptr<juce::AudioBuffer<float>> audio = z.sampleBuffer;
    p.clearZone (4, true);

    EXPECT_EQ (z.zoneName, "ZONE 5");
    EXPECT_EQ (z.rootKey, 60);
    EXPECT_DOUBLE_EQ (z.sourceRate, 22050.0); // kept
    EXPECT_FLOAT_EQ (z.zoneGain, 1.0f);
    EXPECT_FALSE (z.inUse);
    EXPECT_FALSE (z.nativeLoopEnabled);
    EXPECT_FALSE (z.workingLoopEnabled);
    EXPECT_FALSE (z.akaiEnvelope.amplitude);
    EXPECT_EQ (z.sampleBuffer, nullptr);
    EXPECT_EQ (p.getCurrentSampleBuffer(), nullptr);
    EXPECT_TRUE (audio.expired());
    EXPECT_EQ (p.getSelectedZone(), 4);

    ASSERT_EQ (p.getSlicePrograms().size(), 1u);
    EXPECT_EQ (p.getSlicePrograms()[0].sourceZone, 20);

    EXPECT_TRUE (p.getPerformanceModel().empty());
    EXPECT_EQ (p.getPerformanceModel().activePatch, 0);
}

TEST_F (ZoneOperations, WorkingLoopStaysInsideTheActiveRegion)
{
    load (0, 1);
    EXPECT_FALSE (p.setZoneWorkingLoop (0, 0, 1, 1));

    auto& z = load (1, 1000);
    // Both ends at 0.5 shrink the region to frame 500 of 1000. The requested 0 to 10 lies outside
    // it, so the start moves to 500 and the end to 501, one frame later.
    setParameter ("sampleStart", 0.5f);
    setParameter ("sampleEnd", 0.5f);
    ASSERT_TRUE (p.setZoneWorkingLoop (1, 0, 10, 1));
    EXPECT_EQ (z.workingLoopStart, 500);
    EXPECT_EQ (z.workingLoopEnd, 501);
    EXPECT_TRUE (z.workingLoopEnabled);
}

TEST_F (ZoneOperations, WorkingLoopKeepsLoopAndRelease)
{
    auto& z = load (0, 1000);
    p.selectZone (0);

    // Zone 0 is selected, so the loop also reaches the parameters as fractions: 100 / 1000 is 0.1
    // and 900 / 1000 is 0.9.
    ASSERT_TRUE (p.setZoneWorkingLoop (0, 100, 900, 4));
    EXPECT_EQ (z.workingLoopMode, 4);
    EXPECT_EQ ((int) parameter ("playbackMode"), 4);
    EXPECT_FLOAT_EQ (parameter ("loopStart"), 0.1f);
    EXPECT_FLOAT_EQ (parameter ("loopEnd"), 0.9f);

    ASSERT_TRUE (p.setZoneWorkingLoop (0, 100, 900, 9));
    EXPECT_EQ (z.workingLoopMode, 4);
}

TEST_F (ZoneOperations, NativeLoopIsStoredAsFractions)
{
    auto& z = load (3, 100);
    // The end 5 lies before the start 10 and is raised to 11, one frame past the start, which over
    // 100 frames gives 0.11.
    ASSERT_TRUE (p.setZoneNativeLoop (3, true, 10, 5));
    EXPECT_DOUBLE_EQ (z.nativeLoopStart, 0.10);
    EXPECT_DOUBLE_EQ (z.nativeLoopEnd, 0.11);
    EXPECT_EQ (p.getZoneNativeLoop (3), (ZUVNativeLoop { true, 10, 11 }));

    load (4, 1);
    EXPECT_FALSE (p.setZoneNativeLoop (4, true, 0, 1));
    EXPECT_FALSE (p.setZoneNativeLoop (5, true, 0, 1)); // no audio

    // Switching the loop off ignores the given frames: the end returns to 1.0, not 0.20.
    ASSERT_TRUE (p.setZoneNativeLoop (3, false, 10, 20));
    EXPECT_FALSE (z.nativeLoopEnabled);
    EXPECT_DOUBLE_EQ (z.nativeLoopEnd, 1.0);
}

TEST_F (ZoneOperations, NativeLoopKeepsWholeFramesOnLongSamples)
{
    // Beyond 2^24 frames single precision cannot name every frame.
    constexpr int frames = 20'000'001;
    auto& z = *p.getZone (0);
    z.sampleBuffer = std::make_shared<juce::AudioBuffer<float>> (1, frames);
    z.inUse = true;

    // The fractions are doubles and must turn back into the exact frames. Floats of this size step
    // by 2, so the odd 19'999'997 would be lost.
    ASSERT_TRUE (p.setZoneNativeLoop (0, true, 19'999'997, 19'999'999));
    EXPECT_EQ (p.getZoneNativeLoop (0), (ZUVNativeLoop { true, 19'999'997, 19'999'999 }));
}

TEST_F (ZoneOperations, RootNoteFollowsASingleLoadedZone)
{
    auto& only = load (7, 100);
    p.setRootNote (64);
    EXPECT_EQ (only.rootKey, 64);
    EXPECT_EQ ((int) parameter ("rootNote"), 64);

    p.setZoneRootNote (7, 50);
    EXPECT_EQ ((int) parameter ("rootNote"), 50);

    setParameter ("rootNote", 45.0f);
    // The value was written to the parameter only, so this call has to carry 45 over to the single
    // loaded zone.
    p.syncSingleZoneRootNoteFromParameter();
    EXPECT_EQ (only.rootKey, 45);

    auto& second = load (8, 100);
    second.rootKey = 30;
    // A second loaded zone cuts the link: 70 reaches only the parameter, and 33 below does not
    // change it.
    p.setRootNote (70);
    EXPECT_EQ ((int) parameter ("rootNote"), 70);
    EXPECT_EQ (only.rootKey, 45);
    EXPECT_EQ (second.rootKey, 30);

    p.setZoneRootNote (8, 33);
    EXPECT_EQ ((int) parameter ("rootNote"), 70);
}

TEST_F (ZoneOperations, SelectingAZoneWritesItsOwnEnvelopeAndLoop)
{
    auto& z = load (2, 1000);
    z.akaiEnvelope.amplitude = true;
    z.akaiEnvelope.attack = 4.2f;
    z.akaiEnvelope.decay = 1.0f;
    z.akaiEnvelope.sustain = 0.5f;
    z.akaiEnvelope.release = 2.0f;
    z.nativeLoopEnabled = true;
    z.nativeLoopStart = 0.25;
    z.nativeLoopEnd = 0.75;
    setParameter ("filterAttack", 0.3f);

    p.selectZone (2);

    EXPECT_EQ (p.getSelectedZone(), 2);
    EXPECT_EQ (p.getCurrentZone(), &z);
    EXPECT_EQ (p.getCurrentSampleBuffer(), z.sampleBuffer);
    EXPECT_FLOAT_EQ (parameter ("attack"), 4.2f);
    EXPECT_FLOAT_EQ (parameter ("sustain"), 0.5f);
    EXPECT_FLOAT_EQ (parameter ("release"), 2.0f);
    EXPECT_FLOAT_EQ (parameter ("filterAttack"), 0.3f); // no filter envelope of its own
    EXPECT_FLOAT_EQ (parameter ("loopStart"), 0.25f);
    EXPECT_FLOAT_EQ (parameter ("loopEnd"), 0.75f);
    EXPECT_FALSE (p.isLoadSuppressed());

    // An empty zone leaves the loop parameters as they were.
    p.selectZone (200);
    EXPECT_EQ (p.getSelectedZone(), 159);
    EXPECT_FLOAT_EQ (parameter ("loopStart"), 0.25f);
}

TEST_F (ZoneOperations, RestoringAWorkingLoopSnapshot)
{
    auto& z = load (0, 1000);
    p.selectZone (0);
    setParameter ("loopStart", 0.2f);
    setParameter ("loopEnd", 0.4f);
    // The snapshot holds the loop parameters as well as the zone's loop, so it can bring back 0.2
    // and 0.4 although no loop was enabled.
    const auto before = p.getZoneWorkingLoop (0);
    EXPECT_FALSE (before.loopEnabled);

    ASSERT_TRUE (p.setZoneWorkingLoop (0, 600, 800, 2));
    const auto withLoop = p.getZoneWorkingLoop (0);

    p.restoreZoneWorkingLoop (0, before);
    EXPECT_FALSE (z.workingLoopEnabled);
    EXPECT_FLOAT_EQ (parameter ("loopStart"), 0.2f);
    EXPECT_FLOAT_EQ (parameter ("loopEnd"), 0.4f);
    EXPECT_EQ ((int) parameter ("playbackMode"), 0);

    p.restoreZoneWorkingLoop (0, withLoop);
    EXPECT_TRUE (z.workingLoopEnabled);
    EXPECT_EQ (z.workingLoopStart, 600);
    EXPECT_EQ (z.workingLoopEnd, 800);
    EXPECT_EQ (z.workingLoopMode, 2);
    EXPECT_FLOAT_EQ (parameter ("loopStart"), 0.6f);

    // With a native loop only the mode is put back and the loop follows the native one.
    p.clearZoneWorkingLoop (0);
    ASSERT_TRUE (p.setZoneNativeLoop (0, true, 100, 300));
    auto disabled = before;
    disabled.playbackModeParameter = 1;
    disabled.loopStartParameter = 0.9f;
    // The native loop gives 100 / 1000 and 300 / 1000, which win over the 0.9 in the snapshot;
    // playback mode 1 is still taken from it.
    p.restoreZoneWorkingLoop (0, disabled);
    EXPECT_EQ ((int) parameter ("playbackMode"), 1);
    EXPECT_FLOAT_EQ (parameter ("loopStart"), 0.1f);
    EXPECT_FLOAT_EQ (parameter ("loopEnd"), 0.3f);
}
} // namespace
