#pragma once

#include <juce_core/juce_core.h>

#include <functional>
#include <vector>

// The preset files below a folder, in browsing order: each folder's sub-folders first, then its
// own preset files, both sorted by full path without regard to case. Symbolic links are followed,
// but never into a folder the walk is already inside (a link back up would recurse without end),
// and at most maxFolders folders are read, so a folder tree full of links stays bounded.
struct PresetFolderTree
{
    static constexpr int maxFolders = 4096;

    juce::File folder;
    std::vector<PresetFolderTree> subFolders; // only those holding a preset file somewhere below
    juce::Array<juce::File> presets;

    // `isPreset` decides which files of a folder are listed.
    static PresetFolderTree read (const juce::File& folder, const std::function<bool (const juce::File&)>& isPreset);

    bool isEmpty() const noexcept { return subFolders.empty() && presets.isEmpty(); }

    // Every preset file in browsing order.
    void appendFiles (juce::Array<juce::File>& out) const;
};
