#pragma once

#include <juce_core/juce_core.h>

// Where Akai imports are extracted: ZUV_AKAI_IMPORT_DIRECTORY when set and not empty, else
// "ZUV/AkaiImports" in the user's application-data folder. Nothing removes what goes there.
juce::File akaiImportRoot();

// The folder of one disk image below the root: "CD-" and a hash of the image's full path, size and
// modification time, so a changed image gets a fresh folder.
juce::File akaiDiskImageFolder (const juce::File& image);
