#pragma once

#include <juce_core/juce_core.h>

#include "formats/ReadResult.h"
#include "presets/PcmLayout.h"

// The layout of a WAV's audio (RIFF or RF64), found by passing over its chunks by their lengths.
// The audio is the first "data" chunk, read in the layout of the first "fmt " chunk before it;
// no other chunk is parsed, and nothing after the audio is looked at. Every field of the format
// chunk is checked before anything is computed from it: the format tag (PCM, IEEE float, or
// extensible with the PCM, float or ambisonic sub-format), the sample size (8-bit unsigned, 16-,
// 24- and 32-bit integer, 32- and 64-bit float), at least one channel, a rate above 0, and a block
// align of the channels times the bytes a sample. The frames are the whole frames the file holds
// up to what the data chunk claims (for RF64 the 64-bit size of its "ds64" chunk); a claim of 0,
// of 0xffffffff, or of more than the file holds keeps what it holds, as a file cut short or
// written to a pipe is read. The size of the container is not looked at.
//
// Refused with the opening's messages: not a WAV, or a format it does not read (unreadable), a
// chunk before the audio running past the end of the file, no audio, a format chunk that does not
// add up, or data holding no whole frame (damaged), a rate of 0.
ReadResult<PcmLayout> readWavLayout (juce::InputStream& stream);
