/*
 * Checks the popup menus for the two LFO matrices and for the root note, both as built and as
 * acted upon. A menu is flattened into a map from item id to text, state and colour, which the
 * tests compare with the parameters. Picks go straight to the editor's handler with an id, or
 * through a button click and the fake dialogs, and the effect is read back from the processor's
 * parameters. Those parameters are shared by the steps of a test, so the order of the steps
 * matters.
 */
#include "editor/EditorPalette.h"
#include "support/EditorRig.h"
#include "support/FakeEditorDialogs.h"

#include <gtest/gtest.h>

#include <set>

namespace
{
using namespace editortest;
using Editor = ZUVBrovSamplerAudioProcessorEditor;

struct ShownItem
{
    juce::String text;
    bool enabled, ticked;
    juce::Colour colour;
};

// Every item with an id, submenus included, by id.
void collectItems (const juce::PopupMenu& menu, std::map<int, ShownItem>& items, std::vector<juce::String>* subMenuNames = nullptr)
{
    for (juce::PopupMenu::MenuItemIterator it (menu); it.next();)
    {
        const auto& item = it.getItem();

        // Id 0 belongs to entries without an id of their own, such as separators. The parent is
        // stored before its submenu is walked, so an inner entry with the same id replaces it in
        // the map.
        if (item.itemID != 0)
            items[item.itemID] = { item.text, item.isEnabled, item.isTicked, item.colour };

        if (item.subMenu != nullptr)
        {
            if (subMenuNames != nullptr)
                subMenuNames->push_back (item.text);

            // The name list is not passed on, so it holds the submenus of the top level and none
            // from deeper down.
            collectItems (*item.subMenu, items);
        }
    }
}

std::map<int, ShownItem> itemsOf (const juce::PopupMenu& menu)
{
    std::map<int, ShownItem> items;
    collectItems (menu, items);
    return items;
}

class LfoMatrixAndRootMenus : public ::testing::Test
{
protected:
    juce::ScopedJuceInitialiser_GUI gui;
    ZUVBrovSamplerAudioProcessor p;

    int value (const char* id) { return (int) plainValue (p, id); }
};
} // namespace

TEST_F (LfoMatrixAndRootMenus, EachLfoMenuHoldsExactlyItsIdsAndTexts)
{
    withEditor (p, [&] (Editor& editor)
    {
        for (int lfo : { 1, 2 })
        {
            SCOPED_TRACE (lfo);
            const auto items = itemsOf (editor.createLfoMatrixMenu (lfo));

            // The id carries the LFO, the destination and the amount: 2041 is LFO 2, destination
            // 4, 100%, and 2040 is the same at 50%. Phase ids are 4100 + 10 * lfo + i, so 4123 is
            // the third phase of LFO 2.
            std::set<int> expected { 3000 + lfo, 4000 + lfo };
            if (lfo == 1)
                expected.insert (1);
            for (int d = 1; d <= 7; ++d)
                expected.insert ({ 1000 * lfo + 10 * d, 1000 * lfo + 10 * d + 1 });
            for (int i = 1; i <= 4; ++i)
                expected.insert (4100 + 10 * lfo + i);

            std::set<int> ids;
            for (const auto& [id, item] : items)
                ids.insert (id);
            EXPECT_EQ (ids, expected);

            // A destination item shares its id with its "50%" entry; the iterator keeps the last seen.
            EXPECT_EQ (items.at (1000 * lfo + 41).text, "100%");
            EXPECT_EQ (items.at (3000 + lfo).text, "RESET MATRIX");
            EXPECT_EQ (items.at (4000 + lfo).text, "RETRIGGER");
            EXPECT_EQ (items.at (4100 + 10 * lfo + 3).text, "180 deg");
        }

        std::vector<juce::String> subMenus;
        std::map<int, ShownItem> items;
        collectItems (editor.createLfoMatrixMenu (2), items, &subMenus);
        // The position in this list is the destination number used in ids and parameters: PITCH is
        // fourth, so it is destination 4. Reordering the submenus would break that link.
        EXPECT_EQ (subMenus, (std::vector<juce::String> { "LFO 2 > FC", "LFO 2 > RES", "LFO 2 > PAN", "LFO 2 > PITCH",
                                                          "LFO 2 > VOLUME", "LFO 2 > SAMPLE START", "LFO 2 > VEL > DEPTH", "PHASE" }));
        EXPECT_EQ (items.count (1), 0u) << "MOD WHEEL > FC belongs to LFO 1 only";
        EXPECT_EQ (itemsOf (editor.createLfoMatrixMenu (1)).at (1).text, "MOD WHEEL > FC");
    });
}

TEST_F (LfoMatrixAndRootMenus, ADestinationHeldByTheOtherLfoIsDisabledAndTakenOverWhenChosen)
{
    withEditor (p, [&] (Editor& editor)
    {
        setFromHost (p, "lfo2Destination", 4.0f); // PITCH
        auto lfo1 = itemsOf (editor.createLfoMatrixMenu (1));
        // LFO 2 holds PITCH, so both of its amounts are blocked for LFO 1, while VOLUME (1050) is
        // still free.
        EXPECT_FALSE (lfo1.at (1040).enabled);
        EXPECT_FALSE (lfo1.at (1041).enabled);
        EXPECT_TRUE (lfo1.at (1050).enabled);

        auto lfo2 = itemsOf (editor.createLfoMatrixMenu (2));
        EXPECT_TRUE (lfo2.at (2041).enabled);
        // The holder's own entry stays enabled. Its tick and colour depend on the amount as well
        // as the destination, so the expectation follows the current amount instead of assuming a
        // default.
        EXPECT_EQ (lfo2.at (2041).ticked, value ("lfo2Amount") == 1);
        EXPECT_EQ (lfo2.at (2041).colour, value ("lfo2Amount") == 1 ? EditorPalette::rose : juce::Colour());

        // VOLUME at 100% in the LFO 2 menu while LFO 1 holds VOLUME.
        setFromHost (p, "lfo1Destination", 5.0f);
        // The amount starts at 0 so that the 1 expected below can come from nothing but the chosen
        // item.
        setFromHost (p, "lfo2Amount", 0.0f);
        // This calls the handler directly, past the disabled state of the menu item. Id 2051 sets
        // destination 5 and amount 1 for LFO 2, and LFO 1 has to give VOLUME up, because one
        // destination may not have two holders.
        editor.lfoMatrixMenuItemChosen (2, 2051);
        EXPECT_EQ (value ("lfo2Destination"), 5);
        EXPECT_EQ (value ("lfo2Amount"), 1);
        EXPECT_EQ (value ("lfo1Destination"), 0);

        // "50%" (the destination item's own id) sets the amount to 0.
        editor.lfoMatrixMenuItemChosen (1, 1020);
        EXPECT_EQ (value ("lfo1Destination"), 2);
        EXPECT_EQ (value ("lfo1Amount"), 0);

        // RESET MATRIX clears only that LFO's destination.
        editor.lfoMatrixMenuItemChosen (2, 3002);
        EXPECT_EQ (value ("lfo2Destination"), 0);
        EXPECT_EQ (value ("lfo2Amount"), 1);
        EXPECT_EQ (value ("lfo1Destination"), 2);
    });
}

TEST_F (LfoMatrixAndRootMenus, TogglesAndPhasesWriteTheirParameters)
{
    struct Case
    {
        int lfo, item;
        const char* parameter;
        int expected;
    };

    withEditor (p, [&] (Editor& editor)
    {
        // The cases run in order on the same parameters. The first two pick the same toggle twice,
        // so it goes on and then off. Item 1 has no effect for LFO 2, and id 0, a dismissed menu,
        // leaves the phase from the case before. Phases are stored from 0, so 4114, the fourth
        // entry, gives 3.
        for (const auto& c : { Case { 1, 1, "modWheelToCutoff", 1 }, Case { 1, 1, "modWheelToCutoff", 0 },
                               Case { 2, 1, "modWheelToCutoff", 0 }, Case { 1, 4001, "lfo1Retrigger", 1 },
                               Case { 2, 4002, "lfo2Retrigger", 1 }, Case { 1, 4114, "lfo1Phase", 3 },
                               Case { 2, 4122, "lfo2Phase", 1 }, Case { 2, 0, "lfo2Phase", 1 } })
        {
            SCOPED_TRACE (juce::String (c.lfo) + " " + juce::String (c.item));
            editor.lfoMatrixMenuItemChosen (c.lfo, c.item);
            EXPECT_EQ (value (c.parameter), c.expected);
        }

        EXPECT_TRUE (itemsOf (editor.createLfoMatrixMenu (1)).at (4001).ticked);
        EXPECT_TRUE (itemsOf (editor.createLfoMatrixMenu (2)).at (4122).ticked);
    });
}

TEST_F (LfoMatrixAndRootMenus, TheRootMenuOffersC0ToC8AndSetsTheRootNote)
{
    withEditor (p, [&] (Editor& editor)
    {
        setFromHost (p, "rootNote", 62.0f);
        const auto items = itemsOf (editor.createRootMenu());
        // An id is 1000 plus the note. C0 is note 24 in this menu and C8 is 24 + 8 * 12 = 120,
        // which makes 97 notes with both ends counted.
        ASSERT_EQ (items.size(), 97u);
        EXPECT_EQ (items.begin()->first, 1024);
        EXPECT_EQ (items.begin()->second.text, "C0");
        EXPECT_EQ (items.rbegin()->first, 1120);
        EXPECT_EQ (items.rbegin()->second.text, "C8");
        EXPECT_TRUE (items.at (1062).ticked);
        EXPECT_EQ (items.at (1062).colour, EditorPalette::orange);
        EXPECT_EQ (items.at (1060).colour, juce::Colour (0xfff0a6b2));
        EXPECT_EQ (items.at (1061).colour, juce::Colours::white);
        EXPECT_FALSE (items.at (1061).ticked);

        FakeEditorDialogs dialogs;
        find<juce::TextButton> (editor, "ROOT").triggerClick();
        // triggerClick() posts a message instead of calling the handler at once, so the menu
        // exists only after the message loop has run.
        pumpMessages (20);
        ASSERT_EQ (dialogs.menus.size(), 1u);
        dialogs.answerMenu (1060);
        EXPECT_EQ (value ("rootNote"), 60);

        // A dismissed menu and the ids just outside 1024 to 1120 must leave the note as it was.
        for (int ignored : { 0, 1023, 1121 })
            editor.rootMenuItemChosen (ignored);
        EXPECT_EQ (value ("rootNote"), 60);

        find<juce::TextButton> (editor, "LFO 2 MATRIX").triggerClick();
        pumpMessages (20);
        // One menu again, because answering the root menu took it off the list.
        ASSERT_EQ (dialogs.menus.size(), 1u);
        // Id 2071 exists in the matrix menu of LFO 2 alone, so it shows that the button opened the
        // right one.
        EXPECT_EQ (itemsOf (dialogs.menus.front().menu).count (2071), 1u);
        dialogs.answerMenu (2031);
        EXPECT_EQ (value ("lfo2Destination"), 3);
    });
}
