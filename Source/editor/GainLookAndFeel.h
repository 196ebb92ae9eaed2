#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

// The overlays' gain knobs: the hardware knob centred in its bounds, always in the rose accent.
class GainLookAndFeel : public juce::LookAndFeel_V4
{
public:
    ~GainLookAndFeel() override;

    void drawRotarySlider (juce::Graphics&, int x, int y, int width, int height,
                           float sliderPosProportional, float rotaryStartAngle,
                           float rotaryEndAngle, juce::Slider&) override;
};
