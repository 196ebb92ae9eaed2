#pragma once

#include <juce_core/juce_core.h>

// Where the external converter "ConvertWithMoss" is found and where the plug-in installs its own copy.
namespace zuvMoss
{
// ZUV_CONVERTWITHMOSS_PATH when set and not empty (used unchanged), else the executable of the copy
// in the installation root when it exists, else the system-wide copy's executable, whether it
// exists or not. Callers test existsAsFile().
juce::File executable();

// The executable inside a converter application folder.
juce::File executableIn (const juce::File& application);

// ZUV_CONVERTWITHMOSS_HOME when set and not empty, else the plug-in's folder in the user's
// application data.
juce::File installationRoot();

// The installed application folder inside the installation root.
inline const char* const applicationName = "ConvertWithMoss.app";

// The copy the user installed for the whole system (the Applications folder on macOS, the
// converter's Debian package on Linux).
juce::File systemApplication();
} // namespace zuvMoss
