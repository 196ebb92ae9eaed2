#include "editor/EditorSettings.h"

#include "formats/RegularFile.h"
#include "formats/WholeFileWrite.h"

namespace zuvSettings
{
juce::File folder()
{
    const auto configured = juce::SystemStats::getEnvironmentVariable ("ZUV_SETTINGS_DIRECTORY", {});

    if (configured.isNotEmpty())
        return juce::File::getCurrentWorkingDirectory().getChildFile (configured);

    return juce::File::getSpecialLocation (juce::File::userApplicationDataDirectory).getChildFile ("ZUV Brov Sampler");
}

std::optional<juce::File> readFolder (const juce::File& settingsFile)
{
    // A path is far shorter; anything larger was not written here.
    constexpr int64_t maxSettingsBytes = 1 << 20;
    const auto text = readRegularFile (settingsFile, maxSettingsBytes);

    if (! text)
        return std::nullopt;

    const auto path = juce::String::createStringFromData (text.data->getData(), (int) text.data->getSize()).trim();

    if (! juce::File::isAbsolutePath (path))
        return std::nullopt;

    const juce::File remembered (path);

    if (! remembered.isDirectory())
        return std::nullopt;

    return remembered;
}

bool writeFolder (const juce::File& settingsFile, const juce::File& remembered)
{
    settingsFile.getParentDirectory().createDirectory();
    const auto path = remembered.getFullPathName();
    return writeWholeFile (settingsFile, juce::MemoryBlock (path.toRawUTF8(), path.getNumBytesAsUTF8()));
}
} // namespace zuvSettings
