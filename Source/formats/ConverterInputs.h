#pragma once

#include <juce_core/juce_core.h>

#include "formats/ReadResult.h"

// Files that name other files the converter must read: an Akai S5000 multi names its programs, an
// MPC project its Drum and Keygroup programs. Each is expanded into those files before a run.
namespace zuvMoss
{
// The programs an Akai multi (RIFF "AMUL") names, in chunk order without duplicates, each matched
// without regard to case against the files of `folderFiles` as its name followed by ".akp".
// Fails with the first problem met.
ReadResult<juce::Array<juce::File>> readAkaiMulti (const juce::MemoryBlock& multi, const juce::Array<juce::File>& folderFiles);

// The Drum and Keygroup programs (.xpm) an MPC XML project lists, in project order without
// duplicates. A file that is no XML project gives an empty list: it goes to the converter as it
// is. Every listed file must lie inside the project's folder.
ReadResult<juce::Array<juce::File>> readMpcProjectPrograms (const juce::MemoryBlock& project,
                                                            const juce::File& projectFolder);
} // namespace zuvMoss
