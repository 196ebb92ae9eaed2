#pragma once

#include <juce_graphics/juce_graphics.h>

// A moulded frame `depth` pixels wide around `area` with a dark recess just around it; the caller
// fills the window itself afterwards.
void drawDisplayBezel (juce::Graphics& g, juce::Rectangle<float> area, float depth);
