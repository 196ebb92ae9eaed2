/*
 * Paints the piano keys and brackets the keyboard's lifetime with the callback lock. The lock is
 * entered by the first base, released once the JUCE base is built, taken again in the destructor
 * and released by that first base at the end. The moulded look applies to horizontal keyboards;
 * other orientations get JUCE's own drawing.
 */
#include "editor/HardwareKeyboard.h"

#include <algorithm>
#include <cmath>

HardwareKeyboard::HardwareKeyboard (juce::MidiKeyboardState& state, juce::CriticalSection& lock, Orientation orientation)
    : HeldCallbackLock (lock), juce::MidiKeyboardComponent (state, orientation)
{
    // Balances the enter in the first base's constructor; otherwise the building thread would keep
    // the lock and the audio thread would wait on it.
    callbackLock.exit();
}

HardwareKeyboard::~HardwareKeyboard()
{
    callbackLock.enter(); // left by the last base, after the base has left the state's listeners
}

void HardwareKeyboard::drawWhiteNote (int note, juce::Graphics& g, juce::Rectangle<float> area,
                                      bool isDown, bool isOver, juce::Colour lineColour, juce::Colour textColour)
{
    if (getOrientation() == horizontalKeyboard)
    {
        // Both x values are 0, so the shading runs purely from top to bottom.
        juce::ColourGradient fill (juce::Colour (0xffc2c7c8), 0.0f, area.getY(), juce::Colour (0xffeef0eb), 0.0f, area.getBottom(), false);
        fill.addColour (0.18, juce::Colour (0xffe3e6e2));
        fill.addColour (0.9, juce::Colour (0xfff5f6f1));
        g.setGradientFill (fill);
        g.fillRect (area);

        const float highlightX = std::round (area.getX() + 1.0f);
        g.setColour (juce::Colours::white.withAlpha (0.7f));
        g.drawLine (highlightX, area.getY(), highlightX, area.getBottom() - 4.0f);

        // A 3 px lip along the front edge; the highlight above stops 4 px short so that it does
        // not run into it.
        g.setColour (juce::Colour (0xffa0a8a9));
        g.fillRect (area.getX(), area.getBottom() - 3.0f, area.getWidth(), 3.0f);
    }

    // The base lays the key-down and mouse-over overlays, the label and the separator on top.
    juce::MidiKeyboardComponent::drawWhiteNote (note, g, area, isDown, isOver, lineColour, textColour);
}

void HardwareKeyboard::drawBlackNote (int note, juce::Graphics& g, juce::Rectangle<float> area,
                                      bool isDown, bool isOver, juce::Colour noteFillColour)
{
    if (getOrientation() != horizontalKeyboard)
    {
        juce::MidiKeyboardComponent::drawBlackNote (note, g, area, isDown, isOver, noteFillColour);
        return;
    }

    // The horizontal look has its own key colour and ignores noteFillColour.
    auto key = juce::Colour (0xff454d52);

    if (isDown)
        key = key.overlaidWith (findColour (keyDownOverlayColourId));

    if (isOver)
        key = key.overlaidWith (findColour (mouseOverKeyOverlayColourId));

    // This dark base stays visible 1.5 px at each side and below the face: a 14 x 60 key gets an
    // 11 x 53 face, or 11 x 57 when pressed.
    g.setColour (juce::Colour (0xff111619));
    g.fillRect (area);

    // A pressed key's face reaches further down.
    const juce::Rectangle<float> face (area.getX() + 1.5f, area.getY(), std::max (area.getWidth() - 3.0f, 0.0f),
                                       std::max (std::max (area.getHeight(), 0.0f) - (isDown ? 3.0f : 7.0f), 0.0f));
    g.setGradientFill (juce::ColourGradient (key.darker (0.4f), face.getTopLeft(), key, face.getBottomRight(), false));
    g.fillRect (face);

    g.setColour (juce::Colours::white.withAlpha (isDown ? 0.09f : 0.22f));
    g.drawLine (face.getX(), face.getBottom(), face.getRight(), face.getBottom());

    const float edgeX = std::round (face.getRight());
    g.setColour (juce::Colours::white.withAlpha (0.09f));
    g.drawLine (edgeX, face.getY(), edgeX, face.getBottom());
}
