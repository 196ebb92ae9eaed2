/*
 * Draws a titled panel over dark moulded plastic: a shaded well, edge lines, a header strip with
 * the title, and a small screw-like mark in each lower corner. The header's measures are fixed, so
 * extra height goes to the well. Rectangles inset from the area have their sizes held at 0 or
 * more, which leaves them empty when the area is too small.
 */
#include "editor/HardwareDrawing.h"

#include <algorithm>

void drawPanel (juce::Graphics& g, juce::Rectangle<float> area, const juce::String& title)
{
    const float x = area.getX(), y = area.getY(), w = area.getWidth(), h = area.getHeight();
    drawMouldedPlastic (g, area, true);

    // Leaves 31 pixels above and 2 below: a panel 200 high gets a well of 167.
    const juce::Rectangle<float> well (x + 2.0f, y + 31.0f, std::max (w - 4.0f, 0.0f), std::max (h - 33.0f, 0.0f));
    g.setGradientFill (juce::ColourGradient (juce::Colour (0xff11191b).withAlpha (0.15f), well.getCentreX(), well.getY(),
                                             juce::Colour (0xff080e10).withAlpha (0.28f), well.getCentreX(), well.getBottom(), false));
    g.fillRoundedRectangle (well, 3.0f);

    g.setColour (juce::Colours::black.withAlpha (0.4f));
    g.drawRoundedRectangle (area.translated (0.0f, 1.5f), 5.0f, 2.0f);
    g.setColour (juce::Colour (0xff101517));
    g.drawRoundedRectangle (area, 5.0f, 1.2f);
    g.setColour (juce::Colours::white.withAlpha (0.12f));
    g.drawRoundedRectangle (x + 1.5f, y + 1.5f, std::max (w - 3.0f, 0.0f), std::max (h - 3.0f, 0.0f), 4.0f, 0.75f);

    // The gradient ends at 30 but the strip at 28, so the strip stops just short of the darker
    // colour.
    g.setGradientFill (juce::ColourGradient (juce::Colour (0xff343c3e), x, y, juce::Colour (0xff1e2527), x, y + 30.0f, false));
    g.fillRoundedRectangle (x, y, w, 28.0f, 5.0f);
    g.setColour (juce::Colour (0xff050706).withAlpha (0.85f));
    g.drawLine (x + 2.0f, y + 28.0f, x + w - 2.0f, y + 28.0f, 1.0f);
    g.setColour (juce::Colour (0xffa9dce8).withAlpha (0.13f));
    g.drawLine (x + 10.0f, y + 30.0f, x + w - 10.0f, y + 30.0f, 0.8f);
    g.setColour (juce::Colours::white.withAlpha (0.08f));
    // The header fill has covered the top of the inner edge line drawn earlier, so a light line is
    // added here again.
    g.drawLine (x + 5.0f, y + 1.5f, x + w - 5.0f, y + 1.5f, 1.0f);
    g.setColour (EditorPalette::rose.withAlpha (0.85f));
    g.fillRoundedRectangle (x + 5.0f, y + 10.0f, 2.0f, 8.0f, 1.0f);

    g.setColour (juce::Colour (0xffd2e1e2));
    g.setFont (juce::Font (12.0f, juce::Font::bold));
    // Starts at 12, clear of the rose marker that ends at 7, and stops 5 short of the right edge;
    // a longer title is cut with an ellipsis.
    g.drawText (title, juce::Rectangle<float> (x + 12.0f, y, std::max (w - 17.0f, 0.0f), 28.0f), juce::Justification::centredLeft, true);

    for (const float cx : { x + 7.0f, x + w - 7.0f })
    {
        const float cy = y + h - 7.0f;
        g.setColour (juce::Colour (0xff050706));
        g.fillEllipse (cx - 3.2f, cy - 3.2f, 6.4f, 6.4f);
        g.setColour (juce::Colour (0xff4b504b));
        g.drawEllipse (cx - 2.4f, cy - 2.4f, 4.8f, 4.8f, 0.75f);
        g.setColour (juce::Colour (0xff101310));
        g.drawLine (cx - 1.3f, cy + 1.3f, cx + 1.3f, cy - 1.3f, 0.75f);
    }
}
