#pragma once

#include <juce_core/juce_core.h>

#include <vector>

// Finding the samples a Kontakt instrument names on this machine. Instruments keep the paths of
// the machine they were made on: absolute paths of another disk, paths relative to a library
// folder, Windows paths with drive letters and backslashes, or bare file names, often in another
// letter case than the files here.
namespace KontaktSamplePaths
{
// An existing file with a sample extension (.wav, .wave, .aif, .aiff, .mp3, .ncw), empty or not.
bool isAudioFile (const juce::File& file);

// The folders near an instrument where its samples are likely to be, in search order, each
// listed once (paths compared ignoring case).
std::vector<juce::File> candidateRoots (const juce::File& instrument);

// The existing audio file a sample reference names, or an empty juce::File. `samplesFolder`, when
// it is a folder, is searched first.
juce::File resolveReference (const juce::File& instrument, const juce::String& reference,
                             const std::vector<juce::File>& roots, const juce::File& samplesFolder);

// The non-empty audio files of the first candidate folder (the chosen samples folder first) that
// holds any, searched recursively, in directory order.
std::vector<juce::File> findAudioFiles (const juce::File& instrument, const juce::File& samplesFolder);

// Folders a recursive search enters at most: a library tree is walked, not a whole disk.
inline constexpr int maxFoldersVisited = 4096;

// Every non-empty audio file under a folder, depth first in directory order, from at most
// `maxFolders` folders. Symbolic links are followed, but no folder is entered twice, so a link
// back up the tree ends the descent.
std::vector<juce::File> audioFilesUnder (const juce::File& folder, int maxFolders = maxFoldersVisited);
} // namespace KontaktSamplePaths
