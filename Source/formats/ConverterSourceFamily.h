#pragma once

#include <juce_core/juce_core.h>

// Content tests that decide whether a file goes to the external converter, and as which family.
namespace zuvMoss
{
// "s1xx", "s7xx" or "s5xx" for a Roland sampler disk image or SysEx file, else empty.
juce::String rolandSourceFormat (const juce::File& file);

// "mirage" or "ensoniq" for Ensoniq files and disk images, else empty.
juce::String ensoniqSourceFormat (const juce::File& file);
} // namespace zuvMoss
