#pragma once

#include <juce_core/juce_core.h>

#include <stdlib.h>

#include <cstdint>
#include <vector>

// Creates a new private folder (mode 0700) with an unpredictable name under the system temporary
// folder. mkdtemp makes the name and the folder in one step, so tests running side by side never
// share one.
inline juce::File makePrivateTempFolder (const juce::String& prefix)
{
    auto pattern = juce::File::getSpecialLocation (juce::File::tempDirectory).getChildFile (prefix + "-XXXXXX").getFullPathName().toStdString();

    if (::mkdtemp (pattern.data()) == nullptr)
        return {};

    return juce::File (juce::String (pattern));
}

// A fresh private folder under the system temporary folder, removed with everything in it at the end.
struct ScopedTempFolder
{
    explicit ScopedTempFolder (const juce::String& prefix) : folder (makePrivateTempFolder (prefix)) {}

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
