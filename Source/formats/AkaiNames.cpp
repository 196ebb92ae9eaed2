/*
 * Translates the sampler's name bytes into text, reduces names to a comparable key and locates the
 * import root, all without shared state.
 */
#include "formats/AkaiNames.h"

namespace
{
constexpr size_t nameLength = 12;
constexpr const char* alphabet = "0123456789 ABCDEFGHIJKLMNOPQRSTUVWXYZ.+-";
constexpr unsigned char alphabetSize = 40;
} // namespace

juce::String decodeAkaiS1000Name (const unsigned char* name, size_t)
{
    if (name == nullptr)
        return {};

    char text[nameLength + 1] {};

    // The bound is checked before the lookup, so a byte of 10 gives a space, 11 gives "A" and 200
    // a space.
    for (size_t i = 0; i < nameLength; ++i)
        text[i] = name[i] < alphabetSize ? alphabet[name[i]] : ' ';

    return juce::String (text).trim();
}

juce::String normaliseAkaiS1000Name (const juce::String& name)
{
    juce::String result;
    const auto upper = name.toUpperCase();

    for (auto p = upper.getCharPointer(); ! p.isEmpty();)
    {
        const auto c = p.getAndAdvance();

        if (juce::CharacterFunctions::isLetterOrDigit (c))
            result += c;
    }

    return result;
}

juce::File akaiImportRoot()
{
    const auto configured = juce::SystemStats::getEnvironmentVariable ("ZUV_AKAI_IMPORT_DIRECTORY", {});

    // getChildFile keeps an absolute path as it is and resolves a relative one against the working
    // directory.
    if (configured.isNotEmpty())
        return juce::File::getCurrentWorkingDirectory().getChildFile (configured);

    return juce::File::getSpecialLocation (juce::File::userApplicationDataDirectory)
        .getChildFile ("ZUV")
        .getChildFile ("AkaiImports");
}
