#include "formats/PrivateFolder.h"

#include <sys/stat.h>

juce::File createPrivateFolder (const juce::File& parent, const juce::String& prefix)
{
    juce::Random random;

    for (int attempt = 0; attempt < 16; ++attempt)
    {
        const auto folder = parent.getChildFile (prefix + juce::String::toHexString (random.nextInt64()).paddedLeft ('0', 16));

        // mkdir fails when the name is taken, so a folder planted by someone else is never used.
        if (::mkdir (folder.getFullPathName().toRawUTF8(), 0700) == 0)
            return folder;

        if (errno != EEXIST)
            break;
    }

    return {};
}
