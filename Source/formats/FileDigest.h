#pragma once

#include <juce_core/juce_core.h>

// The SHA-256 digest of a file's contents as 64 lower-case hexadecimal digits; empty when the
// file cannot be read.
juce::String sha256OfFile (const juce::File& file);
