/*
 * Tests how parameter values travel from the tree into the processor's snapshot and on to the
 * voices. Some tests compare the enums the engine uses with the item lists users see, and check
 * that character modes and filters name each other as pairs. Another sets parameters one by one
 * and reads the snapshot field each should land in. The last two run whole blocks and use marker
 * values in a voice's records to see whether a block wrote them again. They rely on the order set,
 * process, read, because a value set in the tree reaches the voices only with a processed block.
 */
#include <gtest/gtest.h>

#include "core/ParameterLayout.h"
#include "core/PluginProcessor.h"
#include "engine/filters/ZUVFilterCatalog.h"
#include "engine/voice/ZUVSamplerVoice.h"

#include <cmath>
#include <functional>
#include <map>

namespace
{
// Drives the real plug-in processor without a host. Each test gets its own instance, so
// parameters, voices and markers start fresh.
class ParameterSnapshotTest : public ::testing::Test
{
protected:
    static constexpr double rate = 44100.0;
    static constexpr int blockSize = 256;

    ZUVBrovSamplerAudioProcessor p;
    // Only needed to run blocks: no test here reads the audio. Its size matches the block size
    // given to prepareToPlay.
    juce::AudioBuffer<float> buffer { 2, blockSize };
    juce::MidiBuffer midi;

    // gtest runs this before each test body, so the processor is prepared before a test processes
    // its first block.
    void SetUp() override { p.prepareToPlay (rate, blockSize); }

    // Takes plain units, such as hertz or an item's index, and goes through the host's path, so
    // the stored value may be snapped. The ASSERT returns from this helper only; the test that
    // called it carries on after the failure.
    void set (const juce::String& id, float plain)
    {
        auto* parameter = p.getValueTreeState().getParameter (id);
        ASSERT_NE (parameter, nullptr) << id;
        parameter->setValueNotifyingHost (parameter->convertTo0to1 (plain));
    }

    // Runs one block. The MIDI buffer is emptied afterwards so that events left in it aren't fed
    // to the next block a second time.
    void process()
    {
        p.processBlock (buffer, midi);
        midi.clear();
    }

    // Returns a reference to the voice's current record, not a copy, so each read after process()
    // sees what that block left behind.
    const KarvoParameters& karvoOf (int voice) { return p.getVoice (voice)->getKarvoManager().getParameters(); }

    // Markers a push of the character record, or of the filter controls, would overwrite.
    void markVoice (int voice)
    {
        // Plain auto makes a copy here although karvoOf() returns a reference. Only the amount is
        // then changed, and the voice keeps the rest of its record.
        auto marked = karvoOf (voice);
        marked.amount = 0.123f;
        p.getVoice (voice)->setKarvo (marked);
        // Comes after setKarvo because the copied record carries a cutoff of its own, and 1234 has
        // to be the one that stands. The tests read it back as cutoffHz of the character record,
        // and no case sets the cutoff parameter to that number.
        p.getVoice (voice)->setFilterControls ({ rate, 1234.0f, 0.0f, FilterType::twelveDb });
    }
};
} // namespace

// The engine turns an item's index into an enum value, so an enum and its item list must have the
// same length. An item added on one side only would leave indices without a name or names that
// can't be picked.
TEST_F (ParameterSnapshotTest, EveryChoiceEnumHasItsParametersItems)
{
    // The choice parameters the engine reads by name, and how many items each enum names.
    const std::map<juce::String, int> named {
        { "playbackMode", choiceCount<PlaybackMode> },    { "filterType", choiceCount<FilterType> },
        { "karvoMode", choiceCount<CharacterMode> },      { "lfo1Waveform", choiceCount<LfoWave> },
        { "lfo2Waveform", choiceCount<LfoWave> },         { "lfo1Destination", choiceCount<LfoDestination> },
        { "lfo2Destination", choiceCount<LfoDestination> }, { "sfxType", choiceCount<EffectType> },
        { "sfxTypeB", choiceCount<EffectType> },          { "sfxRouting", choiceCount<EffectRouting> },
    };

    // Counts the map entries that were met. Without it, a parameter that was renamed or removed
    // would just be skipped and the test would still pass.
    int found = 0;

    for (auto* parameter : p.getParameters())
    {
        auto* choice = dynamic_cast<juce::AudioParameterChoice*> (parameter);

        if (choice == nullptr)
            continue;

        // Choices outside the map are passed over, for instance lfo1Phase or sfxReverbAMode, which
        // the snapshot keeps as plain integers.
        const auto entry = named.find (choice->getParameterID());

        if (entry == named.end())
            continue;

        ++found;
        EXPECT_EQ (choice->choices.size(), entry->second) << choice->getParameterID();
    }

    EXPECT_EQ (found, (int) named.size()) << "a named choice is missing from the layout";

    // The filter catalog is sized by the enum; its rows follow the layout's items.
    ASSERT_EQ ((int) zuvFilterCatalog.size(), filterTypeChoices().size());

    // Equal sizes alone would let two catalog rows be swapped, so each row's name is compared with
    // the item at the same index. The ASSERT before the loop keeps the index inside the catalog.
    for (int i = 0; i < filterTypeChoices().size(); ++i)
        EXPECT_EQ (juce::String (zuvFilterCatalog[(size_t) i].name), filterTypeChoices()[i]);
}

// Mode and filter lists are ordered differently, so a pair can't be checked by index. The test
// looks at the text of the items a pair points to instead.
TEST_F (ParameterSnapshotTest, PairsFollowTheItemsTheyName)
{
    // Each mode's item and its filter's item name the same machine (EII/EIII by their generation).
    const auto& modes = karvoModeChoices();
    const auto& filters = filterTypeChoices();

    struct Case { CharacterMode mode; const char* inMode; const char* inFilter; };
    // Fragments are used because the two lists spell a machine differently, such as AKAI S950 and
    // S-950. The trailing space in "EII " matters: "EII" alone is also found in EIII Analog, so a
    // mix-up of the two generations would pass.
    const Case cases[] = {
        { CharacterMode::s950, "S950", "S-950" },      { CharacterMode::s1000, "S1000", "S1000" },
        { CharacterMode::fz1, "FZ-1", "FZ-1" },        { CharacterMode::asr10, "ASR10", "ASR10" },
        { CharacterMode::s760, "S760", "S760" },       { CharacterMode::dss1, "DSS-1", "DSS-1" },
        { CharacterMode::eiiAnalog, "EII ", "EII " },  { CharacterMode::eiiiAnalog, "EIII", "EIII" },
        { CharacterMode::cmi, "CMI", "CMI" },
    };

    for (const auto& c : cases)
    {
        // Looks up the pair from the mode's side. The last check in the loop goes back from the
        // filter found and must arrive at the same pair, so picking either half selects the same
        // two items.
        const auto pair = pairPickedBy (c.mode);
        SCOPED_TRACE (modes[indexOf (c.mode)]);
        EXPECT_TRUE (modes[indexOf (c.mode)].contains (c.inMode));
        EXPECT_TRUE (filters[indexOf (pair.filter)].contains (c.inFilter));
        EXPECT_EQ (pairPickedBy (pair.filter), pair);
    }

    // MODERN takes the first generic filter; the generic filters and NORTH POLE bring MODERN.
    EXPECT_EQ (pairPickedBy (CharacterMode::modern).filter, FilterType::twelveDb);

    // These five and the nine filters paired above make up all fourteen items. Here the way back
    // isn't one to one: 24 dB brings MODERN, but MODERN brings 12 dB, so the round-trip check of
    // the loop above can't be used.
    for (auto filter : { FilterType::twelveDb, FilterType::twentyFourDb, FilterType::thirtySixDb, FilterType::fourPoles,
                         FilterType::northPole })
        EXPECT_EQ (pairPickedBy (filter).mode, CharacterMode::modern) << filters[indexOf (filter)];
}

// A new snapshot field needs a row here. The test only covers parameters listed in the table, and
// doesn't notice one that is absent.
TEST_F (ParameterSnapshotTest, SnapshotReadsEachParameterIntoItsOwnField)
{
    // Each parameter set to a value no other field holds by default.
    using S = ParameterSnapshot;
    // The accessor turns every field into a float so that numbers, enums and switches fit one
    // table: enums become their index, and bools 1 or 0.
    struct Case { const char* id; float plain; std::function<float (const S&)> field; };
    // Twin parameters get different values, such as 4 for lfo1Waveform and 5 for lfo2Waveform, so
    // swapped fields show up. Switches have only two values and are set to the opposite of their
    // default: eiiVoiceVariation starts on, so its case uses 0. The amount choices start at index
    // 1, 100%, so index 0 must clear fullAmount.
    const Case cases[] = {
        { "pan", -0.4f, [] (const S& s) { return s.pan; } },
        { "polyphony", 7.0f, [] (const S& s) { return (float) s.polyphony; } },
        { "glide", 0.31f, [] (const S& s) { return s.glide; } },
        { "time", 0.32f, [] (const S& s) { return s.time; } },
        { "tune", -3.0f, [] (const S& s) { return s.tune; } },
        { "attack", 1.1f, [] (const S& s) { return s.attack; } },
        { "decay", 1.2f, [] (const S& s) { return s.decay; } },
        { "sustain", 0.33f, [] (const S& s) { return s.sustain; } },
        { "release", 1.3f, [] (const S& s) { return s.release; } },
        { "noise", 0.34f, [] (const S& s) { return s.noise; } },
        { "velocityAmp", 0.35f, [] (const S& s) { return s.velocityAmp; } },
        { "velocityFc", 0.36f, [] (const S& s) { return s.velocityFc; } },
        { "velocityPan", 0.37f, [] (const S& s) { return s.velocityPan; } },
        { "sampleStart", 0.11f, [] (const S& s) { return s.sampleStart; } },
        { "sampleEnd", 0.91f, [] (const S& s) { return s.sampleEnd; } },
        { "loopStart", 0.21f, [] (const S& s) { return s.loopStart; } },
        { "loopEnd", 0.81f, [] (const S& s) { return s.loopEnd; } },
        { "fadeIn", 0.12f, [] (const S& s) { return s.fadeIn; } },
        { "fadeOut", 0.13f, [] (const S& s) { return s.fadeOut; } },
        { "playbackMode", 3.0f, [] (const S& s) { return (float) indexOf (s.playbackMode); } },
        { "filterType", 9.0f, [] (const S& s) { return (float) indexOf (s.filterType); } },
        { "cutoff", 3000.0f, [] (const S& s) { return s.cutoff; } },
        { "resonance", 0.41f, [] (const S& s) { return s.resonance; } },
        { "filterAttack", 0.42f, [] (const S& s) { return s.filterAttack; } },
        { "filterDecay", 0.43f, [] (const S& s) { return s.filterDecay; } },
        { "filterSustain", 0.44f, [] (const S& s) { return s.filterSustain; } },
        { "filterRelease", 0.45f, [] (const S& s) { return s.filterRelease; } },
        { "eiiEnvelopeAmount", -20.0f, [] (const S& s) { return s.eiiEnvelopeAmount; } },
        { "eiiKeyTracking", 0.46f, [] (const S& s) { return s.eiiKeyTracking; } },
        { "eiiVelocityResonance", 0.47f, [] (const S& s) { return s.eiiVelocityResonance; } },
        { "eiiVelocityAttack", 0.48f, [] (const S& s) { return s.eiiVelocityAttack; } },
        { "eiiVoiceVariation", 0.0f, [] (const S& s) { return s.eiiVoiceVariation ? 1.0f : 0.0f; } },
        { "rootNote", 50.0f, [] (const S& s) { return (float) s.rootNote; } },
        { "lfo1Waveform", 4.0f, [] (const S& s) { return (float) indexOf (s.lfos[0].wave); } },
        { "lfo2Waveform", 5.0f, [] (const S& s) { return (float) indexOf (s.lfos[1].wave); } },
        { "lfo1Destination", 6.0f, [] (const S& s) { return (float) indexOf (s.lfos[0].destination); } },
        { "lfo2Destination", 7.0f, [] (const S& s) { return (float) indexOf (s.lfos[1].destination); } },
        { "lfo1Amount", 0.0f, [] (const S& s) { return s.lfos[0].fullAmount ? 1.0f : 0.0f; } },
        { "lfo2Amount", 0.0f, [] (const S& s) { return s.lfos[1].fullAmount ? 1.0f : 0.0f; } },
        { "lfo1Retrigger", 1.0f, [] (const S& s) { return s.lfos[0].retrigger ? 1.0f : 0.0f; } },
        { "lfo2Retrigger", 1.0f, [] (const S& s) { return s.lfos[1].retrigger ? 1.0f : 0.0f; } },
        { "lfo1Phase", 2.0f, [] (const S& s) { return (float) s.lfos[0].phaseQuarters; } },
        { "lfo2Phase", 3.0f, [] (const S& s) { return (float) s.lfos[1].phaseQuarters; } },
        { "lfo1Sync", 1.0f, [] (const S& s) { return s.lfos[0].tempoSync ? 1.0f : 0.0f; } },
        { "lfo2Sync", 1.0f, [] (const S& s) { return s.lfos[1].tempoSync ? 1.0f : 0.0f; } },
        { "lfo1Rate", 0.51f, [] (const S& s) { return s.lfos[0].rate; } },
        { "lfo2Rate", 0.52f, [] (const S& s) { return s.lfos[1].rate; } },
        { "lfo1Depth", 0.53f, [] (const S& s) { return s.lfos[0].depth; } },
        { "lfo2Depth", 0.54f, [] (const S& s) { return s.lfos[1].depth; } },
        { "modWheelToCutoff", 1.0f, [] (const S& s) { return s.modWheelToCutoff ? 1.0f : 0.0f; } },
        { "characterDrive", 44.0f, [] (const S& s) { return s.characterDrive; } },
        { "characterBits", 1.0f, [] (const S& s) { return (float) s.characterBits; } },
        { "characterRate", 22000.0f, [] (const S& s) { return s.characterRate; } },
        { "karvoMode", 6.0f, [] (const S& s) { return (float) indexOf (s.karvoMode); } },
        { "karvoAmount", 0.55f, [] (const S& s) { return s.karvoAmount; } },
        { "karvoDrive", 5.0f, [] (const S& s) { return s.karvoDrive; } },
        { "karvoAuthentic", 1.0f, [] (const S& s) { return s.karvoAuthentic ? 1.0f : 0.0f; } },
        { "cmiTrackingRatio", 0.3f, [] (const S& s) { return s.cmiTrackingRatio; } },
        { "s950VirtualRate", 20000.0f, [] (const S& s) { return s.s950VirtualRate; } },
        { "fz1DcfEnabled", 1.0f, [] (const S& s) { return s.fz1DcfEnabled ? 1.0f : 0.0f; } },
        { "fz1PoleBlend", 0.56f, [] (const S& s) { return s.fz1PoleBlend; } },
        { "E2_ENABLE", 0.0f, [] (const S& s) { return s.e2.enabled ? 1.0f : 0.0f; } },
        { "E2_INPUT_GAIN", 2.0f, [] (const S& s) { return s.e2.inputGain; } },
        { "E2_COMPANDING_AMOUNT", 0.61f, [] (const S& s) { return s.e2.compandingAmount; } },
        { "E2_QUANTIZATION_AMOUNT", 0.62f, [] (const S& s) { return s.e2.quantizationAmount; } },
        { "E2_DAC_CHARACTER", 0.63f, [] (const S& s) { return s.e2.dacCharacter; } },
        { "E2_ALIAS_AMOUNT", 0.64f, [] (const S& s) { return s.e2.aliasAmount; } },
        { "E2_OUTPUT_GAIN", 3.0f, [] (const S& s) { return s.e2.outputGain; } },
        { "E2_FILTER_BYPASS", 1.0f, [] (const S& s) { return s.e2FilterBypass ? 1.0f : 0.0f; } },
        { "sfxType", 3.0f, [] (const S& s) { return (float) indexOf (s.effects.types[0]); } },
        { "sfxTypeB", 6.0f, [] (const S& s) { return (float) indexOf (s.effects.types[1]); } },
        { "sfxRouting", 4.0f, [] (const S& s) { return (float) indexOf (s.effects.routing); } },
        { "sfxFeedback", 0.71f, [] (const S& s) { return s.effects.feedback; } },
        { "sfxDryA", 0.72f, [] (const S& s) { return s.effects.dry[0]; } },
        { "sfxDryB", 0.73f, [] (const S& s) { return s.effects.dry[1]; } },
        { "sfxWetA", 0.74f, [] (const S& s) { return s.effects.fx[0]; } },
        { "sfxWetB", 0.75f, [] (const S& s) { return s.effects.fx[1]; } },
        { "sfxWidth", 1.5f, [] (const S& s) { return s.effects.width; } },
        { "sfxMix", 0.76f, [] (const S& s) { return s.effects.mix; } },
        { "sfxOutput", -7.0f, [] (const S& s) { return s.effects.outputDb; } },
        { "sfxBypass", 1.0f, [] (const S& s) { return s.effects.bypass ? 1.0f : 0.0f; } },
        { "master", 0.57f, [] (const S& s) { return s.effects.master; } },
        { "sfxSync", 1.0f, [] (const S& s) { return s.effects.tempoSync ? 1.0f : 0.0f; } },
        { "sfxSyncDivision", 3.0f, [] (const S& s) { return (float) s.effects.syncDivision; } },
        { "sfxReverbAMode", 1.0f, [] (const S& s) { return (float) s.effects.reverbModes[0]; } },
        { "sfxReverbBMode", 2.0f, [] (const S& s) { return (float) s.effects.reverbModes[1]; } },
        { "sfxReverbAPreDelay", 40.0f, [] (const S& s) { return s.effects.preDelayMs[0]; } },
        { "sfxReverbBPreDelay", 80.0f, [] (const S& s) { return s.effects.preDelayMs[1]; } },
        { "sfxReverbADamping", 0.77f, [] (const S& s) { return s.effects.damping[0]; } },
        { "sfxReverbBDamping", 0.78f, [] (const S& s) { return s.effects.damping[1]; } },
    };

    // Set one at a time: a field reading the wrong cell shows either the old or another's value.
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.id);
        // Copied into a float before anything is set, so the new snapshot taken below can't change
        // it.
        const float before = c.field (p.getParameterSnapshot());
        // If the field already held the value, a snapshot that ignored the parameter would pass.
        ASSERT_NE (before, c.plain) << "the case must move its field";

        set (c.id, c.plain);
        // No block is processed in this test, so the snapshot is taken by hand. Without this call
        // the field would still show the value from before set().
        p.takeParameterSnapshot();
        const auto& s = p.getParameterSnapshot();
        const float expected = p.getValueTreeState().getRawParameterValue (c.id)->load(); // after the range's snapping
        // Compared with what the tree holds rather than with c.plain, since the trip through 0 to
        // 1 and the range's interval can shift the number slightly. The snapshot should be a
        // straight copy, hence the tight limit.
        EXPECT_NEAR (c.field (s), expected, 1.0e-6f);
    }
}

// Checks that records are pushed when something changes and not with every block. Markers make a
// push visible: if one happens, the marked amount or cutoff is replaced by the value that comes
// from the parameters.
TEST_F (ParameterSnapshotTest, FilterAndCharacterReachEachVoiceOncePerChange)
{
    process(); // the first block gives every voice both records

    // Nothing changed: no voice takes either record again.
    markVoice (0);
    // Both markers survive this block, which shows that neither the character record nor the
    // filter controls were sent again.
    process();
    EXPECT_EQ (karvoOf (0).amount, 0.123f);
    EXPECT_EQ (karvoOf (0).cutoffHz, 1234.0f);

    // A character change brings both records (the character one carries the unmodulated cutoff).
    set ("karvoAmount", 0.5f);
    // The amount shows the new setting. The cutoff returns from the marker 1234 to the parameter's
    // default of 18000, although the cutoff parameter wasn't touched.
    process();
    EXPECT_EQ (karvoOf (0).amount, 0.5f);
    EXPECT_EQ (karvoOf (0).cutoffHz, 18000.0f);

    // The mod wheel moves only the filter's controls, each block it moves.
    markVoice (0);
    // The switch and the wheel are both set before the block, so a single process() call has to
    // pick up the two changes together.
    set ("modWheelToCutoff", 1.0f);
    p.setModWheelFromUI (1.0f);
    process();
    EXPECT_EQ (karvoOf (0).amount, 0.123f);
    // A wheel at 1 raises the cutoff by 1.5 octaves: 18000 × 2^1.5 is about 50912 Hz. That is
    // above the cutoff parameter's 20000 Hz maximum, so the value handed to the voice isn't held
    // to the parameter's range. The amount is still 0.123, so the character record wasn't sent.
    EXPECT_FLOAT_EQ (karvoOf (0).cutoffHz, 18000.0f * std::exp2 (1.5f));

    p.setModWheelFromUI (0.0f);
    process();
    // A wheel at 0 isn't neutral while the switch is on. It lowers the cutoff by 1.5 octaves, from
    // 18000 to about 6364 Hz.
    EXPECT_FLOAT_EQ (karvoOf (0).cutoffHz, 18000.0f * std::exp2 (-1.5f));
}

// Voices beyond the polyphony setting are skipped when records are pushed, so a change made
// meanwhile must not be lost for them.
TEST_F (ParameterSnapshotTest, VoiceOutsideThePolyphonyCatchesUpWhenItPlaysAgain)
{
    // Leaves only voice 0 in use. This block runs before the amount changes, so the next one shows
    // the effect of that change alone.
    set ("polyphony", 1.0f);
    process();

    set ("karvoAmount", 0.25f);
    process();
    EXPECT_EQ (karvoOf (0).amount, 0.25f);
    EXPECT_NE (karvoOf (5).amount, 0.25f) << "an idle voice outside the polyphony is left alone";

    set ("polyphony", 8.0f);
    // Polyphony 8 covers the voices 0 to 7, so voice 5 is back in. The amount was changed one
    // block earlier and not since, so this passes only if a voice that missed a change still
    // receives it later.
    process();
    EXPECT_EQ (karvoOf (5).amount, 0.25f);
}
