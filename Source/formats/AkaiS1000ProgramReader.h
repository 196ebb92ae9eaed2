#pragma once

#include "formats/InstrumentDescription.h"
#include "formats/ReadResult.h"

#include <map>

// Reads an Akai S1000/S3000 program file with the samples it names: they are found beside it,
// decoded, and (for a program extracted from a disk image) checked and their stereo halves joined,
// all before anything is installed. Every velocity zone that plays becomes a zone, in the order
// its layer was taken, and the description carries the program's structure for the zone overlay.
//
// From a disk image ("p3" files then have 192-byte records) the samples match their names exactly
// and every fault refuses the program; otherwise names match normalised, and zones whose samples
// are missing or damaged are passed over. `stereoPartners` (upper-case sample name -> partner's
// name, made by the disk extraction) is used only with `fromDiskImage`.
ReadResult<InstrumentDescription> readAkaiS1000Program (const juce::File& file, bool fromDiskImage,
                                                        const std::map<juce::String, juce::String>* stereoPartners);
