/*
 * Paints an overlay's gain slider by handing its centre, size and position to the shared knob
 * helper.
 */
#include "editor/GainLookAndFeel.h"

#include "editor/DrawKnob.h"
#include "editor/EditorPalette.h"

#include <algorithm>

GainLookAndFeel::~GainLookAndFeel() = default;

void GainLookAndFeel::drawRotarySlider (juce::Graphics& g, int x, int y, int width, int height,
                                        float position, float, float, juce::Slider&)
{
    // The size never drops below 10 px: 60 x 40 gives 12, 30 x 30 gives 10.
    drawKnob (g, { (float) x + 0.5f * (float) width, (float) y + 0.5f * (float) height },
              std::max (0.3f * (float) std::min (width, height), 10.0f), EditorPalette::rose, position);
}
