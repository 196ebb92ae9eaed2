#pragma once

#include <juce_graphics/juce_graphics.h>

// A machined knob with its tick scale; the pointer shows value 0..1 over 270 degrees from lower left.
void drawKnob (juce::Graphics& g, juce::Point<float> centre, float radius, juce::Colour accent, float value);
