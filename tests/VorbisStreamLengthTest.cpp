#include <gtest/gtest.h>

#include "presets/AudioFileReader.h"
#include "presets/VorbisFileAudioFormat.h"
#include "support/AudioFileBytes.h"
#include "support/ScopedTempFolder.h"

#include <limits>

using namespace audiotest;

namespace
{
// The granule position is a signed 64-bit field any page may set to anything. The first audio
// page's, less the frames its packets complete, is where the stream starts; the stream's length
// is the last page's less that start, never below 0 (as libvorbisfile reckons both when it can
// seek). Worked out here in 128 bits, so no case can overflow the reference.
TEST (VorbisStreamLength, AnyGranulePositionOnTheFirstAudioPageLoadsAsLibvorbisfileDecodes)
{
    ScopedTempFolder temp ("zuv-vorbis-length");
    juce::OggVorbisAudioFormat ogg;
    juce::AudioBuffer<float> tone (2, 6 * 44100);

    for (int c = 0; c < 2; ++c)
        for (int i = 0; i < tone.getNumSamples(); ++i)
            tone.setSample (c, i, toneSample (c, i, 44100.0));

    // JUCE's encoder at its lowest quality, as `oggenc -q -1` writes: a few pages of audio.
    const auto stream = encodedWith (ogg, tone, 44100.0, 0);
    ASSERT_FALSE (stream.empty());

    int64_t honestFirst = 0, last = 0;
    withOggPagesEdited (stream, [&] (uint8_t* page)
    {
        if (honestFirst == 0)
            honestFirst = std::max<int64_t> (0, granulePosition (page));

        last = granulePosition (page);
    });
    ASSERT_GT (honestFirst, 0);
    ASSERT_EQ (last, tone.getNumSamples());
    ASSERT_LT (honestFirst, last) << "the first audio page is not the last";

    constexpr auto lowest = std::numeric_limits<int64_t>::min();
    constexpr auto highest = std::numeric_limits<int64_t>::max();
    const int64_t firstGranules[] = { lowest, lowest + 1, -2, 0, honestFirst - 1000, honestFirst, honestFirst + 22050,
                                      highest - 1, highest };

    juce::AudioFormatManager formats;
    registerSampleFormats (formats);

    for (const auto first : firstGranules)
    {
        SCOPED_TRACE (juce::String (first));
        bool edited = false;
        const auto bytes = withOggPagesEdited (stream, [&] (uint8_t* page)
        {
            if (! edited && granulePosition (page) > 0)
            {
                setGranulePosition (page, first);
                edited = true;
            }
        });

        const auto start = std::max<__int128> (0, (__int128) first - honestFirst);
        const auto length = (int64_t) std::max<__int128> (0, last - start);
        VorbisFileAudioFormat format;
        std::unique_ptr<juce::AudioFormatReader> reader (
            format.createReaderFor (new juce::MemoryInputStream (bytes.data(), bytes.size(), false), true));
        ASSERT_NE (reader, nullptr);
        EXPECT_EQ (reader->lengthInSamples, length);

        double rate = 0.0;
        const auto expected = decodedStraight (bytes, rate);
        ASSERT_GT (expected.getNumSamples(), 200000);

        const auto decoded = readAudioFile (formats, temp.write (bytes, "first-page.ogg"), 1 << 20, ChannelSelection::every);
        ASSERT_TRUE (decoded) << decoded.error;
        EXPECT_EQ (decoded.data->sampleRate, rate);
        expectSameAudio (*decoded.data->audio, expected, expected.getNumSamples());
    }
}
} // namespace
