#pragma once

#include "formats/AkaiNames.h"

// The folder of one disk image below the Akai import root: "CD-" and a hash of the image's full
// path, size and modification time, so a changed image gets a fresh folder. Nothing removes it.
juce::File akaiDiskImageFolder (const juce::File& image);
