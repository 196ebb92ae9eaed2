#pragma once

#include "presets/DecoderAudioFormat.h"

// FLAC files decoded by the system's libFLAC stream decoder, read from any juce::InputStream.
// Reading only. Opening reads the metadata up to the first frame and nothing more: the length is
// STREAMINFO's 36-bit total (0 when the file does not say it), never counted. The frames are
// decoded straight from the start, a frame at a time as reads need them, and read only from where
// the last read ended. Samples are left-justified 32-bit integers, as JUCE's own FLAC reader gave
// them, so they convert to the same floats.
//
// What libFLAC cannot decode reads as flac -d -F decodes it: a frame whose checksum fails, or that
// is missing or zeroed between two whole frames, is silence of its length (libFLAC silences the
// start of the frame after it too), and a frame lost at the start or the end is left out. A frame
// whose channels or sample size differ from STREAMINFO's is silence of its length too. What does
// not decode at all (a file cut short, past its last whole frame) reads as zeros in every channel
// the caller passes; a channel past the file's own is otherwise left as it is.
class LibFlacAudioFormat final : public DecoderAudioFormat
{
public:
    LibFlacAudioFormat();

    juce::Array<int> getPossibleSampleRates() override;
    juce::Array<int> getPossibleBitDepths() override;
    juce::AudioFormatReader* createReaderFor (juce::InputStream* source, bool deleteStreamIfOpeningFails) override;
};
