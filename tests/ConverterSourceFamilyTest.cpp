/*
 * Builds files with a chosen name, length and header bytes in a temporary folder and compares the
 * strings returned by rolandSourceFormat, ensoniqSourceFormat and sourceFormat with expected ones.
 * write() lays Patch bytes over a zero-filled buffer and saves it, and the resulting juce::File
 * goes to those functions. The first test varies headers and lengths, the second keeps the
 * contents fixed so that the extension decides, and the third passes paths with no readable file
 * behind them.
 */
#include <gtest/gtest.h>

#include "formats/ConverterSourceFamily.h"
#include "support/TemporaryFolder.h"

#include <cstring>
#include <vector>

namespace
{
struct Patch
{
    size_t offset;
    std::vector<uint8_t> bytes;
};

// Leaves out the terminating zero, so text (4, "S77") sets bytes 4 to 6 and byte 7 keeps the
// buffer's zero. Data containing 0x00, such as the SysEx headers, needs a braced Patch because
// strlen would stop there.
Patch text (size_t offset, const char* characters)
{
    return { offset, std::vector<uint8_t> (characters, characters + std::strlen (characters)) };
}

// Shortest image length expected to give a Roland result: one byte less or one more is refused,
// while 512 more is accepted. It is itself 1,440 times 512.
constexpr size_t rolandImage = 737'280;

class ConverterSourceFamily : public ::testing::Test
{
protected:
    void SetUp() override { ASSERT_TRUE (temporary.wasCreated()); }

    // Bytes that fall past size are dropped: short.iso, 2,559 bytes long, keeps the D at offset
    // 2,558 and loses the R.
    juce::File write (const juce::String& name, size_t size, const std::vector<Patch>& patches)
    {
        std::vector<uint8_t> bytes (size, 0);

        for (const auto& patch : patches)
            for (size_t i = 0; i < patch.bytes.size() && patch.offset + i < size; ++i)
                bytes[patch.offset + i] = patch.bytes[i];

        auto file = folder.getChildFile (name);
        // With size 0, replaceWithData deletes the file instead of writing one, so the zero-length
        // cases are judged by path alone. ASSERT_TRUE would not compile here, as it needs a void
        // function.
        EXPECT_TRUE (file.replaceWithData (bytes.data(), bytes.size()));
        return file;
    }

    // Must stay above folder: members are initialised in declaration order, and folder calls
    // temporary.get().
    TemporaryFolder temporary { "zuv-source-family" };
    const juce::File& folder = temporary.get();
};
} // namespace

TEST_F (ConverterSourceFamily, DiskImagesAndSysExFilesAreKnownByTheirHeaderBytes)
{
    // The second mark ends at offset 2,559, so 2,560 bytes is the shortest file that holds both.
    const Patch ensoniqMarks[] = { text (550, "ID"), text (2'558, "DR") };

    struct Case
    {
        const char* name;
        size_t size;
        std::vector<Patch> patches;
        // Expected results of the three functions. When both header checks match, as in both.img,
        // family follows roland; when neither does, the extension can still supply it, as in
        // plain.iso.
        const char *roland, *ensoniq, *family;
    };

    // Extensions match in either letter case, but the marker does not. The 0xD3 in high-bit.img is
    // S (0x53) with its top bit set, so the comparison must use all eight bits. In the SysEx rows
    // the third byte may be 0x00 or 0x7F, while changing the second or fourth alters the result.
    const Case cases[] = {
        { "disk.img", rolandImage, { text (4, "S770") }, "s7xx", "", "s7xx" },
        { "short.img", rolandImage - 1, { text (4, "S770") }, "", "", "" },
        { "ragged.img", rolandImage + 1, { text (4, "S770") }, "", "", "" },
        { "bigger.IMG", rolandImage + 512, { text (4, "S550") }, "s5xx", "", "s5xx" },
        { "disk.out", rolandImage, { text (4, "S330") }, "s5xx", "", "s5xx" },
        { "disk.sdk", rolandImage, { text (4, "S-50") }, "s5xx", "", "s5xx" },
        { "disk.s50", rolandImage, { text (4, "S-51") }, "s5xx", "", "s5xx" },
        { "disk.s33", rolandImage, { text (4, "S500") }, "s5xx", "", "s5xx" },
        { "disk.w30", rolandImage, { text (4, "W-30") }, "s5xx", "", "s5xx" },
        { "disk.iso", rolandImage, { text (4, "LAND") }, "s5xx", "", "s5xx" },
        { "lower-case.img", rolandImage, { text (4, "s770") }, "", "", "" },
        { "zero-cut.img", rolandImage, { text (4, "S77") }, "", "", "" },
        { "high-bit.img", rolandImage, { { 4, { 0xD3, '7', '7', '0' } } }, "", "", "" },
        { "shifted.img", rolandImage, { text (3, "S770") }, "", "", "" },
        { "other-extension.dsk", rolandImage, { text (4, "S770") }, "", "", "" },
        { "bank.syx", 8, { { 0, { 0xF0, 0x41, 0x00, 0x10 } } }, "s1xx", "", "s1xx" },
        { "big.SYX", 100'000, { { 0, { 0xF0, 0x41, 0x7F, 0x10 } } }, "s1xx", "", "s1xx" },
        { "model.syx", 8, { { 0, { 0xF0, 0x41, 0x00, 0x16 } } }, "", "", "" },
        { "maker.syx", 8, { { 0, { 0xF0, 0x43, 0x00, 0x10 } } }, "", "", "" },
        { "short.syx", 7, { { 0, { 0xF0, 0x41, 0x00, 0x10 } } }, "", "", "" },
        { "ensoniq.iso", 2'560, { ensoniqMarks[0], ensoniqMarks[1] }, "", "ensoniq", "ensoniq" },
        { "ensoniq.img", 4'096, { ensoniqMarks[0], ensoniqMarks[1] }, "", "ensoniq", "ensoniq" },
        { "half-marked.iso", 2'560, { ensoniqMarks[0] }, "", "", "iso" },
        { "short.iso", 2'559, { ensoniqMarks[0], ensoniqMarks[1] }, "", "", "iso" },
        { "plain.iso", 2'560, {}, "", "", "iso" },
        { "plain.img", 2'560, {}, "", "", "" },
        { "both.img", rolandImage, { text (4, "S770"), ensoniqMarks[0], ensoniqMarks[1] }, "s7xx", "ensoniq", "s7xx" },
        { "mirage.edm", 0, {}, "", "mirage", "mirage" },
        { "ensoniq.EFE", 0, {}, "", "ensoniq", "ensoniq" },
        { "ensoniq.ede", 0, {}, "", "ensoniq", "ensoniq" },
        { "ensoniq.eda", 0, {}, "", "ensoniq", "ensoniq" },
        { "ensoniq.gkh", 0, {}, "", "ensoniq", "ensoniq" },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        const auto file = write (c.name, c.size, c.patches);
        EXPECT_EQ (zuvMoss::rolandSourceFormat (file), c.roland);
        EXPECT_EQ (zuvMoss::ensoniqSourceFormat (file), c.ensoniq);
        EXPECT_EQ (zuvMoss::sourceFormat (file), c.family);
    }
}

TEST_F (ConverterSourceFamily, OtherFilesAreKnownByTheFirstTableRowHoldingTheirExtension)
{
    struct Case { const char* extension; const char* family; };
    const Case cases[] = {
        { "grp", "prophetx" }, { "adv", "ableton" }, { "adg", "ableton" }, { "s3p", "mesa" }, { "xpm", "mpc" },
        { "xpj", "mpc" }, { "xty", "mpc" }, { "fzf", "casiofz" }, { "fzb", "casiofz" }, { "em1", "emax" },
        { "eb2", "emax" }, { "em2fd", "emax" }, { "ez2", "emax" }, { "e3b", "eiii" }, { "esi", "eiii" },
        { "e4b", "e4b" }, { "emufd", "ei" }, { "emuiifd", "eii" }, { "eii", "eii" }, { "exb", "exb" },
        { "ebl", "exb" }, { "ede", "ensoniq" }, { "edm", "mirage" }, { "krz", "kurzweil" }, { "k26", "kurzweil" },
        { "kmp", "kmp" }, { "ksf", "kmp" }, { "korgmultisample", "korgmultisample" }, { "x0a", "ysfc" },
        { "y2u", "ysfc" }, { "nki", "nki" }, { "nkm", "nki" }, { "sfz", "sfz" }, { "sf2", "sf2" },
        { "exs", "exs24" }, { "xrni", "renoise" }, { "akp", "s5000" }, { "akm", "s5000" },
        { "dspreset", "decentsampler" }, { "dslibrary", "decentsampler" }, { "wav", "samplefile" },
        { "WAV", "samplefile" }, { "wave", "samplefile" }, { "aiff", "samplefile" }, { "flac", "samplefile" },
        { "ogg", "samplefile" }, { "ncw", "samplefile" }, { "iso", "iso" }, { "mp3", "" }, { "syx", "" },
        { "img", "" }, { "txt", "" }, { "", "" },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.extension);
        const auto name = juce::String ("input") + (*c.extension != 0 ? "." : "") + c.extension;
        // Sixty-four zero bytes are too few for either disk check and lack the SysEx header, so
        // img and syx end up like txt.
        const auto file = write (name, 64, {});
        EXPECT_EQ (zuvMoss::sourceFormat (file), c.family);
    }
}

TEST_F (ConverterSourceFamily, FilesThatCannotBeReadHaveNoHeaderFamily)
{
    const auto missingImage = folder.getChildFile ("missing.img");
    const auto missingSysEx = folder.getChildFile ("missing.syx");
    const auto missingIso = folder.getChildFile ("missing.iso");

    EXPECT_EQ (zuvMoss::rolandSourceFormat (missingImage), "");
    EXPECT_EQ (zuvMoss::rolandSourceFormat (missingSysEx), "");
    EXPECT_EQ (zuvMoss::ensoniqSourceFormat (missingIso), "");
    // The extension row needs no contents, so it still applies to an iso that does not exist.
    EXPECT_EQ (zuvMoss::sourceFormat (missingIso), "iso");
    EXPECT_EQ (zuvMoss::sourceFormat (folder), "");
}
