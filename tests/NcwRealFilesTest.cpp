/*
 * Decodes real NCW recordings from the shared data folder and holds them against references made
 * elsewhere: WAV files read by the small parser here, or recorded frames, peaks and a digest where
 * there is no WAV. The NcwLoading tests then take the same recordings through the processor,
 * checking that the decoded samples reach the selected zone unchanged and that a truncated file
 * reports its reason and leaves the zones alone.
 */
#include <gtest/gtest.h>

#include "core/PluginProcessor.h"
#include "formats/NcwAudioDecoder.h"
#include "support/TemporaryFolder.h"
#include "support/ZoneSnapshot.h"

#include <bit>
#include <cstring>

namespace
{
// ZUV_SHARED_DATA has to name the folder whose ncw subfolder holds the recordings and their WAV
// files.
const juce::File ncwData = juce::File (ZUV_SHARED_DATA).getChildFile ("ncw");

// Width may be 1 to 4. The result is not sign-extended; readReference does that where samples need
// it. The cast before the shift keeps a high top byte from being shifted into the sign of an int.
uint32_t readLE (const uint8_t* p, int width)
{
    uint32_t value = 0;

    for (int b = 0; b < width; ++b)
        value |= (uint32_t) p[b] << (8 * b);

    return value;
}

// A reference WAV as floats the way the decoder scales them: integers over 2^(bits - 1), float
// data bit for bit. The data chunk is read to its declared size or the end of the file, whichever
// comes first (one reference declares more than it holds).
struct Reference
{
    int channels = 0;
    double rate = 0.0;
    std::vector<std::vector<float>> samples;
};

// Walks the WAV's chunks until it has read the data chunk. The fmt chunk has to come first,
// because the frame count divides by the sample width and channel count found there.
Reference readReference (const juce::File& file)
{
    juce::MemoryBlock block;
    EXPECT_TRUE (file.loadFileAsData (block)) << file.getFullPathName();
    const auto* bytes = static_cast<const uint8_t*> (block.getData());
    const size_t size = block.getSize();

    Reference reference;
    int bits = 0, formatTag = 0;
    // The first chunk follows the 12 bytes of RIFF tag, size and WAVE tag.
    size_t at = 12;

    while (at + 8 <= size)
    {
        const auto chunkSize = (size_t) readLE (bytes + at + 4, 4);
        const auto* body = bytes + at + 8;
        const size_t available = std::min (chunkSize, size - at - 8);

        if (std::memcmp (bytes + at, "fmt ", 4) == 0)
        {
            formatTag = (int) readLE (body, 2);
            reference.channels = (int) readLE (body + 2, 2);
            reference.rate = readLE (body + 4, 4);
            bits = (int) readLE (body + 14, 2);

            // 0xFFFE marks the extensible format, whose real tag is in the first two bytes of the
            // subformat field, 24 bytes into the chunk.
            if (formatTag == 0xFFFE)
                formatTag = (int) readLE (body + 24, 2);
        }
        else if (std::memcmp (bytes + at, "data", 4) == 0)
        {
            const int width = bits / 8;
            // Whole frames only; the division drops a partial frame at the end.
            const size_t frames = available / (size_t) (width * reference.channels);
            reference.samples.assign ((size_t) reference.channels, {});

            for (size_t i = 0; i < frames; ++i)
                for (int c = 0; c < reference.channels; ++c)
                {
                    // Channels are interleaved: in 16-bit stereo, channel 1 of frame 3 is at byte
                    // (3 * 2 + 1) * 2 = 14.
                    const auto raw = readLE (body + (i * (size_t) reference.channels + (size_t) c) * (size_t) width, width);
                    // Shifting the sample to the top and back as a signed number extends its sign:
                    // 0x8000 at 16 bits becomes -32768, which times 2^-15 is -1.0. At 32 bits the
                    // shift is 0.
                    const int unused = 32 - bits;
                    const float value = formatTag == 3 ? std::bit_cast<float> (raw)
                                                       : (float) ((int32_t) (raw << unused) >> unused)
                                                             * std::ldexp (1.0f, 1 - bits);
                    reference.samples[(size_t) c].push_back (value);
                }

            break;
        }

        // Chunks are padded to even length and the padding is not part of the declared size, so a
        // 5-byte chunk advances by 14.
        at += 8 + chunkSize + (chunkSize & 1);
    }

    return reference;
}

// Uses EXPECT because gtest's ASSERT macros cannot return from a function with a result. A failed
// decode hands back an empty value instead, so callers check audio for null before going on.
NcwDecodedAudio decodeShared (const char* name)
{
    auto decoded = decodeNcwAudioFile (ncwData.getChildFile (name));
    EXPECT_TRUE (decoded.data.has_value()) << name << ": " << decoded.error;
    EXPECT_TRUE (decoded.error.isEmpty());
    return decoded ? std::move (*decoded.data) : NcwDecodedAudio {};
}
} // namespace

// Each file's reference WAV holds exactly the decoded audio; the 16-bit mono reference adds 413
// frames of silence that pad the last block.
TEST (NcwRealFiles, EveryFileDecodesToItsReferenceSampleForSample)
{
    struct Case { const char* name; int channels; double rate; int frames; int referencePadding; };
    // The first file ends 99 frames into its last block: 474723 + 413 = 475136, which is 928
    // blocks of 512. The 550-frame file is the short one that crosses a block boundary.
    const Case cases[] = {
        { "16-bit-mono", 1, 44100.0, 474723, 413 },
        { "24-bit-mono", 1, 48000.0, 131274, 0 },
        { "32-bit-mono-float", 1, 44100.0, 475136, 0 },
        { "testfile-onezero-16-bit-stereo", 2, 48000.0, 55, 0 },
        { "testfile-onezero-16-bit-stereo-multiblock", 2, 48000.0, 550, 0 },
        { "unknown-flag", 2, 96000.0, 138240, 0 },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        // The temporary string lives until the call returns, which is as long as its raw pointer
        // is needed.
        const auto decoded = decodeShared ((juce::String (c.name) + ".ncw").toRawUTF8());
        ASSERT_NE (decoded.audio, nullptr);
        const auto reference = readReference (ncwData.getChildFile (juce::String (c.name) + ".wav"));

        EXPECT_EQ (decoded.sampleRate, c.rate);
        EXPECT_EQ (reference.rate, c.rate);
        ASSERT_EQ (decoded.audio->getNumChannels(), c.channels);
        ASSERT_EQ (decoded.audio->getNumSamples(), c.frames);
        ASSERT_EQ (reference.channels, c.channels);

        float peak = 0.0f; // the "onezero" files hold silence in their right channel

        for (int ch = 0; ch < c.channels; ++ch)
        {
            const auto& expected = reference.samples[(size_t) ch];
            ASSERT_EQ ((int) expected.size(), c.frames + c.referencePadding);

            int mismatches = 0;

            for (int i = 0; i < c.frames; ++i)
            {
                const auto value = decoded.audio->getSample (ch, i);
                // Comparing bits is stricter than comparing floats, since it also tells -0.0 from
                // 0.0. Mismatches are counted so that a broken decoder gives one failure per
                // channel instead of one per frame.
                mismatches += std::bit_cast<uint32_t> (value) != std::bit_cast<uint32_t> (expected[(size_t) i]) ? 1 : 0;
                peak = std::max (peak, std::abs (value));
            }

            EXPECT_EQ (mismatches, 0) << "channel " << ch;

            for (int i = c.frames; i < (int) expected.size(); ++i)
                EXPECT_EQ (expected[(size_t) i], 0.0f);
        }

        // Keeps two silent buffers from passing as a match.
        EXPECT_GT (peak, 0.0f) << "the file is not silence";
    }
}

// No reference WAV exists for this one: its first frames, peaks and the digest of its audio as
// interleaved 24-bit little-endian PCM were taken by a separate decoder.
TEST (NcwRealFiles, TheTwentyFourBitStereoFileMatchesItsRecordedFrames)
{
    const auto decoded = decodeShared ("24-bit-stereo.ncw");
    ASSERT_NE (decoded.audio, nullptr);
    ASSERT_EQ (decoded.audio->getNumChannels(), 2);
    ASSERT_EQ (decoded.audio->getNumSamples(), 131274);
    EXPECT_EQ (decoded.sampleRate, 48000.0);

    // 24-bit integers fit a float exactly, so scaling by 2^23 gives back the stored number without
    // loss.
    const auto integer = [&] (int channel, int frame)
    { return (int) std::lround (std::ldexp ((double) decoded.audio->getSample (channel, frame), 23)); };

    const int firstFrames[][2] = { { 0, 0 }, { 506, -629 }, { 3180, 1238 }, { 8658, 6995 } };

    for (int i = 0; i < 4; ++i)
    {
        EXPECT_EQ (integer (0, i), firstFrames[i][0]) << "frame " << i;
        EXPECT_EQ (integer (1, i), firstFrames[i][1]) << "frame " << i;
    }

    juce::MemoryOutputStream pcm;
    int peaks[2] = {};

    for (int i = 0; i < decoded.audio->getNumSamples(); ++i)
        for (int c = 0; c < 2; ++c)
        {
            const int value = integer (c, i);
            peaks[c] = std::max (peaks[c], std::abs (value));
            // The low three bytes of the two's complement number, lowest first: -629 is 0xFFFD8B
            // and is written as 8B FD FF. The digest depends on this order and on the channels
            // alternating within each frame.
            const uint8_t bytes[] = { (uint8_t) value, (uint8_t) (value >> 8), (uint8_t) (value >> 16) };
            pcm.write (bytes, 3);
        }

    EXPECT_EQ (peaks[0], 1582044);
    EXPECT_EQ (peaks[1], 2011951);

    // The digest comes from the system's sha256sum, which every Linux build machine has.
    juce::TemporaryFile pcmFile (".pcm");
    ASSERT_TRUE (pcmFile.getFile().replaceWithData (pcm.getData(), pcm.getDataSize()));
    juce::ChildProcess sha256sum;

    // The frame and peak checks have already run by now, so a machine without the tool skips the
    // digest alone. Passing the arguments as a list keeps a path with spaces in one piece.
    if (! sha256sum.start (juce::StringArray { "sha256sum", pcmFile.getFile().getFullPathName() }))
        GTEST_SKIP() << "sha256sum is not available";

    // Waits for the process to end. The tool prints the digest and then the file name, so only the
    // start is compared.
    const auto output = sha256sum.readAllProcessOutput();
    EXPECT_TRUE (output.startsWith ("6da39f507f0049904caf3e1c33a818f048a7ab5845beb47e3ad2fc9975d34457")) << output;
}

//==============================================================================
class NcwLoading : public ::testing::Test
{
protected:
    void SetUp() override { ASSERT_TRUE (temporary.wasCreated()); }

    ZUVBrovSamplerAudioProcessor p;
    TemporaryFolder temporary { "zuv-ncw-loading" };
    // Initialised from temporary, so it has to be declared after it.
    const juce::File& folder = temporary.get();
};

TEST_F (NcwLoading, ARealFileLoadsIntoTheSelectedZone)
{
    const auto file = ncwData.getChildFile ("testfile-onezero-16-bit-stereo-multiblock.ncw");
    // Decoded directly as well, so that any difference below comes from loading into the zone and
    // not from the decoder.
    const auto expected = decodeShared ("testfile-onezero-16-bit-stereo-multiblock.ncw");
    ASSERT_NE (expected.audio, nullptr);

    p.selectZone (5);
    ASSERT_TRUE (p.loadSample (file, true)) << p.getStatusText();

    EXPECT_TRUE (p.getStatusText().isEmpty()) << p.getStatusText();
    EXPECT_EQ (p.getZoneSampleLength (5), 550);
    EXPECT_EQ (p.getZoneSampleChannels (5), 2);
    EXPECT_EQ (p.getZoneSourceRate (5), 48000.0);
    EXPECT_EQ (p.getZoneRootNote (5), 60);
    EXPECT_EQ (p.getZoneName (5), "testfile-onezero-16-bit-stereo-multiblock");

    const auto& installed = *p.getZone (5)->sampleBuffer;

    // The zone keeps the file's own samples and its 48000 Hz rate. ASSERT stops at the first
    // difference rather than reporting up to 1100 of them.
    for (int c = 0; c < 2; ++c)
        for (int i = 0; i < 550; ++i)
            ASSERT_EQ (installed.getSample (c, i), expected.audio->getSample (c, i)) << c << ", " << i;

    EXPECT_EQ (p.getZoneSampleLength (0), 0) << "other zones stay empty";
}

TEST_F (NcwLoading, ABrokenFileExplainsItselfAndLeavesTheZones)
{
    ASSERT_TRUE (p.loadSample (ncwData.getChildFile ("24-bit-mono.ncw"), true)) << p.getStatusText();
    // Taken after a successful load, so the comparison would notice a failed load that clears or
    // replaces existing audio.
    const auto before = snapshotZones (p);

    struct Case { const char* name; size_t keptBytes; const char* message; };
    // Each length ends in a different stage. 100 bytes do not complete the 120-byte header. The
    // 131274 frames need 257 blocks, so their table takes at least 1028 bytes and 200 cuts into
    // it. At 80 bytes or more each, those blocks need at least 20,560 bytes, which 20,000 cannot
    // hold.
    const Case cases[] = {
        { "header.ncw", 100, "Invalid NCW header or truncated file" },
        { "table.ncw", 200, "Invalid or truncated NCW block table" },
        { "blocks.ncw", 20'000, "Invalid or truncated NCW audio block" },
    };

    juce::MemoryBlock whole;
    ASSERT_TRUE (ncwData.getChildFile ("24-bit-mono.ncw").loadFileAsData (whole));

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        const auto file = folder.getChildFile (c.name);
        ASSERT_TRUE (file.replaceWithData (whole.getData(), c.keptBytes));

        EXPECT_FALSE (p.loadSample (file, true));
        EXPECT_EQ (p.getStatusText(), c.message);
        // Checked after each file, so that the case which disturbed the zones is named.
        EXPECT_TRUE (snapshotZones (p) == before);
    }
}
