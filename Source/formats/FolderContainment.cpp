/*
 * Decides whether a path lies under a folder, in two ways. The first compares the full path
 * strings alone. The second normalises both paths, then walks down from the folder and asks the
 * file system about each entry.
 */
#include "formats/FolderContainment.h"

#include <filesystem>

bool isInsideFolder (const juce::File& file, const juce::File& folder)
{
    auto prefix = folder.getFullPathName();

    // Without the separator, "/a/Kit2" would count as inside "/a/Kit".
    if (! prefix.endsWith (juce::File::getSeparatorString()))
        prefix += juce::File::getSeparatorString();

    return file.getFullPathName().startsWith (prefix);
}

bool isInsideFolderWithoutLinks (const juce::File& file, const juce::File& folder)
{
    namespace fs = std::filesystem;

    const auto base = fs::path (folder.getFullPathName().toStdString()).lexically_normal();
    const auto relative = fs::path (file.getFullPathName().toStdString()).lexically_normal().lexically_relative (base);

    if (relative.empty() || relative == "." || *relative.begin() == "..")
        return false;

    auto current = base;

    for (const auto& part : relative)
    {
        if (part == ".")
            continue;

        current /= part;
        std::error_code error;
        const auto status = fs::symlink_status (current, error);

        // Tested before the error code, which may be set for a missing entry too.
        if (status.type() == fs::file_type::not_found)
            return true; // nothing below it exists either, so no link can be on the way

        if (error || fs::is_symlink (status))
            return false;
    }

    return true;
}
