#pragma once

#include <juce_core/juce_core.h>

// Creates a new folder inside `parent` named `prefix` followed by random characters, readable and
// writable by its owner only. The folder did not exist before (no other process can have prepared
// it); an empty File when none could be made.
juce::File createPrivateFolder (const juce::File& parent, const juce::String& prefix);
