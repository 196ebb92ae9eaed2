// Feeds arbitrary bytes to the audio-file reader the loads use (WAV, AIFF, FLAC, Ogg Vorbis, MP3),
// picked by the bytes' signature, both ways a file is opened: every channel kept, and only the
// first two. A refusal must say why; what is accepted must have the channels, length and rate a
// sample buffer can hold.

#include "AudioFileBytes.h"
#include "FuzzSupport.h"

#include <cmath>

extern "C" int LLVMFuzzerTestOneInput (const uint8_t* data, size_t size)
{
    // A compressed file may rightly decode to far more audio than its size; that bound is the
    // loads' own. A million frames keeps each run short, and hides no claim: the WAV and AIFF
    // walks pass over every chunk before the audio by its length, an uncompressed file keeps what
    // its audio chunk holds up to the cap, and a compressed file's claim is believed only as far
    // as its size can hold it, else decoded up to the cap.
    constexpr int64_t maxFrames = 1 << 20;
    // One per run: a static one outlives JUCE's leak counters, which then report it.
    juce::AudioFormatManager formats;
    registerSampleFormats (formats);

    for (const auto channels : { ChannelSelection::every, ChannelSelection::firstTwo })
    {
        const auto decoded = readAudioBytes (formats, fuzzWorkFolder ("zuv-audio-fuzz"), data, size, maxFrames, channels);

        if (! decoded)
        {
            check (decoded.error.isNotEmpty());
            continue;
        }

        const auto& audio = *decoded.data->audio;
        const auto kept = channels == ChannelSelection::firstTwo ? 2 : maxAudioFileChannels;
        check (decoded.error.isEmpty());
        check (audio.getNumChannels() >= 1 && audio.getNumChannels() <= kept);
        check (audio.getNumSamples() >= 1 && audio.getNumSamples() <= maxFrames);
        check (std::isfinite (decoded.data->sampleRate) && decoded.data->sampleRate > 0.0);
    }

    return 0;
}
