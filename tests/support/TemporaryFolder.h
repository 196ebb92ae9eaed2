#pragma once

#include "support/ScopedTempFolder.h"

// A new, empty folder under the system's temporary folder, removed with everything in it when the
// object goes.
class TemporaryFolder
{
public:
    explicit TemporaryFolder (const juce::String& prefix) : folder (makePrivateTempFolder (prefix))
    {
        created = folder != juce::File();
    }

    ~TemporaryFolder() { folder.deleteRecursively(); }

    TemporaryFolder (const TemporaryFolder&) = delete;
    TemporaryFolder& operator= (const TemporaryFolder&) = delete;

    bool wasCreated() const noexcept { return created; }
    const juce::File& get() const noexcept { return folder; }
    juce::File getChildFile (const juce::String& path) const { return folder.getChildFile (path); }

private:
    juce::File folder;
    bool created = false;
};
