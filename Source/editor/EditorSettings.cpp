#include "editor/EditorSettings.h"

#include "formats/RegularFile.h"
#include "formats/StrictUtf8.h"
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

    // Written as UTF-8; a byte-order mark an editor added is skipped, and text that is not UTF-8
    // reads as Latin-1.
    const auto* bytes = static_cast<const char*> (text.data->getData());
    auto size = text.data->getSize();

    if (size >= 3 && juce::CharPointer_UTF8::isByteOrderMark (bytes))
    {
        bytes += 3;
        size -= 3;
    }

    const auto path = zuvText::stringFromUtf8OrLatin1 (bytes, size).trim();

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
