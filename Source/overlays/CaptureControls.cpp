/*
 * Sets range, look and start value of two overlay controls and links the gain knob to the
 * processor's recorder. Call setUpRecordingGainKnob before bindRecordingGain, as binding sends
 * whatever value the knob holds at that moment. Reading the threshold is left to the caller.
 */
#include "overlays/CaptureControls.h"

#include "core/PluginProcessor.h"

void setUpRecordingGainKnob (juce::Slider& knob, juce::LookAndFeel& look)
{
    knob.setSliderStyle (juce::Slider::RotaryHorizontalVerticalDrag);
    // The knob doesn't own `look`, which has to outlive it or be taken off first.
    knob.setLookAndFeel (&look);
    knob.setRange (-24.0, 24.0, 0.1);
    knob.setValue (0.0, juce::dontSendNotification);
    knob.setTextBoxStyle (juce::Slider::NoTextBox, false, 0, 0);
    knob.setColour (juce::Slider::rotarySliderFillColourId, juce::Colour (0xffd87932));
    knob.setColour (juce::Slider::rotarySliderOutlineColourId, juce::Colour (0xff0b0d0a));
    knob.setColour (juce::Slider::thumbColourId, juce::Colour (0xffe8e5dc));
}

void bindRecordingGain (juce::Slider& knob, ZUVBrovSamplerAudioProcessor& processor, std::function<void (float)> changed)
{
    // The callback holds the processor by reference, so the processor must live as long as the
    // knob can change.
    knob.onValueChange = [&knob, &processor, changed = std::move (changed)]
    {
        const auto gainDb = (float) knob.getValue();
        processor.setAudioRecordingGainDb (gainDb);
        changed (gainDb);
    };

    // The knob's start value was set silently, so it's sent once by hand; `changed` isn't called
    // for it.
    processor.setAudioRecordingGainDb ((float) knob.getValue());
}

void setUpThresholdSlider (juce::Slider& slider, ThresholdSliderColours colours)
{
    slider.setSliderStyle (juce::Slider::LinearHorizontal);
    slider.setRange (-60.0, -6.0, 1.0);
    slider.setValue (-36.0, juce::dontSendNotification);
    slider.setTextBoxStyle (juce::Slider::TextBoxRight, false, 64, 20);
    slider.setColour (juce::Slider::trackColourId, colours.track);
    slider.setColour (juce::Slider::backgroundColourId, juce::Colour (0xff0b0d0a));
    slider.setColour (juce::Slider::thumbColourId, colours.thumb);
    slider.setColour (juce::Slider::textBoxTextColourId, juce::Colours::white);
    slider.setColour (juce::Slider::textBoxBackgroundColourId, juce::Colour (0xff121812));
    slider.setColour (juce::Slider::textBoxOutlineColourId, colours.textBoxOutline);
}
