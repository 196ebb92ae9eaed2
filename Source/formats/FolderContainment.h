#pragma once

#include <juce_core/juce_core.h>

// Whether a file lies inside a folder, judged by its full path. Used in place of
// juce::File::isAChildOf for paths made from names read from files: that never returns for a path
// JUCE cannot make absolute (a name such as "~name/Kit.xpm", for a user who does not exist, is its
// own parent).
bool isInsideFolder (const juce::File& file, const juce::File& folder);

// Whether `file` lies inside `folder` with no symbolic link on the way: every entry from the folder
// down to the file itself (not the folder's own path) is looked at without following links, and
// ".." may not climb out. A file that does not exist counts as inside when no link leads to it.
// Used where a folder's content was written by a program we do not trust.
bool isInsideFolderWithoutLinks (const juce::File& file, const juce::File& folder);
