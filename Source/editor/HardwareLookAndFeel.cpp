/*
 * Draws buttons, combo boxes and sliders from the state and colour IDs of the control it is
 * handed, and keeps nothing between calls. Both combo styles share one chevron helper, while
 * rotary sliders go to the shared knob drawing. Sizes are clamped before filling, so a control
 * laid out very small does not produce negative rectangles.
 */
#include "editor/HardwareLookAndFeel.h"

#include "editor/DrawKnob.h"
#include "editor/DrawLed.h"
#include "editor/EditorPalette.h"

#include <algorithm>

namespace
{
// The arrow is 10 px wide and 4 px high, centred vertically: for a height of 24 the arms start at
// y 10 and the tip sits at y 14.
void drawChevron (juce::Graphics& g, float centreX, float height, juce::Colour colour)
{
    const float middle = height * 0.5f;
    juce::Path chevron;
    chevron.startNewSubPath (centreX - 5.0f, middle - 2.0f);
    chevron.lineTo (centreX, middle + 2.0f);
    chevron.lineTo (centreX + 5.0f, middle - 2.0f);

    g.setColour (colour);
    g.strokePath (chevron, juce::PathStrokeType (1.7f, juce::PathStrokeType::curved, juce::PathStrokeType::rounded));
}
} // namespace

HardwareLookAndFeel::~HardwareLookAndFeel() = default;

void HardwareLookAndFeel::drawButtonBackground (juce::Graphics& g, juce::Button& button, const juce::Colour& backgroundColour,
                                                bool highlighted, bool down)
{
    // The state changes stack in this order, so a button that is both pressed and hovered is
    // darkened first and then slightly brightened.
    auto base = backgroundColour;

    if (down)
        base = base.darker (0.25f);

    if (highlighted)
        base = base.brighter (0.12f);

    if (! button.isEnabled())
        base = base.withMultipliedBrightness (0.65f);

    const auto bounds = button.getLocalBounds().toFloat();
    // The half-pixel inset keeps the rounded edge inside the bounds. An 80 x 24 button has a 79 x
    // 23 outer shape and a face of 76 x 18, or 76 x 20 when pressed.
    const juce::Rectangle<float> outer (bounds.getX() + 0.5f, bounds.getY() + 0.5f,
                                        std::max (bounds.getWidth() - 1.0f, 0.0f), std::max (bounds.getHeight() - 1.0f, 0.0f));
    g.setColour (juce::Colour (0xff101518));
    g.fillRoundedRectangle (outer, 4.0f);

    // A raised button shows a 2-px dark lip below its face; a pressed one does not.
    const juce::Rectangle<float> face (outer.getX() + 1.5f, outer.getY() + 1.5f,
                                       std::max (outer.getWidth() - 3.0f, 0.0f),
                                       std::max (std::max (outer.getHeight() - 3.0f, 0.0f) - (down ? 0.0f : 2.0f), 0.0f));
    // The gradient runs from the top right corner to the bottom left, so the light seems to fall
    // from the right.
    juce::ColourGradient fill (base.brighter (0.3f), face.getTopRight(), base.darker (0.33f), face.getBottomLeft(), false);
    fill.addColour (0.4, base.brighter (0.08f));
    fill.addColour (0.52, base);
    g.setGradientFill (fill);
    g.fillRoundedRectangle (face, 2.5f);

    g.setColour (juce::Colours::white.withAlpha (down ? 0.08f : 0.25f));
    g.drawLine (face.getX() + 3.0f, face.getY() + 0.5f, face.getRight() - 3.0f, face.getY() + 0.5f);
    g.setColour (juce::Colours::white.withAlpha (0.16f));
    g.drawRoundedRectangle (face, 2.5f, 0.75f);

    // Passing true also counts focus held by a child component.
    if (button.hasKeyboardFocus (true))
    {
        g.setColour (EditorPalette::blue);
        g.drawRoundedRectangle (outer.reduced (1.0f), 3.0f, 1.0f);
    }
}

void HardwareLookAndFeel::drawComboBox (juce::Graphics& g, int width, int height, bool down,
                                        int, int, int, int, juce::ComboBox& box)
{
    const auto w = (float) width, h = (float) height;

    // Matched by component name, so renaming the box drops it back to the ordinary style. This
    // branch returns early and ignores the background and outline colours as well as the enabled
    // state.
    if (box.getName() == ledComboName)
    {
        // The owner makes the box's own text transparent, so the LED is the only text shown.
        drawLed (g, { 0.5f, 0.5f, w - 1.0f, h - 1.0f }, box.getText());
        // The divider stands 27 px from the right edge, which leaves the chevron, centred 15 px
        // from it, a column of its own.
        g.setColour (juce::Colour (0xff809095).withAlpha (0.35f));
        g.drawLine (w - 27.0f, 4.0f, w - 27.0f, h - 4.0f);
        drawChevron (g, w - 15.0f, h, box.findColour (juce::ComboBox::arrowColourId));
        return;
    }

    const auto background = box.findColour (juce::ComboBox::backgroundColourId);
    const juce::Rectangle<float> area (0.5f, 0.5f, std::max (w - 1.0f, 0.0f), std::max (h - 1.0f, 0.0f));
    // Being open changes the lower end of the gradient alone.
    g.setGradientFill (juce::ColourGradient (background.darker (0.12f), 0.0f, 0.0f,
                                             background.brighter (down ? 0.03f : 0.06f), 0.0f, h, false));
    g.fillRoundedRectangle (area, 3.0f);

    // Multiplied, so an owner's transparent outline stays invisible.
    g.setColour (box.findColour (juce::ComboBox::outlineColourId).withMultipliedAlpha (box.hasKeyboardFocus (false) ? 1.0f : 0.65f));
    g.drawRoundedRectangle (area, 3.0f, 0.8f);

    const auto arrow = box.findColour (juce::ComboBox::arrowColourId);
    drawChevron (g, w - 16.0f, h, box.isEnabled() ? arrow : arrow.withMultipliedAlpha (0.4f));
}

void HardwareLookAndFeel::drawLinearSlider (juce::Graphics& g, int x, int y, int width, int height,
                                            float sliderPos, float, float, const juce::Slider::SliderStyle, juce::Slider& slider)
{
    // Every linear slider is drawn horizontally, whatever its style.
    const float trackWidth = width >= 18 ? (float) (width - 16) : 1.0f;
    // The track starts 8 px in, which leaves room for the thumb's 6 px radius at both ends: a
    // width of 116 gives a 100 px track. Below a width of 18 it stays 1 px long, so the limits
    // used next are never reversed.
    const juce::Rectangle<float> track ((float) (x + 8), (float) (y + height / 2 - 2), trackWidth, 4.0f);
    // sliderPos is a pixel coordinate, not a proportion.
    const float thumb = juce::jlimit (track.getX(), track.getRight(), sliderPos);
    const juce::Colour trackBody (0xff0b0d0a);

    g.setColour (trackBody);
    g.fillRoundedRectangle (track, 2.0f);
    g.setColour (slider.findColour (juce::Slider::trackColourId).withAlpha (0.65f));
    // The fill starts at the left end whatever the range, so a slider with zero in the middle is
    // not filled from its centre.
    g.fillRoundedRectangle (track.withWidth (std::max (thumb - track.getX(), 0.0f)), 2.0f);
    g.setColour (trackBody.brighter (0.16f));
    g.drawRoundedRectangle (track, 2.0f, 1.0f);

    // Half the 4 px track height puts the thumb on its centre line; the 12 px disc then shows as a
    // 2 px dark ring around the 8 px one.
    const juce::Point<float> centre (thumb, track.getY() + 2.0f);
    g.setColour (juce::Colour (0xff070907));
    g.fillEllipse (juce::Rectangle<float> (12.0f, 12.0f).withCentre (centre));
    g.setColour (slider.findColour (juce::Slider::thumbColourId));
    g.fillEllipse (juce::Rectangle<float> (8.0f, 8.0f).withCentre (centre));
}

void HardwareLookAndFeel::drawRotarySlider (juce::Graphics& g, int x, int y, int width, int height,
                                            float position, float, float, juce::Slider& slider)
{
    const auto accent = slider.isMouseOverOrDragging() ? EditorPalette::rose.brighter (0.18f) : EditorPalette::rose;
    // The centre lies at 0.43 of the height, which leaves more space below than above: in 100 x
    // 100 the knob sits at y 43 with size 30.
    drawKnob (g, { (float) x + 0.5f * (float) width, (float) y + 0.43f * (float) height },
              std::max (0.3f * (float) std::min (width, height), 10.0f), accent, position);
}
