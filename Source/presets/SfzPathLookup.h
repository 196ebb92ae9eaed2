#pragma once

#include <juce_core/juce_core.h>

namespace zuvSfz
{
// The file an SFZ path names, relative to the folder (an absolute path stands as it is). "\"
// separates folders as "/" does, since SFZ files are often written on Windows; a name that does
// not exist as written is matched ignoring letter case, one folder at a time, among the folder's
// own entries. "." and ".." keep their meaning. The result may not exist.
juce::File findFile (const juce::File& folder, const juce::String& path);
} // namespace zuvSfz
