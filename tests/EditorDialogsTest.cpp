/*
 * Checks that the real dialogs open a modal box and report the chosen button and list entry, then
 * that an editor button sends its menu through the dialogs, where a fake can answer it. Boxes and
 * clicks are handled by posted messages, so the tests pump the message loop before looking at the
 * outcome.
 */
#include "support/EditorRig.h"
#include "support/FakeEditorDialogs.h"

#include <gtest/gtest.h>

namespace
{
using namespace editortest;

// Gives null both when nothing is modal and when the modal component is of another kind, so it
// also serves to check that a box has gone.
juce::AlertWindow* shownAlertWindow()
{
    return dynamic_cast<juce::AlertWindow*> (juce::Component::getCurrentlyModalComponent());
}
} // namespace

TEST (EditorDialogs, AQuestionAnswersWithTheButtonAndTheChoiceMadeBeforeTheBoxCloses)
{
    juce::ScopedJuceInitialiser_GUI gui;
    quietXlibErrors();

    EditorDialogs::Request request;
    request.icon = juce::MessageBoxIconType::QuestionIcon;
    request.title = "Select preset";
    request.text = "bank.xpj";
    request.choice = EditorDialogs::Request::Choice { "preset", "Preset", { "A", "B", "C" }, 0 };
    request.buttons = { { "Load", 1, juce::KeyPress (juce::KeyPress::returnKey) },
                        { "Cancel", 0, juce::KeyPress (juce::KeyPress::escapeKey) } };

    // Starts result at -1 because 0 is a real answer, Cancel. The locals are captured by reference
    // and must outlive the pumping below.
    int result = -1, choice = -1, calls = 0;
    EditorDialogs::get().show (request, [&] (int r, int c) { result = r; choice = c; ++calls; });
    pumpMessages (50);

    auto* window = shownAlertWindow();
    ASSERT_NE (window, nullptr);
    EXPECT_EQ (window->getName(), "Select preset");
    ASSERT_NE (window->getComboBoxComponent ("preset"), nullptr);
    EXPECT_EQ (window->getComboBoxComponent ("preset")->getNumItems(), 3);

    // Picks the third entry, index 2, to differ from the preset 0. The callback must report it
    // even though the window closes.
    window->getComboBoxComponent ("preset")->setSelectedItemIndex (2);
    window->exitModalState (1);
    pumpMessages (50);

    EXPECT_EQ (calls, 1);
    EXPECT_EQ (result, 1);
    EXPECT_EQ (choice, 2);
    EXPECT_EQ (shownAlertWindow(), nullptr);
}

TEST (EditorDialogs, AMessageBoxWithoutCallbackClosesCleanly)
{
    juce::ScopedJuceInitialiser_GUI gui;
    quietXlibErrors();

    EditorDialogs::get().showMessage (juce::MessageBoxIconType::WarningIcon, "IMPORT FAILED", "The file could not be read.");
    pumpMessages (50);

    auto* window = shownAlertWindow();
    ASSERT_NE (window, nullptr);
    EXPECT_EQ (window->getName(), "IMPORT FAILED");
    window->exitModalState (0);
    pumpMessages (50);
    EXPECT_EQ (shownAlertWindow(), nullptr);
}

TEST (EditorDialogs, TheKarvoButtonAsksThroughTheDialogsInPlace)
{
    juce::ScopedJuceInitialiser_GUI gui;
    ZUVBrovSamplerAudioProcessor processor;

    withEditor (processor, [&] (ZUVBrovSamplerAudioProcessorEditor& editor)
    {
        FakeEditorDialogs dialogs;
        // triggerClick only posts the click, so the menu is requested during the pumping that
        // follows.
        find<juce::TextButton> (editor, "KARVO").triggerClick();
        pumpMessages (20);

        ASSERT_EQ (dialogs.menus.size(), 1u);
        EXPECT_GT (dialogs.menus.front().menu.getNumItems(), 0);

        // A dismissed menu changes nothing; it is the same menu the window builds.
        const auto modeBefore = plainValue (processor, "karvoMode");
        EXPECT_TRUE (dialogs.answerMenu (0));
        EXPECT_EQ (plainValue (processor, "karvoMode"), modeBefore);
    });
}
