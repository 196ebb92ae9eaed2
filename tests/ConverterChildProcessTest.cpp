#include <gtest/gtest.h>

#include "formats/ConverterChildProcess.h"

namespace
{
juce::MemoryBlock bytes (std::initializer_list<int> values)
{
    juce::MemoryBlock block;

    for (auto value : values)
        block.append (&value, 1);

    return block;
}

juce::String utf8 (const char* text) { return juce::String (juce::CharPointer_UTF8 (text)); }
} // namespace

TEST (ConverterChildProcess, OutputIsCollectedAsBytesAndDecodedOnce)
{
    // "Ä" written in two halves with a pause between them arrives in two reads.
    const auto run = zuvMoss::runChildProcess ({ "/bin/sh", "-c", "printf 'A\\303'; sleep 0.2; printf '\\204B' >&2; exit 5" }, 30'000, {});

    EXPECT_EQ (run.end, zuvMoss::ChildRun::End::exited);
    EXPECT_EQ (run.exitCode, 5);
    EXPECT_EQ (zuvMoss::decodeOutput (run.output), utf8 ("AÄB"));
}

TEST (ConverterChildProcess, DecodingKeepsValidTextAndMarksBrokenBytes)
{
    struct Case
    {
        juce::MemoryBlock input;
        const char* expected;
    };

    const Case cases[] = {
        { bytes ({ 'a', 0xC3, 0x84, 'b' }), "aÄb" },
        { bytes ({ 0x84, 'b', 0xE2, 0x82, 0xAC }), "b€" },  // a tail that begins inside a character
        { bytes ({ 'a', 0xFF, 'b', 0xC3 }), "a?b?" },       // an invalid byte, a character cut at the end
        { bytes ({ 0xC3, 0x28 }), "?(" },
        { {}, "" },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.expected);
        EXPECT_EQ (zuvMoss::decodeOutput (c.input), utf8 (c.expected));
    }
}

TEST (ConverterChildProcess, AStoppedRunEndsWithEverythingItStarted)
{
    struct Case
    {
        int timeoutMs;
        bool cancel;
        zuvMoss::ChildRun::End expected;
    };

    const Case cases[] = {
        { 200, false, zuvMoss::ChildRun::End::timedOut },
        { 60'000, true, zuvMoss::ChildRun::End::cancelled },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.cancel ? "cancelled" : "timed out");
        int asked = 0;

        // The background sleep keeps the output open: only killing the whole group ends the run.
        const auto run = zuvMoss::runChildProcess ({ "/bin/sh", "-c", "echo started; sleep 60 & sleep 60" }, c.timeoutMs,
                                                   [&] { return c.cancel && ++asked > 3; }, 4);

        EXPECT_EQ (run.end, c.expected);
        EXPECT_EQ (juce::String::fromUTF8 ((const char*) run.output.getData(), (int) run.output.getSize()), "ted\n");
    }

    const auto missing = zuvMoss::runChildProcess ({ "/nonexistent/ConvertWithMoss" }, 1'000, {});
    EXPECT_EQ (missing.end, zuvMoss::ChildRun::End::notStarted);
}
