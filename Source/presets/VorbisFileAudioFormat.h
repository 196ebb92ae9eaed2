#pragma once

#include <juce_audio_formats/juce_audio_formats.h>

// Ogg Vorbis read by the system's libvorbisfile directly, writing as JUCE's format writes. The
// stream is decoded once, straight from its start, never seeking: a read may start only where
// the last one ended or later. The length is the one the stream's pages promise (as
// libvorbisfile gives it when it can seek; 0 when they say nothing), but a read goes on as far as
// the stream decodes, past that length (the further links of a chain) or not as far (a file cut
// short, or pages claiming more than they hold): what does not decode reads as zeros in every
// channel the caller gives, and nothing is ever written into a channel past the stream's own, so
// a caller that passes one more channel sees where the decoding stopped. Gaps in the data are
// passed over. The stream ends where it stops decoding, and where a later link of a chain has
// another rate or other channels than the first.
class VorbisFileAudioFormat final : public juce::OggVorbisAudioFormat
{
public:
    juce::AudioFormatReader* createReaderFor (juce::InputStream* source, bool deleteStreamIfOpeningFails) override;
};
