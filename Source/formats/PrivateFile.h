#pragma once

#include <juce_core/juce_core.h>

// Creates `file` empty, readable and writable by its owner only. False when it already exists or
// cannot be made, so two callers never share one temporary file.
bool createPrivateFile (const juce::File& file);
