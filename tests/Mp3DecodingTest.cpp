#include <gtest/gtest.h>

#include "core/PluginProcessor.h"
#include "presets/AudioFileReader.h"
#include "presets/Mpg123AudioFormat.h"
#include "support/AudioFileBytes.h"
#include "support/Mp3Reference.h"
#include "support/ScopedTempFolder.h"

#include <algorithm>
#include <functional>

using namespace audiotest;

namespace
{
class Mp3Decoding : public ::testing::Test
{
protected:
    ScopedTempFolder temp { "zuv-mp3-decoding" };
    ZUVBrovSamplerAudioProcessor p;
};

// Six seconds of the test tone encoded by lame: with its LAME tag (the frame count, the encoder's
// delay and padding) or without one (-t), of 1,152-sample frames (MPEG-1) or 576 (MPEG-2 and 2.5).
struct Encoding
{
    const char* what;
    int channels;
    double rate;
    juce::StringArray lame;
};

const Encoding encodings[] = {
    { "a tagged VBR stereo file", 2, 44100.0, { "-V", "4" } },
    { "a tagged CBR stereo file", 2, 44100.0, { "-b", "128" } },
    { "an untagged CBR stereo file", 2, 44100.0, { "-t", "-b", "128" } },
    { "a tagged VBR mono file of 576-sample frames", 1, 22050.0, { "-V", "4" } },
    { "a tagged CBR stereo file of 576-sample frames", 2, 24000.0, { "-b", "64" } },
    { "an untagged mono file of 576-sample frames", 1, 8000.0, { "-t", "-b", "16" } },
};

// What a download cut short, a file pre-allocated and never filled, a disk's lost block or bytes
// stuck to the end do to a file.
struct Damage
{
    const char* what;
    std::function<void (Bytes&)> apply;
};

void zero (Bytes& bytes, size_t from, size_t count)
{
    std::fill_n (bytes.begin() + (ptrdiff_t) from, std::min (count, bytes.size() - from), (uint8_t) 0);
}

// Random bytes, none of them 0xff, so nothing in them looks like a frame: mpg123 writes a frame
// of another layout found in junk over what it has written so far.
Bytes junk (size_t size)
{
    juce::Random random (61);
    Bytes bytes (size);

    for (auto& byte : bytes)
        byte = (uint8_t) random.nextInt (255);

    return bytes;
}

// Junk as above with a copy of the file's last frame header every 0 to 1,024 bytes (within
// libmpg123's resync limit): each starts a frame of junk of the file's own layout, decoded.
Bytes junkOfFrameHeaders (const Bytes& file, size_t size)
{
    const auto header = file.begin() + (ptrdiff_t) mp3FrameStarts (file).back();
    juce::Random random (61);
    Bytes bytes;

    while (bytes.size() < size)
    {
        bytes.insert (bytes.end(), header, header + 4);

        for (int gap = random.nextInt (1025); gap > 0; --gap)
            bytes.push_back ((uint8_t) random.nextInt (255));
    }

    return bytes;
}

const Damage damages[] = {
    { "cut at 1 %", [] (Bytes& b) { b.resize (b.size() / 100); } },
    { "cut at 45 %", [] (Bytes& b) { b.resize (b.size() * 45 / 100); } },
    { "cut at 99 %", [] (Bytes& b) { b.resize (b.size() * 99 / 100); } },
    { "one byte short", [] (Bytes& b) { b.pop_back(); } },
    { "100 bytes short", [] (Bytes& b) { b.resize (b.size() - 100); } },
    { "its last frame lost", [] (Bytes& b) { b.resize (mp3FrameStarts (b).back()); } },
    { "its last 40 % zeroed", [] (Bytes& b) { zero (b, b.size() * 60 / 100, b.size()); } },
    { "16 KiB of zeros in the middle", [] (Bytes& b) { zero (b, b.size() / 2, 16384); } },
    { "its last 2,100 bytes zeroed", [] (Bytes& b) { zero (b, b.size() - 2100, 2100); } },
    { "followed by junk", [] (Bytes& b) { const auto tail = junk (20000); b.insert (b.end(), tail.begin(), tail.end()); } },
    { "followed by junk of frame headers like its own",
      [] (Bytes& b) { const auto tail = junkOfFrameHeaders (b, 100000); b.insert (b.end(), tail.begin(), tail.end()); } },
};

//==============================================================================
TEST_F (Mp3Decoding, DamagedFilesLoadExactlyWhatMpg123Decodes)
{
    // mpg123 decodes a damaged file straight from its start, gapless where a tag says how, until
    // its frames end or it gives up on what follows; a file, an SFZ region (two channels kept) and
    // a loaded sample hold exactly that, sample for sample. Where it decodes nothing, the load is
    // refused. Each whole tagged file loads its encoded length.
    juce::AudioFormatManager formats;
    registerSampleFormats (formats);
    const auto raw = temp.folder.getChildFile ("decoded.raw");

    for (const auto& encoding : encodings)
    {
        SCOPED_TRACE (encoding.what);
        const auto frames = (int) encoding.rate * 6;
        const auto wav = temp.folder.getChildFile ("source.wav");
        const auto whole = temp.folder.getChildFile ("whole.mp3");
        ASSERT_TRUE (writeWav (wav, encoding.channels, frames, encoding.rate));
        juce::StringArray encode { "lame", "--quiet" };
        encode.addArray (encoding.lame);
        encode.addArray ({ wav.getFullPathName(), whole.getFullPathName() });
        ASSERT_TRUE (ranToTheEnd (encode)) << "lame is installed by scripts/install-deps.sh";

        const bool tagged = ! encoding.lame.contains ("-t");
        const auto wholeDecoded = readAudioFile (formats, whole, 1 << 22, ChannelSelection::every);
        ASSERT_TRUE (wholeDecoded) << wholeDecoded.error;
        EXPECT_EQ (wholeDecoded.data->sampleRate, encoding.rate);

        // The tag trims the encoder's delay and padding; without one, mpg123 keeps whole frames.
        if (tagged)
            EXPECT_EQ (wholeDecoded.data->audio->getNumSamples(), frames);

        juce::MemoryBlock encoded;
        ASSERT_TRUE (whole.loadFileAsData (encoded));
        const auto* data = static_cast<const uint8_t*> (encoded.getData());

        for (const auto& damage : damages)
        {
            SCOPED_TRACE (damage.what);
            Bytes bytes (data, data + encoded.getSize());
            damage.apply (bytes);
            const auto file = temp.write (bytes, "damaged.mp3");
            const auto expected = decodedByMpg123 (file, raw, encoding.channels);
            ASSERT_TRUE (expected.has_value()) << "mpg123 is installed by scripts/install-deps.sh";
            const auto held = expected->getNumSamples();

            for (const auto selection : { ChannelSelection::every, ChannelSelection::firstTwo })
            {
                const auto decoded = readAudioFile (formats, file, 1 << 22, selection);

                if (held == 0)
                {
                    EXPECT_FALSE (decoded);
                    continue;
                }

                ASSERT_TRUE (decoded) << decoded.error;
                EXPECT_EQ (decoded.data->sampleRate, encoding.rate);
                expectSameAudio (*decoded.data->audio, *expected, held);
            }

            ASSERT_EQ (p.loadSample (file, true), held > 0) << p.getStatusText();

            if (held > 0)
                expectSameAudio (*p.getZone (0)->sampleBuffer, *expected, held);

            const auto sfz = temp.folder.getChildFile ("region.sfz");
            ASSERT_TRUE (sfz.replaceWithText ("<region> sample=damaged.mp3\n"));

            if (held > 0 && p.loadSample (sfz, true))
                expectSameAudio (*p.getZone (0)->sampleBuffer, *expected, held);
            else
                EXPECT_EQ (held, 0) << p.getStatusText();
        }
    }
}

TEST_F (Mp3Decoding, AReadFromAnywhereLandsWhereTheStraightDecodingPutsThatFrame)
{
    // Whole, cut short (the tag then promising more than the file holds) or untagged, a read from
    // the middle, going forward or back, gives the very samples of the straight decoding, gapless
    // trimming and all.
    const auto wav = temp.folder.getChildFile ("source.wav");
    ASSERT_TRUE (writeWav (wav, 2, 88200, 44100.0));

    struct Case { const char* what; juce::StringArray lame; double kept; };
    const Case cases[] = {
        { "a whole tagged file", { "-V", "4" }, 1.0 },
        { "a tagged file cut at 70 %", { "-V", "4" }, 0.7 },
        { "a tagged file one byte short", { "-b", "128" }, -1.0 },
        { "an untagged file cut at 70 %", { "-t", "-b", "128" }, 0.7 },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        const auto mp3 = temp.folder.getChildFile ("encoded.mp3");
        juce::StringArray encode { "lame", "--quiet" };
        encode.addArray (c.lame);
        encode.addArray ({ wav.getFullPathName(), mp3.getFullPathName() });
        ASSERT_TRUE (ranToTheEnd (encode)) << "lame is installed by scripts/install-deps.sh";

        juce::MemoryBlock bytes;
        ASSERT_TRUE (mp3.loadFileAsData (bytes));
        bytes.setSize (c.kept < 0 ? bytes.getSize() - 1 : (size_t) ((double) bytes.getSize() * c.kept));

        const auto expected = decodedByMpg123 (temp.write (Bytes (static_cast<const uint8_t*> (bytes.getData()),
                                                                  static_cast<const uint8_t*> (bytes.getData()) + bytes.getSize()),
                                                           "damaged.mp3"),
                                               temp.folder.getChildFile ("decoded.raw"), 2);
        ASSERT_TRUE (expected.has_value()) << "mpg123 is installed by scripts/install-deps.sh";
        const auto held = expected->getNumSamples();
        ASSERT_GT (held, 40000);

        Mpg123AudioFormat format;
        std::unique_ptr<juce::AudioFormatReader> reader (
            format.createReaderFor (new juce::MemoryInputStream (bytes, false), true));
        ASSERT_NE (reader, nullptr);

        for (const auto start : { held / 2, held / 5, held * 4 / 5, 0 })
        {
            SCOPED_TRACE (start);
            juce::AudioBuffer<float> read (2, 2000);
            ASSERT_TRUE (reader->read (&read, 0, 2000, start, true, true));

            for (int ch = 0; ch < 2; ++ch)
                for (int i = 0; i < 2000; ++i)
                    ASSERT_EQ (read.getSample (ch, i), expected->getSample (ch, start + i)) << "frame " << i;
        }
    }
}
} // namespace
