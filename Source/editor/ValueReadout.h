#pragma once

#include <juce_core/juce_core.h>

#include <optional>

// The one-line readout the display shows while a knob turns: the knob's readout name and its
// value in the knob's unit ("CUTOFF  2.50 KHZ"). START and END also count frames of the selected
// sample when there is one (`selectedSampleFrames`).
juce::String formatValueReadoutText (const juce::String& readoutName, double value, std::optional<int> selectedSampleFrames);
