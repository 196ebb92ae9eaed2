#pragma once

#include <juce_graphics/juce_graphics.h>

// A recessed display filling `area` with `text` as orange seven-segment digits centred in it.
// Digits and '.' are drawn; any other character takes room in the centring but draws nothing.
void drawLed (juce::Graphics& g, juce::Rectangle<float> area, const juce::String& text);
