#pragma once

#include <juce_core/juce_core.h>

// The source family the external converter is told for a file (its "-s" option), found from the
// extension and, for disk images and SysEx files, from a few header bytes. An empty result means
// the file is no converter source. Each reads at most the file's first 2,560 bytes and never fails:
// a file that cannot be opened, is no regular file or is too short has no family.
namespace zuvMoss
{
// "s1xx", "s7xx" or "s5xx" for a Roland sampler disk image or SysEx file, else empty.
juce::String rolandSourceFormat (const juce::File& file);

// "mirage" or "ensoniq" for Ensoniq files and disk images, else empty.
juce::String ensoniqSourceFormat (const juce::File& file);

// The Roland family, else the Ensoniq family, else the family of the file's extension, else empty.
juce::String sourceFormat (const juce::File& file);
} // namespace zuvMoss
