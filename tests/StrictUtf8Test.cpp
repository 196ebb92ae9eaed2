/*
 * Checks a strict UTF-8 validator and the string makers built around it. The validator's verdicts
 * are compared twice: with a hand-written list of boundary cases, and with a small reference
 * decoder that walks a text through a table of byte ranges. The reference works in layers: one row
 * is tried against a position, the matching row gives the length to step over, and a text is
 * well-formed when those steps land on its end. The last test then feeds bad and good texts to the
 * makers, which refuse, replace or fall back to Latin-1.
 */
#include <gtest/gtest.h>

#include "formats/StrictUtf8.h"
#include "support/HostileUtf8.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace
{
// Table 3-7 of the Unicode Standard (section 3.9), "Well-Formed UTF-8 Byte Sequences", row by row:
// the range each byte of a sequence may take. Every other sequence is ill-formed.
struct Row
{
    // Only the first length entries of low and high count; the rest are zero-filled and must not
    // be compared.
    size_t length;
    // Both bounds are inclusive and go by position, so low[1]..high[1] limits the second byte.
    std::array<uint8_t, 4> low, high;
};

// The lead ranges don't overlap, so at most one row fits at a position and their order doesn't
// matter. Leads E0, ED, F0 and F4 have rows of their own because they narrow the second byte: E0
// 9F would be overlong and ED A0 a surrogate. Bytes 80..C1 and F5..FF lead no row.
constexpr Row table37[] = {
    { 1, { 0x00 }, { 0x7f } },                                     // U+0000..U+007F
    { 2, { 0xc2, 0x80 }, { 0xdf, 0xbf } },                         // U+0080..U+07FF
    { 3, { 0xe0, 0xa0, 0x80 }, { 0xe0, 0xbf, 0xbf } },             // U+0800..U+0FFF
    { 3, { 0xe1, 0x80, 0x80 }, { 0xec, 0xbf, 0xbf } },             // U+1000..U+CFFF
    { 3, { 0xed, 0x80, 0x80 }, { 0xed, 0x9f, 0xbf } },             // U+D000..U+D7FF
    { 3, { 0xee, 0x80, 0x80 }, { 0xef, 0xbf, 0xbf } },             // U+E000..U+FFFF
    { 4, { 0xf0, 0x90, 0x80, 0x80 }, { 0xf0, 0xbf, 0xbf, 0xbf } }, // U+10000..U+3FFFF
    { 4, { 0xf1, 0x80, 0x80, 0x80 }, { 0xf3, 0xbf, 0xbf, 0xbf } }, // U+40000..U+FFFFF
    { 4, { 0xf4, 0x80, 0x80, 0x80 }, { 0xf4, 0x8f, 0xbf, 0xbf } }, // U+100000..U+10FFFF
};

// A prefix test: bytes after the row's length are ignored, and the caller decides what they mean.
bool matches (const Row& row, const uint8_t* bytes, size_t size)
{
    // Comes before the loop so that a cut sequence is refused without reading past the text: E2 82
    // has size 2, less than the 3 its row needs.
    if (size < row.length)
        return false;

    for (size_t i = 0; i < row.length; ++i)
        if (bytes[i] < row.low[i] || bytes[i] > row.high[i])
            return false;

    return true;
}

// The row the bytes start with, or null.
const Row* rowAt (const uint8_t* bytes, size_t size)
{
    const auto* row = std::find_if (std::begin (table37), std::end (table37), [&] (const Row& r) { return matches (r, bytes, size); });
    return row != std::end (table37) ? row : nullptr;
}

// Well-formed by the table: the bytes are a run of its sequences.
bool wellFormedByTable (const uint8_t* bytes, size_t size)
{
    // An empty text skips the loop and is well-formed. Each step advances by at least one byte, so
    // the walk ends. With C3 A9 A9 the first step takes two bytes, then the last A9 fits no row
    // and the text is refused.
    for (size_t i = 0; i < size;)
    {
        const auto* row = rowAt (bytes + i, size - i);

        if (row == nullptr)
            return false;

        i += row->length;
    }

    return true;
}

// An empty vector may give a null data(), so the case without bytes may reach the validator as
// null with size 0.
bool strict (const std::vector<uint8_t>& bytes)
{
    return zuvText::isStrictUtf8 (reinterpret_cast<const char*> (bytes.data()), bytes.size());
}
} // namespace

// Each boundary of the table, on both sides, as it stands and between other characters.
TEST (StrictUtf8, SequencesAreWellFormedExactlyAsTheStandardsTableSays)
{
    struct Case
    {
        const char* what;
        std::vector<uint8_t> bytes;
        bool wellFormed;
    };

    const Case cases[] = {
        { "nothing", {}, true },
        { "U+0000", { 0x00 }, true },
        { "U+007F", { 0x7f }, true },
        { "U+0080", { 0xc2, 0x80 }, true },
        { "U+07FF", { 0xdf, 0xbf }, true },
        { "U+0800", { 0xe0, 0xa0, 0x80 }, true },
        { "U+0FFF", { 0xe0, 0xbf, 0xbf }, true },
        { "U+1000", { 0xe1, 0x80, 0x80 }, true },
        { "U+D7FF, below the surrogates", { 0xed, 0x9f, 0xbf }, true },
        { "U+E000, above the surrogates", { 0xee, 0x80, 0x80 }, true },
        { "U+FFFE, a noncharacter but a scalar value", { 0xef, 0xbf, 0xbe }, true },
        { "U+FFFF", { 0xef, 0xbf, 0xbf }, true },
        { "U+10000", { 0xf0, 0x90, 0x80, 0x80 }, true },
        { "U+40000", { 0xf1, 0x80, 0x80, 0x80 }, true },
        { "U+FFFFF", { 0xf3, 0xbf, 0xbf, 0xbf }, true },
        { "U+100000", { 0xf4, 0x80, 0x80, 0x80 }, true },
        { "U+10FFFF", { 0xf4, 0x8f, 0xbf, 0xbf }, true },

        { "a lone continuation byte 80", { 0x80 }, false },
        { "a lone continuation byte BF", { 0xbf }, false },
        { "overlong U+0000 in two bytes", { 0xc0, 0x80 }, false },
        { "overlong U+007F in two bytes", { 0xc1, 0xbf }, false },
        { "overlong U+0000 in three bytes", { 0xe0, 0x80, 0x80 }, false },
        { "overlong U+07FF in three bytes", { 0xe0, 0x9f, 0xbf }, false },
        { "overlong U+0000 in four bytes", { 0xf0, 0x80, 0x80, 0x80 }, false },
        { "overlong U+FFFF in four bytes", { 0xf0, 0x8f, 0xbf, 0xbf }, false },
        { "overlong F0 8F 8F 8F", { 0xf0, 0x8f, 0x8f, 0x8f }, false },
        { "surrogate U+D800", { 0xed, 0xa0, 0x80 }, false },
        { "surrogate U+DFFF", { 0xed, 0xbf, 0xbf }, false },
        { "a surrogate pair", { 0xed, 0xa0, 0xbd, 0xed, 0xb8, 0x80 }, false },
        { "U+110000", { 0xf4, 0x90, 0x80, 0x80 }, false },
        { "the largest four-byte form", { 0xf7, 0xbf, 0xbf, 0xbf }, false },
        { "lead F5", { 0xf5, 0x80, 0x80, 0x80 }, false },
        { "a five-byte form", { 0xf8, 0x88, 0x80, 0x80, 0x80 }, false },
        { "a six-byte form", { 0xfc, 0x84, 0x80, 0x80, 0x80, 0x80 }, false },
        { "byte FE", { 0xfe }, false },
        { "byte FF", { 0xff }, false },
        { "two bytes cut to one", { 0xc3 }, false },
        { "three bytes cut to two", { 0xe2, 0x82 }, false },
        { "four bytes cut to three", { 0xf0, 0x9f, 0x8e }, false },
        { "four bytes cut to one", { 0xf4 }, false },
        { "a lead followed by no continuation", { 0xc3, 0x41 }, false },
        { "a third byte that continues nothing", { 0xe2, 0x82, 0x41 }, false },
        { "a fourth byte that continues nothing", { 0xf0, 0x9f, 0x8e, 0xc3 }, false },
        { "a continuation too many", { 0xc3, 0xa9, 0xa9 }, false },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        EXPECT_EQ (strict (c.bytes), c.wellFormed);

        // The neighbours are chosen so that they can't change the verdict. The text in front ends
        // with a complete character, so a stray continuation byte still has nothing to continue;
        // the text behind starts with lead E2, which can't complete a cut sequence such as F0 9F
        // 8E.
        auto between = c.bytes;
        between.insert (between.begin(), { 'a', 0xc3, 0xa9 });
        between.insert (between.end(), { 0xe2, 0x82, 0xac, 'z' });
        EXPECT_EQ (strict (between), c.wellFormed) << "between other characters";
    }
}

// Every text of one and two bytes, every three-byte text with a three-byte lead, and texts of
// three and four bytes drawn from the table's boundaries, against the table itself; the counts
// of single characters are those of the code space.
TEST (StrictUtf8, EveryShortTextIsJudgedAsTheTableJudgesIt)
{
    // Indexed by sequence length minus one.
    size_t characters[3] {};
    // Counted instead of asserted one by one: the loops judge about 1.5 million texts, and a
    // broken validator would flood the log.
    size_t disagreements = 0;

    const auto judge = [&] (const uint8_t* text, size_t length)
    {
        // The comparison of the two verdicts adds 0 or 1.
        disagreements += zuvText::isStrictUtf8 (reinterpret_cast<const char*> (text), length) != wellFormedByTable (text, length);

        // Counts a text only when one sequence fills it, so 41 41 is not a two-byte character. The
        // limit of 3 keeps four-byte texts from indexing past the array.
        if (const auto* row = rowAt (text, length); row != nullptr && row->length == length && length <= 3)
            ++characters[length - 1];
    };

    // The counters are wider than a byte because a uint8_t would wrap to 0 and never reach 256.
    for (unsigned a = 0; a < 256; ++a)
    {
        const uint8_t one[] { (uint8_t) a };
        judge (one, 1);

        for (unsigned b = 0; b < 256; ++b)
        {
            const uint8_t two[] { (uint8_t) a, (uint8_t) b };
            judge (two, 2);

            for (unsigned c = 0; c < 256; ++c)
            {
                // Every third byte after a three-byte lead; a few at the boundaries after any other.
                if ((a < 0xe0 || a > 0xef) && c != 0x00 && c != 0x41 && c != 0x7f && c != 0x80 && c != 0xbf && c != 0xc0 && c != 0xff)
                    continue;

                const uint8_t three[] { (uint8_t) a, (uint8_t) b, (uint8_t) c };
                judge (three, 3);
            }
        }
    }

    EXPECT_EQ (disagreements, 0u);
    EXPECT_EQ (characters[0], 0x80u);
    // 1920 characters: 30 leads, C2..DF, times 64 continuation bytes.
    EXPECT_EQ (characters[1], 0x800u - 0x80u);
    // 61440 characters. The thinning above can't lower this count, since only leads E0..EF start a
    // three-byte row.
    EXPECT_EQ (characters[2], 0x10000u - 0x800u - 0x800u) << "U+0800..U+FFFF without the 2048 surrogates";

    // 28 values, so the four nested loops judge 614,656 texts instead of the four billion
    // possible.
    const uint8_t edges[] = { 0x00, 0x41, 0x7f, 0x80, 0x8f, 0x90, 0x9f, 0xa0, 0xbf, 0xc0, 0xc1, 0xc2, 0xdf, 0xe0,
                              0xe1, 0xec, 0xed, 0xee, 0xef, 0xf0, 0xf1, 0xf3, 0xf4, 0xf5, 0xf7, 0xf8, 0xfe, 0xff };

    for (const auto a : edges)
        for (const auto b : edges)
            for (const auto c : edges)
                for (const auto d : edges)
                {
                    const uint8_t four[] { a, b, c, d };
                    judge (four, 4);
                }

    // The counter is not reset after the first check, so a disagreement found there fails here
    // too.
    EXPECT_EQ (disagreements, 0u);
}

// The refusing maker returns an optional, the replacing one marks what is invalid, and the Latin-1
// one reads the whole text as Latin-1 once any of it is ill-formed.
TEST (StrictUtf8, OnlyCheckedBytesBecomeAString)
{
    using namespace hostileUtf8;

    for (const auto& c : sequences())
    {
        SCOPED_TRACE (c.what);
        // The letters on both sides must survive, which shows that a replacement doesn't swallow
        // the bytes next to it.
        const auto text = "a" + c.bytes + "b";

        EXPECT_FALSE (zuvText::stringFromUtf8 (text.data(), text.size()).has_value());
        EXPECT_EQ (zuvText::stringReplacingInvalidUtf8 (text.data(), text.size()), "a" + replaced (c.bytes, 0xfffd) + "b");
        EXPECT_EQ (zuvText::stringReplacingInvalidUtf8 (text.data(), text.size(), '?'), "a" + replaced (c.bytes, '?') + "b");
        EXPECT_EQ (zuvText::stringFromUtf8OrLatin1 (text.data(), text.size()), latin1 (text));
    }

    for (const auto& c : honest())
    {
        SCOPED_TRACE (c.what);
        // Built from character values, not from the UTF-8 bytes, so the expectation doesn't lean
        // on the decoding under test.
        const auto expected = fromCharacters (c.characters);

        EXPECT_EQ (zuvText::stringFromUtf8 (c.utf8.data(), c.utf8.size()), expected);
        EXPECT_EQ (zuvText::stringReplacingInvalidUtf8 (c.utf8.data(), c.utf8.size()), expected);
        EXPECT_EQ (zuvText::stringFromUtf8OrLatin1 (c.utf8.data(), c.utf8.size()), expected);

        // One stray byte costs one character, not the text.
        const auto broken = c.utf8 + "\xff";
        // FF can't belong to any sequence, so exactly one replacement character follows the intact
        // text.
        EXPECT_EQ (zuvText::stringReplacingInvalidUtf8 (broken.data(), broken.size()), expected + juce::String::charToString (0xfffd));
    }

    // A string ends at a zero byte: the makers stop there, the replacing one marks it.
    const std::string withZero ("ab\0\xff", 4);
    // The explicit length 4 keeps the zero and the FF in the std::string. The FF behind the zero
    // doesn't make this maker refuse: it still returns ab.
    EXPECT_EQ (zuvText::stringFromUtf8 (withZero.data(), withZero.size()), juce::String ("ab"));
    EXPECT_EQ (zuvText::stringFromUtf8OrLatin1 (withZero.data(), withZero.size()), "ab");
    // Two marks, one for the zero and one for the FF.
    EXPECT_EQ (zuvText::stringReplacingInvalidUtf8 (withZero.data(), withZero.size(), '?'), "ab??");
    // Null with size 0 gives an optional that holds an empty string, not an empty optional.
    EXPECT_EQ (zuvText::stringFromUtf8 (nullptr, 0), juce::String());
}
