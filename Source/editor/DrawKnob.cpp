/*
 * Paints a knob in layers from back to front: tick scale, shadow, bezel, accent ring, body, grip
 * lines, cap, highlight and, last, the pointer. Later layers cover the inner parts of earlier
 * ones, so their order matters. Ticks and pointer share the angle formula (0.75 + 1.5 t) pi, so a
 * pointer at value t lines up with the scale at fraction t; change both together.
 */
#include "editor/DrawKnob.h"

#include <algorithm>
#include <cmath>

namespace
{
constexpr float pi = juce::MathConstants<float>::pi;

// Screen y grows downwards, so angles run clockwise from the right: 0.5 pi points down and 1.5 pi
// points up.
juce::Point<float> polar (juce::Point<float> centre, float radius, float angle)
{
    return { centre.x + radius * std::cos (angle), centre.y + radius * std::sin (angle) };
}

void drawRadial (juce::Graphics& g, juce::Point<float> centre, float angle, float from, float to, float thickness)
{
    g.drawLine ({ polar (centre, from, angle), polar (centre, to, angle) }, thickness);
}
} // namespace

void drawKnob (juce::Graphics& g, juce::Point<float> centre, float radius, juce::Colour accent, float value)
{
    const float cx = centre.x, cy = centre.y, r = radius;

    // Scale: a major tick at both ends and at the top.
    const int intervals = r >= 25.0f ? 10 : 6;
    const juce::Colour tick (0xffd0dddd);

    for (int i = 0; i <= intervals; ++i)
    {
        const bool major = i == 0 || i == intervals / 2 || i == intervals;
        // Both interval counts are even, so the middle tick falls exactly at the top: tick 5 of 10
        // gives 0.75 + 0.75 = 1.5 pi.
        const float angle = (0.75f + 1.5f * (float) i / (float) intervals) * pi;
        g.setColour (tick.withAlpha (major ? 0.62f : 0.30f));
        drawRadial (g, centre, angle, r + 5.0f, major ? r + 8.0f : r + 6.8f, major ? 1.1f : 0.8f);
    }

    const float shadowSize = std::max (2.0f * r + 8.0f, 0.0f);
    g.setColour (juce::Colours::black.withAlpha (0.28f));
    // A circle of radius r + 4 whose centre lies 2.5 pixels below the knob's.
    g.fillEllipse (cx - r - 4.0f, cy - r - 1.5f, shadowSize, shadowSize);

    const juce::Rectangle<float> bezel (cx - r - 3.0f, cy - r - 3.0f, 2.0f * r + 6.0f, 2.0f * r + 6.0f);
    g.setColour (juce::Colour (0xff111619));
    g.fillEllipse (bezel);
    g.setColour (juce::Colour (0xff819095).withAlpha (0.35f));
    g.drawEllipse (bezel, 0.8f);

    g.setColour (accent);
    g.drawEllipse (cx - r - 1.2f, cy - r - 1.2f, 2.0f * r + 2.4f, 2.0f * r + 2.4f, 1.6f);

    g.setGradientFill (juce::ColourGradient (juce::Colour (0xff656c70), cx, cy - r, juce::Colour (0xff171b1e), cx, cy + r, false));
    g.fillEllipse (cx - r + 0.6f, cy - r + 0.6f, 2.0f * r - 1.2f, 2.0f * r - 1.2f);

    g.setColour (juce::Colours::black.withAlpha (0.42f));

    // Forty grip lines, 9 degrees apart, in the rim between the cap's edge at r - 3.2 and the
    // body's edge at r - 0.6.
    for (int k = 0; k < 40; ++k)
        drawRadial (g, centre, 2.0f * pi * (float) k / 40.0f, r - 3.0f, r - 0.8f, 0.7f);

    const float capSize = std::max (2.0f * r - 6.4f, 0.0f);
    const juce::Rectangle<float> cap (cx - r + 3.2f, cy - r + 3.2f, capSize, capSize);
    juce::ColourGradient capFill (juce::Colour (0xff8a9294), cap.getTopRight(), juce::Colour (0xff32393b), cap.getBottomLeft(), false);
    capFill.addColour (0.36, juce::Colour (0xff636d70));
    capFill.addColour (0.7, juce::Colour (0xff424c50));
    g.setGradientFill (capFill);
    g.fillEllipse (cap);
    g.setColour (juce::Colour (0xff151a1d));
    g.drawEllipse (cap, 0.8f);
    g.setColour (juce::Colours::black.withAlpha (0.14f));
    g.drawEllipse (cap.reduced (1.8f), 0.6f);

    juce::Path highlight;
    // Path arcs measure angles clockwise from the top, unlike polar(), so -1.3 to 1.2 radians
    // follows the cap's upper edge.
    highlight.addArc (cap.getX() + 0.8f, cap.getY() + 0.8f, capSize - 1.6f, capSize - 1.6f, -1.3f, 1.2f, true);
    g.setColour (juce::Colours::white.withAlpha (0.23f));
    g.strokePath (highlight, juce::PathStrokeType (0.8f));

    // Values below 0 rest at the lower left and values above 1 stop at the lower right; 0.5 gives
    // 1.5 pi, straight up.
    const float angle = value < 0.0f ? 0.75f * pi : (0.75f + 1.5f * std::min (value, 1.0f)) * pi;
    const auto inner = polar (centre, 0.22f * r, angle);
    const auto outer = polar (centre, 0.72f * r, angle);
    const juce::Point<float> drop (0.0f, 0.8f);

    g.setColour (juce::Colours::black.withAlpha (0.6f));
    g.drawLine ({ inner + drop, outer + drop }, 3.0f);
    g.setColour (juce::Colour (0xfff2f5f1));
    g.drawLine ({ inner, outer }, 2.0f);
}
