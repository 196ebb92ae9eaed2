/*
 * Drives the slicing panel without a user, through its child controls and mouse handlers, against
 * a real processor. The usual path is load, which installs audio in zone 0, then open, which takes
 * the active region as a single slice, then edits that change the plan's markers and the slice
 * definitions, and finally the create button, which has the processor turn them into slice zones.
 * Analysis runs on a worker thread, and its result arrives only through timerCallback, which the
 * tests call themselves. Dialogs are collected in a fake, and a test answers each one before it
 * expects the list to be empty again.
 */
#include <gtest/gtest.h>

#include "editor/EditorFontResolver.h"
#include "overlays/SliceSoundOverlay.h"
#include "overlays/WaveformDisplayCache.h"
#include "support/EditorRig.h"
#include "support/FakeEditorDialogs.h"
#include "support/ProcessorRig.h"

#include <cmath>
#include <functional>
#include <vector>

using processortest::makeAudio;
using processortest::ProcessorRig;
using processortest::SharedBuffer;

namespace
{
using Markers = std::vector<int>;

constexpr int sourceZone = 0;
// Both texts are compared in full, after the "Slice Sound: " that messages() puts in front from
// the dialog title.
constexpr const char* noTransients = "No reliable transients found. Try Equal Parts or place markers manually.";
constexpr const char* duplicateNotes = "Assign each slice a different MIDI note.";

// The waveform spans x = 68 .. 68 + I of the 1280-wide overlay, I = 1160 - 16.
constexpr double waveLeft = 68.0;
constexpr double waveWidth = 1144.0;

// The frame at x as the panel maps it, computed here in double from the geometry alone.
int expectedFrameAt (double x, int frames, double viewStart = 0.0, double viewWidth = 1.0)
{
    // Positions outside the waveform clamp to its ends. For x = 400 in a full view of 44100
    // frames, t is 332 / 1144 and the product 12798.25, so the result is frame 12798.
    const auto t = juce::jlimit (0.0, 1.0, (x - waveLeft) / waveWidth);
    return (int) std::nearbyint (frames * (t * viewWidth + viewStart));
}

juce::MouseEvent mouseEvent (juce::Component& c, juce::Point<float> at, int clicks = 1,
                             juce::ModifierKeys mods = juce::ModifierKeys::leftButtonModifier)
{
    return editortest::mouseAt (c, at, clicks, mods);
}

// Holds what the overlay needs around it. The processor comes from the ProcessorRig base and
// therefore outlives every member, and the cache is declared before the overlay that is built with
// it.
class SliceSoundOverlayTest : public ::testing::Test, protected ProcessorRig
{
protected:
    juce::SharedResourcePointer<EditorFontResolver> fonts;
    FakeEditorDialogs dialogs;
    WaveformDisplayCache cache;
    // Counts calls of the callback given to the overlay. A successful create or update adds one;
    // the back button adds none.
    int closeCalls = 0;
    std::unique_ptr<SliceSoundOverlay> overlay;
    SharedBuffer source;

    void SetUp() override
    {
        // The pixel positions used throughout assume this size of 1280 by 731. The overlay starts
        // hidden, so becoming visible has to come from open().
        overlay = std::make_unique<SliceSoundOverlay> (p, cache, [this] { ++closeCalls; });
        overlay->setBounds (0, 0, 1280, 731);
        overlay->setVisible (false);
    }

    void TearDown() override { overlay.reset(); }

    // Zone 0, selected, holds `frames` frames named LOOP and rooted at 60.
    void load (int frames, const std::function<float (int, int)>& valueAt, int channels = 1)
    {
        // A failed ASSERT in a helper returns from the helper only, so the calling test carries on
        // after it.
        source = install (sourceZone, makeAudio (frames, valueAt, channels), "LOOP");
        ASSERT_NE (source, nullptr);
        p.setZoneRootNote (sourceZone, 60);
    }

    // A wrong id and a wrong control type both give null here. The function returns a reference
    // and cannot use ASSERT, so it throws, which ends the test with a message naming the id.
    template <typename Control>
    Control& control (const char* id)
    {
        auto* c = dynamic_cast<Control*> (overlay->findChildWithID (id));

        if (c == nullptr)
            throw std::runtime_error (std::string ("no control ") + id);

        return *c;
    }

    // Calls the handler directly, so the effect is complete on return. A direct call would also
    // work on a disabled or hidden button, which a user could not press, hence the check first.
    void press (const char* id)
    {
        auto& button = control<juce::Button> (id);
        ASSERT_TRUE (button.isEnabled() && button.isVisible()) << id;
        button.onClick();
    }

    // Synchronous notification makes the overlay react before setValue returns, so a test can
    // check the result on the next line.
    void setSlider (const char* id, double value) { control<juce::Slider> (id).setValue (value, juce::sendNotificationSync); }
    // Id 2 cuts in equal parts and id 3 at transients. The panel opens in manual mode.
    void setMode (int id) { control<juce::ComboBox> ("modeBox").setSelectedId (id, juce::sendNotificationSync); }

    // Includes both region ends, so there is one marker more than there are slices. This is a
    // reference into the live plan, so a test that wants to compare before and after takes a copy
    // first.
    const Markers& markers() const { return overlay->getPlan().markers(); }

    std::vector<int> notes() const
    {
        std::vector<int> result;

        for (const auto& d : overlay->getDefinitions())
            result.push_back (d.note);

        return result;
    }

    // A double click is sent as one press and release carrying a click count of 2, without a
    // single click before it.
    void clickAt (float x, int clicks = 1, float y = 300.0f)
    {
        const auto e = mouseEvent (*overlay, { x, y }, clicks);
        overlay->mouseDown (e);
        overlay->mouseUp (e);
    }

    // The move is a single step, and the release happens at the same point as the move.
    void drag (float fromX, float toX)
    {
        overlay->mouseDown (mouseEvent (*overlay, { fromX, 300.0f }));
        overlay->mouseDrag (mouseEvent (*overlay, { toX, 300.0f }));
        overlay->mouseUp (mouseEvent (*overlay, { toX, 300.0f }));
    }

    // Runs the overlay's 30 Hz poll until the worker has finished and been taken in.
    void finishAnalysis()
    {
        // At most 2000 turns of 5 ms, about 10 seconds, after which the assertion below fails
        // instead of the test hanging.
        for (int i = 0; i < 2000 && overlay->isAnalysing(); ++i)
        {
            juce::Thread::sleep (5);
            overlay->timerCallback();
        }

        ASSERT_FALSE (overlay->isAnalysing());
    }

    // Lists the requests still waiting for an answer, in the order they were made. Comparing the
    // whole array therefore also proves that no further dialog was shown.
    juce::StringArray messages() const
    {
        juce::StringArray texts;

        for (const auto& shown : dialogs.requests)
            texts.add (shown.request.title + ": " + shown.request.text);

        return texts;
    }
};

// A sample of clicks 0.9 high at the given frames.
std::function<float (int, int)> clicksAt (std::vector<int> frames)
{
    // The frames are captured by value because the returned function outlives the argument. The
    // channel is ignored, so every channel gets the same clicks.
    return [frames] (int, int i) { return std::find (frames.begin(), frames.end(), i) != frames.end() ? 0.9f : 0.0f; };
}
} // namespace

//==============================================================================
TEST_F (SliceSoundOverlayTest, OpensOnTheActiveRegionAndRefusesWhatCannotBeSliced)
{
    // The region is the pair of markers expected after opening, and is left empty for rows that
    // must be refused.
    struct Case
    {
        const char* name;
        int frames;
        float start, end;
        bool opens;
        std::pair<int, int> region;
    };

    // At 44100 Hz, 5 ms is 220.5 frames, and the limit in force is 220. An end of 0.504988662
    // lands on frame 22270 and leaves exactly 220 frames, while 0.504 leaves about 176. The sample
    // of 219 frames is one short.
    const Case cases[] = {
        { "the whole sample", 44100, 0.0f, 1.0f, true, { 0, 44100 } },
        { "the active region", 44100, 0.25f, 0.5f, true, { 11025, 22050 } },
        { "a region of exactly 5 ms", 44100, 0.5f, 0.504988662f, true, { 22050, 22270 } },
        { "a region shorter than 5 ms", 44100, 0.5f, 0.504f, false, {} },
        { "start and end inverted", 44100, 0.6f, 0.3f, false, {} },
        { "a sample shorter than 5 ms", 219, 0.0f, 1.0f, false, {} },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        load (c.frames, [] (int, int i) { return 0.3f * std::sin (0.01f * (float) i); });
        setParameter ("sampleStart", c.start);
        setParameter ("sampleEnd", c.end);

        ASSERT_EQ (overlay->open(), c.opens);
        EXPECT_EQ (overlay->isVisible(), c.opens);

        if (c.opens)
        {
            EXPECT_EQ (markers(), (Markers { c.region.first, c.region.second }));
            ASSERT_EQ (overlay->getDefinitions().size(), 1u);
            EXPECT_EQ (overlay->getDefinitions()[0].note, 36);
            EXPECT_EQ (overlay->getDefinitions()[0].root, 36);
            EXPECT_FALSE (overlay->getDefinitions()[0].id.isEmpty());
            EXPECT_EQ (control<juce::TextButton> ("createButton").getButtonText(), "CREATE SLICES");
            // Closes again so that each row starts hidden; otherwise a refused row would find the
            // overlay still visible from the row before.
            overlay->close();
        }
    }

    // Nothing selected to slice, and a slice zone whose program is gone.
    p.clearZone (sourceZone, true);
    // The zone was just cleared, so there is no audio to slice.
    EXPECT_FALSE (overlay->open());

    load (44100, [] (int, int) { return 0.1f; });

    {
        // The zone's fields are filled in by hand while holding the processor's lock, and no
        // program is created to go with them.
        const juce::ScopedLock sl (p.getProcessorLock());
        auto& slice = *p.getZone (5);
        slice.sampleBuffer = source;
        slice.inUse = slice.sliceZone = true;
        slice.sliceStart = 0;
        slice.sliceEnd = 1000;
    }

    p.selectZone (5);
    // Confirms that the zone has audio, so the refusal that follows comes from the program lookup
    // and not from an empty zone.
    ASSERT_TRUE (p.isZoneLoaded (5));
    EXPECT_FALSE (overlay->open());
    EXPECT_FALSE (overlay->isVisible());
    // All these refusals are silent: open() returns false and leaves it to the caller to say
    // something.
    EXPECT_TRUE (dialogs.requests.empty());
}

TEST_F (SliceSoundOverlayTest, CutsByHandWithClicksDragsAndTheMarkerButtonsAndUndoesMarkersWithSettings)
{
    load (44100, [] (int, int i) { return 0.3f * std::sin (0.02f * (float) i); });
    ASSERT_TRUE (overlay->open());

    // A single click only selects; a double click in MANUAL adds a marker where it points.
    clickAt (400.0f);
    EXPECT_EQ (markers().size(), 2u);
    clickAt (400.0f, 2);
    // With the whole sample in view this is frame 12798.
    const auto first = expectedFrameAt (400.0, 44100);
    ASSERT_EQ (markers(), (Markers { 0, first, 44100 }));
    // The new slice to the right of the marker takes the note after that of the slice it was cut
    // from, and the selection stays on the left one.
    EXPECT_EQ (notes(), (std::vector<int> { 36, 37 }));
    EXPECT_EQ (overlay->getSelectedSlice(), 0);

    // The new marker is grabbed within 7 px and dragged; the region ends cannot be grabbed.
    control<juce::ComboBox> ("playbackBox").setSelectedId (2, juce::sendNotificationSync); // slice 0: GATE
    // The press is 6.5 px beside the marker, yet the marker lands where the pointer is released.
    // That offset is not carried along, so the expected frame is simply the one at x = 700, which
    // is 24363.
    drag (400.0f + 6.5f, 700.0f);
    const auto dragged = expectedFrameAt (700.0, 44100);
    ASSERT_EQ (markers(), (Markers { 0, dragged, 44100 }));
    // Dragging a marker selects the slice that starts at it.
    EXPECT_EQ (overlay->getSelectedSlice(), 1);
    // x = 68 is the region start. It stays put, and the undo steps further down show that the
    // attempt left nothing in the history.
    drag (68.0f, 300.0f);
    EXPECT_EQ (markers(), (Markers { 0, dragged, 44100 }));
    clickAt (900.0f);
    EXPECT_EQ (overlay->getSelectedSlice(), 1);

    // "+" halves the selected slice, "-" removes the marker the selected slice starts at.
    press ("addMarkerButton");
    // Integer halves: (24363 + 44100) / 2 gives 34231, and the selection stays on the first half.
    const auto half = (dragged + 44100) / 2;
    ASSERT_EQ (markers(), (Markers { 0, dragged, half, 44100 }));
    EXPECT_EQ (notes(), (std::vector<int> { 36, 37, 38 }));
    EXPECT_EQ (overlay->getSelectedSlice(), 1);
    press ("removeMarkerButton");
    // Removing the start marker of slice 1 merges it into slice 0, whose settings survive, so the
    // gated mode is still there.
    EXPECT_EQ (markers(), (Markers { 0, half, 44100 }));
    EXPECT_EQ (overlay->getSelectedSlice(), 0);
    EXPECT_EQ (overlay->getDefinitions()[0].mode, 1);

    // "-" on the first slice and "+" on a slice shorter than twice the minimum do nothing.
    press ("removeMarkerButton");
    // Slice 0 starts at the region start, so it has no marker of its own to remove.
    EXPECT_EQ (markers(), (Markers { 0, half, 44100 }));

    // UNDO walks back through markers and slice settings together; REDO after a new change does nothing.
    press ("undoButton");
    // The first undo brings back the marker removed earlier, which shows that the press without
    // effect added no step of its own.
    EXPECT_EQ (markers(), (Markers { 0, dragged, half, 44100 }));
    press ("undoButton");
    EXPECT_EQ (markers(), (Markers { 0, dragged, 44100 }));
    press ("undoButton"); // the drag
    // Four undos cover removal, halving, drag and playback mode. Selecting a slice is not a step,
    // or the count would be higher.
    press ("undoButton"); // GATE
    EXPECT_EQ (markers(), (Markers { 0, first, 44100 }));
    EXPECT_EQ (overlay->getDefinitions()[0].mode, 0);
    // The ids of the box are one above the stored mode: id 1 is mode 0 and id 2 is mode 1.
    EXPECT_EQ (control<juce::ComboBox> ("playbackBox").getSelectedId(), 1);
    press ("redoButton");
    EXPECT_EQ (overlay->getDefinitions()[0].mode, 1);
    // A new change drops the steps that could still be redone, here the drag and what followed it.
    // The redo button can still be pressed, and the markers stay as they are.
    setSlider ("rootSlider", 50);
    press ("redoButton");
    EXPECT_EQ (markers(), (Markers { 0, first, 44100 }));
    EXPECT_EQ (overlay->getDefinitions()[overlay->getSelectedSlice()].root, 50);

    // A slice shorter than twice the minimum cannot be halved.
    press ("undoButton");
    press ("undoButton");
    press ("undoButton");
    // The undos took back the root, the playback mode and the first marker, which leaves the uncut
    // region.
    EXPECT_EQ (markers(), (Markers { 0, 44100 }));
    setMode (2);
    setSlider ("partsSlider", 110);
    press ("applyButton");
    ASSERT_EQ (markers().size(), 111u); // about 401 frames each
    // One pixel inside the waveform selects slice 0. Its 400 frames are fewer than twice the
    // minimum of 220, so neither half would be long enough.
    clickAt (69.0f);
    const auto before = markers();
    press ("addMarkerButton");
    EXPECT_EQ (markers(), before);
    EXPECT_TRUE (dialogs.requests.empty());
}

TEST_F (SliceSoundOverlayTest, CutsInEqualPartsRenumbersFromTheFirstNoteAndKeepsItWithinReachOnUndo)
{
    load (8820, [] (int, int i) { return 0.2f * std::sin (0.05f * (float) i); }); // 200 ms
    ASSERT_TRUE (overlay->open());

    // MANUAL has no APPLY; EQUAL PARTS cuts exactly and a double click there only selects.
    EXPECT_FALSE (control<juce::Button> ("applyButton").isEnabled());
    setMode (2);
    setSlider ("partsSlider", 100);
    press ("applyButton");
    // 100 parts would be about 88 frames each. The request is refused as a whole, not reduced to
    // the 40 that would fit.
    EXPECT_EQ (markers(), (Markers { 0, 8820 })); // at most 40 parts of 5 ms

    setSlider ("partsSlider", 40);
    press ("applyButton");
    ASSERT_EQ (markers().size(), 41u);

    // Each marker is computed from the region length instead of by adding up a rounded step. The
    // exact step is 220.5, so the markers run 0, 220, 441, 661 and the last one is exactly 8820.
    for (int i = 0; i <= 40; ++i)
        EXPECT_EQ (markers()[(size_t) i], 8820 * i / 40);

    // A minimum gap longer than the current slices snaps back to the one in force.
    setSlider ("minimumGapSlider", 6);
    // 6 ms is about 265 frames, more than the 220 of the shortest slice, so the slider returns to
    // 5 and the plan keeps its minimum.
    EXPECT_EQ (control<juce::Slider> ("minimumGapSlider").getValue(), 5.0);
    EXPECT_EQ (overlay->getPlan().getMinSliceFrames(), 220);

    clickAt (600.0f, 2);
    EXPECT_EQ (markers().size(), 41u);
    int startsAtOrBefore = 0;

    // Counts the markers at or before the clicked frame. x = 600 is frame 4102, and 19 markers
    // from 0 to 3969 lie before it, so the slice selected has index 18.
    for (int i = 0; i <= 40; ++i)
        startsAtOrBefore += 8820 * i / 40 <= expectedFrameAt (600.0, 8820) ? 1 : 0;

    EXPECT_EQ (overlay->getSelectedSlice(), startsAtOrBefore - 1);

    setSlider ("partsSlider", 10);
    press ("applyButton");
    // Applying a new cut numbers the slices upwards from the first note again.
    EXPECT_EQ (notes(), (std::vector<int> { 36, 37, 38, 39, 40, 41, 42, 43, 44, 45 }));

    // FIRST MIDI NOTE renumbers every slice and moves the roots that followed their notes.
    clickAt (68.0f + 1.0f);
    // Gives slice 0 a root that differs from its note. It then counts as set by hand and stays at
    // 20, while the root of slice 1 still equals its note and moves with it from 37 to 101.
    setSlider ("rootSlider", 20);
    setSlider ("firstNoteSlider", 100);
    EXPECT_EQ (notes(), (std::vector<int> { 100, 101, 102, 103, 104, 105, 106, 107, 108, 109 }));
    EXPECT_EQ (overlay->getDefinitions()[0].root, 20);
    EXPECT_EQ (overlay->getDefinitions()[1].root, 101);

    // Back to two slices the first note may climb to 126; undo to ten slices brings the range
    // back, so no slice asks for a note above 127.
    setSlider ("partsSlider", 2);
    press ("applyButton");
    // With two slices the highest first note is 126, since the second slice takes 127.
    setSlider ("firstNoteSlider", 126);
    EXPECT_EQ (notes(), (std::vector<int> { 126, 127 }));
    press ("undoButton");
    // The two undos take back the first note and then the cut. Moving the parts slider is not a
    // step in the history.
    press ("undoButton");
    ASSERT_EQ (markers().size(), 11u);
    auto& firstNote = control<juce::Slider> ("firstNoteSlider");
    // Ten slices from 118 end on 127. Undo has to restore this limit together with the slices, and
    // the slider then holds a request for 126 at 118.
    EXPECT_EQ (firstNote.getMaximum(), 118.0);
    EXPECT_EQ (firstNote.getValue(), 100.0);
    setSlider ("firstNoteSlider", 126);
    EXPECT_EQ (firstNote.getValue(), 118.0);
    EXPECT_EQ (notes(), (std::vector<int> { 118, 119, 120, 121, 122, 123, 124, 125, 126, 127 }));
}

TEST_F (SliceSoundOverlayTest, CutsAtTransientsOnItsOwnThreadAndSaysWhenItFindsNothingNew)
{
    const std::vector<int> clicks { 5000, 14000, 27001, 33333 };
    load (44100, clicksAt (clicks));
    ASSERT_TRUE (overlay->open());
    setMode (3);
    EXPECT_EQ (control<juce::TextButton> ("applyButton").getButtonText(), "REANALYZE");

    press ("applyButton");
    // The button only starts the worker, so the analysis is still reported as running when the
    // handler returns, however quickly it may finish.
    EXPECT_TRUE (overlay->isAnalysing());
    EXPECT_TRUE (control<juce::Button> ("cancelButton").isVisible());

    // These controls would change the plan or use it while the worker is busy, so they stay
    // disabled until the result has been taken in.
    for (auto* id : { "applyButton", "addMarkerButton", "removeMarkerButton", "undoButton", "redoButton", "createButton",
                      "minimumGapSlider", "modeBox" })
        EXPECT_FALSE (control<juce::Component> (id).isEnabled()) << id;

    finishAnalysis();
    EXPECT_FALSE (control<juce::Button> ("cancelButton").isVisible());
    EXPECT_TRUE (control<juce::Button> ("createButton").isEnabled());
    // One marker for each click, plus the two region ends.
    ASSERT_EQ (markers().size(), clicks.size() + 2);

    // 66 frames are about 1.5 ms at 44100 Hz, the error allowed on each side of a click.
    for (size_t i = 0; i < clicks.size(); ++i)
        EXPECT_LE (std::abs (markers()[i + 1] - clicks[i]), 66) << clicks[i];

    EXPECT_EQ (notes(), (std::vector<int> { 36, 37, 38, 39, 40 }));
    EXPECT_TRUE (dialogs.requests.empty());

    // The same settings find the same markers: nothing new, so the message.
    press ("applyButton");
    finishAnalysis();
    EXPECT_EQ (messages(), juce::StringArray (juce::String ("Slice Sound: ") + noTransients));
    EXPECT_EQ (dialogs.requests.front().request.icon, juce::MessageBoxIconType::InfoIcon);
    // Answering takes the request off the list, so the checks for an empty list below start from
    // nothing.
    dialogs.answerRequest (0);

    // CANCEL ends it without a change or a message, however far it got.
    press ("undoButton");
    // After the undo the region is uncut, so a completed analysis would add four markers. Finding
    // just the two ends afterwards shows that the cancelled result was dropped.
    press ("applyButton");
    press ("cancelButton");
    finishAnalysis();
    EXPECT_EQ (markers(), (Markers { 0, 44100 }));
    EXPECT_TRUE (dialogs.requests.empty());

    // Closing or destroying the overlay mid-analysis joins the worker.
    press ("applyButton");
    overlay->close();
    // This holds directly after close(), without a call of timerCallback in between.
    EXPECT_FALSE (overlay->isAnalysing());
    EXPECT_FALSE (overlay->isVisible());
    ASSERT_TRUE (overlay->open());
    press ("applyButton");
    // Destroys the overlay while an analysis is under way. The later reset in TearDown then finds
    // a null pointer and does nothing.
    overlay.reset();
    EXPECT_TRUE (dialogs.requests.empty());
}

TEST_F (SliceSoundOverlayTest, PreviewPlaysTheSelectedSliceOrTheRegionThroughTheProcessor)
{
    // Four steady levels of 2500 frames: slice 1 of two 5000-frame halves plays 0.3 then 0.6.
    const float levels[] = { 0.1f, 0.3f, 0.6f, 0.2f };
    // Integer division picks the level: frame 6000 gives index 2 and so 0.6. Each step has its own
    // value, so an output sample tells which part of the source is playing.
    load (10000, [&levels] (int, int i) { return levels[i / 2500]; });
    ASSERT_TRUE (overlay->open());
    setMode (2);
    setSlider ("partsSlider", 4);
    press ("applyButton");
    setSlider ("partsSlider", 2);
    press ("applyButton");
    // The second cut replaces the first instead of adding to it, so no marker from the four parts
    // remains.
    ASSERT_EQ (markers(), (Markers { 0, 5000, 10000 }));

    // The output after the plug-in's latency, at the master level of 0.8.
    const auto renderPreview = [this] (int frames)
    {
        // The first samples that come out belong to the time before the preview was started.
        // Dropping as many as the latency makes index 0 of the result the first frame of the
        // preview.
        const int latency = p.getLatencySamples();
        std::vector<float> out;

        // Rendering goes by whole blocks, so more than needed may be collected; the return below
        // trims it.
        while ((int) out.size() < latency + frames)
        {
            render();
            out.insert (out.end(), renderBlock.getReadPointer (0), renderBlock.getReadPointer (0) + blockSize);
        }

        return std::vector<float> (out.begin() + latency, out.begin() + latency + frames);
    };

    // Sample positions count from the start of the preview, not from the start of the source.
    struct Case
    {
        const char* name;
        float x;         // click that selects the slice
        bool reverse;
        const char* button;
        std::vector<std::pair<int, float>> expected; // output sample, level before the master gain
    };

    // Slice 1 covers 5000..10000. Forwards, sample 1000 comes from frame 6000 at 0.6; reversed, it
    // comes from near frame 9000 at 0.2. The positions keep clear of the level steps, and those at
    // 5200 and 10200 lie past the end, where the output must be silent.
    const std::vector<Case> cases = {
        { "slice 1 forward", 900.0f, false, "playSliceButton", { { 1000, 0.6f }, { 4000, 0.2f }, { 5200, 0.0f } } },
        { "slice 1 reversed", 900.0f, true, "playSliceButton", { { 1000, 0.2f }, { 4000, 0.6f }, { 5200, 0.0f } } },
        { "slice 0", 100.0f, false, "playSliceButton", { { 1000, 0.1f }, { 4000, 0.3f }, { 5200, 0.0f } } },
        { "the region", 100.0f, false, "playAllButton", { { 1000, 0.1f }, { 4000, 0.3f }, { 6000, 0.6f }, { 9000, 0.2f }, { 10200, 0.0f } } },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        clickAt (c.x);
        // Set for each row because a slice keeps its direction. Slice 1 is therefore still
        // reversed when the last row plays the region, and the 0.6 expected at sample 6000 shows
        // that the region plays forwards regardless.
        control<juce::ComboBox> ("directionBox").setSelectedId (c.reverse ? 2 : 1, juce::sendNotificationSync);
        press (c.button);
        // Long enough to run past the end of the 10000-frame region, so each row begins after the
        // previous preview has finished.
        const auto out = renderPreview (10400);

        for (auto [at, level] : c.expected)
            EXPECT_NEAR (out[(size_t) at], level * 0.8f, 2.0e-3f) << "sample " << at;
    }

    // STOP ends it at once; BACK stops it as well and calls nothing.
    press ("playAllButton");
    press ("stopButton");
    // A null buffer means that no preview is set in the processor.
    EXPECT_EQ (p.getSlicePreview().buffer, nullptr);
    press ("playAllButton");
    press ("backButton");
    EXPECT_EQ (p.getSlicePreview().buffer, nullptr);
    EXPECT_FALSE (overlay->isVisible());
    EXPECT_EQ (closeCalls, 0);
    // Listening and leaving must not create a program.
    EXPECT_TRUE (p.getSlicePrograms().empty());
}

TEST_F (SliceSoundOverlayTest, CommitCreatesSliceZonesThenUpdatesTheProgramItOpensAgain)
{
    load (44100, [] (int, int i) { return 0.3f * std::sin (0.03f * (float) i); });
    ASSERT_TRUE (overlay->open());

    // One slice is not a program: the processor's refusal is shown and the panel stays.
    press ("createButton");
    ASSERT_EQ (dialogs.requests.size(), 1u);
    EXPECT_EQ (dialogs.requests.front().request.icon, juce::MessageBoxIconType::WarningIcon);
    EXPECT_EQ (messages()[0], "Slice Sound: Invalid slice count, markers or MIDI note range.");
    dialogs.answerRequest (0);

    // A slice added after slice 0 of notes 36, 37 takes 37 as well: refused until renumbered.
    press ("addMarkerButton");
    // Selects slice 0 again, so that the next halving happens to the left of a slice that already
    // has note 37.
    clickAt (69.0f);
    press ("addMarkerButton");
    // The new slice takes the note after its left neighbour, 36 + 1, without looking for a free
    // one.
    EXPECT_EQ (notes(), (std::vector<int> { 36, 37, 37 }));
    press ("createButton");
    EXPECT_EQ (messages(), juce::StringArray (juce::String ("Slice Sound: ") + duplicateNotes));
    dialogs.answerRequest (0);
    // The clash of notes is found before anything is created, so there is no program to clean up.
    EXPECT_TRUE (p.getSlicePrograms().empty());

    // Renumbering gives 48, 49, 50 and so removes the duplicate.
    setSlider ("firstNoteSlider", 48);
    // x = 900 is about frame 32072, inside the last slice, so the name and playback mode below go
    // to slice 2.
    clickAt (900.0f);
    control<juce::TextEditor> ("nameEditor").setText ("TAIL", true);
    control<juce::ComboBox> ("playbackBox").setSelectedId (2, juce::sendNotificationSync);
    const auto cut = markers();
    // This copy is kept to compare with the markers found when the panel opens on the program
    // again.
    ASSERT_EQ (cut, (Markers { 0, 11025, 22050, 44100 }));

    press ("createButton");
    EXPECT_TRUE (dialogs.requests.empty()) << messages().joinIntoString ("\n");
    EXPECT_EQ (closeCalls, 1);
    EXPECT_FALSE (overlay->isVisible());

    // Zones 1..3 play the slices on keys 48..50; named after the source and the note, or as typed.
    const auto programs = p.getSlicePrograms();
    ASSERT_EQ (programs.size(), 1u);
    EXPECT_EQ (programs[0].firstNote, 48);

    struct Expected
    {
        int zone;
        const char* name;
        int key, start, end, mode;
    };

    // Each slice gets a zone confined to a single key, with the root on that key. A slice without
    // a typed name is called after the source zone and its note.
    for (const auto& e : { Expected { 1, "LOOP_Slice_48", 48, 0, 11025, 0 }, Expected { 2, "LOOP_Slice_49", 49, 11025, 22050, 0 },
                           Expected { 3, "TAIL", 50, 22050, 44100, 1 } })
    {
        SCOPED_TRACE (e.zone);
        const auto& z = *p.getZone (e.zone);
        EXPECT_TRUE (z.inUse && z.sliceZone);
        EXPECT_EQ (z.zoneName, e.name);
        EXPECT_EQ (z.lowKey, e.key);
        EXPECT_EQ (z.highKey, e.key);
        EXPECT_EQ (z.rootKey, e.key);
        EXPECT_EQ (z.sliceStart, e.start);
        EXPECT_EQ (z.sliceEnd, e.end);
        EXPECT_EQ (z.sliceMode, e.mode);
        EXPECT_TRUE (z.sliceEdgeFade);
    }

    EXPECT_EQ (p.getZone (sourceZone)->lowKey, 60);

    // Opening on a slice zone edits its source's program in place.
    p.selectZone (2);
    // Zone 2 is one of the slices. From it the overlay finds the source zone and the index of the
    // program, which is why the button now updates.
    ASSERT_TRUE (overlay->open());
    EXPECT_EQ (overlay->getSourceZone(), sourceZone);
    EXPECT_EQ (overlay->getProgramIndex(), 0);
    EXPECT_EQ (markers(), cut);
    EXPECT_EQ (control<juce::TextButton> ("createButton").getButtonText(), "UPDATE SLICES");
    EXPECT_EQ (control<juce::Slider> ("firstNoteSlider").getValue(), 48.0);
    EXPECT_TRUE (control<juce::ToggleButton> ("edgeFadeToggle").getToggleState());

    clickAt (69.0f);
    press ("removeMarkerButton"); // nothing: slice 0
    // x = 500 is about frame 16653 in the middle slice. Removing its start marker at 11025 lets
    // slice 0 reach up to 22050.
    clickAt (500.0f);
    press ("removeMarkerButton");
    control<juce::ToggleButton> ("edgeFadeToggle").setToggleState (false, juce::sendNotificationSync);
    press ("createButton");
    EXPECT_TRUE (dialogs.requests.empty()) << messages().joinIntoString ("\n");
    EXPECT_EQ (closeCalls, 2);

    const auto updated = p.getSlicePrograms();
    ASSERT_EQ (updated.size(), 1u);
    ASSERT_EQ (updated[0].slices.size(), 2u);
    // Surviving slices keep their zones, 1 and 3, and are not packed together. Zone 2 belonged to
    // the merged slice and is released.
    EXPECT_EQ (updated[0].slices[0].zone, 1);
    EXPECT_EQ (updated[0].slices[0].end, 22050);
    EXPECT_EQ (updated[0].slices[1].zone, 3);
    EXPECT_FALSE (p.getZone (2)->inUse);
    EXPECT_FALSE (p.getZone (1)->sliceEdgeFade);

    ASSERT_TRUE (overlay->open());
    // The toggle has to come back as off, so it is taken from the saved slices and not from its
    // initial state.
    EXPECT_FALSE (control<juce::ToggleButton> ("edgeFadeToggle").getToggleState());
    EXPECT_EQ (markers(), (Markers { 0, 22050, 44100 }));
}

TEST_F (SliceSoundOverlayTest, AFailedUpdateAfterACreateLeavesThePanelUpdatingTheCreatedProgram)
{
    load (44100, [] (int, int i) { return 0.3f * std::sin (0.03f * (float) i); });
    ASSERT_TRUE (overlay->open());
    setMode (2);
    setSlider ("partsSlider", 2);
    press ("applyButton");

    // Meanwhile another program of this source took keys 80 and 81; slice 1 asks for 80.
    juce::String error;
    // Receives a key from createSliceZones; the test does not use its value.
    int key = -1;
    ASSERT_TRUE (p.createSliceZones (sourceZone, { 0, 1000, 2000 }, 80, true, key, error, nullptr)) << error;
    clickAt (900.0f);
    // Slice 1 is selected, and note 80 is unique within this panel's own slices. The clash is with
    // the other program, so the panel's own check for duplicates does not catch it.
    setSlider ("noteSlider", 80);

    press ("createButton");
    EXPECT_EQ (messages(), juce::StringArray ("Slice Sound: The MIDI note overlaps another slice program from this source."));
    dialogs.answerRequest (0);
    EXPECT_TRUE (overlay->isVisible());
    EXPECT_EQ (closeCalls, 0);
    // Two programs exist although an error was shown: the create had already made its program when
    // the following update was refused. The panel moves to that program, index 1, so that pressing
    // again does not make a third.
    ASSERT_EQ (p.getSlicePrograms().size(), 2u);
    EXPECT_EQ (overlay->getProgramIndex(), 1);
    EXPECT_EQ (control<juce::TextButton> ("createButton").getButtonText(), "UPDATE SLICES");

    // The next press updates the program just made instead of making another.
    setSlider ("noteSlider", 90);
    press ("createButton");
    EXPECT_TRUE (dialogs.requests.empty()) << messages().joinIntoString ("\n");
    EXPECT_EQ (closeCalls, 1);
    const auto programs = p.getSlicePrograms();
    ASSERT_EQ (programs.size(), 2u);
    EXPECT_EQ (programs[1].slices[1].note, 90);
    // Follows the slice to its zone, to show that the new note reached the zone's key as well as
    // the program.
    EXPECT_EQ (p.getZones()[(size_t) programs[1].slices[1].zone]->lowKey, 90);
}

TEST_F (SliceSoundOverlayTest, MarkersOfASampleLongerThanTwoToTheTwentyFourFramesLandExactly)
{
    // This makes 16807217 frames, of which the last 30001 lie beyond the point where a float can
    // hold each whole number.
    constexpr int frames = (1 << 24) + 30001;
    load (frames, [] (int, int i) { return (i & 1023) < 512 ? 0.25f : -0.25f; });
    ASSERT_TRUE (overlay->open());

    // Zoomed in on the last quarter, a double click lands on the frame the geometry gives in
    // double precision; in single precision every frame above 2^24 would be even.
    press ("zoomInButton");
    // Each press halves the width of the view, from 1 to 0.5 to 0.25.
    press ("zoomInButton");
    const juce::ModifierKeys right (juce::ModifierKeys::rightButtonModifier);
    overlay->mouseDown (mouseEvent (*overlay, { 1000.0f, 300.0f }, 1, right));
    // The drag is far longer than the panel is wide, so the view stops at its right limit, 1 -
    // 0.25 = 0.75.
    overlay->mouseDrag (mouseEvent (*overlay, { -1000.0f, 300.0f }, 1, right));
    overlay->mouseUp (mouseEvent (*overlay, { -1000.0f, 300.0f }, 1, right));
    EXPECT_FLOAT_EQ (overlay->getViewStart(), 0.75f);
    EXPECT_FLOAT_EQ (overlay->getViewWidth(), 0.25f);

    int odd = -1;
    float x = 1204.0f;

    // In this view a pixel covers about 3673 frames and frame 2^24 lies near x = 1203.8, so the
    // search starts just right of it. It moves in quarter pixels until the geometry gives an odd
    // frame, one that a float could not hold.
    for (; x < 1211.0f && odd < 0; x += 0.25f)
        if (const auto f = expectedFrameAt (x, frames, 0.75, 0.25); f > (1 << 24) && (f & 1) == 1)
            odd = f;

    ASSERT_GT (odd, 0);
    // The loop advances x once more after the hit and before it tests odd, so this goes back to
    // the position that was found.
    x -= 0.25f;
    clickAt (x, 2);
    ASSERT_EQ (markers(), (Markers { 0, odd, frames }));
    // The inverse mapping must also be accurate, and lead from the frame back to the pixel.
    EXPECT_NEAR (overlay->xForFrame (odd), x, 0.01f);

    // "+" halves in 64 bits; the slice zones take the frames as they are.
    clickAt (1212.0f);
    // The click at x = 1212, the right edge of the waveform, selected the last slice, so that is
    // the one halved.
    press ("addMarkerButton");
    const auto half = (int) (((int64_t) odd + frames) / 2);
    ASSERT_EQ (markers(), (Markers { 0, odd, half, frames }));

    press ("createButton");
    EXPECT_TRUE (dialogs.requests.empty()) << messages().joinIntoString ("\n");
    const auto programs = p.getSlicePrograms();
    ASSERT_EQ (programs.size(), 1u);
    // The slices sit in zones 1 to 3, so zone 2 is the middle one, from the odd frame to the half.
    EXPECT_EQ (p.getZone (2)->sliceStart, odd);
    EXPECT_EQ (p.getZone (2)->sliceEnd, half);
    EXPECT_EQ (p.getZone (3)->sliceEnd, frames);
}

TEST_F (SliceSoundOverlayTest, TheViewZoomsAboutTheMouseAndPansWithTheRightButton)
{
    load (44100, [] (int, int i) { return 0.3f * std::sin (0.03f * (float) i); });
    ASSERT_TRUE (overlay->open());

    // Start and width are fractions of the whole sample. The rows run in order on the same
    // overlay, and each begins from the view the previous row left.
    struct Case
    {
        const char* name;
        std::function<void()> act;
        float start, width;
    };

    juce::MouseWheelDetails up {}, sideways {};
    up.deltaY = 0.5f;
    sideways.deltaX = 0.5f;
    // Just the wheel event is sent, without a press, so the pointer position comes from the event
    // itself.
    const auto wheelAt = [this] (float x, const juce::MouseWheelDetails& w) { overlay->mouseWheelMove (mouseEvent (*overlay, { x, 300.0f }), w); };

    // One wheel step scales the width by 0.8 and keeps the point under the mouse in place. At the
    // middle, 0.8 becomes 0.64 and the start moves by half the difference, to 0.08. The panel
    // spans x = 60..1220, so x = 40 is outside. The right drag covers 290 of its 1160 pixels, a
    // quarter of the 0.4 in view, and moves the start by 0.1. The buttons halve or double the
    // width about the centre.
    const Case cases[] = {
        { "wheel up at the panel's left edge", [&] { wheelAt (60.0f, up); }, 0.0f, 0.8f },
        { "wheel up at its middle", [&] { wheelAt (640.0f, up); }, 0.08f, 0.64f },
        { "a sideways wheel zooms out", [&] { wheelAt (640.0f, sideways); }, 0.0f, 0.8f },
        { "the wheel outside the panel does nothing", [&] { wheelAt (640.0f - 600.0f, up); }, 0.0f, 0.8f },
        { "zoom in", [&] { press ("zoomInButton"); }, 0.2f, 0.4f },
        { "a right drag pans by the panel's share", [&]
          {
              const juce::ModifierKeys right (juce::ModifierKeys::rightButtonModifier);
              overlay->mouseDown (mouseEvent (*overlay, { 640.0f, 300.0f }, 1, right));
              overlay->mouseDrag (mouseEvent (*overlay, { 350.0f, 300.0f }, 1, right));
              overlay->mouseUp (mouseEvent (*overlay, { 350.0f, 300.0f }, 1, right));
          }, 0.3f, 0.4f },
        { "zoom out", [&] { press ("zoomOutButton"); }, 0.1f, 0.8f },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        c.act();
        EXPECT_NEAR (overlay->getViewStart(), c.start, 1.0e-6f);
        EXPECT_NEAR (overlay->getViewWidth(), c.width, 1.0e-6f);
    }

    // Zooming and panning change the view alone; the plan still holds just the region ends.
    EXPECT_EQ (markers().size(), 2u);
}

TEST_F (SliceSoundOverlayTest, PaintsThePanelMarkersSelectionAndTexts)
{
    const auto renderOverlay = [this] (const char* file) { return editortest::renderToPng (*overlay, file); };
    // Compares channel by channel and ignores alpha. A tolerance of 0 asks for the exact colour.
    const auto near = [] (juce::Colour a, juce::Colour b, int tolerance)
    {
        return std::abs (a.getRed() - b.getRed()) <= tolerance && std::abs (a.getGreen() - b.getGreen()) <= tolerance
            && std::abs (a.getBlue() - b.getBlue()) <= tolerance;
    };

    // Closed: the empty panel and its grid, nothing else.
    overlay->setVisible (true);
    auto image = renderOverlay ("slice-sound-empty.png");
    EXPECT_TRUE (near (image.getPixelAt (80, 300), juce::Colour (0xff020b10), 0));
    EXPECT_TRUE (near (image.getPixelAt (100, 300), juce::Colour (0xff24414b), 0));
    // Searches the strip of the status line for one pixel close to its text colour. The wide
    // tolerance of 40 lets the softened edges of letters count, and the test does not depend on
    // the wording.
    const auto textDrawn = [&near] (const juce::Image& im)
    {
        for (int x = 60; x < 300; ++x)
            for (int y = 458; y < 474; ++y)
                if (near (im.getPixelAt (x, y), juce::Colour (0xffb9e5ee), 40))
                    return true;

        return false;
    };

    EXPECT_FALSE (textDrawn (image));

    load (44100, [] (int, int i) { return (float) (0.6 * std::sin (0.002 * i) * std::exp (-i / 20000.0)); }, 2);
    ASSERT_TRUE (overlay->open());
    setMode (2);
    setSlider ("partsSlider", 4);
    press ("applyButton");
    // Four parts put the markers at x = 68, 354, 640, 926 and 1212, so x = 500 is in slice 1.
    clickAt (500.0f);
    ASSERT_EQ (overlay->getSelectedSlice(), 1);
    image = renderOverlay ("slice-sound-four-parts.png");

    // Marker lines at their frames: the selected slice's start in rose, the others in blue.
    for (int i = 0; i < 5; ++i)
    {
        // The overlay's own mapping gives the column to sample, rounded to a whole pixel. Both
        // region ends are checked along with the three inner markers.
        const auto x = juce::roundToInt (overlay->xForFrame (markers()[(size_t) i]));
        const auto expected = juce::Colour (i == 1 ? 0xfff2a4ba : 0xff72d5ea);
        EXPECT_TRUE (near (image.getPixelAt (x, 440), expected, 2)) << i << " at " << x << ": "
                                                                     << image.getPixelAt (x, 440).toDisplayString (false);
    }

    // The selected slice is tinted; the one beside it is not.
    const auto tinted = image.getPixelAt (410, 440), plain = image.getPixelAt (710, 440);
    // Brightness runs from 0 to 1, so the tint has to lift the background by more than 0.03.
    EXPECT_GT (tinted.getBrightness(), plain.getBrightness() + 0.03f);

    // The status line is drawn in its light blue.
    EXPECT_TRUE (textDrawn (image));
}
