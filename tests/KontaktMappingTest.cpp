#include "formats/KontaktMappingTool.h"

#include "support/KontaktFixtures.h"
#include "support/TemporaryFolder.h"

#include <gtest/gtest.h>

using kontakttest::writeTool;

TEST (KontaktMapping, TheToolsLinesGiveFilesZonesAndTheLegacyFlag)
{
    // The lines end in CRLF, LF and a lone CR, and the last has no ending, so each form has to
    // split correctly. Zone fields after the ignored second one run: file index, low key, high
    // key, root, low velocity, high velocity.
    const auto mapping = parseKontaktMapping ("FORMAT\tNKS_LEGACY\r\n"
                                              "FILE\t0\tC:\\Lib\\Old.wav\n"
                                              "FILE\t0\tC:\\Lib\\Pad A1.wav\r"
                                              "FILE\t7\t Samples/B 2.ncw \n"
                                              "ZONE\tx\t0\t40\t50\t45\t1\t100\n"
                                              "ZONE\tx\t7\t51\t60\t55\t0\t127\tsomething\tmore\n"
                                              "ZONE\tx\t7\t61\t70\t65\t0\n"          // seven fields: ignored
                                              "ZONE\t\tseven\tx\t\t-3\t2147483648\t-2147483648\n"
                                              "\n"
                                              "FILE\t1\tA.wav\textra\n"              // four fields: ignored
                                              "FILE \t2\tB.wav\n"                   // the tag is not trimmed
                                              "zone\tx\t0\t1\t2\t3\t4\t5\n"
                                              "FORMAT\tNKS_LEGACY\tmore");

    EXPECT_TRUE (mapping.legacy);
    // Indices 0 and 7 remain. A FILE line needs exactly three fields, so a path followed by an
    // extra tab is dropped.
    ASSERT_EQ (mapping.files.size(), 2u);
    EXPECT_EQ (mapping.files.at (0), "C:\\Lib\\Pad A1.wav"); // the later line wins
    EXPECT_EQ (mapping.files.at (7), " Samples/B 2.ncw ");

    // Unlike FILE lines, a ZONE line may carry extra fields: the one ending in "something, more"
    // counts, while the one with seven does not.
    ASSERT_EQ (mapping.zones.size(), 3u);
    const auto& a = mapping.zones[0];
    EXPECT_EQ (std::tie (a.fileIndex, a.lowKey, a.highKey, a.root, a.lowVelocity, a.highVelocity),
               std::make_tuple (0, 40, 50, 45, 1, 100));
    const auto& b = mapping.zones[1];
    EXPECT_EQ (std::tie (b.fileIndex, b.lowKey, b.highKey, b.root, b.lowVelocity, b.highVelocity),
               std::make_tuple (7, 51, 60, 55, 0, 127));

    // Non-numbers read as 0; numbers past the integer range wrap instead of overflowing.
    const auto& c = mapping.zones[2];
    // 2147483648 is one past the largest 32-bit value and wraps to the smallest, which -2147483648
    // already is.
    EXPECT_EQ (std::tie (c.fileIndex, c.lowKey, c.highKey, c.root, c.lowVelocity, c.highVelocity),
               std::make_tuple (0, 0, 0, -3, std::numeric_limits<int32_t>::min(), std::numeric_limits<int32_t>::min()));

    // Usable takes at least one file and at least one zone; either alone is refused.
    EXPECT_TRUE (mapping.isUsable());
    EXPECT_FALSE (parseKontaktMapping ("FILE\t0\ta.wav\n").isUsable());
    EXPECT_FALSE (parseKontaktMapping ("ZONE\tx\t0\t1\t2\t3\t4\t5\n").isUsable());
    EXPECT_FALSE (parseKontaktMapping ("").isUsable());
}

TEST (KontaktMapping, StrayBytesInTheOutputCostOneCharacterEach)
{
    const auto decode = [] (std::initializer_list<uint8_t> bytes)
    {
        // The block is built from a pointer and a size, so a zero byte inside the data does not
        // end it.
        const std::vector<uint8_t> data (bytes);
        return decodeKontaktToolOutput (juce::MemoryBlock (data.data(), data.size()));
    };

    const juce::String replacement = juce::String::charToString ((juce::juce_wchar) 0xfffd);

    // The literal is split because "b" is a hex digit and would otherwise be read as part of the
    // \xa9 escape.
    EXPECT_EQ (decode ({ 'a', 0xc3, 0xa9, 'b' }), juce::String::fromUTF8 ("a\xc3\xa9" "b"));
    EXPECT_EQ (decode ({ 'a', 0xff, 'b' }), "a" + replacement + "b");
    EXPECT_EQ (decode ({ 'a', 0, 'b' }), "a" + replacement + "b");
    EXPECT_EQ (decode ({ 'a', 0xe2, 0x82 }), "a" + replacement + replacement);      // cut short at the end
    // Decoded naively, these two bytes would give 0x2f, so the overlong form must be rejected byte
    // by byte.
    EXPECT_EQ (decode ({ 0xc0, 0xaf }), replacement + replacement);                 // an overlong "/"
    EXPECT_EQ (decode ({ 0xed, 0xa0, 0x80, 'x' }), replacement + replacement + replacement + "x"); // a surrogate
    EXPECT_EQ (decode ({ 0xf0, 0x9f, 0x8e, 0xb9 }), juce::String::fromUTF8 ("\xf0\x9f\x8e\xb9"));
}

namespace
{
class KontaktMappingToolTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE (temp.wasCreated());
        kontakttest::writeText (instrument, "nki");
    }

    // Runs the tool and moves its mapping in on success; on failure the marker at index 99 stays.
    bool read (const KontaktMappingTool& tool)
    {
        mapping = KontaktMapping();
        mapping.files[99] = "untouched";
        auto result = readKontaktMapping (tool, instrument);
        error = result.error;

        if (result)
            mapping = std::move (*result.data);

        // Moving the contents out leaves the optional engaged, so this still reports success.
        return result.data.has_value();
    }

    TemporaryFolder temp { "zuv-kontakt-tool" };
    // The space and the apostrophe in this path would expose an argument that gets split or
    // requoted on its way to the tool.
    juce::File instrument = temp.getChildFile ("My Pad's Folder/Grand Piano.nki");
    KontaktMapping mapping;
    juce::String error;
};
} // namespace

// The filler line takes 8182 bytes with its newline and "FILE, 3, Pi" with its tabs nine more, so
// \303 is byte 8192 and \251 is byte 8193.
TEST_F (KontaktMappingToolTest, TheToolGetsTheInstrumentAsItsOneArgumentAndItsWholeOutputIsRead)
{
    // More output than one read takes, with a two-byte character across the 8192-byte boundary,
    // and the zone line on standard error.
    const auto tool = writeTool (temp.getChildFile ("nki-map"),
                                 "[ $# -eq 1 ] && [ \"$1\" = \"" + instrument.getFullPathName() + "\" ] || exit 9\n"
                                 "head -c 8181 /dev/zero | tr '\\0' 'x'; printf '\\n'\n"
                                 "printf 'FILE\\t3\\tPi\\303\\251ce.wav\\n'\n"
                                 "printf 'ZONE\\tz\\t3\\t1\\t2\\t3\\t4\\t5\\n' >&2\n"
                                 "exit 4");

    // The script ends with exit code 4, yet a usable mapping is accepted whatever the code.
    ASSERT_TRUE (read (tool)) << error;
    EXPECT_TRUE (error.isEmpty());
    // One entry means the marker is gone: the result replaces the mapping and is not merged into
    // it.
    ASSERT_EQ (mapping.files.size(), 1u);
    EXPECT_EQ (mapping.files.at (3), juce::String::fromUTF8 ("Pi\xc3\xa9" "ce.wav"));
    ASSERT_EQ (mapping.zones.size(), 1u);
    EXPECT_EQ (mapping.zones[0].highVelocity, 5);
}

TEST_F (KontaktMappingToolTest, EveryWayOfFailingSaysWhyAndLeavesTheMappingAlone)
{
    struct Case
    {
        const char* what;
        juce::String commands; // empty: no tool at all
        int timeLimit;
        juce::String message;
        bool executable = true;
    };

    const auto script = temp.getChildFile ("nki-map");
    // With exec, sleep takes the shell's place, so ending the process leaves no child behind. The
    // last case closes both outputs at once, so the time limit must also cover a tool that has
    // stopped writing but still runs.
    const Case cases[] = {
        { "missing", {}, 30, "NKI analysis tool is missing from the application resources.\n" },
        { "not executable", "exit 0", 30, "Unable to launch the NKI analyzer: " + script.getFullPathName(), false },
        { "no output, non-zero exit", "exit 3", 30, "The analyzer found no usable mapping (exit code 3)." },
        { "files but no zone", "printf 'FILE\\t0\\ta.wav\\n'", 30, "The analyzer found no usable mapping (exit code 0)." },
        { "malformed lines", "printf 'FILE 0 a.wav\\nZONE\\t0\\t1\\n'", 30,
          "The analyzer found no usable mapping (exit code 0)." },
        { "hangs", "printf 'FILE\\t0\\ta.wav\\n'\nexec sleep 60", 1, "NKI analysis exceeded 1 seconds." },
        { "hangs with its output closed", "exec sleep 60 >&- 2>&-", 1, "NKI analysis exceeded 1 seconds." },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        // Keeps one case's commands and permissions from reaching the next.
        script.deleteFile();
        // Without commands this path names no file, which is the missing-tool case.
        KontaktMappingTool tool { script, c.timeLimit };

        if (c.commands.isNotEmpty())
            tool = writeTool (script, c.commands, c.timeLimit);

        if (! c.executable)
            ASSERT_TRUE (script.setExecutePermission (false));

        const auto started = juce::Time::getMillisecondCounter();
        EXPECT_FALSE (read (tool));
        EXPECT_TRUE (error.startsWith (c.message)) << error;
        ASSERT_EQ (mapping.files.size(), 1u);
        EXPECT_EQ (mapping.files.at (99), "untouched");
        // The bound lies well under the 60-second sleep, so waiting for the tool to finish by
        // itself would fail here.
        EXPECT_LT (juce::Time::getMillisecondCounter() - started, 20000u); // a killed tool does not hold the caller
    }

    // A default tool, with no path set, is refused too.
    EXPECT_FALSE (readKontaktMapping ({}, instrument).data.has_value());
}
