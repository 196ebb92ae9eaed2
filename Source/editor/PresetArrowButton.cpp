/*
 * Paints the button as a bare triangle, with no background or text; the direction is fixed at
 * construction.
 */
#include "editor/PresetArrowButton.h"

#include <algorithm>

PresetArrowButton::PresetArrowButton (bool shouldPointRight)
    : pointsRight (shouldPointRight)
{
}

PresetArrowButton::~PresetArrowButton() = default;

void PresetArrowButton::paintButton (juce::Graphics& g, bool highlighted, bool down)
{
    const auto bounds = getLocalBounds().toFloat();
    // Clamping keeps the size from going negative on a button under 6 pixels.
    const juce::Rectangle<float> inner (bounds.getX() + 3.0f, bounds.getY() + 3.0f,
                                        std::max (bounds.getWidth() - 6.0f, 0.0f), std::max (bounds.getHeight() - 6.0f, 0.0f));
    // At width 30, a right arrow has its base at 7 and its tip at 24.
    const float baseX = pointsRight ? inner.getX() + 4.0f : inner.getRight() - 4.0f;
    const float tipX = pointsRight ? inner.getRight() - 3.0f : inner.getX() + 3.0f;

    juce::Path triangle;
    triangle.addTriangle (baseX, inner.getY() + 3.0f, baseX, inner.getBottom() - 3.0f, tipX, inner.getCentreY());

    g.setColour (juce::Colours::white.withAlpha (down ? 0.65f : (highlighted ? 0.92f : 1.0f)));
    g.fillPath (triangle);
}
