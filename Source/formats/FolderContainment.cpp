#include "formats/FolderContainment.h"

bool isInsideFolder (const juce::File& file, const juce::File& folder)
{
    auto prefix = folder.getFullPathName();

    if (! prefix.endsWith (juce::File::getSeparatorString()))
        prefix += juce::File::getSeparatorString();

    return file.getFullPathName().startsWith (prefix);
}
