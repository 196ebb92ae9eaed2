/*
 * Collects preset files by walking folders depth first, then flattens the tree in that same order.
 * PresetFolderTree::read starts a Walk, whose recursive read fills one tree node per folder while
 * sharing the folder count and the stack of open folders. A folder that can't be resolved or is
 * refused just stays empty.
 */
#include "editor/PresetFolderTree.h"

#include <algorithm>
#include <filesystem>

namespace
{
struct Walk
{
    // Only a reference, so the function must outlive the walk.
    const std::function<bool (const juce::File&)>& isPreset;
    std::vector<std::filesystem::path> inside; // the real paths of the folders being walked
    int foldersRead = 0;

    static juce::Array<juce::File> sortedChildren (const juce::File& folder, int whatToLookFor)
    {
        auto children = folder.findChildFiles (whatToLookFor, false);
        std::sort (children.begin(), children.end(), [] (const juce::File& a, const juce::File& b)
                   { return a.getFullPathName().compareIgnoreCase (b.getFullPathName()) < 0; });
        return children;
    }

    void read (PresetFolderTree& tree)
    {
        std::error_code error;
        // Resolves links, so one folder reached by two paths compares equal; with `error` passed,
        // failure doesn't throw.
        const auto real = std::filesystem::canonical (tree.folder.getFullPathName().toStdString(), error);

        if (error || std::find (inside.begin(), inside.end(), real) != inside.end() || foldersRead >= PresetFolderTree::maxFolders)
            return;

        ++foldersRead;
        inside.push_back (real);

        for (const auto& child : sortedChildren (tree.folder, juce::File::findDirectories))
        {
            PresetFolderTree sub;
            sub.folder = child;
            read (sub);

            if (! sub.isEmpty())
                tree.subFolders.push_back (std::move (sub));
        }

        for (const auto& file : sortedChildren (tree.folder, juce::File::findFiles))
            if (isPreset (file))
                tree.presets.add (file);

        // Only open ancestors block a folder, so one linked from two siblings is listed under
        // both.
        inside.pop_back();
    }
};
} // namespace

PresetFolderTree PresetFolderTree::read (const juce::File& folder, const std::function<bool (const juce::File&)>& isPreset)
{
    PresetFolderTree tree;
    tree.folder = folder;

    if (folder.isDirectory())
    {
        Walk walk { isPreset, {}, 0 };
        walk.read (tree);
    }

    return tree;
}

void PresetFolderTree::appendFiles (juce::Array<juce::File>& out) const
{
    for (const auto& sub : subFolders)
        sub.appendFiles (out);

    out.addArray (presets);
}
