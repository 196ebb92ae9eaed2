#pragma once

#include <juce_core/juce_core.h>

#include "formats/ReadResult.h"
#include "presets/PcmLayout.h"

// The layout of an AIFF or AIFF-C's audio, found by passing over its chunks by their lengths.
// The audio is the first "SSND" chunk, read in the layout of the first "COMM" chunk before it; no
// other chunk is parsed (markers, comments, instruments, versions, tags), and nothing after the
// audio is looked at. Every field of the common chunk is checked before anything is computed from
// it: at least one channel, 8-, 16-, 24- or 32-bit integers (big-endian, or little-endian for
// AIFF-C "sowt"), 32- or 64-bit float (AIFF-C "fl32"/"FL32", "fl64"/"FL64"), and a rate read as
// JUCE read it (whole hertz, 2 to 2^30). The sound data's offset must lie inside its chunk. The
// frames are the whole frames the file holds up to what the sound data chunk claims; a claim of
// 0, of 0xffffffff, or of more than the file holds keeps what it holds, as sox reads a file cut
// short or written to a pipe (the frame count of the common chunk is not weighed, as by sox).
//
// Refused with the opening's messages: not an AIFF, or a compression it does not read, or sound
// data before any common chunk (unreadable), a chunk before the audio running past the end of the
// file, no audio, an offset outside its chunk, or data holding no whole frame (damaged), no rate.
ReadResult<PcmLayout> readAiffLayout (juce::InputStream& stream);
