/*
 * Builds a folder path for a disk image from a base-101 polynomial hash of its identity, without
 * creating the folder or reading the image's contents.
 */
#include "formats/AkaiImportFolder.h"

juce::File akaiDiskImageFolder (const juce::File& image)
{
    const auto key = image.getFullPathName() + ":" + juce::String (image.getSize()) + ":"
                   + juce::String (image.getLastModificationTime().toMilliseconds());
    uint64_t hash = 0;

    for (auto p = key.getCharPointer(); ! p.isEmpty();)
        hash = hash * 101 + (uint64_t) p.getAndAdvance();

    return akaiImportRoot().getChildFile ("CD-" + juce::String::toHexString (hash));
}
