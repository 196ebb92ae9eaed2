// Finding the files an SFZ instrument names the way the format means them on a case-sensitive
// file system.

#include "presets/SfzPathLookup.h"

namespace zuvSfz
{
namespace
{
// The entry of the folder whose name equals the name ignoring case; the first in sorted order
// when several do, so a load always picks the same file.
juce::File findEntryIgnoringCase (const juce::File& folder, const juce::String& name)
{
    juce::File match;

    for (const auto& entry : juce::RangedDirectoryIterator (folder, false, "*",
                                                            juce::File::findFilesAndDirectories))
    {
        const auto candidate = entry.getFile();
        const auto candidateName = candidate.getFileName();

        if (candidateName.equalsIgnoreCase (name)
            && (match == juce::File() || candidateName.compare (match.getFileName()) < 0))
            match = candidate;
    }

    return match;
}
} // namespace

juce::File findFile (const juce::File& folder, const juce::String& path)
{
    const auto written = path.replaceCharacter ('\\', '/');
    auto current = written.startsWithChar ('/') ? juce::File ("/") : folder;

    for (const auto& name : juce::StringArray::fromTokens (written, "/", {}))
    {
        if (name.isEmpty() || name == ".")
            continue;

        if (name == "..")
        {
            current = current.getParentDirectory();
            continue;
        }

        // Built from the full path rather than getChildFile, which would read a name such as
        // "~" as a path of its own.
        const auto exact = juce::File (current.getFullPathName().trimCharactersAtEnd ("/") + "/" + name);

        if (exact.exists() || ! current.isDirectory())
        {
            current = exact;
            continue;
        }

        const auto other = findEntryIgnoringCase (current, name);
        current = other != juce::File() ? other : exact;
    }

    return current;
}
} // namespace zuvSfz
