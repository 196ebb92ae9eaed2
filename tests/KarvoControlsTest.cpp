/*
 * Drives the editor's machine and filter controls as a user or a host would, then checks the
 * parameters written and what the controls show. Picks go through expectPick, which checks the
 * parameters, steps the processor's timer and then the editor's, and hands over to
 * expectControlsShow. The rows of a case table run on one processor and one editor, so each starts
 * from the pair the row before left, and their order matters. The tests step both timers by hand,
 * which lets them look at the state between two ticks.
 */
#include "support/EditorRig.h"

#include <gtest/gtest.h>

namespace
{
using namespace editortest;
using Editor = ZUVBrovSamplerAudioProcessorEditor;

// What a pick of a machine or a filter leaves in the parameters.
struct Expected
{
    // mode and filter are the raw values of karvoMode and filterType. Only expectPick reads bits
    // and rate, so rows that go straight to expectControlsShow leave them at 0.
    int mode, filter, bits;
    float rate;
    const char* caption;
};

class KarvoControls : public ::testing::Test
{
protected:
    // GoogleTest builds a new fixture for each TEST_F, so parameter changes carry over between the
    // rows of one test but not between tests.
    ZUVBrovSamplerAudioProcessor p;

    int value (const char* id) { return juce::roundToInt (plainValue (p, id)); }

    // Every setting a pick resets, moved away from its default first.
    void disturb()
    {
        // Only the first entry spells out std::pair: it fixes the element type of the list, which
        // bare braces cannot do.
        for (const auto& [id, v] : { std::pair { "characterDrive", 50.0f }, { "characterBits", 1.0f }, { "characterRate", 20000.0f },
                                     { "karvoDrive", 6.0f }, { "cutoff", 800.0f }, { "resonance", 0.7f },
                                     { "cmiTrackingRatio", 0.2f }, { "filterAttack", 0.3f }, { "filterDecay", 0.4f },
                                     { "filterSustain", 0.5f }, { "filterRelease", 0.6f } })
            setFromHost (p, id, v);
    }

    // The parameters are read before any timer runs, so the pick itself must have written both
    // halves of the pair and the defaults. The checks of the defaults must also stay ahead of
    // expectControlsShow, which moves the cutoff or the tracking ratio.
    void expectPick (Editor& editor, const Expected& e)
    {
        EXPECT_EQ (value ("karvoMode"), e.mode);
        EXPECT_EQ (value ("filterType"), e.filter);
        EXPECT_EQ (value ("characterBits"), e.bits);
        EXPECT_FLOAT_EQ (plainValue (p, "characterRate"), e.rate);
        EXPECT_EQ (plainValue (p, "characterDrive"), 0.0f);
        EXPECT_EQ (plainValue (p, "karvoDrive"), 0.0f);
        EXPECT_EQ (plainValue (p, "cutoff"), 20000.0f);
        EXPECT_EQ (plainValue (p, "resonance"), 0.0f);
        EXPECT_FLOAT_EQ (plainValue (p, "cmiTrackingRatio"), 0.5f);

        for (const auto* id : { "filterAttack", "filterDecay", "filterSustain", "filterRelease" })
            EXPECT_EQ (plainValue (p, id), 0.0f) << id;

        // The processor's coupling runs afterwards and keeps the pair.
        p.timerCallback();
        editor.timerCallback();
        EXPECT_EQ (value ("karvoMode"), e.mode);
        EXPECT_EQ (value ("filterType"), e.filter);

        expectControlsShow (editor, e);
    }

    // Compares the controls with e alone and does not read karvoMode or filterType, so it also
    // works while a host change has reached only one of the two. It leaves its mark: cutoff ends
    // at 1234, or the tracking ratio at 0.25 for filter 13.
    void expectControlsShow (Editor& editor, const Expected& e)
    {
        const bool cmi = e.filter == 13;
        EXPECT_EQ (find<juce::Button> (editor, "KARVO").getButtonText(), e.caption);
        EXPECT_EQ (find<juce::Button> (editor, "KARVO").getTooltip(), juce::String ("KARVO: ") + e.caption);

        // Item ids are the filter value plus one, as 0 means no selection in a ComboBox: filter 4
        // is item 5. Filter 8 has no item of its own, so the caller checks the box in that case.
        if (e.filter != 8)
            EXPECT_EQ (find<juce::ComboBox> (editor, "FILTER").getSelectedId(), e.filter + 1);

        EXPECT_EQ (find<juce::Label> (editor, "CUTOFF LABEL").getText(), cmi ? "TRACK" : "CUTOFF");
        EXPECT_EQ (find<juce::Label> (editor, "RESONANCE LABEL").getText(), cmi ? "N/A" : "RES");
        // The component ID follows the parameter the knob is bound to, so it has to change
        // together with the label.
        EXPECT_EQ (find<juce::Slider> (editor, "CUTOFF").getComponentID(), cmi ? "TRACK" : "CUTOFF");
        EXPECT_EQ (find<juce::Slider> (editor, "RESONANCE").isEnabled(), ! cmi);
        EXPECT_EQ (find<juce::Label> (editor, "RESONANCE LABEL").isEnabled(), ! cmi);

        // The analog machines set their own drive, word length and rate.
        for (const auto* knob : { "CHARACTER DRIVE", "CHARACTER BITS", "CHARACTER RATE" })
            EXPECT_EQ (find<juce::Slider> (editor, knob).isEnabled(), e.mode <= 6) << knob;

        // The cutoff knob moves whichever parameter the filter uses.
        auto& cutoff = find<juce::Slider> (editor, "CUTOFF");
        const auto before = plainValue (p, cmi ? "cutoff" : "cmiTrackingRatio");
        // The synchronous notification makes the knob's listeners run inside setValue, so the
        // parameter can be read on the next line. The parameter the filter does not use must keep
        // the value read before.
        cutoff.setValue (cmi ? 0.25 : 1234.0, juce::sendNotificationSync);
        EXPECT_FLOAT_EQ (plainValue (p, cmi ? "cmiTrackingRatio" : "cutoff"), cmi ? 0.25f : 1234.0f);
        EXPECT_EQ (plainValue (p, cmi ? "cutoff" : "cmiTrackingRatio"), before);
    }
};

TEST_F (KarvoControls, EveryKarvoMenuItemWritesItsMachinesPairAndDefaults)
{
    struct Case { int itemId; const char* text; Expected expected; };
    // In menu order.
    const Case cases[] = {
        { 1, "MODERN", { 0, 0, 2, 44100.0f, "Karvo" } },
        { 2, "AKAI S950", { 1, 4, 1, 30000.0f, "AKAI S950" } },
        { 3, "AKAI S1000", { 2, 10, 2, 44100.0f, "AKAI S1000" } },
        { 4, "CASIO FZ-1", { 3, 5, 2, 36000.0f, "FZ-1" } },
        { 8, "EII Analog", { 7, 11, 0, 27700.0f, "EII Analog" } },
        { 11, "EIII Analog", { 8, 12, 2, 44100.0f, "EIII Analog" } },
        { 5, "ENSONIQ ASR10", { 4, 6, 2, 44100.0f, "ASR10" } },
        { 12, "FAIRLIGHT CMI IIx", { 9, 13, 0, 16000.0f, "CMI IIx" } },
        { 7, "KORG DSS-1", { 6, 9, 1, 16000.0f, "KORG DSS-1" } },
        { 6, "ROLAND S760", { 5, 7, 2, 44100.0f, "S760" } },
    };

    withEditor (p, [&] (Editor& editor)
    {
        // Start from a machine whose pair is locked, so every pick has to break it.
        editor.karvoMenuItemChosen (11);

        for (const auto& c : cases)
        {
            SCOPED_TRACE (c.text);
            disturb();
            editor.karvoMenuItemChosen (c.itemId);
            expectPick (editor, c.expected);

            // The menu lists every machine in order, the current one ticked; the E2 switches
            // only for EII Analog.
            const auto menu = editor.createKarvoMenu();
            // The iterator refers to the menu rather than copying it, so the menu needs a named
            // local that outlives the loop.
            juce::PopupMenu::MenuItemIterator item (menu);
            int index = 0;

            while (item.next())
            {
                const auto& shown = item.getItem();

                // Entries past the ten machines are only counted, which is how the separator and
                // the E2 items reach the total below.
                if (index < (int) std::size (cases))
                {
                    EXPECT_EQ (shown.itemID, cases[index].itemId);
                    EXPECT_EQ (shown.text, cases[index].text);
                    EXPECT_EQ (shown.isTicked, cases[index].itemId == c.itemId) << shown.text;
                }

                ++index;
            }

            EXPECT_EQ (index, c.expected.mode == 7 ? 13 : 10); // separator and two E2 items
        }
    });
}

TEST_F (KarvoControls, EveryFilterItemBringsItsMachineAndDefaults)
{
    struct Case { int itemId; Expected expected; };
    // Neighbouring rows must name different items, because a ComboBox sends no change when its
    // selection stays the same. Item 13 therefore returns only after other picks. Item 9 is
    // absent, as it would stand for filter 8.
    const Case cases[] = {
        { 4, { 0, 3, 2, 44100.0f, "Karvo" } },  { 1, { 0, 0, 2, 44100.0f, "Karvo" } },
        { 2, { 0, 1, 2, 44100.0f, "Karvo" } },  { 3, { 0, 2, 2, 44100.0f, "Karvo" } },
        { 7, { 4, 6, 2, 44100.0f, "ASR10" } },  { 14, { 9, 13, 0, 16000.0f, "CMI IIx" } },
        { 12, { 7, 11, 0, 27700.0f, "EII Analog" } }, { 13, { 8, 12, 2, 44100.0f, "EIII Analog" } },
        { 6, { 3, 5, 2, 36000.0f, "FZ-1" } },   { 10, { 6, 9, 1, 16000.0f, "KORG DSS-1" } },
        { 5, { 1, 4, 1, 30000.0f, "AKAI S950" } }, { 11, { 2, 10, 2, 44100.0f, "AKAI S1000" } },
        { 8, { 5, 7, 2, 44100.0f, "S760" } },
        // "24 dB" while the locked EIII Analog pair is set: back to MODERN.
        { 13, { 8, 12, 2, 44100.0f, "EIII Analog" } }, { 2, { 0, 1, 2, 44100.0f, "Karvo" } },
    };

    withEditor (p, [&] (Editor& editor)
    {
        auto& filter = find<juce::ComboBox> (editor, "FILTER");

        for (const auto& c : cases)
        {
            SCOPED_TRACE (c.itemId);
            disturb();
            filter.setSelectedId (c.itemId, juce::sendNotificationSync);
            expectPick (editor, c.expected);
        }
    });
}

TEST_F (KarvoControls, TheE2ItemsSwitchTheirOptionAloneAndADismissedMenuChangesNothing)
{
    withEditor (p, [&] (Editor& editor)
    {
        editor.karvoMenuItemChosen (8); // EII Analog
        disturb();
        // Read after disturb(), so a switch that also reset the settings would show: bits would go
        // from 1 back to 0 and cutoff from 800 to 20000.
        const auto mode = value ("karvoMode"), filter = value ("filterType"), bits = value ("characterBits");
        const auto cutoff = plainValue (p, "cutoff");

        struct Case { int itemId; const char* parameter; float expected; };
        // Items 9 and 10 toggle, so the rows build on each other: E2_ENABLE goes to 0, then back
        // to 1. Id 0 is what a dismissed menu returns and 13 belongs to no entry; both must leave
        // E2_ENABLE at the 1 set by the second row.
        const Case cases[] = { { 9, "E2_ENABLE", 0.0f }, { 9, "E2_ENABLE", 1.0f }, { 10, "E2_FILTER_BYPASS", 1.0f },
                               { 10, "E2_FILTER_BYPASS", 0.0f }, { 0, "E2_ENABLE", 1.0f }, { 13, "E2_ENABLE", 1.0f } };

        for (const auto& c : cases)
        {
            SCOPED_TRACE (c.itemId);
            editor.karvoMenuItemChosen (c.itemId);
            EXPECT_EQ (plainValue (p, c.parameter), c.expected);
            EXPECT_EQ (value ("karvoMode"), mode);
            EXPECT_EQ (value ("filterType"), filter);
            EXPECT_EQ (value ("characterBits"), bits);
            EXPECT_EQ (plainValue (p, "cutoff"), cutoff);
        }
    });
}

TEST_F (KarvoControls, HostAutomationShowsTheCoupledPairWithinOneTick)
{
    struct Case { const char* parameter; float value; Expected shown; };
    // Each row changes one parameter on top of the pair before it. From 8 and 12, karvoMode 1
    // leaves the lock and brings its own filter 4. filterType 11 then keeps mode 1, although a
    // pick of that filter in the editor would bring mode 7.
    const Case cases[] = {
        { "karvoMode", 9.0f, { 9, 13, 0, 0, "CMI IIx" } },     // brings its locked filter
        { "filterType", 1.0f, { 0, 1, 0, 0, "Karvo" } },       // a generic filter breaks the lock
        { "filterType", 12.0f, { 8, 12, 0, 0, "EIII Analog" } },
        { "karvoMode", 1.0f, { 1, 4, 0, 0, "AKAI S950" } },
        { "filterType", 11.0f, { 1, 11, 0, 0, "AKAI S950" } }, // unlocked: the mode stays
        { "filterType", 8.0f, { 1, 8, 0, 0, "AKAI S950" } },   // NORTH POLE: the box keeps its item
        { "karvoMode", 8.0f, { 8, 12, 0, 0, "EIII Analog" } },
    };

    withEditor (p, [&] (Editor& editor)
    {
        for (const auto& c : cases)
        {
            SCOPED_TRACE (juce::String (c.parameter) + " " + juce::String (c.value));
            // Taken before the host change, since filter 8 must leave the box as it was: the row
            // before shows filter 11, so item 12 stays selected.
            const int shownFilterItem = find<juce::ComboBox> (editor, "FILTER").getSelectedId();
            setFromHost (p, c.parameter, c.value);

            // One editor tick, before the processor's own timer has written the other half.
            editor.timerCallback();
            expectControlsShow (editor, c.shown);

            if (c.shown.filter == 8)
                EXPECT_EQ (find<juce::ComboBox> (editor, "FILTER").getSelectedId(), shownFilterItem);

            p.timerCallback();
            editor.timerCallback();
            // The processor must now settle on the same pair that the editor showed ahead of it;
            // otherwise the controls would jump on a later tick.
            EXPECT_EQ (value ("karvoMode"), c.shown.mode);
            EXPECT_EQ (value ("filterType"), c.shown.filter);
        }
    });
}

TEST_F (KarvoControls, AnEditorOpenedOnTheCmiFilterBindsTheTrackingRatio)
{
    // Both halves are set and coupled before the editor exists, so the constructor finds a
    // finished pair and no change arrives later to rebind the knob.
    setFromHost (p, "karvoMode", 9.0f);
    setFromHost (p, "filterType", 13.0f);
    p.timerCallback();

    withEditor (p, [&] (Editor& editor)
    {
        // Bound by the constructor; the filter box follows on the first tick.
        EXPECT_EQ (find<juce::Slider> (editor, "CUTOFF").getComponentID(), "TRACK");
        // The ratio is still untouched here; expectControlsShow below moves it to 0.25, which is
        // also the setting in the rendered picture.
        EXPECT_DOUBLE_EQ (find<juce::Slider> (editor, "CUTOFF").getValue(), 0.5);
        editor.timerCallback();
        expectControlsShow (editor, { 9, 13, 0, 0, "CMI IIx" });
        EXPECT_EQ (find<juce::Slider> (editor, "CUTOFF").getTooltip(), "CMI IIx filter-to-playback tracking ratio");
        EXPECT_EQ (find<juce::Slider> (editor, "RESONANCE").getTooltip(), "The CMI IIx tracking filter has no resonance control");
        renderToPng (editor, "editor-cmi-tracking.png");
    });
}
} // namespace
