#pragma once

#include <juce_core/juce_core.h>

// Writes `data` as `target` through a temporary file beside it, every write and the flush checked,
// then replaces the target in one step; a failed write leaves the old file.
bool writeWholeFile (const juce::File& target, const juce::MemoryBlock& data);
