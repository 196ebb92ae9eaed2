#pragma once

#include <juce_core/juce_core.h>

#include <cstddef>

// Names on Akai S1000/S3000 media: 12 bytes, each an index into the sampler's 40-character
// alphabet. Shared by the program, floppy and Z4 readers.

// Decodes the first 12 bytes (the length is not consulted); values of 40 and above read as a
// space, and the result is trimmed at both ends.
juce::String decodeAkaiS1000Name (const unsigned char* name, size_t length);

// Upper case, letters and digits only: how files outside an image are matched to a name.
juce::String normaliseAkaiS1000Name (const juce::String& name);

// The root of every Akai import: ZUV_AKAI_IMPORT_DIRECTORY when set and not empty, else
// "ZUV/AkaiImports" in the user's application-data folder.
juce::File akaiImportRoot();
