#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

// The zone overlay's menus: the ticked item is boxed in green.
class ZoneBrowserLookAndFeel : public juce::LookAndFeel_V4
{
public:
    ~ZoneBrowserLookAndFeel() override;

    void drawPopupMenuItem (juce::Graphics&, const juce::Rectangle<int>& area,
                            bool isSeparator, bool isActive, bool isHighlighted, bool isTicked, bool hasSubMenu,
                            const juce::String& text, const juce::String& shortcutKeyText,
                            const juce::Drawable* icon, const juce::Colour* textColour) override;
};
