/*
 * Feeds Akai sample images to AkaiS1000SampleReader and checks the frame count, rate, root note,
 * tuning and loop it returns, or that it refuses them. Most images are built in memory by
 * akaiBuilder and go through readBytes, which also states the layout (plain or disk) and the
 * header length. One test writes a file instead, so that the extension takes part in choosing the
 * header, and the last reads sample files from the shared data folder. The case tables run under
 * SCOPED_TRACE, so a failure names its row.
 */
#include <gtest/gtest.h>

#include "formats/AkaiS1000Sample.h"
#include "support/AkaiBuilder.h"
#include "support/ScopedTempFolder.h"

using namespace akaiBuilder;

namespace
{
// With disk set, the frame count is read from the header; without it, the count follows from the
// size. header is the byte at which the audio starts.
ReadResult<AkaiS1000Sample> readBytes (const Bytes& b, bool disk, size_t header)
{
    return AkaiS1000SampleReader::read (b.data(), b.size(), disk, header, "X");
}

const juce::File sharedS3000 = juce::File (ZUV_SHARED_DATA).getChildFile ("akai").getChildFile ("s3000");
} // namespace

TEST (AkaiSampleReader, PlainAndDiskHeadersDecideFramesRatesAndRefusals)
{
    struct Case
    {
        const char* what;
        Bytes bytes;
        bool disk;
        size_t header;
        int frames;      // 0: refused
        double rate;
    };

    // Byte 0 holds the record kind and byte 2 the root note; 128 is one past the last MIDI key.
    auto wrongKind = plainSample (4);
    wrongKind[0] = 2;
    auto highRoot = plainSample (4);
    highRoot[2] = 128;
    // 150 header bytes, 4 frames of 2 bytes and this extra byte make 159, so the audio part is no
    // whole number of frames.
    auto odd = plainSample (4);
    odd.push_back (0);
    // Offset 26 holds the disk frame count in 32 bits. The image has audio for 10 frames, so 11
    // claims 2 bytes more than there are.
    auto diskTooMany = diskSample (10);
    putU32 (diskTooMany, 26, 11);
    auto diskNone = diskSample (10);
    putU32 (diskNone, 26, 0);
    auto diskExtra = diskSample (10);
    // 40 bytes would be 20 more frames, but the count in the header still says 10.
    diskExtra.resize (diskExtra.size() + 40);

    // A rate out of range is treated by layout: a plain file falls back to 44100, a disk file is
    // refused. In the last row the audio is taken from byte 150 instead of 192, which is 42 bytes
    // or 21 frames early, yet the length stays 10 because it comes from the header.
    const Case cases[] = {
        { "a 150-byte plain file holds no frame", plainSample (0), false, 150, 0, 0 },
        { "152 bytes give one frame", plainSample (1), false, 150, 1, 44100 },
        { "an odd size is refused", odd, false, 150, 0, 0 },
        { "record kind other than 3", wrongKind, false, 150, 0, 0 },
        { "root note 128", highRoot, false, 150, 0, 0 },
        { "plain rate 0 reads as 44100", plainSample (8, 0), false, 150, 8, 44100 },
        { "plain rate above 192000 reads as 44100", plainSample (8, 192001), false, 150, 8, 44100 },
        { "plain rate 22050 kept", plainSample (8, 22050), false, 150, 8, 22050 },
        { "disk rate 999 refused", diskSample (8, 192, 999), true, 192, 0, 0 },
        { "disk rate 1000 kept", diskSample (8, 192, 1000), true, 192, 8, 1000 },
        { "disk frame count beyond the data", diskTooMany, true, 192, 0, 0 },
        { "disk frame count 0", diskNone, true, 192, 0, 0 },
        { "disk data beyond the frame count is ignored", diskExtra, true, 192, 10, 44100 },
        { "a 192-byte header read as 150 shifts the audio", diskSample (10, 192), true, 150, 10, 44100 },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        const auto result = readBytes (c.bytes, c.disk, c.header);
        // A mismatch here leaves the whole test, so the lines below can use result.data without
        // checking it again.
        ASSERT_EQ ((bool) result, c.frames > 0) << result.error;

        if (c.frames == 0)
        {
            EXPECT_TRUE (result.error.isNotEmpty());
            continue;
        }

        EXPECT_EQ (result.data->audio->getNumChannels(), 1);
        EXPECT_EQ (result.data->audio->getNumSamples(), c.frames);
        EXPECT_EQ (result.data->sampleRate, c.rate);
    }
}

TEST (AkaiSampleReader, FramesAreSigned16BitLittleEndianScaledBy32768)
{
    auto b = plainSample (3);
    // Audio starts at byte 150 with two bytes a frame. 0x8000 is -32768 and gives -1, 0x7fff stays
    // just below 1, and 0x0100 is 256 but would read as 1 if the two bytes were swapped.
    putU16 (b, 150, 0x8000);
    putU16 (b, 152, 0x7fff);
    putU16 (b, 154, 0x0100);
    const auto result = readBytes (b, false, 150);
    ASSERT_TRUE (result);
    // Exact comparison is right here: a 16-bit integer divided by 32768 has an exact float value.
    EXPECT_EQ (result.data->audio->getSample (0, 0), -1.0f);
    EXPECT_EQ (result.data->audio->getSample (0, 1), 32767.0f / 32768.0f);
    EXPECT_EQ (result.data->audio->getSample (0, 2), 256.0f / 32768.0f);
}

TEST (AkaiSampleReader, DiskLoopsNeedTheirPointInsideLengthUpToThePointAndADwell)
{
    struct Case
    {
        const char* what;
        // Holds point, length and dwell, in that order. The expected end is point + 1 and the
        // start is end - length: 1499 and 500 give 1500 and 1000.
        DiskLoop loop;
        bool enabled;
        int start, end;
    };

    // Length 1001 at point 999 would start at 1000 - 1001 = -1, and point 2000 lies one past the
    // last of 2000 frames. A loop that is turned down does not refuse the sample; its start and
    // end then read 0.
    const Case cases[] = {
        { "point 999, length 1000", { 999, 1000, 1 }, true, 0, 1000 },
        { "point 1499, length 500", { 1499, 500, 9999 }, true, 1000, 1500 },
        { "length 1001 reaches before frame 0", { 999, 1001, 1 }, false, 0, 0 },
        { "no dwell", { 999, 1000, 0 }, false, 0, 0 },
        { "point at the frame count", { 2000, 1000, 1 }, false, 0, 0 },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        const auto result = readBytes (diskSample (2000, 192, 44100, 60, c.loop), true, 192);
        ASSERT_TRUE (result);
        EXPECT_EQ (result.data->loopEnabled, c.enabled);
        EXPECT_EQ (result.data->loopStart, c.start);
        EXPECT_EQ (result.data->loopEnd, c.end);
    }

    auto otherSlot = diskSample (2000, 192, 44100, 60, { 999, 1000, 1 });
    // Byte 17 selects the active loop. Eight slots counted from 0 end at 7, so 8 is the first
    // value outside them.
    otherSlot[17] = 8; // the active loop must be one of the eight
    EXPECT_FALSE (readBytes (otherSlot, true, 192).data->loopEnabled);
}

TEST (AkaiSampleReader, DiskTuneAndPlaybackTypeComeFromTheHeaderPlainOnesAreFixed)
{
    // The arguments after the empty loop are cents, semitones and playback type: 2 semitones and
    // -10 cents make 2 * 100 - 10 = 190.
    const auto disk = readBytes (diskSample (10, 150, 44100, 48, {}, -10, 2, 3), true, 150);
    ASSERT_TRUE (disk);
    EXPECT_EQ (disk.data->tuneCents, 190);
    EXPECT_EQ (disk.data->loopMode, 3);
    EXPECT_EQ (disk.data->rootNote, 48);

    // The last two arguments are the loop's start and end. Tune 0 and mode 2 are what the reader
    // gives a plain file, not values passed in here.
    const auto plain = readBytes (plainSample (10, 44100, 50, 2, 8), false, 150);
    ASSERT_TRUE (plain);
    EXPECT_EQ (plain.data->tuneCents, 0);
    EXPECT_EQ (plain.data->loopMode, 2);
    EXPECT_EQ (plain.data->rootNote, 50);
    EXPECT_TRUE (plain.data->loopEnabled);
    EXPECT_EQ (plain.data->loopStart, 2);
    EXPECT_EQ (plain.data->loopEnd, 8);

    // A loop end past the last frame is kept as read but not used.
    const auto past = readBytes (plainSample (10, 44100, 50, 2, 11), false, 150);
    EXPECT_FALSE (past.data->loopEnabled);
}

TEST (AkaiSampleReader, TheS3HeaderIsUsedOnlyForDiskFilesWhateverTheExtensionsCase)
{
    auto folder = makePrivateTempFolder ("zuv-akai-sample");
    ASSERT_TRUE (folder.createDirectory());
    // The extension is in upper case on purpose: the reader must still match it when it looks for
    // the 192-byte header.
    const auto file = write (folder.getChildFile ("TONE.S3"), diskSample (100, 192));

    const auto disk = AkaiS1000SampleReader::read (file, true);
    ASSERT_TRUE (disk) << disk.error;
    EXPECT_EQ (disk.data->audio->getNumSamples(), 100);
    EXPECT_EQ (disk.data->name, "TONE");

    // Read plain, the same bytes hold (size - 150) / 2 frames.
    const auto plain = AkaiS1000SampleReader::read (file, false);
    ASSERT_TRUE (plain) << plain.error;
    // 192 header bytes and 100 frames make 392 bytes, and (392 - 150) / 2 = 121.
    EXPECT_EQ (plain.data->audio->getNumSamples(), 121);

    // A path with no file behind it must end as a failed result with a message, so callers need no
    // separate check that the file exists.
    const auto missing = AkaiS1000SampleReader::read (folder.getChildFile ("MISSING.S3"), true);
    EXPECT_FALSE (missing);
    EXPECT_EQ (missing.error, "The file is not an Akai S1000 sample.");
    folder.deleteRecursively();
}

TEST (AkaiSampleReader, SharedS3000SamplesReadWithTheirFramesRootsAndLoops)
{
    struct Case
    {
        const char* file;
        int frames, root;
        bool loop;
        int start, end;
    };

    // Loops: end = LOOPAT + 1, start = end - whole LLNGTH.
    const Case cases[] = {
        { "sine.a3s", 256, 60, true, 25, 193 },
        { "square.a3s", 256, 60, true, 25, 193 },
        { "arp_2_c1.a3s", 44101, 60, true, 14874, 43988 },
        { "arp_2_c2.a3s", 44101, 72, true, 10001, 33025 },
        { "brk.10/brk.10.00_-l.a3s", 110252, 60, false, 0, 0 },
        { "brk.10/brk.10.07_-r.a3s", 110236, 60, false, 0, 0 },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.file);
        juce::MemoryBlock bytes;
        // Asserted on its own, so that missing shared data is not mistaken for a refusal by the
        // reader.
        ASSERT_TRUE (sharedS3000.getChildFile (c.file).loadFileAsData (bytes));
        // The layout and the 192-byte header are stated here, so the .a3s extension plays no part.
        const auto result = AkaiS1000SampleReader::read (static_cast<const uint8_t*> (bytes.getData()), bytes.getSize(),
                                                         true, 192, "X");
        ASSERT_TRUE (result) << result.error;
        EXPECT_EQ (result.data->audio->getNumSamples(), c.frames);
        EXPECT_EQ (result.data->rootNote, c.root);
        EXPECT_EQ (result.data->sampleRate, 44100.0);
        EXPECT_EQ (result.data->loopEnabled, c.loop);
        // For sine.a3s the end of 193 means a LOOPAT of 192, and 193 - 25 gives a whole loop
        // length of 168.
        EXPECT_EQ (result.data->loopStart, c.start);
        EXPECT_EQ (result.data->loopEnd, c.end);
    }
}
