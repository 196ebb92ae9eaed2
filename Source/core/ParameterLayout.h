#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

// Builds the instrument's full, flat parameter list in host order.
// The order is part of saved host sessions, so never reorder or insert in the middle.
juce::AudioProcessorValueTreeState::ParameterLayout createParameters();

// Logarithmic mapping used by the Metal Zone mid-frequency range:
// value = min * (max / min)^normalised, and its inverse.
float logRangeFrom0To1 (float min, float max, float normalised);
float logRangeTo0To1 (float min, float max, float value);

// Choice item lists. The processor, editor and preset code index into these,
// so the item order is the stored parameter value and must stay stable.
const juce::StringArray& playbackModeChoices();
const juce::StringArray& filterTypeChoices();
const juce::StringArray& lfoWaveformChoices();
const juce::StringArray& lfoPhaseChoices();
const juce::StringArray& characterBitsChoices();
const juce::StringArray& karvoModeChoices();
const juce::StringArray& lfoDestinationChoices();
const juce::StringArray& lfoAmountChoices();
const juce::StringArray& effectTypeChoices();
const juce::StringArray& effectRoutingChoices();
const juce::StringArray& syncDivisionChoices();
const juce::StringArray& reverbModeChoices();
