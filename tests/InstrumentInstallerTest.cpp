/*
 * These tests follow an instrument from its source format to the sampler's zones. The fixture
 * tests fill an InstrumentDescription by hand, move it into replaceInstrument and read the result
 * back from the processor. The reader tests stop one step earlier: SFZ regions or SoundFont bytes
 * built in memory go in, and the description that comes out is checked without a processor. Audio
 * is compared by pointer throughout, so sharing and release of buffers are tested along with the
 * values.
 */
#include <gtest/gtest.h>

#include "core/InstrumentInstaller.h"
#include "core/PluginProcessor.h"
#include "presets/AudioFileReader.h"
#include "presets/SfzInstrumentReader.h"
#include "presets/SoundFontReader.h"
#include "support/Sf2Builder.h"
#include "support/ProcessorRig.h"

namespace
{
using processortest::makeAudio;
using processortest::ProcessorRig;

// Builds the smallest zone worth installing: a ramp where frame i holds i / 1000, so frame 99
// holds 0.099. The index is repeated in the name so that a zone in the wrong slot can be told
// apart. Fields not set here keep ZoneDescription's defaults.
ZoneDescription zoneWithAudio (int index, int frames = 100, int channels = 1)
{
    ZoneDescription zone;
    zone.index = index;
    zone.audio = makeAudio (frames, [] (int, int i) { return (float) i * 1.0e-3f; }, channels);
    zone.name = "ZONE AUDIO " + juce::String (index);
    return zone;
}

class InstrumentInstallation : public ::testing::Test
{
protected:
    ProcessorRig rig;
    // Refers into rig, as the installer's argument does, so rig has to stay declared first:
    // members are built in order of declaration and destroyed in reverse.
    ZUVBrovSamplerAudioProcessor& p = rig.p;
    InstrumentInstaller installer { rig.p };
};
} // namespace

//==============================================================================
TEST_F (InstrumentInstallation, EveryDescribedValueLandsInTheZoneItNames)
{
    // Index 7 differs from the zone's position in the list, which is 0, so installing by position
    // would fail below.
    auto zone = zoneWithAudio (7, 400, 2);
    zone.sourceRate = 32000.0;
    zone.sourcePath = "/nowhere/described.wav";
    zone.rootKey = 50;
    zone.lowKey = 40;
    zone.highKey = 70;
    zone.lowVelocity = 10;
    zone.highVelocity = 90;
    zone.gain = 0.5f;
    zone.pan = -0.25f;
    zone.tune = 33.0f;
    zone.fixedPitch = true;
    zone.playbackMode = 3;
    zone.akaiPcm = true;
    zone.akaiEnvelope.amplitude = true;
    zone.akaiEnvelope.attack = 1.5f;
    zone.nativeLoop = true;
    zone.nativeLoopStart = 0.25;
    zone.nativeLoopEnd = 0.75;
    zone.variant = { 2, 1, 5, 6 };
    zone.hasVariant = true;

    InstrumentDescription description;
    description.name = "DESCRIBED";
    // The zone is copied, but the copy points at the same buffer. The pointer kept on the next
    // line therefore still identifies the audio after the description has been moved away.
    description.zones.push_back (zone);
    const auto audio = zone.audio;

    ASSERT_TRUE (installer.replaceInstrument (std::move (description)));

    // Held to the end of the test because z refers to the processor's own zone. The getters called
    // further down may take the lock again, as a juce::CriticalSection is re-entrant on one
    // thread.
    const juce::ScopedLock sl (p.getProcessorLock());
    const auto& z = *p.getZone (7);
    EXPECT_EQ (z.sampleBuffer, audio);
    EXPECT_EQ (z.zoneName, "ZONE AUDIO 7");
    EXPECT_EQ (z.sourceFile, juce::File ("/nowhere/described.wav"));
    EXPECT_EQ (z.sourceRate, 32000.0);
    EXPECT_EQ (z.rootKey, 50);
    EXPECT_EQ (z.lowKey, 40);
    EXPECT_EQ (z.highKey, 70);
    EXPECT_EQ (z.lowVelocity, 10);
    EXPECT_EQ (z.highVelocity, 90);
    // Exact comparison works for these floats because each value chosen, such as 0.5, -0.25 or 33,
    // has an exact binary form.
    EXPECT_EQ (z.zoneGain, 0.5f);
    EXPECT_EQ (z.zonePan, -0.25f);
    EXPECT_EQ (z.zoneTune, 33.0f);
    EXPECT_TRUE (z.fixedPitch);
    EXPECT_EQ (z.zonePlaybackMode, 3);
    EXPECT_TRUE (z.akaiPcm);
    EXPECT_TRUE (z.akaiEnvelope.amplitude);
    EXPECT_EQ (z.akaiEnvelope.attack, 1.5f);
    EXPECT_TRUE (z.nativeLoopEnabled);
    EXPECT_EQ (z.nativeLoopStart, 0.25);
    EXPECT_EQ (z.nativeLoopEnd, 0.75);
    EXPECT_EQ (z.zoneVariant, (ZUVZoneVariant { 2, 1, 5, 6 }));

    // Zone 0 is selected whatever was installed last; the preset takes the description's name.
    EXPECT_EQ (p.getSelectedZone(), 0);
    EXPECT_EQ (p.getPresetName(), "DESCRIBED");

    for (int other = 0; other < ZUVBrovSamplerAudioProcessor::numZones; ++other)
        if (other != 7)
            EXPECT_FALSE (p.getZone (other)->isLoaded()) << other;
}

TEST_F (InstrumentInstallation, ARefusedZoneStaysEmptyWhileTheOthersGoIn)
{
    // Zone 3 is filled beforehand and is not named by the description, so it shows whether old
    // zones are cleared.
    rig.install (3, makeAudio (50, [] (int, int) { return 0.1f; }));

    InstrumentDescription description;
    // One channel above the limit is the smallest count that must be refused.
    description.zones.push_back (zoneWithAudio (0, 100, maxAudioFileChannels + 1));
    description.zones.push_back (zoneWithAudio (1));
    description.zones.push_back (zoneWithAudio (ZUVBrovSamplerAudioProcessor::numZones)); // beyond the last zone

    // Success is still reported with two of the three zones refused, since zone 1 goes in.
    ASSERT_TRUE (installer.replaceInstrument (std::move (description)));

    EXPECT_FALSE (p.isZoneLoaded (0));
    EXPECT_TRUE (p.isZoneLoaded (1));
    EXPECT_FALSE (p.isZoneLoaded (3)) << "the old instrument is replaced whole";
    EXPECT_EQ (p.getStatusText(), tooManyChannelsMessage (maxAudioFileChannels + 1));
}

TEST_F (InstrumentInstallation, WarningsMakeOneStatusLineAndTheRootGoesBackOnlyWhenAsked)
{
    struct Case
    {
        bool writesRootNote;
        float expectedRootNote;
    };

    // The zone's root key is 45 in both passes and the parameter starts at 72. With the flag set
    // it ends at 45, without it the 72 stays.
    for (const auto& c : { Case { true, 45.0f }, Case { false, 72.0f } })
    {
        SCOPED_TRACE (c.writesRootNote);
        // Set again in each pass, as the first one leaves 45 behind and the second expects 72.
        rig.setParameter ("rootNote", 72.0f);

        InstrumentDescription description;
        auto zone = zoneWithAudio (0);
        zone.rootKey = 45;
        description.zones.push_back (zone);
        description.writesRootNote = c.writesRootNote;
        description.warnings.add ("First thing.");
        description.warnings.add ("Second thing.");

        ASSERT_TRUE (installer.replaceInstrument (std::move (description)));
        EXPECT_EQ (rig.parameter ("rootNote"), c.expectedRootNote);
        EXPECT_EQ (p.getStatusText(), "First thing. Second thing.");
    }
}

TEST_F (InstrumentInstallation, AnAkaiProgramComesInWithItsInstrumentAndOutlivesOthers)
{
    zuve::legacy::Program program;
    program.name = "PROGRAM";
    program.instruments.push_back ({});
    // Three keygroups give the count a value that an empty program could not produce.
    program.instruments.front().keygroups.resize (3);

    InstrumentDescription akai;
    akai.zones.push_back (zoneWithAudio (0));
    akai.akaiProgram = program;
    ASSERT_TRUE (installer.replaceInstrument (std::move (akai)));
    EXPECT_EQ (p.getAkaiKeygroupCount(), 3);

    // This description carries no Akai program, and installing it must leave the earlier one in
    // place: the count stays 3 although the zones are replaced.
    InstrumentDescription other;
    other.zones.push_back (zoneWithAudio (0));
    ASSERT_TRUE (installer.replaceInstrument (std::move (other)));
    EXPECT_EQ (p.getAkaiKeygroupCount(), 3);
}

TEST_F (InstrumentInstallation, TheOldInstrumentsAudioIsFreedOnceReplaced)
{
    // A weak_ptr adds no owner, so it expires as soon as the last real owner lets go of the
    // buffer.
    std::weak_ptr<juce::AudioBuffer<float>> old = rig.install (0, makeAudio (50, [] (int, int) { return 0.1f; }));
    // Shows that the processor holds the audio at this point. Without this check the last
    // expectation could pass on a buffer that was never kept.
    ASSERT_FALSE (old.expired());

    InstrumentDescription description;
    description.zones.push_back (zoneWithAudio (0));
    ASSERT_TRUE (installer.replaceInstrument (std::move (description)));

    // Checked directly after the call, so the release may not wait for a later timer or message.
    EXPECT_TRUE (old.expired());
}

//==============================================================================
TEST (SfzInstrumentReader, RegionsWhoseSampleIsMissingLeaveTheirZoneOutAndSaySo)
{
    zuvSfz::Instrument instrument;

    // The first two regions cannot be resolved and the last two name the same file, which makes
    // four regions but only two zones.
    for (const auto* path : { "missing.wav", "*sine", "here.wav", "here.wav" })
    {
        zuvSfz::Region region;
        region.samplePath = path;
        region.lowKey = 70;
        region.highKey = 60; // put in order for the zone
        // The loop end is the last frame inside the loop: with 100 frames, (49 + 1) / 100 gives
        // the 0.5 expected below.
        region.loopEnd = 49;
        region.location = { "kit.sfz", (int) instrument.regions.size() + 1 };
        instrument.regions.push_back (region);
    }

    int decoded = 0;
    // Stands in for file access. It decodes afresh on every call and counts the calls, which makes
    // repeated requests for one path visible.
    const auto resolve = [&decoded] (const juce::String& path) -> zuvSfz::FoundSample
    {
        if (path != "here.wav")
            return { ReadResult<DecodedAudio>::refused ("the file was not found."), {} };

        ++decoded;
        return { { DecodedAudio { makeAudio (100, [] (int, int) { return 0.5f; }), 22050.0 }, {} }, "/kit/here.wav" };
    };

    const auto read = zuvSfz::describe (instrument, resolve, ZUVBrovSamplerAudioProcessor::numZones);
    ASSERT_TRUE (read) << read.error;

    const auto& zones = read.data->zones;
    ASSERT_EQ (zones.size(), 2u);
    // Zones keep the position of their region: the two left out still use up 0 and 1, and the next
    // ones do not move down.
    EXPECT_EQ (zones[0].index, 2);
    EXPECT_EQ (zones[1].index, 3);
    EXPECT_EQ (zones[0].name, "here");
    EXPECT_EQ (zones[0].sourceRate, 22050.0);
    EXPECT_EQ (zones[0].lowKey, 60);
    EXPECT_EQ (zones[0].highKey, 70);
    EXPECT_TRUE (zones[0].nativeLoop);
    EXPECT_EQ (zones[0].nativeLoopEnd, 0.5);
    EXPECT_EQ (decoded, 2) << "the resolver is the one that shares a file's audio";

    // Both refusals share one warning, which gives their number but the place and reason of the
    // first only.
    ASSERT_EQ (read.data->warnings.size(), 1);
    EXPECT_EQ (read.data->warnings[0],
               "2 regions were left out. kit.sfz, line 1: sample \"missing.wav\": the file was not found.");

    // With no regions at all the read fails with an error instead of returning an empty
    // description.
    const auto nothing = zuvSfz::describe (zuvSfz::Instrument {}, resolve, 160);
    EXPECT_FALSE (nothing);
    EXPECT_EQ (nothing.error, "The SFZ file holds no region with a sample.");
}

//==============================================================================
TEST (SoundFontInstrumentReader, ZonesGoToZeroUpwardsWithTheirSampleAndTheBankNamesThePreset)
{
    using B = Sf2Builder;
    constexpr uint16_t keyRange = 43, coarseTune = 51;

    B::Sample tone;
    tone.name = "TONE";

    // Four periods of a square wave, each 25 frames high and 25 low, make the 200 frames counted
    // below.
    for (int i = 0; i < 200; ++i)
        tone.data.push_back ((int16_t) (i % 50 < 25 ? 8000 : -8000));

    B bank;
    bank.samples = { tone };
    bank.instruments = { { "Instrument", { { B::sampleId (0) } } } };
    // Two preset zones split the keyboard at key 60 and use the same instrument, so one sample has
    // to yield two zones. The lists keep the order SoundFont asks for, key range first and
    // instrument last.
    bank.presets = { { "Preset", { { B::range (keyRange, 0, 59), B::instrument (0) },
                                   { B::range (keyRange, 60, 127), B::amount (coarseTune, 30), B::instrument (0) } } } };
    const auto bytes = bank.build();

    const auto read = readSoundFontInstrument (static_cast<const uint8_t*> (bytes.getData()), bytes.getSize(),
                                               "  My Bank ", "/banks/My Bank.sf2");
    ASSERT_TRUE (read) << read.error;

    const auto& d = *read.data;
    // The name passed in is used with its outer spaces trimmed; the preset's own name does not
    // appear.
    EXPECT_EQ (d.name, "My Bank");
    EXPECT_TRUE (d.warnings.isEmpty());
    ASSERT_EQ (d.zones.size(), 2u);

    for (size_t n = 0; n < d.zones.size(); ++n)
    {
        SCOPED_TRACE (n);
        EXPECT_EQ (d.zones[n].index, (int) n);
        EXPECT_EQ (d.zones[n].name, "TONE");
        EXPECT_EQ (d.zones[n].sourcePath, "/banks/My Bank.sf2");
        ASSERT_NE (d.zones[n].audio, nullptr);
        EXPECT_EQ (d.zones[n].audio->getNumSamples(), 200);
    }

    EXPECT_EQ (d.zones[0].audio, d.zones[1].audio) << "one sample is decoded once";
    EXPECT_EQ (d.zones[0].highKey, 59);
    EXPECT_EQ (d.zones[1].lowKey, 60);
    // Tune is in cents: 30 semitones would be 3000, and the limit is 2400.
    EXPECT_EQ (d.zones[1].tune, 2400.0f) << "30 semitones up are kept to two octaves";

    // Eight bytes end inside the RIFF header, before the form type, so the reader has to fail with
    // a message and not read on.
    const auto cut = readSoundFontInstrument (static_cast<const uint8_t*> (bytes.getData()), 8, "My Bank", {});
    EXPECT_FALSE (cut);
    EXPECT_TRUE (cut.error.isNotEmpty());
}
