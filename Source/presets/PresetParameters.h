#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

// Parameter values of stored preset XML ("PARAM" children with "id" and a plain "value"), set
// through the host notification path.

// The parameter tree to install for stored XML. JUCE resets every parameter the new tree does not
// name to its default; here such a parameter keeps the value it has.
juce::ValueTree treeKeepingUnnamedParameters (const juce::AudioProcessorValueTreeState& parameters,
                                              const juce::XmlElement& root);

// Sets parameter id to the value stored under storedId, when both exist.
void setPresetParameter (juce::AudioProcessorValueTreeState& parameters, const juce::String& id,
                         const juce::String& storedId, const juce::XmlElement& root);

// Sets every parameter the element names, in document order.
void restoreAllSerializedParameters (juce::AudioProcessorValueTreeState& parameters, const juce::XmlElement& root);

// LFO destinations outside 0..7 become 0.
void keepLfoDestinationsInRange (juce::AudioProcessorValueTreeState& parameters, const juce::XmlElement& root);

// Brings parameters of older data up to date: renamed IDs, defaults for parameters the data does
// not name, LFO destinations in range, and a preset file's fixed master level.
void migratePresetParameters (juce::AudioProcessorValueTreeState& parameters, const juce::XmlElement& root,
                              bool fromPresetFile);
