#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

// Parameter values of stored preset XML ("PARAM" children with "id" and a plain "value"), set
// through the host notification path.

// Sets parameter id to the value stored under storedId, when both exist.
void setPresetParameter (juce::AudioProcessorValueTreeState& parameters, const juce::String& id,
                         const juce::String& storedId, const juce::XmlElement& root);

// Sets every parameter the element names, in document order.
void restoreAllSerializedParameters (juce::AudioProcessorValueTreeState& parameters, const juce::XmlElement& root);

// Brings parameters of older data up to date: renamed IDs, defaults for parameters the data does
// not name, LFO destinations in range, and a preset file's fixed master level.
void migratePresetParameters (juce::AudioProcessorValueTreeState& parameters, const juce::XmlElement& root,
                              bool fromPresetFile);
