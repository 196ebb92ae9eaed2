/*
 * Loads preset data assembled in memory into a processor and checks what it holds afterwards. Most
 * tests fill a Preset with XML and one Record per zone, turn it into bytes with presetBytes::build
 * and hand it to loadPresetData; the tail test loads a state the processor saved itself. The last
 * argument of loadPresetData tells host state (true) from a preset file (false), and the migration
 * test expects different results for the two. The expectations cover parameters, zones, the
 * selection, slice programs and the tail that fades out notes sounding during a load.
 */
#include <gtest/gtest.h>

#include "core/PluginProcessor.h"
#include "support/PresetBytes.h"

namespace
{
using Processor = ZUVBrovSamplerAudioProcessor;
using presetBytes::Preset;
using presetBytes::Record;

// Reads the plain value, not the 0 to 1 one. The ID has to exist, because the returned pointer is
// used unchecked.
float parameter (Processor& p, const char* id) { return p.getValueTreeState().getRawParameterValue (id)->load(); }

void setParameter (Processor& p, const char* id, float plain)
{
    auto* parameter = p.getValueTreeState().getParameter (id);
    // The host-facing setter takes a value from 0 to 1, so the plain value goes through the
    // parameter's own range first.
    parameter->setValueNotifyingHost (parameter->convertTo0to1 (plain));
}

// Passed as an argument only: the bytes loaded with it come from memory, and no test here writes
// this path.
const juce::File presetFile ("/tmp/zuv-loading-test.RUVOZEVI");

TEST (PresetLoading, OlderParametersAreMigratedAndPresetFilesFixMasterAndPolyphony)
{
    // The XML stores master 0.5 and polyphony 8 in both cases. Host state keeps them, while a
    // preset file ends at 0.75 and 32 whatever it stores.
    struct Case { bool fromHostState; float master; float polyphony; };
    const Case cases[] = { { true, 0.5f, 8.0f }, { false, 0.75f, 32.0f } };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.fromHostState ? "host state" : "preset file");
        Preset preset;
        // Leaves out cutoff, noise and metalAMidFreq to exercise missing parameters, and stores
        // one older ID, one destination out of range and one value that is not a number.
        preset.xml = presetBytes::xmlWith ({}, R"(<PARAM id="master" value="0.5"/><PARAM id="polyphony" value="8"/>)"
                                               R"(<PARAM id="start" value="0.25"/><PARAM id="lfo1Destination" value="9"/>)"
                                               R"(<PARAM id="lfo2Destination" value="3"/><PARAM id="resonance" value="nan"/>)");
        preset.records = { Record {} };

        Processor p;
        // These values differ from what a migrating load should leave, so a parameter the load
        // skipped shows up: cutoff must move from 500 to 20000, while noise must stay at 0.3.
        setParameter (p, "cutoff", 500.0f);
        setParameter (p, "noise", 0.3f);
        setParameter (p, "metalAMidFreq", 3000.0f);
        setParameter (p, "lfo1Destination", 2.0f);

        ASSERT_TRUE (p.loadPresetData (presetBytes::build (preset), c.fromHostState ? juce::File() : presetFile, c.fromHostState));

        EXPECT_FLOAT_EQ (parameter (p, "cutoff"), 20000.0f) << "a missing cutoff takes its older default";
        EXPECT_FLOAT_EQ (parameter (p, "metalAMidFreq"), 1000.0f);
        EXPECT_FLOAT_EQ (parameter (p, "noise"), 0.3f) << "a parameter without an older default keeps its value";
        EXPECT_FLOAT_EQ (parameter (p, "sampleStart"), 0.25f) << "read under its older ID";
        EXPECT_FLOAT_EQ (parameter (p, "lfo1Destination"), 0.0f) << "destination 9 does not exist";
        EXPECT_FLOAT_EQ (parameter (p, "lfo2Destination"), 3.0f);
        EXPECT_FLOAT_EQ (parameter (p, "resonance"), 0.0f) << "a value that is not a number is left out";
        EXPECT_FLOAT_EQ (parameter (p, "master"), c.master);
        EXPECT_FLOAT_EQ (parameter (p, "polyphony"), c.polyphony);
        // A finished load must have lifted the suppression again.
        EXPECT_FALSE (p.isLoadSuppressed());
    }
}

TEST (PresetLoading, SideElementsThatNeverRefuseAreAppliedOrSkippedByTheirRules)
{
    Preset preset;
    // The indices 200 and 300 lie beyond the 160 zones and must be skipped without failing the
    // load. Zones 0 and 1 have records; zones 5 and 6 exist through their EMPTY_ZONE elements
    // alone.
    preset.xml = presetBytes::xmlWith (
        R"(<AKAI_PCM index="200"/><AKAI_PCM index="1" playbackMode="9"/>)"
        R"(<EMPTY_ZONE index="0" root="10" low="10" high="20"/>)"
        R"(<EMPTY_ZONE index="5" root="50" low="40" high="30" velLow="7" velHigh="3" gain="9" pan="0.5" tune="nan" fixed="1"/>)"
        R"(<EMPTY_ZONE index="6"/><EMPTY_ZONE index="300"/>)"
        R"(<ZONE_VARIANT index="6" group="3" variant="2" fadeLow="1" fadeHigh="4"/>)"
        R"(<SLICE_ZONE index="1" start="1" end="3"/>)");
    preset.records = { Record {}, Record {} };

    Processor p;
    ASSERT_TRUE (p.loadPresetData (presetBytes::build (preset), presetFile, false));

    EXPECT_EQ (p.getZone (0)->lowKey, 0) << "EMPTY_ZONE of a zone with audio is ignored";
    EXPECT_TRUE (p.getZone (1)->akaiPcm);
    // The stored mode 9 comes back as 3.
    EXPECT_EQ (p.getZone (1)->zonePlaybackMode, 3);
    // The data is loaded as a preset file, whose audio is otherwise normalised, so an unchanged
    // 0.25 shows that the AKAI_PCM element exempts the zone.
    EXPECT_EQ (p.getZone (1)->sampleBuffer->getMagnitude (0, 4), 0.25f) << "Akai PCM audio keeps its level";
    EXPECT_TRUE (p.getZone (1)->sliceZone);
    EXPECT_TRUE (p.getZone (1)->sliceEdgeFade) << "a SLICE_ZONE without fade fades its edges";
    EXPECT_EQ (p.getZone (1)->sliceEnd, 3);

    const auto& five = *p.getZone (5);
    EXPECT_EQ (five.rootKey, 50);
    EXPECT_EQ (five.lowKey, 40);
    EXPECT_EQ (five.highKey, 40) << "a high key below the low key becomes the low key";
    EXPECT_EQ (five.lowVelocity, 7);
    // Velocities follow the rule of the keys: 7 to 3 becomes 7 to 7.
    EXPECT_EQ (five.highVelocity, 7);
    // The stored gain of 9 is held at 4, and the tune that is not a number reads as 0.
    EXPECT_EQ (five.zoneGain, 4.0f);
    EXPECT_EQ (five.zonePan, 0.5f);
    EXPECT_EQ (five.zoneTune, 0.0f);
    EXPECT_TRUE (five.fixedPitch);

    EXPECT_EQ (p.getZone (6)->rootKey, 72) << "a missing root reads as 72";
    EXPECT_TRUE (p.getZone (6)->zoneVariant == (ZUVZoneVariant { 3, 2, 1, 4 }));
}

TEST (PresetLoading, TheSelectedZoneFallsBackToTheFirstZoneWithAudioAndStaysWhenThereIsNone)
{
    // The stored index is first held to 0..159. It stays if that zone has audio or if no zone has;
    // otherwise the first zone with audio is taken. So 900 with audio in 2 and 159 becomes 159 and
    // stays there, while 7 with audio in 3 and 9 becomes 3.
    struct Case { int stored; std::vector<int> withAudio; int expected; };
    const Case cases[] = {
        { 7, { 3, 9 }, 3 },
        { 7, {}, 7 },
        { 900, {}, 159 },
        { -5, {}, 0 },
        { 9, { 3, 9 }, 9 },
        { -5, { 0, 1 }, 0 },
        { 900, { 2, 159 }, 159 },
        { 4, { 159 }, 159 },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.stored);
        Preset preset;
        preset.selected = c.stored;
        // One record per zone, so that an index in withAudio is also the zone's index.
        preset.records.resize (160);

        for (auto& r : preset.records)
            r.hasAudio = false;

        for (int z : c.withAudio)
            preset.records[(size_t) z].hasAudio = true;

        Processor p;
        ASSERT_TRUE (p.loadPresetData (presetBytes::build (preset), juce::File(), true));
        EXPECT_EQ (p.getSelectedZone(), c.expected);
        // The index and the current zone pointer have to move together.
        EXPECT_EQ (p.getCurrentZone(), p.getZone (c.expected));
    }
}

TEST (PresetLoading, SoundingNotesFadeOutOfTheTailAndASecondLoadKeepsWhatIsLeft)
{
    Processor p;
    p.prepareToPlay (44100.0, 64);
    const int length = p.getPresetChangeTail().audio.getNumSamples();
    // 4 ms at 44.1 kHz is 176.4 frames, rounded to 176.
    ASSERT_EQ (length, 176);

    // One second of sine, far longer than the blocks played here, so the note cannot run out
    // before the load.
    auto tone = std::make_shared<juce::AudioBuffer<float>> (1, 44100);

    for (int i = 0; i < tone->getNumSamples(); ++i)
        tone->setSample (0, i, 0.5f * (float) std::sin (0.05 * i));

    ASSERT_TRUE (p.installSampleInZone (0, tone, 44100.0, juce::File(), "TONE"));
    // Saved with the tone installed, and used for both loads below.
    juce::MemoryBlock state;
    p.getStateInformation (state);

    juce::AudioBuffer<float> block (2, 64);
    juce::MidiBuffer midi;
    midi.addEvent (juce::MidiMessage::noteOn (1, 60, (juce::uint8) 127), 0);
    // Starts the note, so that a voice is sounding when the load arrives.
    p.processBlock (block, midi);
    // The same MIDI buffer is passed again later; left filled, it would start a new note and the
    // second load would no longer add silence.
    midi.clear();

    ASSERT_TRUE (p.loadPresetData (state, juce::File(), true));
    // Position 0 means that the whole tail is still to be played; a tail that is used up has its
    // position at its length.
    EXPECT_EQ (p.getPresetChangeTail().position, 0);
    EXPECT_EQ (p.getSynth().getNumVoices(), 128);

    for (int v = 0; v < p.getSynth().getNumVoices(); ++v)
        EXPECT_FALSE (p.getSynth().getVoice (v)->isVoiceActive()) << v;

    const float fadeStart = std::abs (p.getPresetChangeTail().audio.getSample (0, 0));
    EXPECT_GT (fadeStart, 0.0f) << "the note's fade is in the tail";
    EXPECT_LT (std::abs (p.getPresetChangeTail().audio.getSample (0, length - 1)), fadeStart) << "and fades";

    // A copy of the samples, because the second load rewrites the tail's own buffer.
    juce::AudioBuffer<float> firstTail (p.getPresetChangeTail().audio);
    p.processBlock (block, midi);
    ASSERT_EQ (p.getPresetChangeTail().position, 64);

    // Nothing sounds now: the second load adds silence to the 112 frames still unplayed.
    ASSERT_TRUE (p.loadPresetData (state, juce::File(), true));

    for (int ch = 0; ch < 2; ++ch)
    {
        for (int i = 0; i < length; ++i)
        {
            // What is left moves to the front: frame 0 takes old frame 64, frame 111 takes old
            // frame 175, and frames 112 to 175 are silent. The comparison is exact because adding
            // silence changes no sample.
            const float expected = i < length - 64 ? firstTail.getSample (ch, i + 64) : 0.0f;
            ASSERT_EQ (p.getPresetChangeTail().audio.getSample (ch, i), expected) << ch << ", " << i;
        }
    }
}

TEST (PresetLoading, OlderSliceZonesAreRebuiltIntoAProgram)
{
    Preset preset;
    preset.version = 10;
    // The zone with the lower index has the later start, so sorting by start gives another order
    // than sorting by index. No SLICE_PROGRAM is stored; the load has to derive it.
    preset.xml = presetBytes::xmlWith (R"(<SLICE_ZONE index="2" start="50" end="100"/><SLICE_ZONE index="3" start="0" end="50"/>)");
    Record source, later, earlier;
    source.frames = 100;
    // The record has no audio of its own but shares that of record 0, which the last check
    // confirms by comparing buffer pointers.
    later.shared = 0;
    later.low = later.high = later.root = 61;
    later.name = "LATER";
    earlier.shared = 0;
    earlier.low = earlier.high = earlier.root = 60;
    Record none;
    none.hasAudio = false;
    // A record's position is its zone index, so the empty record keeps zone 1 free and puts the
    // slices in zones 2 and 3.
    preset.records = { source, none, later, earlier };

    Processor p;
    ASSERT_TRUE (p.loadPresetData (presetBytes::build (preset), juce::File(), true));
    ASSERT_EQ (p.getSlicePrograms().size(), 1u);

    const auto programs = p.getSlicePrograms();
    const auto& program = programs[0];
    EXPECT_EQ (program.sourceZone, 0);
    EXPECT_EQ (program.regionStart, 0);
    EXPECT_EQ (program.regionEnd, 100);
    // The key of the slice that starts first, not of the first slice zone by index, which has 61.
    EXPECT_EQ (program.firstNote, 60);
    ASSERT_EQ (program.slices.size(), 2u);
    EXPECT_EQ (program.slices[0].id, "legacy-zone-3") << "sorted by start";
    EXPECT_EQ (program.slices[1].id, "legacy-zone-2");
    EXPECT_EQ (program.slices[1].name, "LATER");
    EXPECT_EQ (p.getZone (2)->sampleBuffer, p.getZone (0)->sampleBuffer);
}

TEST (PresetLoading, StoredSliceProgramsMustMatchTheirZones)
{
    // Only the slice's note varies. Zone 2 is fixed to key 60, so 60 agrees with it and any other
    // note contradicts it.
    const auto withProgram = [] (int note)
    {
        Preset preset;
        preset.xml = presetBytes::xmlWith (
            R"(<SLICE_ZONE index="2" start="0" end="50"/>)"
            R"(<SLICE_PROGRAM sourceZone="0" regionStart="0" regionEnd="100" firstNote="60">)"
            R"(<SLICE id="a" zone="2" start="0" end="50" note=")" + juce::String (note)
            + R"(" root="60" mode="1" direction="1" enabled="0" name="A"/></SLICE_PROGRAM>)");
        Record source, slice;
        source.frames = 100;
        slice.shared = 0;
        slice.low = slice.high = slice.root = 60;
        preset.records = { source, Record { .hasAudio = false }, slice };
        return presetBytes::build (preset);
    };

    Processor p;
    ASSERT_TRUE (p.loadPresetData (withProgram (60), juce::File(), true));
    ASSERT_EQ (p.getSlicePrograms().size(), 1u);
    // Enabled, mode and direction are stored on the SLICE element and have to reach the zone it
    // names.
    EXPECT_FALSE (p.getZone (2)->sliceEnabled);
    EXPECT_EQ (p.getZone (2)->sliceMode, 1);
    EXPECT_EQ (p.getZone (2)->sliceDirection, 1);

    EXPECT_FALSE (p.loadPresetData (withProgram (61), juce::File(), true)) << "the slice zone's key is not the slice's note";
    // The refused load leaves the program of the first load in place.
    EXPECT_EQ (p.getSlicePrograms().size(), 1u);
}
} // namespace
