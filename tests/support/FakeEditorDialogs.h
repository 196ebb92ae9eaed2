#pragma once

#include "editor/EditorDialogs.h"

#include <deque>

// Stands in for the window's dialogs while it lives: records every message box, question, chooser
// and menu and lets the test answer the oldest one still open.
class FakeEditorDialogs : public EditorDialogs
{
public:
    struct ShownRequest
    {
        Request request;
        Answer answer;
    };

    struct ShownChooser
    {
        ChooserRequest request;
        ChooserAnswer answer;
    };

    struct ShownMenu
    {
        juce::PopupMenu menu;
        MenuAnswer answer;
    };

    void show (const Request& request, Answer onAnswer) override { requests.push_back ({ request, std::move (onAnswer) }); }
    void choose (const ChooserRequest& request, ChooserAnswer onAnswer) override { choosers.push_back ({ request, std::move (onAnswer) }); }
    void showMenu (juce::PopupMenu menu, const juce::PopupMenu::Options&, MenuAnswer onAnswer) override
    {
        menus.push_back ({ std::move (menu), std::move (onAnswer) });
    }

    // Each returns false when nothing of that kind is open.
    bool answerRequest (int result, int choiceIndex = -1) { return answerOldest (requests, result, choiceIndex); }
    bool answerChooser (const juce::Array<juce::File>& files) { return answerOldest (choosers, files); }
    bool answerMenu (int itemId) { return answerOldest (menus, itemId); }

    std::deque<ShownRequest> requests;
    std::deque<ShownChooser> choosers;
    std::deque<ShownMenu> menus;

private:
    template <typename Queue, typename... Args>
    static bool answerOldest (Queue& queue, Args&&... args)
    {
        if (queue.empty())
            return false;

        auto shown = std::move (queue.front());
        queue.pop_front();

        if (shown.answer != nullptr)
            shown.answer (std::forward<Args> (args)...);

        return true;
    }

    ScopedOverride scopedOverride { *this };
};
