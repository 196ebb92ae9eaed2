/*
 * Drives the zone editing overlay as a user would and checks both what it does to the processor
 * and what it shows. The fixture joins a real processor to a ZoneOverlay whose load and close
 * callbacks only record their calls, while the fake dialogs collect menus and file choosers for
 * the test to inspect and answer. A test typically fills zones, shows the overlay, finds controls
 * by name, operates them and lets the message queue run. It then compares processor getters with
 * captions, header text, bounds or rendered pixels. Changes made directly on the processor need
 * the overlay shown again or refreshed before its controls are read.
 */
#include "core/PluginProcessor.h"
#include "editor/EditorFontResolver.h"
#include "editor/EditorPalette.h"
#include "editor/NoteName.h"
#include "editor/PluginEditor.h"
#include "overlays/ZoneOverlay.h"
#include "support/AkaiBuilder.h"
#include "support/EditorRig.h"
#include "support/FakeEditorDialogs.h"
#include "support/ScopedEnvironment.h"
#include "support/TemporaryFolder.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>

namespace
{
const juce::File sharedS3000 = juce::File (ZUV_SHARED_DATA).getChildFile ("akai").getChildFile ("s3000");

bool near (juce::Colour a, juce::Colour b, int tolerance = 24)
{
    // The channels are unsigned bytes but are promoted to int before the subtraction, so a
    // negative difference does not wrap. Alpha is not compared.
    return std::abs (a.getRed() - b.getRed()) <= tolerance && std::abs (a.getGreen() - b.getGreen()) <= tolerance
           && std::abs (a.getBlue() - b.getBlue()) <= tolerance;
}

int countNear (const juce::Image& image, juce::Rectangle<int> area, juce::Colour colour)
{
    int count = 0;

    for (int y = area.getY(); y < area.getBottom(); ++y)
        for (int x = area.getX(); x < area.getRight(); ++x)
            count += near (image.getPixelAt (x, y), colour, 12) ? 1 : 0;

    return count;
}

// Member order matters. The JUCE initialiser comes first because components need its message
// manager, and HOME already points into the temporary folder when the processor is built. The
// overlay is declared last and so destroyed first, before the processor it was given and the
// members its callbacks write to.
class ZoneOverlayTest : public ::testing::Test
{
protected:
    juce::ScopedJuceInitialiser_GUI gui;
    TemporaryFolder temp { "zuv-zone-overlay" };
    ScopedEnvironment home { "HOME", temp.getChildFile ("home").getFullPathName() };
    FakeEditorDialogs dialogs;
    ZUVBrovSamplerAudioProcessor p;
    juce::SharedResourcePointer<EditorFontResolver> fonts;
    int closes = 0;
    juce::Array<juce::File> loadRequests;
    juce::Array<int> loadZones;
    std::unique_ptr<ZoneOverlay> overlay;

    void SetUp() override
    {
        ASSERT_TRUE (temp.wasCreated());
        overlay = std::make_unique<ZoneOverlay> (p, [this] { ++closes; }, [this] (int zone, const juce::File& f)
        {
            loadZones.add (zone);
            loadRequests.add (f);
        });
        overlay->setSize (1280, 731);
    }

    // Audio in a zone as an install leaves it, with the given keys.
    void fill (int zone, int low, int high, const juce::String& name = "TONE")
    {
        auto& z = *p.getZone (zone);
        z.sampleBuffer = std::make_shared<juce::AudioBuffer<float>> (2, 1000);
        z.sampleBuffer->clear();
        z.inUse = true;
        z.zoneName = name;
        z.sourceRate = 44100.0;
        // Each key setter is limited by the zone's other key, so this suits zones whose range is
        // still wide. Refilling a zone that holds 36 to 47 with 50 to 60 would leave its low key
        // at 47.
        p.setZoneLowNote (zone, low);
        p.setZoneHighNote (zone, high);
        p.setZoneRootNote (zone, low);
    }

    // The lookup uses the component name, not the caption, so "LOW" still finds the button after
    // its text has become "LOW  D2".
    juce::TextButton& button (const juce::String& name) { return editortest::find<juce::TextButton> (*overlay, name); }
    juce::Slider& slider (const juce::String& name) { return editortest::find<juce::Slider> (*overlay, name); }
    juce::ComboBox& box (const juce::String& name) { return editortest::find<juce::ComboBox> (*overlay, name); }
    juce::String label (const juce::String& name) { return editortest::find<juce::Label> (*overlay, name).getText(); }

    void show()
    {
        // setVisible does nothing when the state is unchanged. Hiding first makes sure the overlay
        // gets a real change to visible, which is when it picks up the processor's selection.
        overlay->setVisible (false);
        overlay->setVisible (true);
    }
};

struct MenuItem
{
    juce::String text;
    int id;
    bool enabled, ticked;
    juce::Colour colour;
};

std::vector<MenuItem> itemsOf (const juce::PopupMenu& menu)
{
    std::vector<MenuItem> items;

    // Without the recursive flag the iterator stays on the top level, so entries of submenus would
    // not be counted.
    for (juce::PopupMenu::MenuItemIterator it (menu); it.next();)
    {
        const auto& item = it.getItem();
        items.push_back ({ item.text, item.itemID, item.isEnabled, item.isTicked, item.colour });
    }

    return items;
}
} // namespace

TEST_F (ZoneOverlayTest, NoteMenusOfferOnlyRangesThatOverlapNoOtherLoadedZone)
{
    fill (0, 36, 47);
    fill (1, 48, 59);
    p.getZone (2)->lowKey = 70; // an empty zone's range blocks nothing
    p.getZone (2)->highKey = 80;
    p.selectZone (1);
    show();

    struct Case { const char* button; int which, current, firstEnabled, lastEnabled; };
    // Zone 1 holds 48 to 59 and zone 0 holds 36 to 47. LOW may go from 48, just above zone 0, up
    // to its own high key 59. HIGH may go from its own low key 48 to 127, since the 70 to 80 of
    // the empty zone 2 does not count. ROOT NOTE has to stay within 48 to 59.
    const Case cases[] { { "LOW", 0, 48, 48, 59 }, { "HIGH", 1, 59, 48, 127 }, { "ROOT NOTE", 2, 48, 48, 59 } };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.button);
        button (c.button).triggerClick();
        // triggerClick only posts the click, so the menu does not exist until the message queue
        // has run.
        editortest::pumpMessages (2);
        ASSERT_EQ (dialogs.menus.size(), 1u);
        const auto items = itemsOf (dialogs.menus.front().menu);
        ASSERT_EQ (items.size(), 128u);

        for (int n = 0; n < 128; ++n)
        {
            const auto& item = items[(size_t) n];
            const bool enabled = n >= c.firstEnabled && n <= c.lastEnabled;
            SCOPED_TRACE (n);
            // A popup menu reports 0 when dismissed, so note 0 needs id 1 and the ids run one
            // above the notes.
            EXPECT_EQ (item.id, n + 1);
            EXPECT_EQ (item.text, noteName (n));
            EXPECT_EQ (item.enabled, enabled);
            EXPECT_EQ (item.ticked, n == c.current);
            // The order of the tests decides: in the LOW menu note 48 is both the current note and
            // a C, and it must be orange, not rose.
            EXPECT_EQ (item.colour, ! enabled ? juce::Colour (0xff757975)
                                    : n == c.current ? EditorPalette::orange
                                    : n % 12 == 0 ? EditorPalette::rose
                                                  : juce::Colours::white);
        }

        dialogs.answerMenu (0); // dismissed: nothing changes
        EXPECT_EQ (p.getZoneLowNote (1), 48);
        EXPECT_EQ (p.getZoneHighNote (1), 59);
        EXPECT_EQ (p.getZoneRootNote (1), 48);
    }

    // A choice sets the note and the captions follow; the other zones are untouched.
    struct Choice { const char* button; int note; const char* caption; std::function<int()> read; };
    // Captions count octaves from -2: 50 / 12 is 4 with remainder 2, which gives D2, and 100 / 12
    // is 8 with remainder 4, which gives E6.
    const Choice choices[] { { "LOW", 50, "LOW  D2", [&] { return p.getZoneLowNote (1); } },
                             { "HIGH", 100, "HIGH  E6", [&] { return p.getZoneHighNote (1); } },
                             { "ROOT NOTE", 60, "ROOT NOTE  C3", [&] { return p.getZoneRootNote (1); } } };

    for (const auto& c : choices)
    {
        SCOPED_TRACE (c.button);
        button (c.button).triggerClick();
        editortest::pumpMessages (2);
        ASSERT_TRUE (dialogs.answerMenu (c.note + 1));
        EXPECT_EQ (c.read(), c.note);
        EXPECT_EQ (button (c.button).getButtonText(), c.caption);
    }

    EXPECT_EQ (p.getZoneLowNote (0), 36);
    EXPECT_EQ (p.getZoneHighNote (0), 47);

    // The selected zone never blocks itself: its whole own range stays open for the root.
    EXPECT_TRUE (overlay->canUseZoneNote (100, 2));
    // After the choices above the zone spans 50 to 100. No other loaded zone holds 101, so it is
    // refused only for lying outside the zone's own range.
    EXPECT_FALSE (overlay->canUseZoneNote (101, 2));
}

TEST_F (ZoneOverlayTest, SlidersAndButtonsEditTheSelectedZoneAndFollowIt)
{
    fill (3, 40, 50);
    fill (4, 60, 70);
    p.selectZone (3);
    show();

    struct Edit { const char* slider; double value; std::function<double()> read; double expected; };
    // The gain slider works in decibels while the zone stores a factor: 6 dB becomes 10 to the
    // power 0.3, about 1.995.
    const Edit edits[] {
        { "VEL LOW", 20.0, [&] { return (double) p.getZoneLowVelocity (3); }, 20.0 },
        { "VEL HIGH", 100.0, [&] { return (double) p.getZoneHighVelocity (3); }, 100.0 },
        { "GAIN dB", 6.0, [&] { return (double) p.getZoneGain (3); }, std::pow (10.0, 6.0 / 20.0) },
        { "PAN", -0.5, [&] { return (double) p.getZonePan (3); }, -0.5 },
        { "TUNE CENTS", -1200.0, [&] { return (double) p.getZoneTune (3); }, -1200.0 },
    };

    for (const auto& e : edits)
    {
        SCOPED_TRACE (e.slider);
        // The synchronous notification runs the slider's listeners before setValue returns, so the
        // processor can be read on the next line.
        slider (e.slider).setValue (e.value, juce::sendNotificationSync);
        EXPECT_NEAR (e.read(), e.expected, 1.0e-4);
    }

    EXPECT_EQ (label ("PAN LABEL"), "PAN L 50%");
    EXPECT_EQ (p.getZoneLowVelocity (4), 0); // the other zone keeps its values
    EXPECT_FLOAT_EQ (p.getZoneGain (4), 1.0f);

    // What the model holds shows on the sliders: gain floors at -60 and the slider stops at 12.
    struct Shown { float gain, pan; double gainSlider; const char* panLabel; };
    // Gain 0 has no finite decibel value and shows as the floor of -60. Gain 4 is about 12.04 dB
    // and stops at the slider's 12, and 0.5 is about -6.02 dB. A pan of 0.004 either way is under
    // half a percent and reads as centre.
    const Shown shown[] { { 0.0f, 0.004f, -60.0, "PAN C" }, { 4.0f, 1.0f, 12.0, "PAN R 100%" },
                          { 0.5f, -0.004f, 20.0 * std::log10 (0.5), "PAN C" } };

    for (const auto& s : shown)
    {
        SCOPED_TRACE (s.gain);
        p.setZoneGain (3, s.gain);
        p.setZonePan (3, s.pan);
        // The values were set on the processor directly, so the overlay has to be told to read
        // them again.
        overlay->refreshZoneValueControls();
        EXPECT_NEAR (slider ("GAIN dB").getValue(), s.gainSlider, 0.006);
        EXPECT_EQ (label ("PAN LABEL"), s.panLabel);
    }

    // DRUM MAPPING toggles the fixed pitch and its caption.
    button ("DRUM MAPPING").triggerClick();
    editortest::pumpMessages (2);
    EXPECT_TRUE (p.getZoneFixedPitch (3));
    EXPECT_EQ (button ("DRUM MAPPING").getButtonText(), "DRUM MAPPING ON");
    button ("DRUM MAPPING").triggerClick();
    editortest::pumpMessages (2);
    EXPECT_FALSE (p.getZoneFixedPitch (3));
    EXPECT_EQ (button ("DRUM MAPPING").getButtonText(), "DRUM MAPPING");

    // DELETE empties the zone; the list and the header say so.
    EXPECT_EQ (box ("ZONE LIST").getItemText (3), "ZONE 4 / 160");
    button ("DELETE").triggerClick();
    editortest::pumpMessages (2);
    EXPECT_FALSE (p.isZoneLoaded (3));
    EXPECT_EQ (box ("ZONE LIST").getItemText (3), "ZONE 4 / 160  (EMPTY)");
    EXPECT_EQ (overlay->getHeaderText(), "ZONE 4  -  EMPTY");
    EXPECT_TRUE (p.isZoneLoaded (4));
}

TEST_F (ZoneOverlayTest, TheZoneListBrowsesAndShowingFollowsTheSelectionMadeElsewhere)
{
    fill (0, 36, 47, "Kick");
    fill (9, 50, 60, "Snare");
    show();

    auto& zones = box ("ZONE LIST");
    ASSERT_EQ (zones.getNumItems(), 160);
    EXPECT_EQ (zones.getItemText (0), "ZONE 1 / 160");
    EXPECT_EQ (zones.getItemText (1), "ZONE 2 / 160  (EMPTY)");
    EXPECT_EQ (zones.getItemId (159), 160);
    EXPECT_EQ (overlay->getHeaderText(), "ZONE 1  -  KICK");

    // List ids run one above zone indices, so id 10 selects zone 9.
    zones.setSelectedId (10, juce::sendNotificationSync);
    EXPECT_EQ (p.getSelectedZone(), 9);
    EXPECT_EQ (overlay->getHeaderText(), "ZONE 10  -  SNARE");
    EXPECT_EQ (button ("LOW").getButtonText(), "LOW  D2");
    EXPECT_EQ (button ("HIGH").getButtonText(), "HIGH  C3");

    // Selected elsewhere while hidden: showing edits that zone.
    overlay->setVisible (false);
    p.selectZone (0);
    overlay->setVisible (true);
    EXPECT_EQ (overlay->getSelectedZone(), 0);
    EXPECT_EQ (zones.getSelectedId(), 1);
    // fill made the low key 36 the root as well: 36 / 12 is 3 with no remainder, which is C1.
    EXPECT_EQ (button ("ROOT NOTE").getButtonText(), "ROOT NOTE  C1");

    overlay->selectZone (500);
    EXPECT_EQ (p.getSelectedZone(), 159);

    button ("BACK").triggerClick();
    editortest::pumpMessages (2);
    EXPECT_EQ (closes, 1);
}

TEST_F (ZoneOverlayTest, LoadSampleHandsAnExistingChosenFileToTheWindowForTheSelectedZone)
{
    const auto wav = temp.getChildFile ("samples/Tom.wav");
    wav.getParentDirectory().createDirectory();
    // The text is not audio, which is enough here: the load callback only records the file, so the
    // overlay merely needs it to exist.
    ASSERT_TRUE (wav.replaceWithText ("stand-in"));
    overlay->selectZone (2);
    p.selectZone (7); // moved elsewhere meanwhile: the chosen file still goes to zone 3

    struct Case { const char* what; juce::Array<juce::File> answer; bool loads; };
    const Case cases[] { { "cancelled", {}, false },
                         { "missing file", { temp.getChildFile ("samples/gone.wav") }, false },
                         { "existing file", { wav }, true } };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        // Only the files are cleared per case. loadZones keeps growing, so its single entry after
        // the loop shows that the cancelled and missing cases requested no load.
        loadRequests.clear();
        button ("LOAD SAMPLE").triggerClick();
        editortest::pumpMessages (2);
        ASSERT_EQ (dialogs.choosers.size(), 1u);
        EXPECT_EQ (dialogs.choosers.front().request.title, "LOAD SAMPLE INTO ZONE 3");
        EXPECT_EQ (dialogs.choosers.front().request.patterns, "*.wav;*.wave;*.aif;*.aiff;*.flac;*.ogg;*.ncw;*.mp3;*.sf2;*.iff;*.8svx");
        dialogs.answerChooser (c.answer);
        EXPECT_EQ (loadRequests.size(), c.loads ? 1 : 0);
    }

    EXPECT_EQ (loadRequests[0], wav);
    EXPECT_EQ (loadZones, juce::Array<int> { 2 });
    // Loading also brings the processor's selection back from zone 7 to the zone the overlay was
    // editing.
    EXPECT_EQ (p.getSelectedZone(), 2);
    EXPECT_EQ (lastImportDirectoryFile().loadFileAsString(), wav.getParentDirectory().getFullPathName());
}

TEST_F (ZoneOverlayTest, AnAkaiProgramFromDiskListsItsKeygroupsAndTheirSummaries)
{
    // Named as a disk extraction names them.
    const auto folder = temp.getChildFile ("arp");
    folder.createDirectory();
    const auto program = folder.getChildFile ("ARP.p3");
    ASSERT_TRUE (sharedS3000.getChildFile ("arp_2______m.a3p").copyFileTo (program));
    ASSERT_TRUE (sharedS3000.getChildFile ("arp_2_c1.a3s").copyFileTo (folder.getChildFile ("ARP 2 C1.s3")));
    ASSERT_TRUE (sharedS3000.getChildFile ("arp_2_c2.a3s").copyFileTo (folder.getChildFile ("ARP 2 C2.s3")));
    ASSERT_TRUE (p.loadAkaiS1000Program (program, true, nullptr)) << p.getStatusText();
    ASSERT_EQ (p.getAkaiKeygroupCount(), 2);
    show();

    auto& keygroups = box ("KEYGROUP LIST");
    ASSERT_EQ (keygroups.getNumItems(), 2);
    EXPECT_EQ (keygroups.getItemText (0), "KEYGROUP 1");
    EXPECT_EQ (keygroups.getItemText (1), "KEYGROUP 2");
    EXPECT_EQ (keygroups.getSelectedItemIndex(), 0);

    const int second = p.getAkaiKeygroupFirstZone (1);
    // A keygroup that got no zone reports -1, which would make the selection and header checks
    // below meaningless.
    ASSERT_GE (second, 0);
    keygroups.setSelectedItemIndex (1, juce::sendNotificationSync);
    EXPECT_EQ (p.getSelectedZone(), second);
    EXPECT_EQ (overlay->getHeaderText(), "ZONE " + juce::String (second + 1) + "  -  ARP 2 C2");

    // The program line and the chosen keygroup's summary are drawn in the box below the zone panel.
    const auto image = editortest::renderToPng (*overlay, "zone-overlay-akai.png");
    const juce::Colour summaryInk (0xffb7e5df);
    // The two text rows are 18 pixels high and start at 436 and 456. Edge pixels blended with the
    // background fall outside the tolerance, so the test asks for a minimum count. The strip from
    // 560 to 620 must hold no such ink.
    EXPECT_GT (countNear (image, { 100, 436, 1080, 18 }, summaryInk), 40);
    EXPECT_GT (countNear (image, { 100, 456, 1080, 18 }, summaryInk), 40);
    EXPECT_EQ (countNear (image, { 100, 560, 1080, 60 }, summaryInk), 0);
}

TEST_F (ZoneOverlayTest, AKeygroupWithoutAZoneIsNamedInTheHeaderAndLeavesTheSelection)
{
    using namespace akaiBuilder;
    const auto folder = temp.getChildFile ("akai");
    folder.createDirectory();
    write (folder.getChildFile ("BASS.s1"), plainSample (1000));
    // The program itself covers keys 36 to 96. The first keygroup's 40 to 60 lies inside, while 0
    // to 20 lies wholly below 36, so the second keygroup gets no zone and its first zone is -1.
    akaiBuilder::Keygroup inRange { 40, 60, 0, 0, { { "BASS" } }, {} };
    akaiBuilder::Keygroup outside { 0, 20, 0, 0, { { "BASS" } }, {} };
    ASSERT_TRUE (p.loadAkaiS1000Program (write (folder.getChildFile ("PROG.p1"), program ({ inRange, outside }, 36, 96)), false, nullptr));
    ASSERT_EQ (p.getAkaiKeygroupFirstZone (1), -1);
    show();

    box ("KEYGROUP LIST").setSelectedItemIndex (1, juce::sendNotificationSync);
    // With no zone to name, the header falls back to the keygroup and its sample, and the zone
    // selection must stay where it was.
    EXPECT_EQ (overlay->getHeaderText(), "KEYGROUP 2  -  BASS");
    EXPECT_EQ (p.getSelectedZone(), 0);

    // The keygroup choice survives hiding and showing; a new zone choice names the zone again.
    show();
    EXPECT_EQ (box ("KEYGROUP LIST").getSelectedItemIndex(), 1);
    box ("ZONE LIST").setSelectedId (2, juce::sendNotificationSync);
    EXPECT_EQ (overlay->getHeaderText(), "ZONE 2  -  EMPTY");
}

TEST_F (ZoneOverlayTest, PaintsThePanelTheSampleColumnAndTheControlsWhereTheyBelong)
{
    fill (0, 36, 47, "Kick");
    // A silent gain and a fixed pitch are set before showing, so the image and the detail lines
    // have both special cases to display.
    p.setZoneGain (0, 0.0f);
    p.setZoneFixedPitch (0, true);
    show();
    overlay->resized();

    const auto image = editortest::renderToPng (*overlay, "zone-overlay.png");

    // The zone panel's screen between grid lines, and its grid lines.
    EXPECT_TRUE (near (image.getPixelAt (112, 355), EditorPalette::screen, 10));
    EXPECT_FALSE (near (image.getPixelAt (132, 355), EditorPalette::screen, 10));
    EXPECT_GT (countNear (image, { 56, 29, 286, 32 }, EditorPalette::orange), 60);  // "ZONE EDITOR"
    EXPECT_GT (countNear (image, { 820, 343, 330, 22 }, EditorPalette::orange), 20); // pitch fixed
    EXPECT_EQ (countNear (image, { 52, 420, 1176, 120 }, juce::Colour (0xffb7e5df)), 0); // no Akai program

    const auto lines = overlay->getSampleDetailLines();
    EXPECT_EQ (lines[1], "VELOCITY  0 - 127     GAIN  -60.00 dB     PAN  0.00");
    EXPECT_EQ (lines[2], "TUNE  0.0 cents     RATE  44100 Hz     CHANNELS  2     SAMPLES  1000");
    EXPECT_EQ (lines[3], "LOOP  OFF");
    p.setZoneGain (0, 4.0f);
    p.setZonePan (0, -0.25f);
    // The text is not held to the slider's upper stop: a gain of 4 reads 12.04 dB here, though the
    // slider would show 12.
    EXPECT_EQ (overlay->getSampleDetailLines()[1], "VELOCITY  0 - 127     GAIN  12.04 dB     PAN  -0.25");

    // Controls at their places: c = (1280 - 940) / 2.
    EXPECT_EQ (slider ("TUNE CENTS").getBounds(), juce::Rectangle<int> (170 + 760, 576, 180, 28));
    EXPECT_EQ (slider ("GAIN dB").getValue(), -60.0);
    EXPECT_EQ (button ("LOAD SAMPLE").getBounds(), juce::Rectangle<int> (470, 661, 154, 34));
    EXPECT_EQ (button ("BACK").getBounds(), juce::Rectangle<int> (1130, 30, 110, 30));
    EXPECT_EQ (box ("KEYGROUP LIST").getBounds(), juce::Rectangle<int> (1058, 118, 170, 34));

    // 900 is narrower than the 940 pixel control block. DELETE must still lie wholly inside the
    // window: it ends at 466 + 154 = 620 across and 430 + 34 = 464 down. setSize lays out the
    // children at once, so no message pumping is needed.
    overlay->setSize (900, 480);
    EXPECT_EQ (button ("DELETE").getBounds(), juce::Rectangle<int> (466, 430, 154, 34));
}
