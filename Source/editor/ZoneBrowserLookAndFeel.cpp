/*
 * Lets the stock look draw each menu item, then lays a translucent green fill and a solid outline
 * over a ticked one. The order matters: the text stays readable through the tint, whereas drawing
 * first would put the box beneath the item.
 */
#include "editor/ZoneBrowserLookAndFeel.h"

ZoneBrowserLookAndFeel::~ZoneBrowserLookAndFeel() = default;

void ZoneBrowserLookAndFeel::drawPopupMenuItem (juce::Graphics& g, const juce::Rectangle<int>& area,
                                                bool isSeparator, bool isActive, bool isHighlighted, bool isTicked, bool hasSubMenu,
                                                const juce::String& text, const juce::String& shortcutKeyText,
                                                const juce::Drawable* icon, const juce::Colour* textColour)
{
    juce::LookAndFeel_V4::drawPopupMenuItem (g, area, isSeparator, isActive, isHighlighted, isTicked, hasSubMenu,
                                             text, shortcutKeyText, icon, textColour);

    if (! isTicked || isSeparator)
        return;

    // The inset keeps neighbouring boxes from touching.
    const auto box = area.toFloat().reduced (1.0f);
    const juce::Colour green (0xff3f9b55);
    g.setColour (green.withAlpha (0.28f));
    g.fillRect (box);
    g.setColour (green);
    g.drawRect (box, 1.0f);
}
