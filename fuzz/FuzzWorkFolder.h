#pragma once

// A private folder of the running fuzz process for the files a target writes, removed when the run
// ends.

#include <juce_core/juce_core.h>

#include <sys/stat.h>
#include <unistd.h>

inline const juce::File& fuzzWorkFolder (const char* prefix)
{
    struct WorkFolder
    {
        explicit WorkFolder (const char* p)
            : folder (juce::File::getSpecialLocation (juce::File::tempDirectory)
                          .getChildFile (juce::String (p) + juce::String ((int) ::getpid())))
        {
            folder.createDirectory();
            ::chmod (folder.getFullPathName().toRawUTF8(), 0700);
        }

        ~WorkFolder() { folder.deleteRecursively(); }

        const juce::File folder;
    };

    static const WorkFolder work (prefix);
    return work.folder;
}
