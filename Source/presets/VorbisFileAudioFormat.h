#pragma once

#include <juce_audio_formats/juce_audio_formats.h>

// Ogg Vorbis read by the system's libvorbisfile directly, writing as JUCE's format writes. The
// length is the one JUCE's reader takes (the last page's granule position), but a stream may
// claim far more than its pages decode to: what does not decode reads as zeros in every channel
// the caller gives, and nothing is ever written into a channel past the stream's own, so a caller
// that passes one more channel sees where the decoding stopped. A chained stream whose later
// link has other channels than the first fails to read, as do gaps in the data.
class VorbisFileAudioFormat final : public juce::OggVorbisAudioFormat
{
public:
    juce::AudioFormatReader* createReaderFor (juce::InputStream* source, bool deleteStreamIfOpeningFails) override;
};
