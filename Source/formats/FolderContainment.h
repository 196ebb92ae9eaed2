#pragma once

#include <juce_core/juce_core.h>

// Whether a file lies inside a folder, judged by its full path. Used in place of
// juce::File::isAChildOf for paths made from names read from files: that never returns for a path
// JUCE cannot make absolute (a name such as "~name/Kit.xpm", for a user who does not exist, is its
// own parent).
bool isInsideFolder (const juce::File& file, const juce::File& folder);
