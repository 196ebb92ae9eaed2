/*
 * Opens message boxes, questions, file choosers and menus through the toolkit; each call returns
 * at once and the answer arrives later in a callback. get() picks the object in use, either the
 * one set by a ScopedOverride or a shared default built on first use. As show(), choose() and
 * showMenu() are virtual, a replacement can answer without opening a window. Callbacks are copied
 * into the lambdas and may be empty, so each is tested before it is called.
 */
#include "editor/EditorDialogs.h"

namespace
{
// Not owned: a replacement must outlive the ScopedOverride that points here.
EditorDialogs* overrideDialogs = nullptr;
}

void EditorDialogs::show (const Request& request, Answer onAnswer)
{
    if (request.buttons.empty() && ! request.choice.has_value())
    {
        juce::AlertWindow::showMessageBoxAsync (request.icon, request.title, request.text, {}, nullptr,
                                                juce::ModalCallbackFunction::create ([onAnswer] (int result)
                                                {
                                                    // This path has no combo box, so the choice index is
                                                    // -1.
                                                    if (onAnswer != nullptr)
                                                        onAnswer (result, -1);
                                                }));
        return;
    }

    auto* window = new juce::AlertWindow (request.title, request.text, request.icon);

    if (request.choice.has_value())
    {
        window->addComboBox (request.choice->name, request.choice->items, request.choice->label);
        // The name is the key that finds the combo box, both here and in the callback.
        window->getComboBoxComponent (request.choice->name)->setSelectedItemIndex (request.choice->selected,
                                                                                   juce::dontSendNotification);
    }

    for (auto& button : request.buttons)
        window->addButton (button.text, button.result, button.key);

    // The modal manager calls back before it deletes the window, so the combo box is still there.
    juce::Component::SafePointer<juce::AlertWindow> safeWindow (window);
    // Copied because the request is held by reference and may be gone when the callback runs; an
    // empty name means there is no combo box to read.
    const auto choiceName = request.choice.has_value() ? request.choice->name : juce::String();

    // The final true hands the window to the modal manager, which deletes it on dismissal, so
    // nothing here may delete it.
    window->enterModalState (true, juce::ModalCallbackFunction::create ([safeWindow, choiceName, onAnswer] (int result)
    {
        auto choiceIndex = -1;

        if (safeWindow != nullptr && choiceName.isNotEmpty())
            if (auto* box = safeWindow->getComboBoxComponent (choiceName))
                choiceIndex = box->getSelectedItemIndex();

        if (onAnswer != nullptr)
            onAnswer (result, choiceIndex);
    }), true);
}

void EditorDialogs::choose (const ChooserRequest& request, ChooserAnswer onAnswer)
{
    auto chooser = std::make_shared<juce::FileChooser> (request.title, request.initialFileOrFolder, request.patterns, true);

    // The completion owns the chooser, so it lives until the dialog closes.
    chooser->launchAsync (request.flags, [chooser, onAnswer] (const juce::FileChooser& closed)
    {
        if (onAnswer != nullptr)
            onAnswer (closed.getResults());
    });
}

void EditorDialogs::showMenu (juce::PopupMenu menu, const juce::PopupMenu::Options& options, MenuAnswer onAnswer)
{
    menu.showMenuAsync (options, [onAnswer] (int itemId)
    {
        // An id of 0 means the menu was closed without a choice.
        if (onAnswer != nullptr)
            onAnswer (itemId);
    });
}

void EditorDialogs::showMessage (juce::MessageBoxIconType icon, const juce::String& title, const juce::String& text)
{
    Request request;
    request.icon = icon;
    request.title = title;
    request.text = text;
    // With no buttons and no choice, show() takes its plain message-box path.
    show (request, nullptr);
}

EditorDialogs& EditorDialogs::get()
{
    static EditorDialogs toolkitDialogs;
    return overrideDialogs != nullptr ? *overrideDialogs : toolkitDialogs;
}

// Keeps the earlier override, if there was one, so nested overrides unwind correctly when
// destroyed in reverse order.
EditorDialogs::ScopedOverride::ScopedOverride (EditorDialogs& replacement) : previous (overrideDialogs)
{
    JUCE_ASSERT_MESSAGE_THREAD
    overrideDialogs = &replacement;
}

EditorDialogs::ScopedOverride::~ScopedOverride()
{
    overrideDialogs = previous;
}
