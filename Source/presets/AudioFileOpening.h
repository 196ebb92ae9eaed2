#pragma once

#include <juce_audio_formats/juce_audio_formats.h>

#include "formats/ReadResult.h"

#include <cstdint>
#include <memory>

// The one way a reader is made for an audio file (WAV, AIFF, FLAC, Ogg Vorbis, MP3), for a load
// and for a check of a file's format alike. JUCE's readers trust what a header says: a WAV or
// AIFF chunk claiming gigabytes costs them gigabytes, a WAV of Ogg Vorbis data goes to JUCE's own
// Ogg reader, which seeks into libvorbisfile's faults, and a WAV of more than 128 channels lays
// its channels out past their type. So every chunk those readers read is checked against the file
// before they see a byte of it, what they cannot take is refused or hidden from them, and Ogg
// Vorbis and MP3 are read by the system's own libraries, never by JUCE's.

// The most channels a sample buffer holds.
constexpr int maxAudioFileChannels = 8;

enum class ChannelSelection
{
    every,   // a file with more than maxAudioFileChannels is refused
    firstTwo // later channels are left out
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
    // WAV and AIFF: the whole frames the data holds up to the end of the file, at most those its
    // header claims (at least one). FLAC, Ogg Vorbis and MP3: the length the reader claims, 0 when
    // it says none; what decodes may differ.
    int64_t frames = 0;

    bool isCompressed() const noexcept { return kind != AudioFileKind::wav && kind != AudioFileKind::aiff; }

    // How often the reader has found the file ended since it was opened. JUCE's readers fill what
    // they cannot read with zeros and report success, so this is how a read tells the file changed.
    int endsReached() const noexcept;

    EndOfFileWatch* watch = nullptr; // the reader's stream, owned by the reader
};

// Opens the file with the format the manager registers for its extension (".wave" is WAV), the
// reader made here for that kind of file. Refused with a message the user can read: a file of
// no such format, not a regular file, damaged (a metadata chunk running past the end of the file,
// counts that do not fit their chunk, WAV or AIFF data holding no whole frame), of more channels
// than the selection keeps, of sample sizes the readers cannot copy, or without a valid rate.
ReadResult<OpenedAudioFile> openAudioFile (juce::AudioFormatManager& formats, const juce::File& file,
                                           ChannelSelection channels);

juce::String tooManyChannelsMessage (int channels);

// The refusal of a file that no reader takes as audio.
juce::String unreadableAudioMessage();
