/*
 * Feeds short SFZ texts held in memory to the reader and checks the regions and warnings that come
 * back. Each test goes through readText, which passes the main text, a loader for its includes and
 * the limits to zuvSfz::read. The tests cover value parsing and clamping, inheritance between
 * headers, sample paths, comments and line ends, defines and includes, and the bounds on hostile
 * or runaway input. Warnings are checked beside the regions, because an ignored opcode must be
 * reported as well as have no effect. IncludedFiles also counts its loads, which shows where the
 * reader stopped asking for files.
 */
#include <gtest/gtest.h>

#include "presets/SfzReader.h"

#include <cmath>
#include <map>

namespace
{
using zuvSfz::Instrument;
using zuvSfz::Region;

// Included files served from memory, by the path the #include writes.
struct IncludedFiles
{
    // Keys use forward slashes: an include written as sub\nested.sfz is looked up here as
    // sub/nested.sfz, so a key with a backslash would not be found.
    std::map<juce::String, std::string> files;
    // Mutable because the loader is made from a const object. It counts every request, failed
    // lookups included, and keeps adding up over several reads until a test resets it.
    mutable int loads = 0;

    // The returned function captures this, so the object must outlive it. In readText that holds
    // even for the default argument, whose temporary lives until the end of the full expression
    // that calls it.
    zuvSfz::IncludeLoader loader() const
    {
        return [this] (const juce::String& path, juce::String& reason) -> std::optional<zuvSfz::IncludedFile>
        {
            ++loads;
            const auto found = files.find (path);

            if (found == files.end())
            {
                reason = "no such file.";
                return std::nullopt;
            }

            // The prefix is the folder that readText gives the main file, so main file and
            // includes appear to sit side by side under /instrument.
            return zuvSfz::IncludedFile { "/instrument/" + path, found->second };
        };
    }
};

// With the default includes the map is empty, so any #include fails with the loader's reason. The
// name "test.sfz" is what region locations report for the main text.
Instrument readText (const std::string& text, const IncludedFiles& includes = {}, const zuvSfz::Limits& limits = {})
{
    return zuvSfz::read (text, "test.sfz", "/instrument/test.sfz", includes.loader(), limits);
}

// Looks at the message alone, not the file or line, and ignores case. Tests can therefore match on
// a fragment without fixing the whole wording.
bool anyWarningContains (const Instrument& instrument, const juce::String& text)
{
    for (const auto& warning : instrument.warnings)
        if (warning.message.containsIgnoreCase (text))
            return true;

    return false;
}

// Streamed into failing assertions, so that an unexpected region count comes with the reader's own
// explanation.
juce::String allWarnings (const Instrument& instrument)
{
    juce::StringArray lines;

    for (const auto& warning : instrument.warnings)
        lines.add (warning.toString());

    return lines.joinIntoString ("\n");
}
} // namespace

//==============================================================================
TEST (SfzReader, OpcodesSetTheirRegionFieldsWithTheirRangesAndNeverReadTextAsZero)
{
    // One row holds the opcodes put on a region, a predicate over the parsed result, and the text
    // shown when the row fails. Opcodes a row does not mention keep the Region defaults, which
    // several predicates rely on, such as root 60 and keys 0 to 127.
    struct Case
    {
        std::string opcodes;
        std::function<bool (const Region&)> holds;
        const char* expected;
        bool warns; // the opcode was ignored and said so
    };

    // Notes count as (octave + 1) * 12 + semitone, so Eb3 is 4 * 12 + 3 = 51 and c-1 is 0. Gain is
    // 10^(dB / 20): -80 is held at -60 dB and gives 0.001, while +1.5e1 is 15, held at 12 dB, and
    // gives 3.9811. A number out of range is clamped without a warning; text that is no value, nan
    // included, leaves the default and warns.
    const Case cases[] = {
        { "key=60", [] (const Region& r) { return r.rootKey == 60 && r.lowKey == 60 && r.highKey == 60; }, "root, low and high 60", false },
        { "key=200", [] (const Region& r) { return r.rootKey == 127 && r.lowKey == 127; }, "keys clamped to 127", false },
        { "lokey=72 hikey=60", [] (const Region& r) { return r.lowKey == 72 && r.highKey == 60; }, "as written", false },
        { "pitch_keycenter=48", [] (const Region& r) { return r.rootKey == 48 && r.lowKey == 0 && r.highKey == 127; }, "root 48", false },
        { "lokey=c4 hikey=c#4 pitch_keycenter=Eb3", [] (const Region& r) { return r.lowKey == 60 && r.highKey == 61 && r.rootKey == 51; }, "note names", false },
        { "lokey=C4 hikey=E4 pitch_keycenter=EB4", [] (const Region& r) { return r.lowKey == 60 && r.highKey == 64 && r.rootKey == 63; }, "upper-case names and flats", false },
        { "lokey=DB4 hikey=bB4", [] (const Region& r) { return r.lowKey == 61 && r.highKey == 70; }, "flats in either case", false },
        { "key=c-1", [] (const Region& r) { return r.rootKey == 0; }, "c-1 is 0", false },
        { "key=abc", [] (const Region& r) { return r.rootKey == 60 && r.lowKey == 0 && r.highKey == 127; }, "defaults kept", true },
        { "lokey=h4", [] (const Region& r) { return r.lowKey == 0; }, "default kept", true },
        { "lovel=100 hivel=20", [] (const Region& r) { return r.lowVelocity == 100 && r.highVelocity == 20; }, "as written", false },
        { "lovel=-5 hivel=300", [] (const Region& r) { return r.lowVelocity == 0 && r.highVelocity == 127; }, "clamped", false },
        { "hivel=64.9", [] (const Region& r) { return r.highVelocity == 64; }, "leading digits", false },
        { "volume=-80", [] (const Region& r) { return std::abs (r.gain - 0.001f) < 1.0e-6f; }, "-60 dB", false },
        { "volume=6", [] (const Region& r) { return std::abs (r.gain - 1.9953f) < 1.0e-3f; }, "6 dB", false },
        { "volume=+1.5e1", [] (const Region& r) { return std::abs (r.gain - 3.9811f) < 1.0e-3f; }, "clamped at 12 dB", false },
        { "volume=loud", [] (const Region& r) { return r.gain == 1.0f; }, "unity kept", true },
        { "pan=-150", [] (const Region& r) { return r.pan == -1.0f; }, "-1", false },
        { "pan=25", [] (const Region& r) { return r.pan == 0.25f; }, "0.25", false },
        { "tune=50", [] (const Region& r) { return r.tune == 50.0f; }, "50 cents", false },
        { "tune=-3000", [] (const Region& r) { return r.tune == -2400.0f; }, "-2400 cents", false },
        { "tune=nan", [] (const Region& r) { return r.tune == 0.0f; }, "0 kept", true },
        { "seq_length=0 seq_position=500", [] (const Region& r) { return r.sequenceLength == 1 && r.sequencePosition == 100; }, "1 and 100", false },
        { "loop_start=-5 loop_end=99999999999", [] (const Region& r) { return r.loopStart == 0 && r.loopEnd == 99999999999; }, "0 and 64-bit end", false },
        { "loop_start=100", [] (const Region& r) { return r.loopStart == 100 && r.loopEnd == -1; }, "no end given", false },
        { "lorand=0.25 hirand=0.5", [] (const Region& r) { return r.randomLow == 0.25f && r.randomHigh == 0.5f; }, "a quarter", false },
        { "lorand=-1 hirand=2", [] (const Region& r) { return r.randomLow == 0.0f && r.randomHigh == 1.0f; }, "clamped to 0..1", false },
        { "hirand=often", [] (const Region& r) { return r.randomHigh == 1.0f; }, "1 kept", true },
        { "loop_mode=LOOP_Continuous", [] (const Region& r) { return r.loopMode == "loop_continuous"; }, "lower case", false },
        { "xfin_lovel=0 xfin_hivel=40 xfout_lovel=100 xfout_hivel=127",
          [] (const Region& r) { return r.fadeInLowVelocity == 0 && r.fadeInHighVelocity == 40 && r.fadeOutLowVelocity == 100 && r.fadeOutHighVelocity == 127; },
          "all four", false },
        { "LOKEY=10", [] (const Region& r) { return r.lowKey == 10; }, "names in any case", false },
        { "ampeg_release=1", [] (const Region& r) { return r.gain == 1.0f && r.lowKey == 0; }, "nothing", true },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.opcodes + " -> " + c.expected);
        // The opcodes follow the sample on the same line, so each row also checks that the sample
        // value ends where the next opcode name begins.
        const auto instrument = readText ("<region> sample=a.wav " + c.opcodes + "\n");

        // An assertion rather than an expectation, since the lines below index the first region. A
        // failure here ends the whole test, with the later rows not run.
        ASSERT_EQ (instrument.regions.size(), 1u);
        EXPECT_TRUE (c.holds (instrument.regions[0]));
        EXPECT_EQ (instrument.regions[0].samplePath, "a.wav");
        // Compares both ways: a row that should pass quietly fails on any warning, and a row with
        // an ignored opcode fails if nothing was said.
        EXPECT_EQ (! instrument.warnings.empty(), c.warns) << allWarnings (instrument);
    }
}

TEST (SfzReader, RegionsInheritFromTheirGroupAndTheGlobalHeader)
{
    // Six regions are written and five survive, since the last one finds no sample in itself, its
    // group or the global values. A group starts from the global values as they stand when its
    // header is read, which is why the position of the second <global> matters.
    const auto instrument = readText (
        "lokey=1 sample=before.wav\n"                    // before any header: ignored
        "<global> volume=6 lokey=10\n"
        "<group> hikey=20 sample=grouped.wav\n"
        "<region> key=5\n"                               // its own key over both
        "<region>\n"                                     // global and group values
        "<group> tune=7\n"
        "<region> sample=second.wav\n"                   // the first group's values are gone
        "<global> pan=50\n"                              // changes the global values only
        "<region> sample=third.wav\n"
        "<group>\n"
        "<region> sample=fourth.wav\n"
        "<region> lokey=3\n");                           // no sample, not even inherited: left out

    ASSERT_EQ (instrument.regions.size(), 5u) << allWarnings (instrument);
    const auto& r = instrument.regions;

    EXPECT_EQ (r[0].samplePath, "grouped.wav");
    EXPECT_EQ (r[0].lowKey, 5);
    EXPECT_EQ (r[0].highKey, 5);
    // This region sets nothing itself: the low key 10 and the gain come from <global>, the high
    // key 20 and the sample from <group>.
    EXPECT_EQ (r[1].samplePath, "grouped.wav");
    EXPECT_EQ (r[1].lowKey, 10);
    EXPECT_EQ (r[1].highKey, 20);
    EXPECT_NEAR (r[1].gain, 1.9953f, 1.0e-3f);

    EXPECT_EQ (r[2].samplePath, "second.wav");
    EXPECT_EQ (r[2].lowKey, 10);
    // Back at the default 127, because the hikey=20 of the first group does not carry over into
    // the second.
    EXPECT_EQ (r[2].highKey, 127);
    EXPECT_EQ (r[2].tune, 7.0f);
    EXPECT_EQ (r[2].pan, 0.0f);

    EXPECT_EQ (r[3].samplePath, "third.wav");
    EXPECT_EQ (r[3].tune, 7.0f) << "a later <global> leaves the current group alone";
    EXPECT_EQ (r[3].pan, 0.0f);

    // The new group picks up pan=50 as 0.5 and loses tune=7. Its low key is still 10, so a second
    // <global> adds to the earlier global values instead of replacing them.
    EXPECT_EQ (r[4].samplePath, "fourth.wav");
    EXPECT_EQ (r[4].pan, 0.5f);
    EXPECT_EQ (r[4].tune, 0.0f);
    EXPECT_EQ (r[4].lowKey, 10);

    EXPECT_TRUE (anyWarningContains (instrument, "before any header"));
    EXPECT_TRUE (anyWarningContains (instrument, "no sample"));
    // The first region kept is on the fourth line of the text; the stray opcodes before any header
    // still count as a line.
    EXPECT_EQ (instrument.regions[0].location.line, 4);
    EXPECT_EQ (instrument.regions[0].location.file, "test.sfz");
}

TEST (SfzReader, HeadersItDoesNotKnowEndTheRegionAndTheirOpcodesAreIgnored)
{
    // Each unknown header is followed by opcodes that would visibly change a region if they
    // leaked: key=10 after <curve> would move the root from 60, and pan=30 after <effect> or
    // <master> would shift the pan from 0.
    const auto instrument = readText (
        "<group> lokey=10\n"
        "<region> sample=a.wav key=60 <curve> key=10 v000=0 <effect> pan=30\n"
        "<master> pan=30\n"
        "<region> sample=b.wav\n"                        // a new master starts without the group
        "<Region> sample=c.wav\n"                        // headers are matched exactly
        "<midi> key=1\n");

    // Two and not three, because <Region> with a capital does not open a region and c.wav is
    // dropped with it.
    ASSERT_EQ (instrument.regions.size(), 2u);
    EXPECT_EQ (instrument.regions[0].rootKey, 60);
    EXPECT_EQ (instrument.regions[0].lowKey, 60);
    EXPECT_EQ (instrument.regions[0].pan, 0.0f);
    EXPECT_EQ (instrument.regions[1].samplePath, "b.wav");
    EXPECT_EQ (instrument.regions[1].pan, 0.0f);
    EXPECT_EQ (instrument.regions[1].lowKey, 0);

    for (const char* header : { "<curve>", "<effect>", "<master>", "<Region>", "<midi>" })
        EXPECT_TRUE (anyWarningContains (instrument, header)) << header;
}

TEST (SfzReader, SamplePathsKeepSpacesBackslashesAndTheDefaultPath)
{
    struct Case
    {
        std::string text;
        juce::String path;
        int lowKey;
    };

    // Runs of spaces and tabs inside a path become one space, and backslashes become slashes. The
    // default path is joined as plain text with no separator added, so Samples/sample and 1.wav
    // give Samples/sample1.wav, and a new <control> clears it. The lone byte 0xFB is not valid
    // UTF-8 and is read as the Latin-1 letter, giving the same path as the proper two-byte form in
    // the last row.
    const Case cases[] = {
        { "<region> sample=My Piano C4.wav lokey=60", "My Piano C4.wav", 60 },
        { "<region> sample=Piano   Soft\tC4.wav lokey=c4", "Piano Soft C4.wav", 60 },
        { "<region> sample=Samples\\Piano\\C4.wav", "Samples/Piano/C4.wav", 0 },
        { "<region> sample=a b.wav<region>", "a b.wav", 0 },
        { "<region> sample=a.wav 2=x", "a.wav 2=x", 0 }, // "2=x" cannot be an opcode
        { "<control> default_path=Piano Samples\\soft\\ <region> sample=C4.wav", "Piano Samples/soft/C4.wav", 0 },
        { "<control> default_path=Samples/sample <region> sample=1.wav", "Samples/sample1.wav", 0 },
        { "<control> default_path=Samples/ <control> <region> sample=1.wav", "1.wav", 0 },
        { "<region> sample=Fl\xfbte.wav", juce::String (juce::CharPointer_UTF8 ("Fl\xc3\xbbte.wav")), 0 },
        { "<region> sample=Fl\xc3\xbbte.wav", juce::String (juce::CharPointer_UTF8 ("Fl\xc3\xbbte.wav")), 0 },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.text);
        const auto instrument = readText (c.text);
        // The row ending in a second <region> also yields one region, since that one has no sample
        // and is left out.
        ASSERT_EQ (instrument.regions.size(), 1u) << allWarnings (instrument);
        EXPECT_EQ (instrument.regions[0].samplePath, c.path);
        EXPECT_EQ (instrument.regions[0].lowKey, c.lowKey);
    }
}

TEST (SfzReader, CommentsAndEveryKindOfLineEndAreHonoured)
{
    // Mixes \r\n, a lone \r and \n, and ends without a line end. If the lone \r did not end the //
    // comment, the region holding b.wav would vanish into it. Each commented-out key or sample
    // would show up in the checks below if it were read.
    const auto instrument = readText (
        "// a comment <region> sample=no.wav\r\n"
        "<region> sample=a.wav // key=1\r"
        "<region> /* sample=no.wav\n"
        "key=2 */ sample=b.wav key=3\n"
        "<region> sample=c.wav /* key=4 */ lokey=5");

    ASSERT_EQ (instrument.regions.size(), 3u) << allWarnings (instrument);
    EXPECT_EQ (instrument.regions[0].samplePath, "a.wav");
    EXPECT_EQ (instrument.regions[0].rootKey, 60);
    EXPECT_EQ (instrument.regions[0].location.line, 2);
    EXPECT_EQ (instrument.regions[1].samplePath, "b.wav");
    EXPECT_EQ (instrument.regions[1].rootKey, 3);
    EXPECT_EQ (instrument.regions[2].samplePath, "c.wav");
    EXPECT_EQ (instrument.regions[2].rootKey, 60);
    EXPECT_EQ (instrument.regions[2].lowKey, 5);
    EXPECT_EQ (instrument.regions[2].location.line, 5);
    EXPECT_TRUE (instrument.warnings.empty()) << allWarnings (instrument);
}

TEST (SfzReader, DefinesAndIncludesAreReadInPlace)
{
    IncludedFiles includes;
    // The define made here is used again by the main text after the include returns, so defines
    // are shared by the whole read and not local to a file.
    includes.files["keys.sfz"] = "#define $LOW 36\n<region> sample=inner.wav lokey=$LOW\n";
    // Sits in sub but asks for plain keys.sfz and gets it: the loader receives the path as
    // written, not one joined to the folder of the including file.
    includes.files["sub/nested.sfz"] = "#include \"keys.sfz\"\n<region> sample=nested.wav\n";
    includes.files["self.sfz"] = "<region> sample=self.wav\n#include \"self.sfz\"\n";

    const auto instrument = readText (
        "#define $KEY 48\n"
        "#define $KEYS $KEY\n"                           // defined in terms of another
        "<region> key=$KEYS sample=a.wav\n"
        "#include \"sub\\nested.sfz\"\n"                 // includes take backslashes too
        "<region> sample=after.wav lokey=$LOW\n"         // defined inside the include
        "<region> sample=b.wav key=$UNDEFINED\n"         // left alone, not read as 0
        "#include \"missing.sfz\"\n"
        "#include \"self.sfz\"\n"
        "#include missing-quotes.sfz\n"
        "#pragma once\n",
        includes);

    // The six are a, inner, nested, after, b and self. Regions from an include take their place
    // where the #include stands, so the order of the indices below is part of the check.
    ASSERT_EQ (instrument.regions.size(), 6u) << allWarnings (instrument);
    const auto& r = instrument.regions;
    EXPECT_EQ (r[0].rootKey, 48);
    EXPECT_EQ (r[1].samplePath, "inner.wav");
    EXPECT_EQ (r[1].lowKey, 36);
    // The location names the file and line where the region was written, not the #include that led
    // there.
    EXPECT_EQ (r[1].location.file, "keys.sfz");
    EXPECT_EQ (r[1].location.line, 2);
    EXPECT_EQ (r[2].samplePath, "nested.wav");
    EXPECT_EQ (r[3].samplePath, "after.wav");
    EXPECT_EQ (r[3].lowKey, 36);
    EXPECT_EQ (r[4].samplePath, "b.wav");
    // The default root. The unresolved name is no number, so the opcode is ignored with a warning.
    EXPECT_EQ (r[4].rootKey, 60);
    EXPECT_EQ (r[5].samplePath, "self.wav") << "a file is not included inside itself";

    for (const char* text : { "$UNDEFINED", "missing.sfz", "inside itself", "double quotes", "#pragma" })
        EXPECT_TRUE (anyWarningContains (instrument, text)) << text;
}

TEST (SfzReader, TextRegionsIncludesAndWarningsAreBounded)
{
    zuvSfz::Limits limits;
    limits.maxRegions = 3;
    limits.maxWarnings = 2;
    limits.maxIncludeDepth = 4;
    limits.maxText = 4096;

    std::string fiveRegions;

    // Each line has one stray word and so one warning, giving five regions and five warnings to
    // set against the limits of 3 and 2.
    for (int i = 0; i < 5; ++i)
        fiveRegions += "<region> junk" + std::to_string (i) + " sample=s.wav\n";

    const auto many = readText (fiveRegions, {}, limits);
    EXPECT_EQ (many.regions.size(), 3u);
    // What goes over a limit is counted rather than lost: 3 kept and 2 left out make five regions,
    // 2 kept and 3 left out make five warnings.
    EXPECT_EQ (many.regionsLeftOut, 2);
    EXPECT_EQ (many.warnings.size(), 2u);
    EXPECT_EQ (many.warningsLeftOut, 3);

    // Each level includes the next one twice: without the depth and text limits this never ends.
    IncludedFiles includes;

    for (int level = 0; level < 40; ++level)
        includes.files["level" + juce::String (level) + ".sfz"] =
            "<region> sample=x.wav\n#include \"level" + std::to_string (level + 1) + ".sfz\"\n#include \"level"
            + std::to_string (level + 1) + ".sfz\"\n";

    // Raised so that neither of these caps can end the reading before the depth or text limit
    // under test does.
    limits.maxRegions = 1000;
    limits.maxWarnings = 1000;
    const auto deep = readText ("#include \"level0.sfz\"\n", includes, limits);
    // The main text is not counted as a level, so level0 to level3 are read and give 1 + 2 + 4 + 8
    // = 15 regions; the includes of level4 are refused.
    EXPECT_EQ (deep.regions.size(), 15u) << "levels 0..3, each twice as often as the one before";
    EXPECT_TRUE (anyWarningContains (deep, "nest more than 4"));

    // With 16 levels allowed the files would double up to 65535 reads, so the 4096 characters of
    // text run out first.
    limits.maxIncludeDepth = 16;
    // The read above has already counted its loads on the same object.
    includes.loads = 0;
    const auto wide = readText ("#include \"level0.sfz\"\n", includes, limits);
    EXPECT_TRUE (anyWarningContains (wide, "too long"));
    // A loose upper bound: each file holds a region line of more than 20 characters, so 4096
    // characters cannot hold 204 of them.
    EXPECT_LT (wide.regions.size(), 4096u / 20u);
    // The one extra load is the file that went over the text limit and gave no region. Includes
    // met after it must not reach the loader.
    EXPECT_EQ (includes.loads, (int) wide.regions.size() + 1) << "nothing is loaded once the text is used up";

    // The main text counts towards the limit too: the region comes after 5000 spaces, past the
    // 4096 allowed.
    const auto huge = readText (std::string (5000, ' ') + "<region> sample=a.wav", {}, limits);
    EXPECT_TRUE (huge.regions.empty());
    EXPECT_TRUE (anyWarningContains (huge, "too long"));
}

// Files that include the next one four times multiply: twelve levels are 16 million includes of
// a few bytes each, within the depth and far within the text limit. The count stops them.
TEST (SfzReader, IncludesAreCountedOverTheWholeInstrument)
{
    // Twelve levels stay within the depth limit, so the first warning must be about the count.
    // With eighteen, the first descent meets the depth limit before 1024 files are read, so that
    // warning comes first and the count still ends the read.
    struct Case
    {
        int levels;
        const char* firstWarning;
    };

    for (const auto& c : { Case { 12, "at most 1024 includes are followed in all" }, Case { 18, "nest more than 16 deep" } })
    {
        SCOPED_TRACE (c.levels);
        IncludedFiles includes;

        for (int level = 0; level < c.levels; ++level)
        {
            // The last level includes nothing, so no warning about a missing file can come before
            // the expected one.
            const auto next = level + 1 < c.levels ? "#include \"level" + std::to_string (level + 1) + ".sfz\"\n" : std::string();
            includes.files["level" + juce::String (level) + ".sfz"] = "<region> sample=x.wav\n" + next + next + next + next;
        }

        // Only these two caps are changed; the depth of 16 and the 1024 includes are the defaults
        // of Limits, and changing those defaults means changing this test.
        zuvSfz::Limits limits;
        limits.maxRegions = 100'000;
        limits.maxWarnings = 100'000;
        const auto instrument = readText ("#include \"level0.sfz\"\n", includes, limits);

        // Includes refused for their depth do not use up the count: in the case of 18 levels, 1024
        // files are still loaded.
        EXPECT_EQ (includes.loads, 1024);
        EXPECT_EQ (instrument.regions.size(), 1024u) << "one region in each file read";
        ASSERT_FALSE (instrument.warnings.empty());
        EXPECT_TRUE (instrument.warnings.front().message.contains (c.firstWarning)) << instrument.warnings.front().message;
        EXPECT_TRUE (anyWarningContains (instrument, "at most 1024 includes are followed in all"));
    }
}
