#pragma once

#include <juce_core/juce_core.h>

#include <cstdint>
#include <vector>

// Where the zones of a Kontakt import sit on the keyboard when the mapping does not say.

// The note a sample's file name gives ("Pad C4" is 60, "Pad a#3" 58, "Pad c-1" 0), or -1. The
// first note name counts: a letter a..g not following a letter, digit or "_", an optional "#",
// "s" or "b", an optional "-", then one to three octave digits not followed by a letter, digit
// or "_". `underscoresAsSpaces` reads "Piano_C4" as "Piano C4".
int kontaktRootFromFileName (const juce::String& nameWithoutExtension, bool underscoresAsSpaces);

struct KontaktZoneKeys
{
    int32_t root = -1; // below 0: unknown
    int32_t lowKey = 0;
    int32_t highKey = 127;
};

// The keys and roots of the collected zones, in order. Zones with a root keep their mapped keys
// when the mapping was read; the others are spread around the known roots, or one octave each
// from C1 up when no root is known. Values are not clamped to 0..127.
std::vector<KontaktZoneKeys> layoutKontaktZones (const std::vector<KontaktZoneKeys>& zones, bool mappingRead);
