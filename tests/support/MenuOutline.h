#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <vector>

namespace editortest
{
// A menu as lines, one per item, sub-menus indented by two spaces: "---" for a separator,
// "[NAME]" for a sub-menu, else "ID TEXT" followed by " (off)" when disabled and " (ticked)".
inline void outlineMenu (const juce::PopupMenu& menu, std::vector<juce::String>& lines, const juce::String& indent = {})
{
    for (juce::PopupMenu::MenuItemIterator it (menu); it.next();)
    {
        const auto& item = it.getItem();

        if (item.isSeparator)
            lines.push_back (indent + "---");
        else if (item.subMenu != nullptr)
        {
            lines.push_back (indent + "[" + item.text + "]");
            outlineMenu (*item.subMenu, lines, indent + "  ");
        }
        else
            lines.push_back (indent + juce::String (item.itemID) + " " + item.text + (item.isEnabled ? "" : " (off)")
                             + (item.isTicked ? " (ticked)" : ""));
    }
}

inline std::vector<juce::String> outlineMenu (const juce::PopupMenu& menu)
{
    std::vector<juce::String> lines;
    outlineMenu (menu, lines);
    return lines;
}

// The item (or sub-menu) whose text is `text`, searched depth first; null when there is none.
inline const juce::PopupMenu::Item* findMenuItem (const juce::PopupMenu& menu, const juce::String& text)
{
    for (juce::PopupMenu::MenuItemIterator it (menu, true); it.next();)
        if (it.getItem().text == text)
            return &it.getItem();

    return nullptr;
}
} // namespace editortest
