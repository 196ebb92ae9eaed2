#pragma once

#include <juce_core/juce_core.h>

// Where a dropped or chosen file goes: the external converter's bank, the Akai disk browser or a
// load by the plug-in's own readers. Extensions are compared without regard to case everywhere.
enum class ImportRoute
{
    none,            // not an existing file: nothing happens
    convertedBank,   // the converter turns it into a bank of programs
    akaiDiskBrowser, // an Akai hard-disk, CD-ROM or MDX image: its programs are offered
    native           // the processor's own loaders
};

namespace importRouting
{
// What a drop accepts (the choosers also reach .akai, .hki, .s1, .p1, .akm and .nkm).
extern const juce::StringArray dropExtensions;

// What the plug-in reads itself even when the converter knows the family.
extern const juce::StringArray nativeExtensions;

// The file's extension without its dot, in lower case.
juce::String extensionOf (const juce::File& file);

// True when the path's extension is one a drop accepts; the disk is not looked at.
bool isDroppable (const juce::String& path);

// The first rule that matches wins: an explicit converter import, the Roland and Ensoniq sniffers,
// Kontakt instruments, converter families outside the native list, Akai disk images, then a
// native load. The sniffers read the file's first bytes.
ImportRoute routeFor (const juce::File& file, bool viaConverter, const juce::String& familyHint);

// A chooser's pattern list with the upper-case form of every pattern added, so that "KICK.WAV"
// shows under "*.wav" where file names are case-sensitive.
juce::String caseInsensitivePatterns (const juce::String& patterns);
} // namespace importRouting
