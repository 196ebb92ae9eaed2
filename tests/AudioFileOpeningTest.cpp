// Every way into the sampler opens an audio file the same guarded way. A WAV whose format chunk
// says Ogg Vorbis (no common tool writes one; JUCE's reader handed it to JUCE's Ogg reader, which
// seeks), or says more channels than can be kept, is refused from its format chunk.

#include "core/PluginProcessor.h"
#include "support/AudioFileBytes.h"
#include "support/ScopedTempFolder.h"
#include "support/ZoneSnapshot.h"

#include <gtest/gtest.h>

using namespace audiotest;

namespace
{
class AudioFileOpening : public ::testing::Test
{
protected:
    juce::File write (const juce::String& name, const Bytes& bytes) const { return temp.write (bytes, name); }

    // The file through the shared reader, and through a load, which must leave the instrument as it was.
    void expectRefused (const juce::File& file, ChannelSelection channels, const juce::String& message)
    {
        juce::AudioFormatManager formats;
        registerSampleFormats (formats);
        const auto read = readAudioFile (formats, file, 1 << 20, channels);
        EXPECT_FALSE (read);
        EXPECT_EQ (read.error, message);

        if (channels == ChannelSelection::firstTwo)
            return; // a load of one file keeps every channel

        const auto before = snapshotZones (p);
        EXPECT_FALSE (p.loadSample (file, true));
        EXPECT_EQ (p.getStatusText(), message);
        EXPECT_TRUE (snapshotZones (p) == before);
    }

    ScopedTempFolder temp { "zuv-audio-opening" };
    ZUVBrovSamplerAudioProcessor p;
};

TEST_F (AudioFileOpening, WavsOfOggVorbisDataAreRefusedWhateverStreamTheyHold)
{
    ASSERT_TRUE (p.installSampleInZone (0, std::make_shared<juce::AudioBuffer<float>> (1, 32), 44100.0, {}, "BEFORE"));

    // The hostile stream (libvorbisfile overflows a heap buffer reading it after a seek), and
    // honest ones: one stream (JUCE's reader would load its bytes as 16-bit PCM) and two chained
    // (JUCE's Ogg reader overflows a buffer of its own on them).
    juce::OggVorbisAudioFormat ogg;
    const auto stream = encodedWith (ogg, flacRamp (2, 57330), 44100.0, 5);
    auto chained = stream;
    const auto second = withOggPagesEdited (encodedWith (ogg, flacRamp (2, 20000), 44100.0, 5), [&stream] (uint8_t* page)
                                            { std::copy_n (stream.data() + 14, 4, page + 14); ++page[14]; });
    chained.insert (chained.end(), second.begin(), second.end());

    expectRefused (juce::File (ZUV_SHARED_DATA).getChildFile ("hostile/vorbis-in-wav-hostile.wav"), ChannelSelection::every,
                   unreadableAudioMessage());

    for (const uint16_t tag : { 0x674f, 0x6750, 0x6751, 0x676f, 0x6770, 0x6771 })
        for (const Bytes* held : std::initializer_list<const Bytes*> { &stream, &chained })
        {
            SCOPED_TRACE ("tag " + juce::String::toHexString (tag) + (held == &chained ? ", chained" : ""));
            expectRefused (write ("vorbis.wav", riffWav (formatChunk (tag, 2, 44100, 16), *held)), ChannelSelection::every,
                           unreadableAudioMessage());
        }
}

TEST_F (AudioFileOpening, WavsOfMoreChannelsThanCanBeKeptAreRefusedFromTheirFormatChunk)
{
    // sox writes more than two channels as extensible WAV with a channel mask of 0; JUCE lays the
    // channels out as discrete channel types, of which there are 128.
    const auto wavOf = [] (uint16_t tag, int channels)
    {
        Bytes data ((size_t) (80 * channels * 2));

        for (size_t i = 0; i < data.size(); i += 2)
            data[i + 1] = (uint8_t) (i / 2 % 64);

        return riffWav (formatChunk (tag, channels, 8000, 16), data);
    };

    const auto atMost128 = "The sample has 129 channels: at most 128 can be read.";

    struct Case { const char* what; Bytes bytes; ChannelSelection channels; juce::String message; };
    const Case cases[] = {
        { "129 channels, extensible", wavOf (0xfffe, 129), ChannelSelection::every, tooManyChannelsMessage (129) },
        { "129 channels, extensible, the first two kept", wavOf (0xfffe, 129), ChannelSelection::firstTwo, atMost128 },
        { "129 channels, PCM", wavOf (1, 129), ChannelSelection::every, tooManyChannelsMessage (129) },
        { "9 channels, extensible", wavOf (0xfffe, 9), ChannelSelection::every, tooManyChannelsMessage (9) },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        expectRefused (write ("channels.wav", c.bytes), c.channels, c.message);
    }

    // The file the issue names, as sox writes it.
    const auto soxFile = temp.folder.getChildFile ("sox-129.wav");
    juce::ChildProcess sox;
    ASSERT_TRUE (sox.start (juce::StringArray { "sox", "-n", "-r", "8000", "-c", "129", "-b", "16", soxFile.getFullPathName(),
                                                "synth", "0.01", "sine", "440" })
                 && sox.waitForProcessToFinish (30000) && sox.getExitCode() == 0)
        << "sox is installed by scripts/install-deps.sh";
    expectRefused (soxFile, ChannelSelection::every, tooManyChannelsMessage (129));

    // Where the first two are kept, a file of up to 128 loads them.
    juce::AudioFormatManager formats;
    registerSampleFormats (formats);

    for (const int channels : { 12, 128 })
    {
        SCOPED_TRACE (channels);
        const auto read = readAudioFile (formats, write ("many.wav", wavOf (0xfffe, channels)), 1 << 20, ChannelSelection::firstTwo);
        ASSERT_TRUE (read) << read.error;
        ASSERT_EQ (read.data->audio->getNumChannels(), 2);
        ASSERT_EQ (read.data->audio->getNumSamples(), 80);

        for (int i = 0; i < 80; ++i)
            ASSERT_EQ (read.data->audio->getSample (1, i), (float) ((i * channels + 1) % 64 * 256) / 32768.0f) << i;
    }
}
} // namespace
