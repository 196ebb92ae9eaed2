#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

// The hardware look of buttons, combo boxes and sliders in the editor and the overlays. It sets no
// colours of its own: every owner sets its controls' colour IDs.
class HardwareLookAndFeel : public juce::LookAndFeel_V4
{
public:
    // The polyphony selector: a combo box of this name is drawn as LED digits.
    static constexpr const char* ledComboName = "VOICES";

    ~HardwareLookAndFeel() override;

    void drawButtonBackground (juce::Graphics&, juce::Button&, const juce::Colour& backgroundColour,
                               bool shouldDrawButtonAsHighlighted, bool shouldDrawButtonAsDown) override;
    void drawComboBox (juce::Graphics&, int width, int height, bool isButtonDown,
                       int buttonX, int buttonY, int buttonW, int buttonH, juce::ComboBox&) override;
    void drawLinearSlider (juce::Graphics&, int x, int y, int width, int height,
                           float sliderPos, float minSliderPos, float maxSliderPos,
                           const juce::Slider::SliderStyle, juce::Slider&) override;
    void drawRotarySlider (juce::Graphics&, int x, int y, int width, int height,
                           float sliderPosProportional, float rotaryStartAngle,
                           float rotaryEndAngle, juce::Slider&) override;
};
