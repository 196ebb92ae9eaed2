#include "core/PluginProcessor.h"
#include "editor/PluginEditor.h"
#include "support/EditorRig.h"
#include "support/FakeEditorDialogs.h"
#include "support/ScopedEnvironment.h"
#include "support/TemporaryFolder.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <vector>

namespace
{
using namespace editortest;
using Editor = ZUVBrovSamplerAudioProcessorEditor;

// Looks through direct children only and returns the first of the wanted type. The editor keeps
// ownership, so the reference is good only while that editor lives. A missing overlay throws,
// which ends the test there instead of handing back a null to dereference.
template <typename Overlay>
Overlay& overlayOf (Editor& editor)
{
    for (auto* child : editor.getChildren())
        if (auto* overlay = dynamic_cast<Overlay*> (child))
            return *overlay;

    throw std::runtime_error ("overlay not hosted");
}

// A further overlay type must be added to this list, otherwise visibleControls would count it as
// one of the window's own controls. A null pointer gives false.
bool isOverlay (juce::Component* c)
{
    return dynamic_cast<EditSampleOverlay*> (c) != nullptr || dynamic_cast<AudioSampleRecOverlay*> (c) != nullptr
           || dynamic_cast<AutoSampleOverlay*> (c) != nullptr || dynamic_cast<ZoneOverlay*> (c) != nullptr;
}

// The window's own controls that are visible, in child order.
std::vector<juce::Component*> visibleControls (Editor& editor)
{
    std::vector<juce::Component*> shown;

    for (auto* child : editor.getChildren())
        if (! isOverlay (child) && child->isVisible())
            shown.push_back (child);

    return shown;
}

// Tests compare the result with a one-element list, which proves both that the expected overlay is
// shown and that no other is.
std::vector<juce::Component*> visibleOverlays (Editor& editor)
{
    std::vector<juce::Component*> shown;

    for (auto* child : editor.getChildren())
        if (isOverlay (child) && child->isVisible())
            shown.push_back (child);

    return shown;
}

// Writes a mono 16-bit sine at 44100 Hz. The frame count becomes the loaded sample's length, so
// tests can recognise their file by it.
juce::File writeWav (const juce::File& file, int frames)
{
    file.getParentDirectory().createDirectory();
    juce::AudioBuffer<float> audio (1, frames);

    for (int i = 0; i < frames; ++i)
        audio.setSample (0, i, 0.5f * (float) std::sin (0.05 * i));

    juce::WavAudioFormat wav;
    // The writer takes over the stream and completes the file when destroyed on return, so the
    // caller receives a finished WAV.
    std::unique_ptr<juce::AudioFormatWriter> writer (wav.createWriterFor (new juce::FileOutputStream (file), 44100.0, 1, 16, {}, 0));

    if (writer == nullptr || ! writer->writeFromAudioSampleBuffer (audio, 0, frames))
        throw std::runtime_error ("cannot write the fixture");

    return file;
}

class OverlayHosting : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE (temp.wasCreated());
        quietXlibErrors();
        p.prepareToPlay (48000.0, 512);
    }

    // Member order matters: construction runs downwards and destruction upwards. JUCE is therefore
    // up before the processor and outlives it, temp exists before home takes its path, and HOME is
    // handled before the processor is constructed.
    juce::ScopedJuceInitialiser_GUI gui;
    TemporaryFolder temp { "zuv-overlay-hosting" };
    ScopedEnvironment home { "HOME", temp.getChildFile ("home").getFullPathName() };
    FakeEditorDialogs dialogs;
    ZUVBrovSamplerAudioProcessor p;

    static void click (juce::Button& button)
    {
        // triggerClick only posts a message, so the button's handler has not run until the
        // messages are pumped.
        button.triggerClick();
        pumpMessages (5);
    }

    // Searches inside the given overlay because the overlays each have their own BACK button.
    static void back (juce::Component& overlay) { click (find<juce::TextButton> (overlay, "BACK")); }
};

struct Way
{
    const char* button;
    // A function and not a reference, because the table exists before any editor does.
    std::function<juce::Component&(Editor&)> overlay;
    // True when the window's own controls must all be hidden under the overlay, false when they
    // must stay as they were.
    bool fullWindow;
};

const Way ways[] {
    { "EDIT", [] (Editor& e) -> juce::Component& { return overlayOf<EditSampleOverlay> (e); }, false },
    { "REC", [] (Editor& e) -> juce::Component& { return overlayOf<AudioSampleRecOverlay> (e); }, false },
    { "AUTO SAMPLE", [] (Editor& e) -> juce::Component& { return overlayOf<AutoSampleOverlay> (e); }, true },
    { "ZONE", [] (Editor& e) -> juce::Component& { return overlayOf<ZoneOverlay> (e); }, true },
};
} // namespace

TEST_F (OverlayHosting, EachButtonShowsItsOverlayItsWayAndClosingRestoresTheWindow)
{
    withEditor (p, [&] (Editor& editor)
    {
        ASSERT_TRUE (visibleOverlays (editor).empty());

        for (const auto& way : ways)
        {
            SCOPED_TRACE (way.button);
            auto& overlay = way.overlay (editor);
            // Checked before the first click: the overlay already covers the window while hidden.
            EXPECT_EQ (overlay.getBounds(), editor.getLocalBounds());
            const auto before = visibleControls (editor);

            // Twenty rounds: the window ends as it started every time.
            for (int round = 0; round < 20; ++round)
            {
                click (find<juce::TextButton> (editor, way.button));
                // A failed ASSERT returns from this lambda only, not from the test function around
                // it.
                ASSERT_EQ (visibleOverlays (editor), std::vector<juce::Component*> { &overlay });
                // Nothing shown lies above it.
                for (int i = editor.getIndexOfChildComponent (&overlay) + 1; i < editor.getNumChildComponents(); ++i)
                    EXPECT_FALSE (editor.getChildComponent (i)->isVisible());

                if (way.fullWindow)
                    EXPECT_TRUE (visibleControls (editor).empty());
                else
                    EXPECT_EQ (visibleControls (editor), before);

                back (overlay);
                ASSERT_TRUE (visibleOverlays (editor).empty());
                ASSERT_EQ (visibleControls (editor), before);
            }
        }
    });
}

TEST_F (OverlayHosting, FullWindowOverlaysBringBackExactlyTheControlsThatWereShown)
{
    withEditor (p, [&] (Editor& editor)
    {
        auto& mix = find<juce::Slider> (editor, "SFX MIX");
        auto& keyboard = find<juce::Component> (editor, "KEYBOARD");

        for (const auto* button : { "ZONE", "AUTO SAMPLE" })
        {
            SCOPED_TRACE (button);

            // The effect page open: its controls go with the rest and come back.
            click (find<juce::TextButton> (editor, "SFX"));
            // SFX works as a toggle: this click opens the page, and the second one below closes it
            // again.
            ASSERT_TRUE (mix.isVisible());
            click (find<juce::TextButton> (editor, button));
            EXPECT_FALSE (mix.isVisible());
            pumpMessages (50); // the window's tick runs on under the overlay
            EXPECT_FALSE (mix.isVisible());
            // The casts give both branches one type, since the two overlay classes differ.
            back (button == juce::String ("ZONE") ? (juce::Component&) overlayOf<ZoneOverlay> (editor)
                                                  : (juce::Component&) overlayOf<AutoSampleOverlay> (editor));
            EXPECT_TRUE (mix.isVisible());
            click (find<juce::TextButton> (editor, "SFX"));
            ASSERT_FALSE (mix.isVisible());

            // The keyboard hidden by the RACK theme stays hidden.
            editor.setRackTheme (true);
            ASSERT_FALSE (keyboard.isVisible());
            click (find<juce::TextButton> (editor, button));
            back (button == juce::String ("ZONE") ? (juce::Component&) overlayOf<ZoneOverlay> (editor)
                                                  : (juce::Component&) overlayOf<AutoSampleOverlay> (editor));
            // Closing must not simply show every child: what was hidden before opening has to stay
            // hidden.
            EXPECT_FALSE (keyboard.isVisible());
            EXPECT_FALSE (mix.isVisible());
            // Both passes share one editor, so the theme is put back before the next button is
            // tried.
            editor.setRackTheme (false);
        }
    });
}

TEST_F (OverlayHosting, EditRefusesSliceZonesAndTheRecordingOverlayHandsOverToIt)
{
    withEditor (p, [&] (Editor& editor)
    {
        auto& edit = overlayOf<EditSampleOverlay> (editor);
        auto& rec = overlayOf<AudioSampleRecOverlay> (editor);

        // A slice zone: a warning and nothing else.
        auto& slice = *p.getZone (5);
        // Marking the zone directly is enough for this test; no sample is loaded into it.
        slice.sliceZone = true;
        slice.sliceStart = 0;
        slice.sliceEnd = 100;
        p.selectZone (5);
        const auto before = visibleControls (editor);
        click (find<juce::TextButton> (editor, "EDIT"));
        ASSERT_EQ (dialogs.requests.size(), 1u);
        EXPECT_EQ (dialogs.requests.front().request.icon, juce::MessageBoxIconType::WarningIcon);
        EXPECT_EQ (dialogs.requests.front().request.title, "Edit Sample");
        EXPECT_EQ (dialogs.requests.front().request.text,
                   "Select the original source zone to edit its sample. Slice zones keep their own playback markers.");
        EXPECT_TRUE (visibleOverlays (editor).empty());
        EXPECT_EQ (visibleControls (editor), before);

        // An empty zone opens the editing overlay, which deals with it.
        p.selectZone (6);
        click (find<juce::TextButton> (editor, "EDIT"));
        EXPECT_EQ (visibleOverlays (editor), std::vector<juce::Component*> { &edit });
        back (edit);

        // REC, then the recording overlay's EDIT: straight to editing; closing that returns to the window.
        click (find<juce::TextButton> (editor, "REC"));
        // Searched within the recording overlay, as the window has an EDIT button too.
        click (find<juce::TextButton> (rec, "EDIT"));
        // The recording overlay must have closed itself, or two would be listed here.
        EXPECT_EQ (visibleOverlays (editor), std::vector<juce::Component*> { &edit });
        back (edit);
        EXPECT_TRUE (visibleOverlays (editor).empty());
        EXPECT_EQ (visibleControls (editor), before);
    });
}

// The loader thread installs under the processor lock, held here while the selection moves: the
// move comes first whatever the threads' timing.
TEST_F (OverlayHosting, AZoneOverlayLoadLandsInItsZoneWhenTheSelectionMovesWhileItRuns)
{
    const auto wav = writeWav (temp.getChildFile ("samples/Rim.wav"), 1500);

    withEditor (p, [&] (Editor& editor)
    {
        auto& zones = overlayOf<ZoneOverlay> (editor);
        auto& zoneList = find<juce::ComboBox> (zones, "ZONE LIST");
        click (find<juce::TextButton> (editor, "ZONE"));
        // List ids are one above zone indexes: id 6 selects zone 5, and id 9 below selects zone 8.
        // The synchronous notification runs the change handler before this call returns.
        zoneList.setSelectedId (6, juce::sendNotificationSync);
        click (find<juce::TextButton> (zones, "LOAD SAMPLE"));
        ASSERT_EQ (dialogs.choosers.size(), 1u);
        const int rootBefore = p.getZoneRootNote (8);

        {
            // Held by the message thread, so the load cannot install until this block ends. JUCE's
            // lock is re-entrant, so selecting a zone on this same thread cannot block on it.
            const juce::ScopedLock loaderWaits (p.getProcessorLock());
            dialogs.answerChooser ({ wav });
            ASSERT_TRUE (editor.isImportBusy());
            zoneList.setSelectedId (9, juce::sendNotificationSync);
            ASSERT_EQ (p.getSelectedZone(), 8);
        }

        ASSERT_TRUE (pumpUntil ([&] { return ! editor.isImportBusy(); }));
        EXPECT_TRUE (p.isZoneLoaded (5));
        // The length stays in the file's own frames: converted to the processor's 48000 Hz, 1500
        // would become about 1633.
        EXPECT_EQ (p.getZoneSampleLength (5), 1500);
        EXPECT_EQ (p.getZoneRootNote (5), 60); // a fresh WAV plays at its pitch from middle C
        EXPECT_FALSE (p.isZoneLoaded (8));
        EXPECT_EQ (p.getZoneRootNote (8), rootBefore);
    });
}

TEST_F (OverlayHosting, TheZoneOverlayLoadsAChosenSampleIntoItsZoneAndClosingRefreshesTheLabels)
{
    const auto wav = writeWav (temp.getChildFile ("samples/Cowbell.wav"), 2000);

    withEditor (p, [&] (Editor& editor)
    {
        auto& zones = overlayOf<ZoneOverlay> (editor);
        click (find<juce::TextButton> (editor, "ZONE"));
        find<juce::ComboBox> (zones, "ZONE LIST").setSelectedId (5, juce::sendNotificationSync);
        click (find<juce::TextButton> (zones, "LOAD SAMPLE"));
        ASSERT_EQ (dialogs.choosers.size(), 1u);
        dialogs.answerChooser ({ wav });
        EXPECT_TRUE (editor.isImportBusy()); // loaded on a loader thread, not here

        // The wait is bounded to 500 rounds, so a load that never ends fails the assertion below
        // instead of hanging the run.
        for (int i = 0; i < 500 && editor.isImportBusy(); ++i)
            pumpMessages (10);

        ASSERT_FALSE (editor.isImportBusy());
        EXPECT_TRUE (p.isZoneLoaded (4));
        EXPECT_EQ (p.getZoneSampleLength (4), 2000);

        // A load that strayed into, or was repeated in, another zone would show up here.
        for (int zone = 0; zone < ZUVBrovSamplerAudioProcessor::numZones; ++zone)
            if (zone != 4)
                ASSERT_FALSE (p.isZoneLoaded (zone)) << zone;

        // The shown overlay caught up with the load.
        EXPECT_EQ (find<juce::ComboBox> (zones, "ZONE LIST").getItemText (4), "ZONE 5 / 160");
        // The rate shown is the file's 44100 Hz, not the 48000 Hz the processor was prepared with.
        EXPECT_EQ (zones.getSampleDetailLines()[2], "TUNE  0.0 cents     RATE  44100 Hz     CHANNELS  1     SAMPLES  2000");
        renderToPng (editor, "overlay-hosting-zone.png");

        // The preset label is brought up to date by closing, before any tick.
        p.setPresetName ("Closing Name");
        // Calls the handler directly because click would pump messages, and a tick could then
        // refresh the label and hide a close that did not.
        find<juce::TextButton> (zones, "BACK").onClick();
        EXPECT_FALSE (zones.isVisible());
        EXPECT_EQ (find<juce::Label> (editor, "PRESET NAME").getText(), "CLOSING NAME");
    });
}
