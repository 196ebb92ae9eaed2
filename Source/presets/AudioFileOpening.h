#pragma once

#include <juce_audio_formats/juce_audio_formats.h>

#include "formats/ReadResult.h"

#include <cstdint>
#include <memory>

// The one way a reader is made for an audio file (WAV, AIFF, FLAC, Ogg Vorbis, MP3), for a load
// and for a check of a file's format alike. No JUCE reader sees a file: those trust what a header
// says, and each round of hostile files found another sum or walk inside them that a guard from
// outside had not foreseen. A WAV or AIFF is read here: its chunks are passed over by their
// lengths to the first audio chunk, every field of the format chunk before it is checked before
// anything is computed from it, and the whole frames the file holds there are read as JUCE's
// readers read them. FLAC, Ogg Vorbis and MP3 are decoded by the system's own libraries.

// The most channels a sample buffer holds.
constexpr int maxAudioFileChannels = 8;

enum class ChannelSelection
{
    every,   // a file with more than maxAudioFileChannels is refused
    firstTwo // later channels are left out; a WAV or AIFF of more than 128 is refused
};

enum class AudioFileKind
{
    wav,
    aiff,
    flac,
    vorbis,
    mp3
};

class EndOfFileWatch;

struct OpenedAudioFile
{
    std::unique_ptr<juce::AudioFormatReader> reader;
    AudioFileKind kind = AudioFileKind::wav;
    int64_t fileSize = 0;
    int channels = 0; // of the file's, those the caller keeps
    // WAV and AIFF: the whole frames the audio chunk holds up to the end of the file, at most
    // those it claims (at least one). FLAC, Ogg Vorbis and MP3: the length the reader claims, 0
    // when it says none; what decodes may differ.
    int64_t frames = 0;

    bool isCompressed() const noexcept { return kind != AudioFileKind::wav && kind != AudioFileKind::aiff; }

    // How often the reader has found the file ended since it was opened. The readers fill what
    // they cannot read with zeros and report success, so this is how a read tells the file changed.
    int endsReached() const noexcept;

    EndOfFileWatch* watch = nullptr; // the reader's stream, owned by the reader
};

// Opens the file as the kind of audio the manager registers for its extension (".wave" is WAV),
// with the reader made here for that kind. Refused with a message the user can read: a file of
// no such kind, not a regular file, damaged (a chunk before the audio running past the end of the
// file, a format chunk that does not add up, no audio, or audio holding no whole frame), of more
// channels than the selection keeps, of an encoding that is not read, or without a valid rate.
ReadResult<OpenedAudioFile> openAudioFile (juce::AudioFormatManager& formats, const juce::File& file,
                                           ChannelSelection channels);

juce::String tooManyChannelsMessage (int channels);

// The refusal of a file that no reader takes as audio.
juce::String unreadableAudioMessage();
