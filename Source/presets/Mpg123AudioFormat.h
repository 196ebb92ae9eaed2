#pragma once

#include "presets/DecoderAudioFormat.h"

// MP3 files decoded by the system's libmpg123, read from any juce::InputStream (a file or a
// block in memory), as the mpg123 program decodes them: straight from the start, gapless (the
// encoder's delay and padding, when the file's LAME tag states them, left out), until the frames
// end or libmpg123 gives up on what follows (a file cut short, a run of zeros). Reading only. The
// length is the tag's, trimmed, where the file holds just the frames the tag states; otherwise
// that of the frames it holds before trimming, which bounds what decodes (reads go on past it all
// the same, to where the decoding ends). A read may start anywhere and reads what the straight
// decoding gives there (one going back decodes again from the start). What does not decode reads
// as zeros in every channel the caller passes; a channel past the file's own is otherwise left as
// it is.
class Mpg123AudioFormat final : public DecoderAudioFormat
{
public:
    Mpg123AudioFormat();

    juce::Array<int> getPossibleSampleRates() override;
    juce::Array<int> getPossibleBitDepths() override;
    juce::AudioFormatReader* createReaderFor (juce::InputStream* source, bool deleteStreamIfOpeningFails) override;
};
