// Which zones (or Roland layers) a note-on starts, round-robin groups and program changes.

#include "engine/voice/RolandLayerSelection.h"

#include "support/VoiceRig.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

using namespace voicetest;

namespace
{
// Eight voices with a release of 0, so a released voice is gone after one rendered sample.
struct Allocation : VoiceRig
{
    Allocation() : VoiceRig (44100.0, 8)
    {
        // Attack and release are 0 and the sustain level is 1, so a voice is at full level from
        // its first sample and nothing rings on after a release.
        forEachVoice ([] (ZUVSamplerVoice& v) { v.setEnvelope (0.0f, 0.1f, 1.0f, 0.0f); });
    }

    // Returns the zone's position in zones, the number that play and zoneIndex report. With the
    // defaults the zone is ungrouped and answers every key and velocity.
    int addZone (int lowKey, int highKey, int group = 0, int member = 0, int lowVelocity = 0, int highVelocity = 127)
    {
        auto& zone = VoiceRig::addZone (constantSample (1000));
        zone.lowKey = lowKey;
        zone.highKey = highKey;
        zone.zoneVariant.group = group;
        zone.zoneVariant.variant = member;
        zone.lowVelocity = lowVelocity;
        zone.highVelocity = highVelocity;
        zones.push_back (&zone);
        return (int) zones.size() - 1;
    }

    void renderAll (int numSamples = 1)
    {
        for (int i = 0; i < (int) voices.size(); ++i)
            render (numSamples, i);
    }

    int activeVoices() const
    {
        return (int) std::count_if (voices.begin(), voices.end(), [] (auto* v) { return v->isVoiceActive(); });
    }

    // Zone numbers of the voices sounding after a note-on, which is then released and cleared.
    std::vector<int> play (int channel, int note, int velocity)
    {
        // The synthesiser takes velocity as a fraction, so a MIDI velocity of 100 goes in as 100 /
        // 127.
        synth.noteOn (channel, note, (float) velocity / 127.0f);
        std::vector<int> started;

        for (auto* v : voices)
            if (v->isVoiceActive())
                started.push_back (zoneIndex (v->getCurrentlyPlayingSound().get()));

        // Voices are visited in voice order, which need not be zone order. Sorting lets a test
        // list its expected zones in ascending order.
        std::sort (started.begin(), started.end());
        // Channel 0 means every channel here, and the tail-off only releases the voices. The one
        // sample rendered next ends them, so each call starts with all voices free while the
        // round-robin counts carry over to the next call.
        synth.allNotesOff (0, true);
        renderAll();
        return started;
    }

    // Gives -1 for a sound that is not one of the rig's zones, which includes a null pointer.
    int zoneIndex (const juce::SynthesiserSound* sound) const
    {
        const auto it = std::find (zones.begin(), zones.end(), sound);
        return it == zones.end() ? -1 : (int) (it - zones.begin());
    }

    std::vector<ZUVSamplerSound*> zones;
};

using Zones = std::vector<int>;

// Builds a model with loud tones 0 to 2 and patch 0 as the only patch set up. Each region lists
// its lowest key, highest key and two tone numbers, where -1 stands for no second tone.
zuvRoland::Model singlePatchModel (int mode, std::vector<zuvRoland::KeyRegion> regions)
{
    zuvRoland::Model model;

    for (int t = 0; t < 3; ++t)
        model.tones[(size_t) t] = loudTone (t, 1000);

    model.patches[0].inUse = true;
    model.patches[0].mode = mode;
    model.patches[0].regions = std::move (regions);
    return model;
}
} // namespace

TEST (NoteAllocation, RoundRobinCountsPerChannelAndPerKey)
{
    Allocation a;
    a.addZone (0, 127, 3, 0);
    a.addZone (0, 127, 3, 1);

    // With two members the note count modulo 2 picks the member: counts 0, 1, 2, 3 give zones 0,
    // 1, 0, 1.
    for (const auto& expected : { Zones { 0 }, Zones { 1 }, Zones { 0 }, Zones { 1 } })
        EXPECT_EQ (a.play (1, 60, 100), expected);

    EXPECT_EQ (a.play (2, 60, 100), Zones { 0 });   // another channel keeps its own count
    EXPECT_EQ (a.play (1, 61, 100), Zones { 0 });   // so does another key
    // Channel 1 has played key 60 four times, so the fifth note is back at member 0. The notes on
    // channel 2 and on key 61 in between did not advance that count.
    EXPECT_EQ (a.play (1, 60, 100), Zones { 0 });
    EXPECT_EQ (a.play (2, 60, 100), Zones { 1 });

    // Channel 0 counts as channel 1, channels above 16 as channel 16.
    EXPECT_EQ (a.play (0, 60, 100), Zones { 1 });
    // Key 70 is new to channel 16 and starts at member 0. Channel 17 then continues the same count
    // and gets member 1.
    EXPECT_EQ (a.play (16, 70, 100), Zones { 0 });
    EXPECT_EQ (a.play (17, 70, 100), Zones { 1 });
}

TEST (NoteAllocation, RoundRobinSkipsMembersOutsideTheirVelocityWindow)
{
    Allocation a;
    // The member numbers 0, 2 and 5 have gaps on purpose: the count steps through the members that
    // exist, in rising order, not through the numbers between them.
    a.addZone (0, 127, 5, 0);
    a.addZone (0, 127, 5, 2, 0, 100);
    a.addZone (0, 127, 5, 5);

    // Velocity 90 lies in all three windows, so the counts 0 to 3 modulo 3 give zones 0, 1, 2 and
    // 0.
    for (const auto& expected : { Zones { 0 }, Zones { 1 }, Zones { 2 }, Zones { 0 } })
        EXPECT_EQ (a.play (1, 60, 90), expected);

    // Member 2 is out of reach at 110: the count (now 4, then 5) picks among members 0 and 5.
    EXPECT_EQ (a.play (1, 60, 110), Zones { 0 });
    // Two members are in reach, so count 5 modulo 2 is 1, the second of them: member 5, which is
    // zone 2.
    EXPECT_EQ (a.play (1, 60, 110), Zones { 2 });

    // Group or member numbers beyond the tables never start (nor index past them).
    Allocation b;
    b.addZone (0, 127, 32, 0);
    b.addZone (0, 127, 1, 128);
    b.addZone (0, 127, 1, -1);
    b.addZone (0, 127, 1, 0);
    // Only the zone with group 1 and member 0 is left to play. The three others are also not
    // counted as candidates, or the first note could have landed on one of them.
    EXPECT_EQ (b.play (1, 60, 100), Zones { 3 });
}

TEST (NoteAllocation, GroupsAndWindowFades)
{
    Allocation a;
    // The twins share group 4 and member 1, so they start together as one round-robin step. Member
    // 0 is added after them to show that the member number decides who goes first, not the order
    // of adding.
    const int twinA = a.addZone (0, 127, 4, 1);
    const int twinB = a.addZone (0, 127, 4, 1);
    const int other = a.addZone (0, 127, 4, 0);
    const int plainA = a.addZone (0, 127);
    const int plainB = a.addZone (0, 127);

    // The ungrouped zones sound on both notes, whichever member of group 4 has its turn.
    EXPECT_EQ (a.play (1, 60, 100), (Zones { other, plainA, plainB }));
    EXPECT_EQ (a.play (1, 60, 100), (Zones { twinA, twinB, plainA, plainB }));

    // Velocity windows 40..120 with fades of 20 below and 10 above.
    Allocation b;
    const int grouped = b.addZone (0, 127, 2, 0, 40, 120);
    const int ungrouped = b.addZone (0, 127, 0, 0, 40, 120);

    for (auto* zone : b.zones)
        zone->zoneVariant.fadeLow = 20, zone->zoneVariant.fadeHigh = 10;

    struct Case { int velocity; float gain; };

    // The gain is the distance from the window's edge divided by the fade: (50 - 40) / 20 = 0.5,
    // (60 - 40) / 20 = 1, (120 - 115) / 10 = 0.5 and (120 - 119) / 10 = 0.1.
    for (const auto c : { Case { 50, 0.5f }, Case { 60, 1.0f }, Case { 115, 0.5f }, Case { 119, 0.1f } })
    {
        b.synth.noteOn (1, 60, (float) c.velocity / 127.0f);

        // Both zones start on every one of these velocities and fade alike, so it does not matter
        // which voice plays which zone. The fade goes into the level only; the note keeps the
        // velocity it was played with.
        for (int i = 0; i < 2; ++i)
        {
            EXPECT_NEAR (b.voice (i).getNoteState().level, c.gain, 1e-6) << c.velocity;
            EXPECT_NEAR (b.voice (i).getNoteState().velocity, (float) c.velocity / 127.0f, 1e-7);
        }

        b.synth.allNotesOff (0, true);
        b.renderAll();
    }

    // On a faded edge (gain 0) a grouped zone is skipped; an ungrouped one takes a voice at level 0.
    for (const int velocity : { 40, 120 })
    {
        EXPECT_EQ (b.play (1, 60, velocity), Zones { ungrouped }) << velocity;
        // The ungrouped zone is the only one to start, so its voice is voice 0.
        b.synth.noteOn (1, 60, (float) velocity / 127.0f);
        EXPECT_EQ (b.voice (0).getNoteState().level, 0.0f);
        b.synth.allNotesOff (0, true);
        b.renderAll();
    }

    // Outside the window not even the ungrouped zone takes a voice, unlike on the edge, where it
    // starts at level 0.
    EXPECT_EQ (b.play (1, 60, 30), Zones {});   // below both windows
    (void) grouped;
}

TEST (NoteAllocation, OnlyAMatchingNoteStopsTheVoicesOnItsKey)
{
    Allocation a;
    a.addZone (0, 127, 0, 0, 0, 100);

    // A velocity of 0.5 is about 64 of 127 and falls inside the zone's window of 0 to 100.
    a.synth.noteOn (1, 60, 0.5f);
    ASSERT_EQ (a.activeVoices(), 1);

    a.synth.noteOn (1, 60, 1.0f);   // velocity 127 matches no zone: the ringing voice stays
    // A voice that had been stopped would end within this one sample, so the count that follows
    // shows whether the note-on stopped anything.
    a.renderAll();
    EXPECT_EQ (a.activeVoices(), 1);

    a.synth.noteOn (2, 60, 0.5f);   // another channel: nothing stopped
    a.renderAll();
    EXPECT_EQ (a.activeVoices(), 2);

    a.synth.noteOn (1, 60, 0.5f);   // a match stops the old voice (released) and starts a new one
    a.renderAll();
    // The two are the voice on channel 2 and the new one. The old voice was still active when the
    // new note looked for a free voice, so the new note did not reuse voice 0.
    EXPECT_EQ (a.activeVoices(), 2);
    EXPECT_EQ (a.synth.getVoice (0)->isVoiceActive(), false);
}

TEST (NoteAllocation, StealingTakesTheFrameworksChoiceOfVoice)
{
    // Notes start on voices 0, 1, ... in order; some are then let go, before or under the pedal.
    struct Case
    {
        const char* name;
        int polyphony;
        std::vector<int> notes, released, pedalled;
        int newNote, expectedVoice;
    };

    // Each row gives the name, polyphony, notes played, notes released before the pedal, notes let
    // go under it, the new note and the voice it should take. In the fifth row voice 1 holds the
    // lowest key, 60, and voice 2 the highest, 67. Both are spared, and the older of the other two
    // is voice 0.
    const Case cases[] = {
        { "the same key first", 4, { 60, 62, 64, 67 }, {}, {}, 64, 2 },
        { "a released voice before held ones", 4, { 60, 62, 64, 67 }, { 64 }, {}, 70, 2 },
        { "the oldest released voice", 4, { 60, 62, 64, 67 }, { 64, 62 }, {}, 70, 1 },
        { "a pedalled voice before older held ones", 4, { 60, 62, 64, 67 }, {}, { 64 }, 70, 2 },
        { "the oldest held voice but the lowest and highest", 4, { 62, 60, 67, 64 }, {}, {}, 70, 0 },
        { "a released lowest note is not spared", 4, { 60, 62, 64, 67 }, { 60 }, {}, 70, 0 },
        { "a pedalled lowest note is spared", 4, { 60, 62, 64, 67 }, {}, { 60 }, 70, 1 },
        { "the top before the bass", 2, { 60, 67 }, {}, {}, 70, 1 },
        { "the only voice", 1, { 60 }, {}, {}, 70, 0 },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        Allocation a;
        a.addZone (0, 127);

        // Voices from index c.polyphony on take no notes, so the notes of each row fill every
        // voice that may play and the new note has to steal.
        for (int i = 0; i < (int) a.voices.size(); ++i)
            a.voice (i).setNoteEnabled (i < c.polyphony);

        for (int note : c.notes)
            a.synth.noteOn (1, note, 0.8f);

        // Nothing is rendered between here and the new note, so a released voice stays active and
        // can be stolen. Rendering even one sample would end it and leave a free voice.
        for (int note : c.released)
            a.synth.noteOff (1, note, 0.5f, true);

        // The pedal has to come after the releases above and before the ones below. Notes let go
        // under it keep sounding with their key up, which is a different state from released.
        a.synth.handleSustainPedal (1, true);

        for (int note : c.pedalled)
            a.synth.noteOff (1, note, 0.5f, true);

        ASSERT_EQ (a.activeVoices(), c.polyphony);
        a.synth.noteOn (1, c.newNote, 0.8f);

        EXPECT_EQ (a.voice (c.expectedVoice).getCurrentlyPlayingNote(), c.newNote);
        EXPECT_TRUE (a.voice (c.expectedVoice).isKeyDown());
        EXPECT_EQ (a.activeVoices(), c.polyphony);
    }
}

namespace
{
// Asks the synthesiser's stealing and the framework's own for the voice each would take.
struct StealingProbe : ZUVLayeredSynthesiser
{
    juce::SynthesiserVoice* ours (juce::SynthesiserSound* sound, int channel, int note) const
    {
        return findVoiceToSteal (sound, channel, note);
    }

    juce::SynthesiserVoice* framework (juce::SynthesiserSound* sound, int channel, int note) const
    {
        // The qualified call goes past any override and runs the framework's own choice on the
        // same voices. Both searches are protected in the framework, so this probe class makes
        // them callable.
        return juce::Synthesiser::findVoiceToSteal (sound, channel, note);
    }

    bool anyFreeVoice (juce::SynthesiserSound* sound, int channel, int note) const
    {
        // The false argument turns stealing off, so the answer tells only whether a voice is idle
        // and may play the sound.
        return findFreeVoice (sound, channel, note, false) != nullptr;
    }
};
} // namespace

TEST (NoteAllocation, StealingMatchesTheFrameworkOverRandomPlaying)
{
    constexpr double rate = 44100.0;
    StealingProbe synth;
    const auto voices = addCleanVoices (synth, rate, 12);

    for (auto* v : voices)
        v->setEnvelope (0.0f, 0.1f, 1.0f, 0.0f);

    auto* zone = new ZUVSamplerSound();
    zone->sampleBuffer = constantSample (1000);
    zone->sourceRate = rate;
    zone->inUse = true;
    // The synthesiser shares ownership of the zone from here on, so the raw pointer stays usable
    // as long as synth lives.
    synth.addSound (zone);

    // The fixed seed makes every run play the same sequence, so the step number in a failure
    // message leads back to the same state.
    juce::Random random (1234);
    int comparisons = 0;
    juce::AudioBuffer<float> scratch (2, 1);

    for (int step = 0; step < 4000; ++step)
    {
        const int channel = 1 + random.nextInt (2);
        const int note = 40 + random.nextInt (30);

        // Out of ten draws four are note-ons, three note-offs, and one each moves the pedal,
        // changes the polyphony or renders. The surplus of note-ons keeps the voices full, so that
        // stealing is often needed.
        switch (random.nextInt (10))
        {
            case 0: synth.handleSustainPedal (channel, random.nextBool()); break;
            case 1:
            {
                // Polyphony moves: voices above it take no new notes but keep sounding.
                const int polyphony = 1 + random.nextInt ((int) voices.size());
                for (int i = 0; i < (int) voices.size(); ++i)
                    voices[(size_t) i]->setNoteEnabled (i < polyphony);
                break;
            }
            case 2: case 3: case 4: synth.noteOff (channel, note, 0.5f, true); break;
            case 5: synth.renderNextBlock (scratch, {}, 0, 1); break; // released voices end
            default: synth.noteOn (channel, note, 0.8f); break;
        }

        // The framework only steals when no voice that may play the sound is free.
        if (! synth.anyFreeVoice (zone, channel, note)
            && std::any_of (voices.begin(), voices.end(), [&] (auto* v) { return v->canPlaySound (zone); }))
        {
            // Asks for the current note, its neighbour and both ends of the key range 40 to 69.
            // The probes only ask and steal nothing, so all four see the same voices.
            for (int probeNote : { note, note + 1, 40, 69 })
                ASSERT_EQ (synth.ours (zone, channel, probeNote), synth.framework (zone, channel, probeNote))
                    << "step " << step << " note " << probeNote;

            ++comparisons;
        }
    }

    // Guards against a run that passes because voices were nearly always free and hardly anything
    // was compared.
    EXPECT_GT (comparisons, 1000);
}

TEST (RolandSelection, LayersByPatchMode)
{
    struct Expected { int tone; float gain; float detune; };
    struct Case { const char* name; int mode; int velocity; std::vector<Expected> layers; };

    // The crossfade at 64 splits into 63 / 127 = 0.496063 and 64 / 127 = 0.503937. A layer whose
    // gain would be 0 is left out, so velocities 0 and 127 give one layer. The detuned pair plays
    // one tone twice, at half of 30 to either side and with a gain of 1 / sqrt (2).
    const Case cases[] = {
        { "single", 0, 100, { { 1, 1.0f, 0.0f } } },
        { "switch below", 1, 63, { { 1, 1.0f, 0.0f } } },
        { "switch at the point", 1, 64, { { 2, 1.0f, 0.0f } } },
        { "crossfade at 0", 2, 0, { { 1, 1.0f, 0.0f } } },
        { "crossfade at 64", 2, 64, { { 1, 0.496063f, 0.0f }, { 2, 0.503937f, 0.0f } } },
        { "crossfade at 127", 2, 127, { { 2, 1.0f, 0.0f } } },
        { "layer with mix 127", 3, 127, { { 1, 1.0f, 0.0f }, { 2, 1.0f, 0.0f } } },
        { "layer at velocity 0", 3, 0, { { 1, 1.0f, 0.0f } } },
        { "detuned pair", 4, 100, { { 1, 0.70710677f, -15.0f }, { 1, 0.70710677f, 15.0f } } },
        { "unknown mode", 5, 100, {} },
    };

    for (const auto& c : cases)
    {
        // Key 40 lies in the second region, so tones 1 and 2 are expected and tone 0 would reveal
        // the wrong region. The detune is set for every mode, but only mode 4 may show it.
        auto model = singlePatchModel (c.mode, { { 0, 10, 0, -1 }, { 20, 80, 1, 2 } });
        model.patches[0].detune = 30;
        const auto selection = zuvRoland::select (model, 0, 40, c.velocity);

        // Stops the test on a wrong count, because the loop below would otherwise compare layers
        // that were not selected.
        ASSERT_EQ (selection.count, (int) c.layers.size()) << c.name;

        for (size_t i = 0; i < c.layers.size(); ++i)
        {
            EXPECT_EQ (selection.layers[i].tone, c.layers[i].tone) << c.name;
            EXPECT_NEAR (selection.layers[i].gain, c.layers[i].gain, 1e-6) << c.name;
            EXPECT_EQ (selection.layers[i].detune, c.layers[i].detune) << c.name;
        }
    }

    auto model = singlePatchModel (0, { { 20, 80, 1, 2 } });
    EXPECT_EQ (zuvRoland::select (model, 0, 10, 100).count, 0);    // no region holds the key
    EXPECT_EQ (zuvRoland::select (model, 0, 128, 100).count, 0);
    EXPECT_EQ (zuvRoland::select (model, 16, 40, 100).count, 0);
    EXPECT_EQ (zuvRoland::select (model, -1, 40, 100).count, 0);
    // The same key and velocity select a layer while the patch is in use, so only the flag can
    // empty the result.
    model.patches[0].inUse = false;
    EXPECT_EQ (zuvRoland::select (model, 0, 40, 100).count, 0);
}

TEST (RolandSelection, ProgramChangeSelectsOnlyPatchesInUse)
{
    Allocation a;
    auto model = singlePatchModel (0, { { 0, 127, 0, -1 } });
    model.patches[5] = model.patches[0];
    // The synthesiser works on this very model through the pointer, so the program changes below
    // show up in its activePatch.
    a.synth.setRolandModel (&model);

    struct Case { int program; int active; };

    // The rows run in order and build on each other: 5 is selected, then 3 (not in use), 16 and -1
    // (no such patch) leave it in place, and 0 moves back.
    for (const auto c : { Case { 5, 5 }, Case { 3, 5 }, Case { 16, 5 }, Case { -1, 5 }, Case { 0, 0 } })
    {
        a.synth.handleProgramChange (1, c.program);
        EXPECT_EQ (model.activePatch, c.active) << c.program;
    }
}

TEST (RolandSelection, LayersIgnoreZoneRangesAndEndWithTheirNoteOff)
{
    Allocation a;
    const int zone = a.addZone (0, 10, 0, 0, 0, 5);   // neither key 60 nor velocity 100 is in it
    a.addZone (0, 127);                               // would answer every key on the zone path

    auto model = singlePatchModel (0, { { 50, 70, 0, -1 } });
    a.synth.setRolandModel (&model);

    EXPECT_EQ (a.play (1, 40, 100), Zones {});   // outside every region: nothing starts

    a.synth.noteOn (1, 60, 100.0f / 127.0f);
    ASSERT_EQ (a.activeVoices(), 1);
    // A layer voice reports the rig's first zone as its sound, although that zone's ranges exclude
    // the note.
    EXPECT_EQ (a.zoneIndex (a.voice (0).getCurrentlyPlayingSound().get()), zone);
    EXPECT_TRUE (a.voice (0).getNoteState().rolandLayer);

    a.synth.noteOff (1, 60, 1.0f, true);
    // At 44100 Hz the two renders make 800 samples, about 18 ms, which is longer than the 14 ms of
    // release. The zero release set in Allocation does not shorten a layer.
    a.render (200);   // the TVA's release segments last 14 ms
    a.render (600);
    EXPECT_EQ (a.activeVoices(), 0);

    // A note-on on channel 0 plays on channel 1, and its note-off on channel 0 finds it.
    a.synth.noteOn (0, 60, 1.0f);
    EXPECT_TRUE (a.voice (0).isPlayingChannel (1));
    a.synth.noteOff (0, 60, 1.0f, true);
    a.render (800);
    EXPECT_EQ (a.activeVoices(), 0);
}
