#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>

class ZUVBrovSamplerAudioProcessor;

// The gain knob and trigger-threshold slider of the recording and auto-sample overlays, which
// set the processor's one recorder. Each is left at its start value without a notification.

// -24..+24 dB in steps of 0.1, at 0 dB, drawn by `look`, no text box.
void setUpRecordingGainKnob (juce::Slider& knob, juce::LookAndFeel& look);

// Hands the knob's gain to the processor's recorder now and on every change; `changed` then gets
// the new gain in dB.
void bindRecordingGain (juce::Slider& knob, ZUVBrovSamplerAudioProcessor& processor, std::function<void (float)> changed);

// -60..-6 dB in steps of 1, at -36 dB, with an editable text box on the right; the overlays differ
// only in these colours.
struct ThresholdSliderColours
{
    juce::Colour track, thumb, textBoxOutline;
};

void setUpThresholdSlider (juce::Slider& slider, ThresholdSliderColours colours);
