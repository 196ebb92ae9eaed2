#include "formats/ConverterLocation.h"

namespace zuvMoss
{
namespace
{
juce::String environment (const char* name) { return juce::SystemStats::getEnvironmentVariable (name, {}); }

// A relative setting is taken from the working folder, as a shell would.
juce::File configuredPath (const juce::String& path)
{
    return juce::File::getCurrentWorkingDirectory().getChildFile (path);
}
} // namespace

juce::File executableIn (const juce::File& application)
{
   #if JUCE_MAC
    return application.getChildFile ("Contents/MacOS/ConvertWithMoss");
   #else
    // The layout of the converter's own Linux application image.
    return application.getChildFile ("bin/ConvertWithMoss");
   #endif
}

juce::File systemApplication()
{
   #if JUCE_MAC
    return juce::File ("/Applications/ConvertWithMoss.app");
   #else
    return juce::File ("/opt/convertwithmoss");
   #endif
}

juce::File installationRoot()
{
    const auto configured = environment ("ZUV_CONVERTWITHMOSS_HOME");

    if (configured.isNotEmpty())
        return configuredPath (configured);

    const auto data = juce::File::getSpecialLocation (juce::File::userApplicationDataDirectory);

   #if JUCE_MAC
    return data.getChildFile ("Application Support/Karvo/ZUV/ConvertWithMoss");
   #else
    return data.getChildFile ("Karvo/ZUV/ConvertWithMoss");
   #endif
}

juce::File executable()
{
    const auto configured = environment ("ZUV_CONVERTWITHMOSS_PATH");

    if (configured.isNotEmpty())
        return configuredPath (configured);

    const auto installed = executableIn (installationRoot().getChildFile (applicationName));

    if (installed.existsAsFile())
        return installed;

    return executableIn (systemApplication());
}
} // namespace zuvMoss
