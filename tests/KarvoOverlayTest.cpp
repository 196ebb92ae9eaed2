/*
 * Operates the overlay's real controls against a live processor and checks that changes travel
 * both ways: what a control does must reach its parameter, and what the host sets must reach the
 * control. Each test gets its own processor and overlay, looks controls up by component name,
 * writes parameters with setFromHost and reads them with plainValue. Changes made at a control are
 * checked at once, while changes from the host are checked after pumpMessages has let the message
 * loop run. The last test renders the overlay and pins pixel colours and control bounds.
 */
#include "core/PluginProcessor.h"
#include "editor/EditorFontResolver.h"
#include "editor/EditorPalette.h"
#include "overlays/KarvoOverlay.h"
#include "support/EditorRig.h"

#include <gtest/gtest.h>

#include <memory>

namespace
{
using editortest::plainValue;
using editortest::setFromHost;

// Members are built from top to bottom and destroyed in reverse, so the JUCE GUI is up before the
// processor and the overlay exist and goes down after both. The overlay holds on to p, so it has
// to stay below it.
class CharacterOverlay : public ::testing::Test
{
protected:
    juce::ScopedJuceInitialiser_GUI gui;
    ZUVBrovSamplerAudioProcessor p;
    juce::SharedResourcePointer<EditorFontResolver> fonts;
    // Counts runs of the close callback, so that a test can tell one close from none or two.
    int closes = 0;
    std::unique_ptr<KarvoOverlay> overlay;

    void SetUp() override
    {
        overlay = std::make_unique<KarvoOverlay> (p, [this] { ++closes; });
        // The pixel positions and bounds in the paint test are those of this size.
        overlay->setSize (1280, 731);
    }

    template <typename Control>
    Control& find (const juce::String& name) { return editortest::find<Control> (*overlay, name); }
};
} // namespace

// Items are checked by index but selected by id, because the two part ways from the fifth item on:
// EII Analog sits at index 4 with id 8 and mode 7.
TEST_F (CharacterOverlay, EveryModelSetsItsModeFilterAndDescriptionAndShowsItsOwnControls)
{
    struct Case { const char* item; int id, mode, filter; const char* descriptionStart; bool s950Row, fz1Toggle; };
    // In the order listed: the ids are the mode + 1, so the list is not in id order.
    const Case cases[] {
        { "MODERN", 1, 0, 0, "High-fidelity playback", false, false },
        { "AKAI S950", 2, 1, 4, "12-bit playback", true, false },
        { "AKAI S1000", 3, 2, 10, "S1000 architecture", false, false },
        { "CASIO FZ-1", 4, 3, 5, "Vintage 16-bit playback", false, true },
        { "EII Analog", 8, 7, 11, "27.7 kHz, variable-rate", false, false },
        { "EIII Analog", 9, 8, 12, "Subtle EIII playback color", false, false },
        { "ENSONIQ ASR10", 5, 4, 6, "ASR-10 architecture", false, false },
        { "FAIRLIGHT CMI IIx", 10, 9, 13, "Fairlight CMI IIx: variable-clock", false, false },
        { "KORG DSS-1", 7, 6, 9, "DSS-1 architecture", false, false },
        { "ROLAND S760", 6, 5, 7, "S-760 architecture", false, false },
    };

    auto& modes = find<juce::ComboBox> ("MODE");
    ASSERT_EQ (modes.getNumItems(), 10);

    for (size_t i = 0; i < std::size (cases); ++i)
    {
        const auto& c = cases[i];
        SCOPED_TRACE (c.item);
        EXPECT_EQ (modes.getItemText ((int) i), c.item);
        EXPECT_EQ (modes.getItemId ((int) i), c.id);

        // The character settings only EIII Analog resets.
        setFromHost (p, "characterDrive", 33.0f);
        setFromHost (p, "characterBits", 0.0f);
        setFromHost (p, "characterRate", 20000.0f);

        // The synchronous notification runs the box's listeners before returning, so the
        // parameters can be read without pumping messages.
        modes.setSelectedId (c.id, juce::sendNotificationSync);
        EXPECT_EQ (plainValue (p, "karvoMode"), (float) c.mode);
        EXPECT_EQ (plainValue (p, "filterType"), (float) c.filter);
        EXPECT_TRUE (find<juce::Label> ("DESCRIPTION").getText().startsWith (c.descriptionStart));
        EXPECT_EQ (find<juce::Slider> ("S950 VIRTUAL RATE").isVisible(), c.s950Row);
        EXPECT_EQ (find<juce::Label> ("S950 VIRTUAL RATE LABEL").isVisible(), c.s950Row);
        EXPECT_EQ (find<juce::ToggleButton> ("FZ-1 DCF").isVisible(), c.fz1Toggle);
        EXPECT_TRUE (find<juce::Slider> ("AMOUNT").isVisible() && find<juce::Slider> ("DRIVE").isVisible()
                     && find<juce::ToggleButton> ("AUTHENTIC").isVisible());

        // Mode 8 must replace the 33, 0 and 20000 set above with 0, 2 and 44100. The starting
        // values differ from the reset ones, so a reset in another mode would show.
        const bool eiii = c.mode == 8;
        EXPECT_EQ (plainValue (p, "characterDrive"), eiii ? 0.0f : 33.0f);
        EXPECT_EQ (plainValue (p, "characterBits"), eiii ? 2.0f : 0.0f);
        EXPECT_EQ (plainValue (p, "characterRate"), eiii ? 44100.0f : 20000.0f);
    }
}

TEST_F (CharacterOverlay, ControlsAndParametersFollowEachOtherBothWays)
{
    // The two values of a row differ, so the host half cannot pass on what the control half left
    // behind.
    struct SliderCase { const char* control; const char* parameter; double fromControl; float fromHost; };
    const SliderCase sliders[] { { "AMOUNT", "karvoAmount", 0.3, 0.75f },
                                 { "DRIVE", "karvoDrive", 4.5, 9.25f },
                                 { "S950 VIRTUAL RATE", "s950VirtualRate", 12000.0, 40000.0f } };

    for (const auto& c : sliders)
    {
        SCOPED_TRACE (c.control);
        auto& slider = find<juce::Slider> (c.control);
        slider.setValue (c.fromControl, juce::sendNotificationSync);
        EXPECT_NEAR (plainValue (p, c.parameter), c.fromControl, 1.0e-4);
        setFromHost (p, c.parameter, c.fromHost);
        editortest::pumpMessages (20);
        EXPECT_NEAR (slider.getValue(), c.fromHost, 1.0e-4);
    }

    for (auto [control, parameter] : { std::pair { "AUTHENTIC", "karvoAuthentic" }, std::pair { "FZ-1 DCF", "fz1DcfEnabled" } })
    {
        SCOPED_TRACE (control);
        auto& toggle = find<juce::ToggleButton> (control);
        // Works from whichever state the toggle starts in: if it is off, the switch must write 1
        // and the host's 0 must turn it off again.
        const bool before = toggle.getToggleState();
        toggle.setToggleState (! before, juce::sendNotificationSync);
        EXPECT_EQ (plainValue (p, parameter), before ? 0.0f : 1.0f);
        setFromHost (p, parameter, before ? 1.0f : 0.0f);
        editortest::pumpMessages (20);
        EXPECT_EQ (toggle.getToggleState(), before);
    }
}

TEST_F (CharacterOverlay, TheTickFollowsModesChosenElsewhereWithoutWritingAnything)
{
    auto& modes = find<juce::ComboBox> ("MODE");

    struct Case { float mode; int id; const char* text; bool s950Row; };
    const Case cases[] { { 9.0f, 10, "FAIRLIGHT CMI IIx", false }, { 1.0f, 2, "AKAI S950", true }, { 0.0f, 1, "MODERN", false } };

    // Each mode differs from the one before it, so a list that did not follow would fail at the
    // next row.
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.text);
        setFromHost (p, "karvoMode", c.mode);
        editortest::pumpMessages (100); // three ticks at 30 Hz
        EXPECT_EQ (modes.getSelectedId(), c.id);
        EXPECT_EQ (modes.getText(), c.text);
        EXPECT_EQ (find<juce::Slider> ("S950 VIRTUAL RATE").isVisible(), c.s950Row);
        EXPECT_EQ (plainValue (p, "karvoMode"), c.mode); // the tick wrote nothing back
    }

    // triggerClick posts a message instead of clicking at once, so the count is read after
    // pumping.
    find<juce::TextButton> ("BACK").triggerClick();
    editortest::pumpMessages (5);
    EXPECT_EQ (closes, 1);
}

TEST_F (CharacterOverlay, PaintsItsFrameAndGridAndPlacesItsControls)
{
    const auto image = editortest::renderToPng (*overlay, "karvo-overlay.png");
    const auto at = [&] (int x, int y) { return image.getPixelAt (x, y); };

    // The dark panel between grid lines, a grid line, and the title.
    EXPECT_EQ (at (80, 365).getARGB(), 0xff111510u);
    // This point shares its row with the panel point above and the next one shares its column, so
    // they prove a vertical and a horizontal line.
    EXPECT_EQ (at (104, 365).getARGB(), 0xff38433au);
    EXPECT_EQ (at (80, 340).getARGB(), 0xff38433au);

    // Counts exact matches of the title colour, which blended glyph edges miss; a lower bound of
    // 40 leaves room for differences in text rendering.
    int titleInk = 0;

    for (int y = 46; y < 76; ++y)
        for (int x = 73; x < 200; ++x)
            titleInk += at (x, y) == EditorPalette::orange ? 1 : 0;

    EXPECT_GT (titleInk, 40);

    EXPECT_EQ (find<juce::TextButton> ("BACK").getBounds(), juce::Rectangle<int> (1140, 42, 96, 30));
    EXPECT_EQ (find<juce::Slider> ("DRIVE").getBounds(), juce::Rectangle<int> (250, 314, 890, 34));
    EXPECT_EQ (find<juce::ToggleButton> ("FZ-1 DCF").getBounds(), juce::Rectangle<int> (292, 424, 160, 28));
}
