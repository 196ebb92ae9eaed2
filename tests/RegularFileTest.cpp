/*
 * Checks that regular files, and links to them, give the same text through a stream, a whole read
 * and a mapping, and that anything else is refused with a fixed message. A table of paths drives
 * the first test: each goes through readEveryWay, and the Outcome is compared with the expected
 * text or error. The second test takes the size cap of whole reads on both sides of its limit.
 */
#include <gtest/gtest.h>

#include "formats/RegularFile.h"
#include "support/AllocationCounter.h"
#include "support/Pipes.h"
#include "support/ScopedTempFolder.h"

#include <vector>

namespace
{
// What each of the three ways of reading gives for one path: the text read, or why not.
struct Outcome
{
    // Success is told by an empty error, not by the text, since an empty file reads as an empty
    // text.
    juce::String streamError, readError, mapError;
    juce::String streamed, read, mapped;
    juce::String errorInOwnWords; // of a whole read for a caller with its own message
};

Outcome readEveryWay (const juce::File& file)
{
    Outcome outcome;

    if (auto opened = openRegularFile (file))
        outcome.streamed = (*opened.data)->readEntireStreamAsString();
    else
        outcome.streamError = opened.error;

    // The cap of 1 MiB is far above the twelve bytes in the test files, so size does not decide
    // these outcomes.
    if (auto read = readRegularFile (file, 1 << 20))
        outcome.read = read.data->toString();
    else
        outcome.readError = read.error;

    outcome.errorInOwnWords = readRegularFile (file, 1 << 20, "Own words.").error;

    // The result ends with this if statement, so its bytes are copied into a String here.
    if (auto mapped = MappedRegularFile::open (file))
        outcome.mapped = juce::String::createStringFromData ((*mapped.data)->data(), (int) (*mapped.data)->size());
    else
        outcome.mapError = mapped.error;

    return outcome;
}
} // namespace

TEST (RegularFile, OnlyRegularFilesAndLinksToThemAreReadAndEverythingElseSaysWhyWithoutWaiting)
{
    const ScopedTempFolder temp ("zuv-regular-file");
    const auto& folder = temp.folder;
    const juce::String contents ("twelve bytes");
    folder.getChildFile ("plain.bin").replaceWithText (contents);
    ASSERT_TRUE (folder.getChildFile ("empty.bin").create());
    ASSERT_TRUE (makePipe (folder.getChildFile ("pipe.wav")));
    ASSERT_TRUE (folder.getChildFile ("sub").createDirectory());
    ASSERT_TRUE (folder.getChildFile ("plain.bin").createSymbolicLink (folder.getChildFile ("link to plain.bin"), true));
    ASSERT_TRUE (folder.getChildFile ("pipe.wav").createSymbolicLink (folder.getChildFile ("link to pipe.wav"), true));

    const juce::String missing ("The file does not exist.");
    const auto notRegular = notARegularFileMessage();

    struct Case
    {
        const char* what;
        juce::File file;
        juce::String contents; // when read
        juce::String error;         // else
    };

    std::vector<Case> cases = {
        { "a regular file", folder.getChildFile ("plain.bin"), contents, {} },
        { "an empty regular file", folder.getChildFile ("empty.bin"), {}, {} },
        { "a link to a regular file", folder.getChildFile ("link to plain.bin"), contents, {} },
        { "a pipe", folder.getChildFile ("pipe.wav"), {}, notRegular },
        { "a link to a pipe", folder.getChildFile ("link to pipe.wav"), {}, notRegular },
        { "a folder", folder.getChildFile ("sub"), {}, notRegular },
        { "a missing file", folder.getChildFile ("missing.wav"), {}, missing },
        { "no path", juce::File(), {}, missing },
    };

    // Tried only where the platform has it. A reader that accepted it would find no end of file.
    if (juce::File ("/dev/zero").exists())
        cases.push_back ({ "a device that never ends", juce::File ("/dev/zero"), {}, notRegular });

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        Outcome outcome;
        // ASSERT ends the whole test, so a read that waited is not followed by checks on a
        // half-filled Outcome.
        ASSERT_TRUE (endsWithoutWaitingOnAPipe (folder, [&] { outcome = readEveryWay (c.file); }))
            << "a read waited on the pipe";

        EXPECT_EQ (isRegularFile (c.file), c.error.isEmpty());
        EXPECT_EQ (outcome.streamError, c.error);
        EXPECT_EQ (outcome.readError, c.error);
        EXPECT_EQ (outcome.mapError, c.error);

        if (c.error.isEmpty())
        {
            EXPECT_EQ (outcome.streamed, c.contents);
            EXPECT_EQ (outcome.read, c.contents);
            EXPECT_EQ (outcome.mapped, c.contents);
        }

        // A caller's own words stand for every failure but a pipe's or a device's.
        const bool saysItIsNotRegular = c.error == notRegular && ! c.file.isDirectory();
        // A folder also gives the not-regular message, but there saysItIsNotRegular is false and
        // the caller's words are expected, as for a missing path. A pipe keeps its own message.
        EXPECT_EQ (outcome.errorInOwnWords, c.error.isEmpty() ? juce::String() : saysItIsNotRegular ? notRegular : "Own words.");
    }
}

TEST (RegularFile, AWholeReadLargerThanItsCapIsRefusedBeforeAnythingIsAllocated)
{
    const ScopedTempFolder temp ("zuv-regular-file-cap");
    const auto file = temp.folder.getChildFile ("large.bin");

    // 64 MiB that take no disk: the file is sparse.
    constexpr int64_t size = 64 << 20;
    {
        // One byte written at position 67108863 makes the length exactly 67108864. The block
        // closes the stream before the size is asked for.
        juce::FileOutputStream out (file);
        ASSERT_TRUE (out.openedOk());
        ASSERT_TRUE (out.setPosition (size - 1));
        ASSERT_TRUE (out.writeByte (7));
    }
    ASSERT_EQ (file.getSize(), size);

    {
        // Lives only around the refused read, so the full read below is not counted. The 1 MiB
        // limit leaves room for the message but not for a 64 MiB buffer.
        AllocationCounter allocations;
        const auto refused = readRegularFile (file, size - 1);
        EXPECT_FALSE (refused);
        EXPECT_EQ (refused.error, "The file is larger than " + juce::String (size - 1) + " bytes.");
        EXPECT_LT (allocations.getLargestRequest(), (size_t) 1 << 20);
    }

    // The cap is inclusive: a file of exactly that many bytes is read, and the final 7 shows that
    // the read reached the end.
    const auto read = readRegularFile (file, size);
    ASSERT_TRUE (read) << read.error;
    ASSERT_EQ ((int64_t) read.data->getSize(), size);
    EXPECT_EQ ((*read.data)[(size_t) size - 1], 7);
}
