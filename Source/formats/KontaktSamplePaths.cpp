#include "formats/KontaktSamplePaths.h"

#include "presets/SfzPathLookup.h"

#include <sys/stat.h>

#include <set>
#include <utility>

namespace KontaktSamplePaths
{
namespace
{
constexpr int candidateLevels = 9;
constexpr int upwardFolders = 10;

bool isSampleHit (const juce::File& file)
{
    return isAudioFile (file) && file.getSize() > 0;
}

void addCandidate (std::vector<juce::File>& roots, const juce::File& folder)
{
    if (! folder.isDirectory())
        return;

    for (const auto& root : roots)
        if (root.getFullPathName().equalsIgnoreCase (folder.getFullPathName()))
            return;

    roots.push_back (folder);
}

// The reference and each shorter tail of it down to the file name, leaving out absolute paths
// and drive-letter forms, which name nothing under a folder.
juce::StringArray relativeTails (const juce::String& reference)
{
    juce::StringArray tails;
    auto rest = reference;

    for (;;)
    {
        if (rest.isNotEmpty() && ! juce::File::isAbsolutePath (rest) && ! rest.containsChar (':'))
            tails.add (rest);

        const auto slash = rest.indexOfChar ('/');

        if (slash < 0)
            return tails;

        rest = rest.substring (slash + 1);
    }
}

// A longer, more specific tail in any folder wins over a shorter tail in an earlier folder.
// Instruments made where letter case does not matter name "piano/c4.WAV" for "Piano/C4.wav":
// each tail is matched ignoring case where it does not exist as written.
juce::File searchTails (const juce::StringArray& tails, const std::vector<juce::File>& folders)
{
    for (const auto& tail : tails)
    {
        for (const auto& folder : folders)
        {
            if (const auto candidate = zuvSfz::findFile (folder, tail); isSampleHit (candidate))
                return candidate;
        }
    }

    return {};
}

// Identifies a folder by device and inode, which every path to it shares, links included.
std::pair<dev_t, ino_t> folderIdentity (const juce::File& folder, bool& known)
{
    struct stat info {};
    known = ::stat (folder.getFullPathName().toRawUTF8(), &info) == 0;
    return { info.st_dev, info.st_ino };
}
} // namespace

bool isAudioFile (const juce::File& file)
{
    return file.existsAsFile() && file.hasFileExtension ("wav;wave;aif;aiff;mp3;ncw");
}

std::vector<juce::File> candidateRoots (const juce::File& instrument)
{
    std::vector<juce::File> roots;
    const auto name = instrument.getFileNameWithoutExtension();
    auto folder = instrument.getParentDirectory();

    for (int level = 0; level < candidateLevels && folder.isDirectory(); ++level)
    {
        addCandidate (roots, folder.getChildFile ("Samples"));
        addCandidate (roots, folder.getChildFile (name + " Samples"));

        if (name.isNotEmpty())
            addCandidate (roots, folder.getChildFile (name));

        for (const auto& child : folder.findChildFiles (juce::File::findDirectories, false))
        {
            const auto childName = child.getFileName();

            if (childName.containsIgnoreCase ("sample") || childName.containsIgnoreCase ("audio")
                || childName.containsIgnoreCase ("wave"))
                addCandidate (roots, child);
        }

        if (level == 0)
            addCandidate (roots, folder);

        const auto parent = folder.getParentDirectory();

        if (parent == folder)
            break;

        folder = parent;
    }

    return roots;
}

juce::File resolveReference (const juce::File& instrument, const juce::String& reference,
                             const std::vector<juce::File>& roots, const juce::File& samplesFolder)
{
    const auto path = reference.trim().replaceCharacter ('\\', '/');

    if (path.isEmpty())
        return {};

    const auto tails = relativeTails (path);

    if (samplesFolder.isDirectory())
        if (const auto hit = searchTails (tails, { samplesFolder }); hit != juce::File())
            return hit;

    const bool absolute = juce::File::isAbsolutePath (path);

    if (absolute)
        if (const juce::File direct (path); isAudioFile (direct))
            return direct;

    if (! absolute && ! path.containsChar (':'))
    {
        auto folder = instrument.getParentDirectory();

        for (int i = 0; i < upwardFolders && folder.isDirectory(); ++i)
        {
            if (const auto candidate = zuvSfz::findFile (folder, path); isSampleHit (candidate))
                return candidate;

            const auto parent = folder.getParentDirectory();

            if (parent == folder)
                break;

            folder = parent;
        }
    }

    return searchTails (tails, roots);
}

std::vector<juce::File> findAudioFiles (const juce::File& instrument, const juce::File& samplesFolder)
{
    auto folders = candidateRoots (instrument);

    if (samplesFolder.isDirectory())
    {
        std::erase_if (folders, [&] (const juce::File& folder)
                       { return folder.getFullPathName().equalsIgnoreCase (samplesFolder.getFullPathName()); });
        folders.insert (folders.begin(), samplesFolder);
    }

    std::vector<juce::File> files;
    std::set<juce::String> listed;

    for (const auto& folder : folders)
    {
        bool contributed = false;

        for (const auto& file : audioFilesUnder (folder))
        {
            if (listed.insert (file.getFullPathName().toLowerCase()).second)
            {
                files.push_back (file);
                contributed = true;
            }
        }

        if (contributed)
            break;
    }

    return files;
}

std::vector<juce::File> audioFilesUnder (const juce::File& folder, int maxFolders)
{
    std::vector<juce::File> files;
    std::set<std::pair<dev_t, ino_t>> entered;
    std::vector<juce::RangedDirectoryIterator> open;

    const auto enter = [&] (const juce::File& directory)
    {
        bool known = false;
        const auto identity = folderIdentity (directory, known);

        if (known && (int) entered.size() < maxFolders && entered.insert (identity).second)
            open.emplace_back (directory, false, "*", juce::File::findFilesAndDirectories);
    };

    if (folder.isDirectory())
        enter (folder);

    // Depth first, each folder's entries in the order the system gives them, as a recursive
    // directory iterator visits them.
    while (! open.empty())
    {
        auto& position = open.back();

        if (position == juce::RangedDirectoryIterator())
        {
            open.pop_back();
            continue;
        }

        const auto file = position->getFile();
        ++position;

        if (file.isDirectory())
            enter (file);
        else if (isSampleHit (file))
            files.push_back (file);
    }

    return files;
}
} // namespace KontaktSamplePaths
