#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

// A knob's hit area: it keeps its mouse and keyboard behaviour and its value, and its owner
// paints the knob or handle in its place.
class InvisibleRotarySlider : public juce::Slider
{
public:
    using juce::Slider::Slider;
    ~InvisibleRotarySlider() override = default;

    void paint (juce::Graphics&) override {}
};
