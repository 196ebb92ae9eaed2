#pragma once

#include "support/TemporaryFolder.h"

#include <cstdlib>
#include <optional>
#include <string>

// Points the window's settings folder at a new temporary folder while it lives, so tests never
// touch the user's own settings.
class ScopedSettingsFolder
{
public:
    ScopedSettingsFolder()
    {
        if (const char* old = std::getenv (variable))
            previous = old;

        ::setenv (variable, settings.get().getFullPathName().toRawUTF8(), 1);
    }

    ~ScopedSettingsFolder()
    {
        if (previous.has_value())
            ::setenv (variable, previous->c_str(), 1);
        else
            ::unsetenv (variable);
    }

    const juce::File& get() const noexcept { return settings.get(); }
    juce::File file (const juce::String& name) const { return settings.getChildFile (name); }

private:
    static constexpr const char* variable = "ZUV_SETTINGS_DIRECTORY";
    TemporaryFolder settings { "zuv-settings" };
    std::optional<std::string> previous;

    JUCE_DECLARE_NON_COPYABLE (ScopedSettingsFolder)
};
