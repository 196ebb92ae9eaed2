/*
 * Runs the slice operations of a whole processor: creating slice zones from markers, updating a
 * stored program, handing new source audio to the slices and previewing a range. A test installs
 * audio in a source zone, creates a program, and then reads zones and programs back; an update
 * edits a copy of the stored program and hands it in with its index. The caller also passes the
 * buffer it saw, so an operation can refuse if the zone now holds another. Table tests build a
 * fresh rig for each case, so no zones, notes or programs carry over between cases.
 */
#include <gtest/gtest.h>

#include "support/ProcessorRig.h"

#include <functional>
#include <string>
#include <vector>

using processortest::makeAudio;
using processortest::ProcessorRig;
using processortest::SharedBuffer;

namespace
{
constexpr int sourceZone = 0;

// The zone fields the slice operations write, for showing that a refusal changes nothing.
struct ZoneState
{
    juce::String name;
    // Compared by address, so a zone given a new buffer with equal samples still counts as
    // changed. The pointer owns nothing, so a snapshot must be compared while the processor's
    // buffers are alive.
    const juce::AudioBuffer<float>* buffer;
    bool inUse, sliceZone, fixedPitch, sliceEnabled;
    int rootKey, lowKey, highKey, sliceStart, sliceEnd;

    // The defaulted comparison covers each member, so a field added here is compared too, but
    // snapshot() must then fill it as well.
    bool operator== (const ZoneState&) const = default;
};

struct InstrumentState
{
    std::vector<ZoneState> zones;
    std::vector<ZUVSliceProgram> programs;
    int selectedZone;

    bool operator== (const InstrumentState&) const = default;
};

// Copies the programs, the selection and the listed fields of each zone. The zone values are given
// by position, so their order here must follow the declaration order in ZoneState; two swapped
// bools would still compile.
InstrumentState snapshot (const ZUVBrovSamplerAudioProcessor& p)
{
    InstrumentState state { {}, p.getSlicePrograms(), p.getSelectedZone() };

    for (const auto* z : p.getZones())
        state.zones.push_back ({ z->zoneName, z->sampleBuffer.get(), z->inUse, z->sliceZone, z->fixedPitch, z->sliceEnabled,
                                 z->rootKey, z->lowKey, z->highKey, z->sliceStart, z->sliceEnd });

    return state;
}

// Markers from 0 in equal steps.
std::vector<int> evenMarkers (int slices, int step)
{
    std::vector<int> markers;

    // The loop includes the upper bound because n slices need n + 1 markers: 4 slices of 1000 give
    // 0, 1000, 2000, 3000 and 4000.
    for (int i = 0; i <= slices; ++i)
        markers.push_back (i * step);

    return markers;
}

// A further program of the source zone, for set-ups.
void addProgram (ProcessorRig& rig, const std::vector<int>& markers, int firstNote)
{
    juce::String error;
    int key = -1;
    // A null buffer is accepted here and the creation still succeeds, so set-ups need not fetch
    // the source audio. ASSERT_TRUE returns from this helper only, and the calling test goes on
    // after a failure.
    ASSERT_TRUE (rig.p.createSliceZones (sourceZone, markers, firstNote, true, key, error, nullptr)) << error;
}

class SliceOperations : public ::testing::Test, protected ProcessorRig
{
protected:
    // The audio installed in the source zone. Tests compare zone buffers with it to show that
    // slices share it, and the helpers below pass it as the buffer the caller saw.
    SharedBuffer source;

    // Zone 0 holds one second of audio at 44.1 kHz, named LOOP, rooted at 60, with settings of
    // its own that its slices must take over.
    void SetUp() override
    {
        // The ramp repeats every 100 frames, from 0 to 0.99.
        source = install (sourceZone, makeAudio (44100, [] (int, int i) { return (float) (i % 100) / 100.0f; }, 2), "LOOP");
        ASSERT_NE (source, nullptr);
        p.setZoneRootNote (sourceZone, 60);
        p.setZoneGain (sourceZone, 2.0f);
        p.setZonePan (sourceZone, -0.5f);
        p.setZoneTune (sourceZone, 30.0f);
        p.setZoneLowVelocity (sourceZone, 10);
        p.getZone (sourceZone)->akaiEnvelope.amplitude = true;
        p.getZone (sourceZone)->akaiEnvelope.attack = 0.25f;
    }

    // Hands back the result, message and key unchecked, for tests that look at them. The buffer
    // passed is the one SetUp installed, so a test that replaces the zone's audio cannot create
    // through this helper.
    bool create (const std::vector<int>& markers, int firstNote, juce::String& error, int& key, bool edgeFade = true)
    {
        return p.createSliceZones (sourceZone, markers, firstNote, edgeFade, key, error, source.get());
    }

    bool create (const std::vector<int>& markers, int firstNote)
    {
        juce::String error;
        int key = -1;
        const bool created = create (markers, firstNote, error, key);
        // EXPECT is used because ASSERT needs a function that returns void. The result is returned
        // so that the test can stop on it.
        EXPECT_TRUE (created) << error;
        return created;
    }

    // Takes the program by value, so the test's own copy is still usable after the call.
    bool update (size_t index, ZUVSliceProgram edited, juce::String& error, bool edgeFade = true)
    {
        return p.updateSliceProgram (index, std::move (edited), edgeFade, error, source.get());
    }
};
} // namespace

//==============================================================================
TEST_F (SliceOperations, CreateLaysTheSlicesOutOnKeysInTheLowestEmptyZones)
{
    occupy (1, 1); // taken, so the slices skip it

    // Starts non-empty so that the check below proves a success clears the message.
    juce::String error = "stale";
    int key = -1;
    ASSERT_TRUE (create ({ 0, 22050, 44100 }, 36, error, key, false));
    EXPECT_TRUE (error.isEmpty());
    // The slices take notes 36 and 37, so the root, 60, is free and becomes the source's single
    // key.
    EXPECT_EQ (key, 60);

    const auto& src = *p.getZone (sourceZone);
    EXPECT_EQ (src.lowKey, 60);
    EXPECT_EQ (src.highKey, 60);
    EXPECT_EQ (src.rootKey, 60);
    EXPECT_FALSE (src.sliceZone);

    struct Expected { int zone, note, start, end; const char* name; };
    const Expected expected[] = { { 2, 36, 0, 22050, "LOOP_Slice_01" }, { 3, 37, 22050, 44100, "LOOP_Slice_02" } };

    for (const auto& e : expected)
    {
        SCOPED_TRACE (e.name);
        const auto& z = *p.getZone (e.zone);
        EXPECT_EQ (z.zoneName, e.name);
        // Slices hold the same buffer as the source, not a copy; only sliceStart and sliceEnd tell
        // them apart.
        EXPECT_EQ (z.sampleBuffer, source);
        EXPECT_TRUE (z.inUse && z.sliceZone && z.fixedPitch && z.sliceEnabled);
        EXPECT_EQ (z.rootKey, e.note);
        EXPECT_EQ (z.lowKey, e.note);
        EXPECT_EQ (z.highKey, e.note);
        EXPECT_EQ (z.sliceStart, e.start);
        EXPECT_EQ (z.sliceEnd, e.end);
        EXPECT_FALSE (z.sliceEdgeFade);
        EXPECT_EQ (z.sliceMode, 0);
        EXPECT_EQ (z.sliceDirection, 0);
        EXPECT_EQ (z.zonePlaybackMode, -1);
        EXPECT_FALSE (z.workingLoopEnabled || z.nativeLoopEnabled);
        // From here to the envelope, the values are those SetUp gave the source zone, which shows
        // that a slice takes over its settings.
        EXPECT_FLOAT_EQ (z.zoneGain, 2.0f);
        EXPECT_FLOAT_EQ (z.zonePan, -0.5f);
        EXPECT_FLOAT_EQ (z.zoneTune, 30.0f);
        EXPECT_EQ (z.lowVelocity, 10);
        EXPECT_TRUE (z.akaiEnvelope.amplitude);
        EXPECT_FLOAT_EQ (z.akaiEnvelope.attack, 0.25f);
        EXPECT_FALSE (p.getZoneSliceFade (e.zone));
    }

    // Creation moves the selection from the source to the first slice's zone, and the current zone
    // and buffer must move with it.
    EXPECT_EQ (p.getSelectedZone(), 2);
    EXPECT_EQ (p.getCurrentZone(), p.getZone (2));
    EXPECT_EQ (p.getCurrentSampleBuffer(), source);

    const auto programs = p.getSlicePrograms();
    ASSERT_EQ (programs.size(), 1u);
    const auto& program = programs[0];
    EXPECT_EQ (program.sourceZone, sourceZone);
    EXPECT_EQ (program.regionStart, 0);
    EXPECT_EQ (program.regionEnd, 44100);
    EXPECT_EQ (program.firstNote, 36);
    ASSERT_EQ (program.slices.size(), 2u);
    EXPECT_EQ (program.slices[1].zone, 3);
    EXPECT_EQ (program.slices[1].root, 37);
    EXPECT_TRUE (program.slices[0].id.isNotEmpty());
    EXPECT_NE (program.slices[0].id, program.slices[1].id);
    EXPECT_EQ (program.slices[1].name, "LOOP_Slice_02");

    // The stored program survives its element unchanged.
    juce::XmlElement parent ("PARAMETERS");
    // writeTo adds a child element to the parent instead of filling the parent itself, so reading
    // back starts from child 0.
    program.writeTo (parent);
    ZUVSliceProgram read;
    ASSERT_TRUE (ZUVSliceProgram::readFrom (*parent.getChildElement (0), read));
    EXPECT_TRUE (read == program);
}

TEST_F (SliceOperations, SourceKeyIsTheRootUnlessASliceTakesIt)
{
    struct Case { int root; int firstNote; int expectedKey; };
    // Two slices always take the first note and the one after it. Root 60 is clear of 36 and 37
    // and is kept; root 37 is taken, so the lowest free key, 0, is used; with slices on 0 and 1,
    // root 0 gives way to 2.
    const Case cases[] = { { 60, 36, 60 }, { 36, 36, 0 }, { 37, 36, 0 }, { 0, 0, 2 }, { 121, 120, 0 } };

    for (const auto& c : cases)
    {
        SCOPED_TRACE ("root " + std::to_string (c.root) + ", first note " + std::to_string (c.firstNote));
        ProcessorRig rig;
        auto audio = rig.install (sourceZone, makeAudio (44100, [] (int, int) { return 0.1f; }));
        rig.p.setZoneRootNote (sourceZone, c.root);

        juce::String error;
        int key = -1;
        ASSERT_TRUE (rig.p.createSliceZones (sourceZone, { 0, 22050, 44100 }, c.firstNote, true, key, error, audio.get()));
        EXPECT_EQ (key, c.expectedKey);
        EXPECT_EQ (rig.p.getZoneLowNote (sourceZone), c.expectedKey);
        EXPECT_EQ (rig.p.getZoneHighNote (sourceZone), c.expectedKey);
        // Only the source's key range moves; its root, and so its pitch reference, stays as it
        // was.
        EXPECT_EQ (rig.p.getZoneRootNote (sourceZone), c.root);
    }
}

TEST_F (SliceOperations, ASecondProgramOfTheSourceAvoidsTheFirstOnesNotesForTheSourceKey)
{
    p.setZoneRootNote (sourceZone, 36);
    ASSERT_TRUE (create ({ 0, 22050, 44100 }, 0));       // notes 0 and 1; the source key becomes 2
    ASSERT_TRUE (create ({ 0, 11025, 22050, 44100 }, 36)); // notes 36..38

    // The second program takes 36, the source's root, so a free key is needed. Keys 0 and 1 belong
    // to the first program and must be passed over as well, which leaves 2.
    EXPECT_EQ (p.getZoneLowNote (sourceZone), 2);
    EXPECT_EQ (p.getSlicePrograms().size(), 2u);
}

TEST_F (SliceOperations, SliceNamesCountWithTwoDigitsAfterANameCutTo80Characters)
{
    p.getZone (sourceZone)->zoneName = juce::String::repeatedString ("A", 100);
    // Twelve slices cross from one digit to two, which shows the leading zero. Zones 1 to 12 are
    // empty, so here the zone number equals the slice number.
    ASSERT_TRUE (create (evenMarkers (12, 3000), 40));

    const auto stem = juce::String::repeatedString ("A", 80) + "_Slice_";
    EXPECT_EQ (p.getZoneName (1), stem + "01");
    EXPECT_EQ (p.getZoneName (10), stem + "10");
    EXPECT_EQ (p.getZoneName (12), stem + "12");
}

TEST_F (SliceOperations, CreateRefusesWithItsMessageAndChangesNothing)
{
    const juce::String badRange = "Invalid slice count, markers or MIDI note range.";
    const juce::String notSource = "The selected zone is not an editable source sample.";

    // One refusal: setUp may be empty and is then skipped, and wrongBuffer passes a copy of the
    // audio in place of the zone's own buffer.
    struct Case
    {
        const char* name;
        std::function<void (ProcessorRig&)> setUp;
        int source;
        std::vector<int> markers;
        int firstNote;
        bool wrongBuffer;
        juce::String message;
    };

    // Several cases sit just past a limit. Thirty slices from note 100 would end on 129; 219
    // frames is one short of 5 ms at 44.1 kHz; occupying zones 1 to 156 leaves three for four
    // slices; and 126 slices on notes 0 to 125 plus two on 126 and 127 fill all 128 keys.
    const Case cases[] = {
        { "source below 0", {}, -1, { 0, 22050, 44100 }, 36, false, "Select a source sample first." },
        { "source 160", {}, 160, { 0, 22050, 44100 }, 36, false, "Select a source sample first." },
        { "empty source", {}, 5, { 0, 22050, 44100 }, 36, false, notSource },
        { "source not in use", [] (ProcessorRig& r) { r.p.getZone (sourceZone)->inUse = false; }, sourceZone, { 0, 22050, 44100 }, 36, false, notSource },
        { "source is a slice", [] (ProcessorRig& r) { r.p.getZone (sourceZone)->sliceZone = true; }, sourceZone, { 0, 22050, 44100 }, 36, false, notSource },
        { "other audio than the caller saw", {}, sourceZone, { 0, 22050, 44100 }, 36, true, notSource },
        { "one slice", {}, sourceZone, { 0, 44100 }, 36, false, badRange },
        { "128 slices", {}, sourceZone, evenMarkers (128, 300), 0, false, badRange },
        { "negative first note", {}, sourceZone, { 0, 22050, 44100 }, -1, false, badRange },
        { "30 slices from note 100", {}, sourceZone, evenMarkers (30, 1000), 100, false, badRange },
        { "first marker below 0", {}, sourceZone, { -1, 22050, 44100 }, 36, false, badRange },
        { "last marker beyond the audio", {}, sourceZone, { 0, 22050, 44101 }, 36, false, badRange },
        { "slice of 219 frames", {}, sourceZone, { 0, 219, 44100 }, 36, false, "Slices must be at least 5 ms long." },
        { "markers going back", {}, sourceZone, { 0, 30000, 22050, 44100 }, 36, false, "Slices must be at least 5 ms long." },
        { "3 empty zones for 4 slices", [] (ProcessorRig& r) { r.occupy (1, 156); }, sourceZone, evenMarkers (4, 1000), 36, false,
          "Not enough empty zones for these slices (160 zones maximum)." },
        { "no key left for the source",
          [] (ProcessorRig& r) { addProgram (r, evenMarkers (126, 300), 0); },
          sourceZone, { 0, 22050, 44100 }, 126, false, "Leave one MIDI key outside the slice range for the source sample." },
        { "notes of another program of the source",
          [] (ProcessorRig& r) { addProgram (r, { 0, 22050, 44100 }, 36); },
          sourceZone, { 0, 22050, 44100 }, 37, false, "The MIDI range overlaps another slice program from this source." },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        ProcessorRig rig;
        auto audio = rig.install (sourceZone, makeAudio (44100, [] (int, int) { return 0.1f; }));

        if (c.setUp)
            c.setUp (rig);

        // Taken after setUp, whose own changes must not count as changes made by the refused call.
        const auto before = snapshot (rig.p);
        // Holds the same samples at another address, so the refusal shows that the buffer's
        // identity is checked and not its content.
        const auto other = std::make_shared<juce::AudioBuffer<float>> (*audio);
        juce::String error = "stale";
        // Starts at a value other than -1, so the check below shows that the refusal itself reset
        // it.
        int key = 99;

        EXPECT_FALSE (rig.p.createSliceZones (c.source, c.markers, c.firstNote, true, key, error,
                                              c.wrongBuffer ? other.get() : audio.get()));
        EXPECT_EQ (error, c.message);
        EXPECT_TRUE (snapshot (rig.p) == before);

        // The overlap refusal is left out, so this test fixes no key value for it.
        if (c.message != "The MIDI range overlaps another slice program from this source.")
            EXPECT_EQ (key, -1);
    }
}

TEST_F (SliceOperations, LimitsOfSliceCountAndNoteRangeAreAccepted)
{
    struct Case { const char* name; std::vector<int> markers; int firstNote; };
    // The accepted side of the limits refused above: 127 slices on notes 0 to 126 leave key 127
    // for the source, and 28 slices from note 100 end exactly on 127.
    const Case cases[] = {
        { "127 slices", evenMarkers (127, 300), 0 },
        { "28 slices from note 100", evenMarkers (28, 1000), 100 },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        ProcessorRig rig;
        auto audio = rig.install (sourceZone, makeAudio (44100, [] (int, int) { return 0.1f; }));
        juce::String error;
        int key = -1;
        EXPECT_TRUE (rig.p.createSliceZones (sourceZone, c.markers, c.firstNote, true, key, error, audio.get())) << error;
        EXPECT_EQ (rig.p.getSlicePrograms().at (0).slices.size(), c.markers.size() - 1);
    }
}

TEST_F (SliceOperations, MinimumSliceIsFiveMillisecondsRoundedHalfToEven)
{
    struct Case { double rate; int minimum; };
    // At 44100 Hz, 5 ms is 220.5 frames, which rounds to the even 220 and not to 221. At 22050 Hz,
    // 110.25 gives 110. At 100 Hz, half a frame would round to 0, so the expected 2 shows a lower
    // bound of two frames.
    const Case cases[] = { { 44100.0, 220 }, { 22050.0, 110 }, { 100.0, 2 }, { 48000.0, 240 } };

    for (const auto& c : cases)
    {
        // Tries one frame below the minimum and then the minimum itself, with two equal slices
        // each time. The longest pair, 2 * 240 frames, still fits in the 1000 frames of audio.
        for (const int gap : { c.minimum - 1, c.minimum })
        {
            SCOPED_TRACE (std::to_string (c.rate) + " Hz, slices of " + std::to_string (gap));
            ProcessorRig rig;
            auto audio = rig.install (sourceZone, makeAudio (1000, [] (int, int) { return 0.1f; }), "S", c.rate);
            juce::String error;
            int key = -1;
            const bool created = rig.p.createSliceZones (sourceZone, { 0, gap, 2 * gap }, 36, true, key, error, audio.get());
            EXPECT_EQ (created, gap >= c.minimum);
            EXPECT_EQ (error, created ? juce::String() : juce::String ("Slices must be at least 5 ms long."));
        }
    }
}

TEST_F (SliceOperations, CreateStopsTheVoicesAndThePreview)
{
    p.getSynth().noteOn (1, 60, 0.8f);
    p.startSlicePreview (sourceZone, 0, 1000, true, false);
    // Makes sure a preview is there to be stopped; otherwise the null check after the creation
    // would prove nothing.
    ASSERT_NE (p.getSlicePreview().buffer, nullptr);

    ASSERT_TRUE (create ({ 0, 22050, 44100 }, 36));
    // The preview is gone as soon as the creation returns, while the voices need some rendering to
    // fade out first.
    EXPECT_EQ (p.getSlicePreview().buffer, nullptr);

    render (2); // a stopped voice fades out within 4 ms

    for (int i = 0; i < p.getSynth().getNumVoices(); ++i)
        EXPECT_FALSE (p.getSynth().getVoice (i)->isVoiceActive());
}

//==============================================================================
TEST_F (SliceOperations, UpdateKeepsZonesByIdDropsSlicesAndAddsNewOnes)
{
    // The update matches slices to zones by id: a known id keeps its zone, a stored id missing
    // from the edit frees its zone, and a new id takes an empty one.
    ASSERT_TRUE (create ({ 0, 11025, 22050, 44100 }, 36)); // zones 1, 2, 3 on notes 36..38
    p.getSynth().noteOn (1, 60, 0.8f);                     // on the source key

    auto edited = p.getSlicePrograms()[0];
    auto& kick = edited.slices[0];
    kick.zone = 77; // ignored: the stored slice with this id decides the zone
    // Note and root differ on purpose. The zone's low and high keys must follow the note, 40, and
    // its root key the root, 45.
    kick.note = 40;
    kick.root = 45;
    kick.name = "KICK";
    kick.mode = 1;
    kick.direction = 1;
    kick.enabled = false;

    // The name is left unset, so the zone gets one made from the source's name and the note:
    // LOOP_Slice_50, not the slice's position in the list.
    ZUVSliceDefinition added;
    added.id = "added";
    added.start = 11025;
    added.end = 22050;
    added.note = 50;
    added.root = 50;

    edited.slices[1] = added; // the middle slice is dropped in its favour

    juce::String error = "stale";
    ASSERT_TRUE (update (0, edited, error, false)) << error;
    EXPECT_TRUE (error.isEmpty());

    // The dropped slice's zone only stops being in use.
    EXPECT_FALSE (p.getZone (2)->inUse);
    EXPECT_EQ (p.getZoneName (2), "EMPTY");
    // The buffer stays in the freed zone, so inUse, and not a null buffer, tells whether a zone is
    // empty.
    EXPECT_EQ (p.getZone (2)->sampleBuffer, source);

    const auto& k = *p.getZone (1);
    EXPECT_EQ (k.zoneName, "KICK");
    EXPECT_EQ (k.rootKey, 45);
    EXPECT_EQ (k.lowKey, 40);
    EXPECT_EQ (k.highKey, 40);
    EXPECT_FALSE (k.fixedPitch);
    EXPECT_FALSE (k.sliceEnabled);
    EXPECT_EQ (k.sliceMode, 1);
    EXPECT_EQ (k.sliceDirection, 1);
    EXPECT_FALSE (k.sliceEdgeFade);

    // Zone 2 is freed by this same edit but is not taken, so new slices are placed among the zones
    // that were empty before the edit.
    const auto& a = *p.getZone (4); // the lowest zone not in use
    EXPECT_TRUE (a.inUse && a.sliceZone);
    EXPECT_EQ (a.zoneName, "LOOP_Slice_50");
    EXPECT_EQ (a.sampleBuffer, source);
    EXPECT_EQ (a.sliceStart, 11025);
    EXPECT_EQ (a.sliceEnd, 22050);
    EXPECT_EQ (a.lowKey, 50);

    EXPECT_EQ (p.getZone (3)->zoneName, "LOOP_Slice_03"); // the stored name, kept by the edit
    EXPECT_EQ (p.getZoneLowNote (sourceZone), 60);
    // The selection goes to the zone of the first slice in the edited list.
    EXPECT_EQ (p.getSelectedZone(), 1);

    const auto stored = p.getSlicePrograms()[0];
    ASSERT_EQ (stored.slices.size(), 3u);
    // The stored list keeps the order of the edit, not that of the zones, so the zones read 1, 4,
    // 3.
    EXPECT_EQ (stored.slices[0].zone, 1);
    EXPECT_EQ (stored.slices[1].zone, 4);
    EXPECT_EQ (stored.slices[2].zone, 3);
    EXPECT_EQ (stored.slices[0].note, 40);

    bool sounding = false;

    for (int i = 0; i < p.getSynth().getNumVoices(); ++i)
        sounding = sounding || p.getSynth().getVoice (i)->isVoiceActive();

    // Unlike a creation, an update leaves the note played on the source key sounding.
    EXPECT_TRUE (sounding);

    // The zone the edit emptied is the first a later new slice takes.
    auto again = p.getSlicePrograms()[0];
    added.id = "again";
    added.start = 0;
    added.end = 5000;
    added.note = 51;
    // The first slice gives up [0,5000) to the new one, because overlapping slices would be
    // refused.
    again.slices[0].start = 5000;
    again.slices.insert (again.slices.begin(), added);
    ASSERT_TRUE (update (0, again, error)) << error;
    EXPECT_EQ (p.getSlicePrograms()[0].slices[0].zone, 2);
    EXPECT_TRUE (p.getZone (2)->inUse);
    EXPECT_EQ (p.getZone (2)->lowKey, 51);
    EXPECT_EQ (p.getSelectedZone(), 2);
}

TEST_F (SliceOperations, UpdateMovesTheSourceKeyOffANoteTheSlicesNowUse)
{
    ASSERT_TRUE (create ({ 0, 22050, 44100 }, 36)); // source key 60

    auto edited = p.getSlicePrograms()[0];
    // Note 60 is both the source's root and its key. Once a slice sits on it, the lowest free key,
    // 0, takes over.
    edited.slices[1].note = 60;
    juce::String error;
    ASSERT_TRUE (update (0, edited, error)) << error;
    EXPECT_EQ (p.getZoneLowNote (sourceZone), 0);
    EXPECT_EQ (p.getZoneHighNote (sourceZone), 0);
}

TEST_F (SliceOperations, UpdateRefusesWithItsMessageAndChangesNothing)
{
    const juce::String invalid = "Slice markers or MIDI notes overlap or leave the source region.";
    const juce::String badRegion = "Invalid slice region or count.";

    // One refused update: setUp changes the processor after the program is created, and edit
    // changes only the copy that is handed in.
    struct Case
    {
        const char* name;
        std::function<void (ProcessorRig&)> setUp;
        size_t index;
        std::function<void (ZUVSliceProgram&)> edit;
        bool wrongBuffer;
        juce::String message;
    };

    const auto newSlice = [] (const char* id, int start, int end, int note)
    {
        ZUVSliceDefinition s;
        s.id = id;
        s.start = start;
        s.end = end;
        s.note = s.root = note;
        return s;
    };

    // The expected messages also fix the order of the checks. The new slice from 44100 to 44100 is
    // empty, yet the lack of zones is reported first, and a stored id used twice is reported as a
    // zone assigned twice, not as invalid markers or notes.
    const Case cases[] = {
        { "index past the list", {}, 1, [] (ZUVSliceProgram&) {}, false, "The slice program is no longer available." },
        { "another source", {}, 0, [] (ZUVSliceProgram& e) { e.sourceZone = 5; }, false, "The slice program is no longer available." },
        { "other audio than the caller saw", {}, 0, [] (ZUVSliceProgram&) {}, true, "The source sample has changed. Reopen Slice Sound." },
        { "source emptied", [] (ProcessorRig& r) { r.p.getZone (sourceZone)->inUse = false; }, 0, [] (ZUVSliceProgram&) {}, false,
          "The source sample has changed. Reopen Slice Sound." },
        { "no slices", {}, 0, [] (ZUVSliceProgram& e) { e.slices.clear(); }, false, badRegion },
        { "128 slices", {}, 0,
          [newSlice] (ZUVSliceProgram& e)
          {
              // The slices are adjoining, with notes 0 to 127 and ids of their own, and they end
              // at 38400, inside the region. Their number is what gets them refused.
              e.slices.clear();
              for (int i = 0; i < 128; ++i)
                  e.slices.push_back (newSlice (std::to_string (i).c_str(), i * 300, i * 300 + 300, i));
          },
          false, badRegion },
        { "region before the audio", {}, 0, [] (ZUVSliceProgram& e) { e.regionStart = -1; }, false, badRegion },
        { "region beyond the audio", {}, 0, [] (ZUVSliceProgram& e) { e.regionEnd = 44101; }, false, badRegion },
        { "no empty zone for a new slice", [] (ProcessorRig& r) { r.occupy (3, 159); }, 0,
          [newSlice] (ZUVSliceProgram& e) { e.slices.push_back (newSlice ("new", 44100, 44100, 50)); }, false,
          "Not enough empty zones for the new slices." },
        { "two slices with one stored id", {}, 0, [] (ZUVSliceProgram& e) { e.slices[1].id = e.slices[0].id; }, false,
          "A destination zone is assigned twice." },
        { "two new slices with one new id", {}, 0,
          [newSlice] (ZUVSliceProgram& e)
          {
              // Ranges and notes are in order here, so the shared id alone makes the program
              // invalid.
              e.slices[0] = newSlice ("same", 0, 22050, 36);
              e.slices[1] = newSlice ("same", 22050, 44100, 37);
          },
          false, invalid },
        { "overlapping slices", {}, 0, [] (ZUVSliceProgram& e) { e.slices[1].start = 22000; }, false, invalid },
        { "two slices on one note", {}, 0, [] (ZUVSliceProgram& e) { e.slices[1].note = 36; }, false, invalid },
        { "a note of another program of the source",
          [] (ProcessorRig& r) { addProgram (r, { 0, 22050, 44100 }, 70); },
          0, [] (ZUVSliceProgram& e) { e.slices[1].note = 71; }, false,
          "The MIDI note overlaps another slice program from this source." },
        { "no key left for the source",
          [] (ProcessorRig& r)
          {
              // Ninety slices take notes 38 to 127 and thirty-four take 2 to 35. With the edit's
              // four on 0, 1, 36 and 37 that makes 128, so no key is left for the source.
              addProgram (r, evenMarkers (90, 300), 38);
              addProgram (r, evenMarkers (34, 300), 2);
          },
          0,
          [newSlice] (ZUVSliceProgram& e)
          {
              // With the other programs on 2..35 and 38..127, these four notes fill the keyboard.
              e.slices[0].end = 11025;
              e.slices[0].note = 0;
              e.slices[1].start = 11025;
              e.slices[1].end = 22050;
              e.slices[1].note = 1;
              e.slices.push_back (newSlice ("n1", 22050, 33075, 36));
              e.slices.push_back (newSlice ("n2", 33075, 44100, 37));
          },
          false, "Leave a MIDI key outside the slice range for the source." },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        ProcessorRig rig;
        auto audio = rig.install (sourceZone, makeAudio (44100, [] (int, int) { return 0.1f; }));
        juce::String error;
        int key = -1;
        // Comes before setUp because an update needs a stored program. It also makes this program
        // number 0, ahead of those setUp adds.
        ASSERT_TRUE (rig.p.createSliceZones (sourceZone, { 0, 22050, 44100 }, 36, true, key, error, audio.get()));

        if (c.setUp)
            c.setUp (rig);

        // A copy, so the edit below cannot reach the processor's stored program before the update
        // call.
        auto edited = rig.p.getSlicePrograms()[0];
        c.edit (edited);

        const auto before = snapshot (rig.p);
        const auto other = std::make_shared<juce::AudioBuffer<float>> (*audio);
        error = "stale";

        EXPECT_FALSE (rig.p.updateSliceProgram (c.index, edited, true, error, c.wrongBuffer ? other.get() : audio.get()));
        EXPECT_EQ (error, c.message);
        EXPECT_TRUE (snapshot (rig.p) == before);
    }
}

//==============================================================================
TEST_F (SliceOperations, PropagationHandsTheSourceAudioToItsSlicesOnly)
{
    ASSERT_TRUE (create ({ 0, 22050, 44100 }, 36)); // zones 1 and 2

    auto second = install (10, makeAudio (44100, [] (int, int) { return 0.2f; }), "OTHER");
    juce::String error;
    int key = -1;
    // Uses the same notes as the first program. That is allowed because the two have different
    // sources; overlaps are refused only within one source.
    ASSERT_TRUE (p.createSliceZones (10, { 0, 22050, 44100 }, 36, true, key, error, second.get())) << error; // zones 3, 4

    const auto replacement = makeAudio (44100, [] (int, int) { return 0.3f; });

    {
        // The lock is held from the buffer swap to the end of the propagation, so code that takes
        // the same lock cannot see the source and its slices with different audio.
        const juce::ScopedLock sl (p.getProcessorLock());
        p.getZone (sourceZone)->sampleBuffer = replacement;
        // Must follow the assignment above, since it hands on the buffer the source zone holds at
        // that moment.
        p.propagateSliceSourceData (sourceZone);
        // Zone numbers just outside 0 to 159 must be ignored, not used as an index.
        p.propagateSliceSourceData (-1);
        p.propagateSliceSourceData (160);
    }

    EXPECT_EQ (p.getZone (1)->sampleBuffer, replacement);
    EXPECT_EQ (p.getZone (2)->sampleBuffer, replacement);
    EXPECT_EQ (p.getZone (3)->sampleBuffer, second);
    EXPECT_EQ (p.getZone (4)->sampleBuffer, second);
}

TEST_F (SliceOperations, SliceFadeIsTrueOutsideTheZones)
{
    p.getZone (7)->sliceEdgeFade = false;
    EXPECT_FALSE (p.getZoneSliceFade (7));
    // Zone 8 is untouched and shows the default, true, which is also the answer for numbers that
    // name no zone.
    EXPECT_TRUE (p.getZoneSliceFade (8));
    EXPECT_TRUE (p.getZoneSliceFade (-1));
    EXPECT_TRUE (p.getZoneSliceFade (160));
}

TEST_F (SliceOperations, PreviewStartsOnlyForARangeInsideTheZoneAudio)
{
    install (3, makeAudio (1000, [] (int, int) { return 0.1f; }), "HALF RATE", 22050.0);

    struct Case { const char* name; int zone, start, end; };
    // These run before a valid preview has started, so a null buffer after each one shows that the
    // request was ignored.
    const Case ignored[] = {
        { "empty range", 3, 100, 100 }, { "reversed range", 3, 200, 100 }, { "start below 0", 3, -1, 100 },
        { "end beyond the audio", 3, 0, 1001 }, { "zone without audio", 4, 0, 10 }, { "zone -1", -1, 0, 10 },
        { "zone 160", 160, 0, 10 },
    };

    for (const auto& c : ignored)
    {
        SCOPED_TRACE (c.name);
        p.startSlicePreview (c.zone, c.start, c.end, false, false);
        EXPECT_EQ (p.getSlicePreview().buffer, nullptr);
    }

    p.startSlicePreview (3, 100, 1000, false, true);
    EXPECT_EQ (p.getSlicePreview().buffer, p.getZone (3)->sampleBuffer);
    EXPECT_EQ (p.getSlicePreview().startFrame, 100);
    EXPECT_EQ (p.getSlicePreview().endFrame, 1000);
    // The end frame is exclusive, so a backward preview starts on 999, the last frame inside the
    // range.
    EXPECT_DOUBLE_EQ (p.getSlicePreview().position, 999.0);
    EXPECT_DOUBLE_EQ (p.getSlicePreview().step, -0.5); // a 22.05 kHz source at 44.1 kHz
    EXPECT_FALSE (p.getSlicePreview().edgeFade);

    // A preview already playing goes on past an invalid request.
    p.startSlicePreview (sourceZone, 10, 5, true, false);
    EXPECT_EQ (p.getSlicePreview().buffer, p.getZone (3)->sampleBuffer);

    // A valid request replaces the running preview without a stop in between. Played forwards it
    // starts on the start frame, and equal source and output rates give a step of 1.
    p.startSlicePreview (sourceZone, 10, 20, true, false);
    EXPECT_EQ (p.getSlicePreview().buffer, source);
    EXPECT_DOUBLE_EQ (p.getSlicePreview().position, 10.0);
    EXPECT_DOUBLE_EQ (p.getSlicePreview().step, 1.0);
    EXPECT_TRUE (p.getSlicePreview().edgeFade);

    p.stopSlicePreview();
    EXPECT_EQ (p.getSlicePreview().buffer, nullptr);
}
