#pragma once

#include <juce_core/juce_core.h>

#include <cstdlib>

// Reports a broken property of a reader's result as a crash, which libFuzzer records.
inline void check (bool condition)
{
    if (! condition)
        std::abort();
}

// A private folder for targets whose reader takes files, removed when the run ends.
struct FuzzFolder
{
    explicit FuzzFolder (const char* prefix)
        : folder (juce::File::getSpecialLocation (juce::File::tempDirectory).getNonexistentChildFile (prefix, {}, false))
    {
        check (folder.createDirectory().wasOk());
    }

    ~FuzzFolder() { folder.deleteRecursively(); }

    FuzzFolder (const FuzzFolder&) = delete;
    FuzzFolder& operator= (const FuzzFolder&) = delete;

    juce::File folder;
};
