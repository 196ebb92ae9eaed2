#pragma once

#include <juce_audio_formats/juce_audio_formats.h>

#include "formats/InstrumentDescription.h"
#include "formats/ReadResult.h"

// Reads an Akai Z4/Z8/S5000 program without its keygroups: the audio files it names are found
// among the files of its folder (and below), decoded with `formats` (or, failing that, as Akai
// S1000 samples) and laid out one per zone over ascending octaves. Without a named file the
// program's namesake is used, else the folder's only audio file. At most 160 zones, each no
// longer than `maxFrames`.
ReadResult<InstrumentDescription> readAkaiZ4Program (const juce::File& programFile, juce::AudioFormatManager& formats,
                                                     int64_t maxFrames);
