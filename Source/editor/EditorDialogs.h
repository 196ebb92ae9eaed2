#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>
#include <optional>
#include <vector>

// Every message box, question, file chooser and popup menu of the window and its overlays goes
// through here, so that a test can see what was asked and answer it. All calls are asynchronous
// and made on the message thread; callers guard their callbacks with safe pointers as usual.
class EditorDialogs
{
public:
    // A message box (no buttons, no choice: the toolkit's single default button) or a question.
    struct Request
    {
        struct Choice
        {
            juce::String name, label;
            juce::StringArray items;
            int selected = 0;
        };

        struct Button
        {
            juce::String text;
            int result = 0;
            juce::KeyPress key {};
        };

        juce::MessageBoxIconType icon = juce::MessageBoxIconType::NoIcon;
        juce::String title, text;
        std::optional<Choice> choice;
        std::vector<Button> buttons;
    };

    // The button's result (0 when dismissed) and the index chosen in the request's combo box.
    using Answer = std::function<void (int result, int choiceIndex)>;

    struct ChooserRequest
    {
        juce::String title;
        juce::File initialFileOrFolder;
        juce::String patterns;
        int flags = juce::FileBrowserComponent::openMode | juce::FileBrowserComponent::canSelectFiles;
    };

    // The chosen files; empty when cancelled.
    using ChooserAnswer = std::function<void (const juce::Array<juce::File>&)>;
    using MenuAnswer = std::function<void (int itemId)>;

    virtual ~EditorDialogs() = default;

    virtual void show (const Request&, Answer onAnswer);
    virtual void choose (const ChooserRequest&, ChooserAnswer onAnswer);
    virtual void showMenu (juce::PopupMenu, const juce::PopupMenu::Options&, MenuAnswer onAnswer);

    // Convenience for the common message box without a callback.
    void showMessage (juce::MessageBoxIconType icon, const juce::String& title, const juce::String& text);

    // The dialogs in use: the toolkit's own unless a test has put others in place.
    static EditorDialogs& get();

    // Puts other dialogs in place for the lifetime of this object (message thread only).
    class ScopedOverride
    {
    public:
        explicit ScopedOverride (EditorDialogs& replacement);
        ~ScopedOverride();

    private:
        EditorDialogs* previous;
        JUCE_DECLARE_NON_COPYABLE (ScopedOverride)
    };
};
