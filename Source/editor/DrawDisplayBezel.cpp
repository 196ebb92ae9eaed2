/*
 * Paints the frame from back to front, an offset shadow, a diagonal gradient slab, a dark recess
 * and a faint light line along the bottom.
 */
#include "editor/DrawDisplayBezel.h"

#include <algorithm>

void drawDisplayBezel (juce::Graphics& g, juce::Rectangle<float> area, float depth)
{
    // A 100 x 40 area with depth 2 gives a 104 x 44 box starting 2 pixels further up and left.
    const juce::Rectangle<float> outer (area.getX() - depth, area.getY() - depth,
                                        std::max (area.getWidth() + 2.0f * depth, 0.0f),
                                        std::max (area.getHeight() + 2.0f * depth, 0.0f));

    g.setColour (juce::Colours::black.withAlpha (0.35f));
    g.fillRoundedRectangle (outer.translated (-0.5f, 1.5f), 6.0f);

    g.setGradientFill (juce::ColourGradient (juce::Colour (0xff141a1b), outer.getTopLeft(),
                                             juce::Colour (0xff687173), outer.getBottomRight(), false));
    g.fillRoundedRectangle (outer, 6.0f);

    g.setColour (juce::Colour (0xff0c1214));
    // Covers the slab up to 1.5 pixels outside the area, so at depth 2 half a pixel of gradient
    // stays visible.
    g.fillRoundedRectangle (area.expanded (1.5f), 4.0f);

    g.setColour (juce::Colours::white.withAlpha (0.13f));
    g.drawLine (outer.getX() + 6.0f, outer.getBottom(), outer.getRight() - 6.0f, outer.getBottom(), 0.8f);
}
