#pragma once

// Bytes read as an audio file the way a load reads one: written to a file whose extension the
// bytes' signature picks (WAV, AIFF, FLAC, Ogg, else MP3), then read by readAudioFile, keeping
// every channel (a sample loaded itself) or the first two (an SFZ region, a Z4 sample).

#include "presets/AudioFileReader.h"

#include <cstdint>
#include <cstring>

inline const char* audioExtensionFor (const uint8_t* data, size_t size)
{
    const auto startsWith = [data, size] (const char* magic) { return size >= 4 && std::memcmp (data, magic, 4) == 0; };

    if (startsWith ("RIFF") || startsWith ("RF64"))
        return ".wav";

    if (startsWith ("FORM"))
        return ".aiff";

    if (startsWith ("fLaC"))
        return ".flac";

    if (startsWith ("OggS"))
        return ".ogg";

    return ".mp3";
}

inline ReadResult<DecodedAudio> readAudioBytes (juce::AudioFormatManager& formats, const juce::File& folder, const uint8_t* data,
                                                size_t size, int64_t maxFrames,
                                                ChannelSelection channels = ChannelSelection::every)
{
    const auto file = folder.getChildFile (juce::String ("input") + audioExtensionFor (data, size));

    if (! file.replaceWithData (data, size))
        return ReadResult<DecodedAudio>::refused ("not written");

    return readAudioFile (formats, file, maxFrames, channels);
}
