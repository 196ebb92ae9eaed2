/*
 * Sorts files into import routes, using the extension for the drop test and both extension and
 * content for the route itself. Both paths take the extension from extensionOf, so the lists here
 * must hold lower-case entries without a dot. The pattern helper serves file choosers and is
 * independent of the routing.
 */
#include "editor/ImportRouting.h"

#include "formats/AkaiDiskImage.h"
#include "formats/ConverterSourceFamily.h"

namespace importRouting
{
const juce::StringArray dropExtensions { "wav", "wave", "aif", "aiff", "flac", "ogg", "ncw", "mp3", "sf2", "sfz", "nki",
                                         "iso", "mdx", "akp", "img", "hda", "snd", "prg", "pgr", "bnk", "z4", "z8" };

const juce::StringArray nativeExtensions { "wav", "wave", "aif", "aiff", "flac", "ogg", "ncw", "mp3", "sf2",
                                           "sfz", "nki", "s1",  "p1",  "akp", "akm", "img", "hda", "snd",
                                           "prg", "pgr", "bnk", "z4",  "z8",  "akai", "hki", "iso", "mdx" };

namespace
{
const juce::StringArray alwaysConverted { "nki", "nkm" };
const juce::StringArray akaiDiskImages { "iso", "mdx" };
} // namespace

juce::String extensionOf (const juce::File& file)
{
    // "KICK.WAV" gives "wav"; a name without an extension gives an empty string.
    return file.getFileExtension().trimCharactersAtStart (".").toLowerCase();
}

bool isDroppable (const juce::String& path)
{
    return path.isNotEmpty() && dropExtensions.contains (extensionOf (juce::File::createFileWithoutCheckingPath (path)));
}

ImportRoute routeFor (const juce::File& file, bool viaConverter, const juce::String& familyHint)
{
    // Comes first because the checks below read the file.
    if (! file.existsAsFile())
        return ImportRoute::none;

    // A family hint alone is enough to send the file to the converter.
    if (viaConverter || familyHint.isNotEmpty())
        return ImportRoute::convertedBank;

    if (zuvMoss::rolandSourceFormat (file).isNotEmpty() || zuvMoss::ensoniqSourceFormat (file).isNotEmpty())
        return ImportRoute::convertedBank;

    const auto extension = extensionOf (file);

    // Must come before the next rule: nki is also in the native list, which would keep it from the
    // converter there.
    if (alwaysConverted.contains (extension))
        return ImportRoute::convertedBank;

    if (zuvMoss::sourceFormat (file).isNotEmpty() && ! nativeExtensions.contains (extension))
        return ImportRoute::convertedBank;

    // iso and mdx match by name alone; other files must be recognised by their content.
    if (akaiDiskImages.contains (extension) || AkaiDiskImage::recognises (file))
        return ImportRoute::akaiDiskBrowser;

    return ImportRoute::native;
}

juce::String caseInsensitivePatterns (const juce::String& patterns)
{
    juce::StringArray list;

    for (auto pattern : juce::StringArray::fromTokens (patterns, ";", {}))
    {
        pattern = pattern.trim();

        if (pattern.isEmpty())
            continue;

        // The comparison is case-sensitive, so "*.wav" also gains "*.WAV", while "*.*" equals its
        // upper-case form and is listed once.
        list.addIfNotAlreadyThere (pattern);
        list.addIfNotAlreadyThere (pattern.toUpperCase());
    }

    return list.joinIntoString (";");
}
} // namespace importRouting
