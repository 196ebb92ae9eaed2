#pragma once

#include <juce_core/juce_core.h>

#include <sys/stat.h>

#include <cstdint>
#include <vector>

// A fresh private folder under the system temporary folder, removed with everything in it at the end.
struct ScopedTempFolder
{
    explicit ScopedTempFolder (const juce::String& prefix)
        : folder (juce::File::getSpecialLocation (juce::File::tempDirectory).getNonexistentChildFile (prefix, {}, false))
    {
        folder.createDirectory();
        ::chmod (folder.getFullPathName().toRawUTF8(), 0700);
    }

    ~ScopedTempFolder() { folder.deleteRecursively(); }

    juce::File write (const std::vector<uint8_t>& bytes, const juce::String& name) const
    {
        const auto file = folder.getChildFile (name);
        file.replaceWithData (bytes.data(), bytes.size());
        return file;
    }

    const juce::File folder;
    JUCE_DECLARE_NON_COPYABLE (ScopedTempFolder)
};
