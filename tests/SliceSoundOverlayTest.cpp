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
constexpr const char* noTransients = "No reliable transients found. Try Equal Parts or place markers manually.";
constexpr const char* duplicateNotes = "Assign each slice a different MIDI note.";

// The waveform spans x = 68 .. 68 + I of the 1280-wide overlay, I = 1160 - 16.
constexpr double waveLeft = 68.0;
constexpr double waveWidth = 1144.0;

// The frame at x as the panel maps it, computed here in double from the geometry alone.
int expectedFrameAt (double x, int frames, double viewStart = 0.0, double viewWidth = 1.0)
{
    const auto t = juce::jlimit (0.0, 1.0, (x - waveLeft) / waveWidth);
    return (int) std::nearbyint (frames * (t * viewWidth + viewStart));
}

juce::MouseEvent mouseEvent (juce::Component& c, juce::Point<float> at, int clicks = 1,
                             juce::ModifierKeys mods = juce::ModifierKeys::leftButtonModifier)
{
    const auto now = juce::Time::getCurrentTime();
    return { juce::Desktop::getInstance().getMainMouseSource(), at, mods, juce::MouseInputSource::defaultPressure,
             juce::MouseInputSource::defaultOrientation, juce::MouseInputSource::defaultRotation,
             juce::MouseInputSource::defaultTiltX, juce::MouseInputSource::defaultTiltY, &c, &c, now, at, now, clicks, false };
}

class SliceSoundOverlayTest : public ::testing::Test, protected ProcessorRig
{
protected:
    juce::SharedResourcePointer<EditorFontResolver> fonts;
    FakeEditorDialogs dialogs;
    WaveformDisplayCache cache;
    int closeCalls = 0;
    std::unique_ptr<SliceSoundOverlay> overlay;
    SharedBuffer source;

    void SetUp() override
    {
        overlay = std::make_unique<SliceSoundOverlay> (p, cache, [this] { ++closeCalls; });
        overlay->setBounds (0, 0, 1280, 731);
        overlay->setVisible (false);
    }

    void TearDown() override { overlay.reset(); }

    // Zone 0, selected, holds `frames` frames named LOOP and rooted at 60.
    void load (int frames, const std::function<float (int, int)>& valueAt, int channels = 1)
    {
        source = install (sourceZone, makeAudio (frames, valueAt, channels), "LOOP");
        ASSERT_NE (source, nullptr);
        p.setZoneRootNote (sourceZone, 60);
    }

    template <typename Control>
    Control& control (const char* id)
    {
        auto* c = dynamic_cast<Control*> (overlay->findChildWithID (id));

        if (c == nullptr)
            throw std::runtime_error (std::string ("no control ") + id);

        return *c;
    }

    void press (const char* id)
    {
        auto& button = control<juce::Button> (id);
        ASSERT_TRUE (button.isEnabled() && button.isVisible()) << id;
        button.onClick();
    }

    void setSlider (const char* id, double value) { control<juce::Slider> (id).setValue (value, juce::sendNotificationSync); }
    void setMode (int id) { control<juce::ComboBox> ("modeBox").setSelectedId (id, juce::sendNotificationSync); }

    const Markers& markers() const { return overlay->getPlan().markers(); }

    std::vector<int> notes() const
    {
        std::vector<int> result;

        for (const auto& d : overlay->getDefinitions())
            result.push_back (d.note);

        return result;
    }

    void clickAt (float x, int clicks = 1, float y = 300.0f)
    {
        const auto e = mouseEvent (*overlay, { x, y }, clicks);
        overlay->mouseDown (e);
        overlay->mouseUp (e);
    }

    void drag (float fromX, float toX)
    {
        overlay->mouseDown (mouseEvent (*overlay, { fromX, 300.0f }));
        overlay->mouseDrag (mouseEvent (*overlay, { toX, 300.0f }));
        overlay->mouseUp (mouseEvent (*overlay, { toX, 300.0f }));
    }

    // Runs the overlay's 30 Hz poll until the worker has finished and been taken in.
    void finishAnalysis()
    {
        for (int i = 0; i < 2000 && overlay->isAnalysing(); ++i)
        {
            juce::Thread::sleep (5);
            overlay->timerCallback();
        }

        ASSERT_FALSE (overlay->isAnalysing());
    }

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
    return [frames] (int, int i) { return std::find (frames.begin(), frames.end(), i) != frames.end() ? 0.9f : 0.0f; };
}
} // namespace

//==============================================================================
TEST_F (SliceSoundOverlayTest, OpensOnTheActiveRegionAndRefusesWhatCannotBeSliced)
{
    struct Case
    {
        const char* name;
        int frames;
        float start, end;
        bool opens;
        std::pair<int, int> region;
    };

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
            overlay->close();
        }
    }

    // Nothing selected to slice, and a slice zone whose program is gone.
    p.clearZone (sourceZone, true);
    EXPECT_FALSE (overlay->open());

    load (44100, [] (int, int) { return 0.1f; });

    {
        const juce::ScopedLock sl (p.getProcessorLock());
        auto& slice = *p.zones[5];
        slice.sampleBuffer = source;
        slice.inUse = slice.sliceZone = true;
        slice.sliceStart = 0;
        slice.sliceEnd = 1000;
    }

    p.selectZone (5);
    ASSERT_TRUE (p.isZoneLoaded (5));
    EXPECT_FALSE (overlay->open());
    EXPECT_FALSE (overlay->isVisible());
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
    const auto first = expectedFrameAt (400.0, 44100);
    ASSERT_EQ (markers(), (Markers { 0, first, 44100 }));
    EXPECT_EQ (notes(), (std::vector<int> { 36, 37 }));
    EXPECT_EQ (overlay->getSelectedSlice(), 0);

    // The new marker is grabbed within 7 px and dragged; the region ends cannot be grabbed.
    control<juce::ComboBox> ("playbackBox").setSelectedId (2, juce::sendNotificationSync); // slice 0: GATE
    drag (400.0f + 6.5f, 700.0f);
    const auto dragged = expectedFrameAt (700.0, 44100);
    ASSERT_EQ (markers(), (Markers { 0, dragged, 44100 }));
    EXPECT_EQ (overlay->getSelectedSlice(), 1);
    drag (68.0f, 300.0f);
    EXPECT_EQ (markers(), (Markers { 0, dragged, 44100 }));
    clickAt (900.0f);
    EXPECT_EQ (overlay->getSelectedSlice(), 1);

    // "+" halves the selected slice, "-" removes the marker the selected slice starts at.
    press ("addMarkerButton");
    const auto half = (dragged + 44100) / 2;
    ASSERT_EQ (markers(), (Markers { 0, dragged, half, 44100 }));
    EXPECT_EQ (notes(), (std::vector<int> { 36, 37, 38 }));
    EXPECT_EQ (overlay->getSelectedSlice(), 1);
    press ("removeMarkerButton");
    EXPECT_EQ (markers(), (Markers { 0, half, 44100 }));
    EXPECT_EQ (overlay->getSelectedSlice(), 0);
    EXPECT_EQ (overlay->getDefinitions()[0].mode, 1);

    // "-" on the first slice and "+" on a slice shorter than twice the minimum do nothing.
    press ("removeMarkerButton");
    EXPECT_EQ (markers(), (Markers { 0, half, 44100 }));

    // UNDO walks back through markers and slice settings together; REDO after a new change does nothing.
    press ("undoButton");
    EXPECT_EQ (markers(), (Markers { 0, dragged, half, 44100 }));
    press ("undoButton");
    EXPECT_EQ (markers(), (Markers { 0, dragged, 44100 }));
    press ("undoButton"); // the drag
    press ("undoButton"); // GATE
    EXPECT_EQ (markers(), (Markers { 0, first, 44100 }));
    EXPECT_EQ (overlay->getDefinitions()[0].mode, 0);
    EXPECT_EQ (control<juce::ComboBox> ("playbackBox").getSelectedId(), 1);
    press ("redoButton");
    EXPECT_EQ (overlay->getDefinitions()[0].mode, 1);
    setSlider ("rootSlider", 50);
    press ("redoButton");
    EXPECT_EQ (markers(), (Markers { 0, first, 44100 }));
    EXPECT_EQ (overlay->getDefinitions()[overlay->getSelectedSlice()].root, 50);

    // A slice shorter than twice the minimum cannot be halved.
    press ("undoButton");
    press ("undoButton");
    press ("undoButton");
    EXPECT_EQ (markers(), (Markers { 0, 44100 }));
    setMode (2);
    setSlider ("partsSlider", 110);
    press ("applyButton");
    ASSERT_EQ (markers().size(), 111u); // about 401 frames each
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
    EXPECT_EQ (markers(), (Markers { 0, 8820 })); // at most 40 parts of 5 ms

    setSlider ("partsSlider", 40);
    press ("applyButton");
    ASSERT_EQ (markers().size(), 41u);

    for (int i = 0; i <= 40; ++i)
        EXPECT_EQ (markers()[(size_t) i], 8820 * i / 40);

    clickAt (600.0f, 2);
    EXPECT_EQ (markers().size(), 41u);
    int startsAtOrBefore = 0;

    for (int i = 0; i <= 40; ++i)
        startsAtOrBefore += 8820 * i / 40 <= expectedFrameAt (600.0, 8820) ? 1 : 0;

    EXPECT_EQ (overlay->getSelectedSlice(), startsAtOrBefore - 1);

    setSlider ("partsSlider", 10);
    press ("applyButton");
    EXPECT_EQ (notes(), (std::vector<int> { 36, 37, 38, 39, 40, 41, 42, 43, 44, 45 }));

    // FIRST MIDI NOTE renumbers every slice and moves the roots that followed their notes.
    clickAt (68.0f + 1.0f);
    setSlider ("rootSlider", 20);
    setSlider ("firstNoteSlider", 100);
    EXPECT_EQ (notes(), (std::vector<int> { 100, 101, 102, 103, 104, 105, 106, 107, 108, 109 }));
    EXPECT_EQ (overlay->getDefinitions()[0].root, 20);
    EXPECT_EQ (overlay->getDefinitions()[1].root, 101);

    // Back to two slices the first note may climb to 126; undo to ten slices brings the range
    // back, so no slice asks for a note above 127.
    setSlider ("partsSlider", 2);
    press ("applyButton");
    setSlider ("firstNoteSlider", 126);
    EXPECT_EQ (notes(), (std::vector<int> { 126, 127 }));
    press ("undoButton");
    press ("undoButton");
    ASSERT_EQ (markers().size(), 11u);
    auto& firstNote = control<juce::Slider> ("firstNoteSlider");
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
    EXPECT_TRUE (overlay->isAnalysing());
    EXPECT_TRUE (control<juce::Button> ("cancelButton").isVisible());

    for (auto* id : { "applyButton", "addMarkerButton", "removeMarkerButton", "undoButton", "redoButton", "createButton",
                      "minimumGapSlider", "modeBox" })
        EXPECT_FALSE (control<juce::Component> (id).isEnabled()) << id;

    finishAnalysis();
    EXPECT_FALSE (control<juce::Button> ("cancelButton").isVisible());
    EXPECT_TRUE (control<juce::Button> ("createButton").isEnabled());
    ASSERT_EQ (markers().size(), clicks.size() + 2);

    for (size_t i = 0; i < clicks.size(); ++i)
        EXPECT_LE (std::abs (markers()[i + 1] - clicks[i]), 66) << clicks[i];

    EXPECT_EQ (notes(), (std::vector<int> { 36, 37, 38, 39, 40 }));
    EXPECT_TRUE (dialogs.requests.empty());

    // The same settings find the same markers: nothing new, so the message.
    press ("applyButton");
    finishAnalysis();
    EXPECT_EQ (messages(), juce::StringArray (juce::String ("Slice Sound: ") + noTransients));
    EXPECT_EQ (dialogs.requests.front().request.icon, juce::MessageBoxIconType::InfoIcon);
    dialogs.answerRequest (0);

    // CANCEL ends it without a change or a message, however far it got.
    press ("undoButton");
    press ("applyButton");
    press ("cancelButton");
    finishAnalysis();
    EXPECT_EQ (markers(), (Markers { 0, 44100 }));
    EXPECT_TRUE (dialogs.requests.empty());

    // Closing or destroying the overlay mid-analysis joins the worker.
    press ("applyButton");
    overlay->close();
    EXPECT_FALSE (overlay->isAnalysing());
    EXPECT_FALSE (overlay->isVisible());
    ASSERT_TRUE (overlay->open());
    press ("applyButton");
    overlay.reset();
    EXPECT_TRUE (dialogs.requests.empty());
}
