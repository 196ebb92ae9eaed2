#pragma once

#include "formats/PrivateFolder.h"

#include <juce_core/juce_core.h>

#include <cstdlib>

// Reports a broken property of a reader's result as a crash, which libFuzzer records.
inline void check (bool condition)
{
    if (! condition)
        std::abort();
}

// A private folder for targets whose reader takes files, removed when the run ends. Each is made
// anew under a random name, so processes of one target started together (fork mode, or two runs
// side by side) never share one.
struct FuzzFolder
{
    explicit FuzzFolder (const char* prefix)
        : folder (createPrivateFolder (juce::File::getSpecialLocation (juce::File::tempDirectory), juce::String (prefix) + "-"))
    {
        check (folder != juce::File());
    }

    ~FuzzFolder() { folder.deleteRecursively(); }

    FuzzFolder (const FuzzFolder&) = delete;
    FuzzFolder& operator= (const FuzzFolder&) = delete;

    juce::File folder;
};

// The running process's own folder for the files a target writes, made on first use.
inline const juce::File& fuzzWorkFolder (const char* prefix)
{
    static const FuzzFolder work (prefix);
    return work.folder;
}
