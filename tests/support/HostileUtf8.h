#pragma once

// Text that is not UTF-8, from the Unicode Standard's table of well-formed byte sequences (Table
// 3-7), and XML character references that name no character; with honest text beside it. The
// readers' tests put these wherever bytes from a file, a state or a child process become text.

#include <juce_core/juce_core.h>

#include <string>
#include <vector>

namespace hostileUtf8
{
struct Sequence
{
    const char* what;
    std::string bytes;
};

// Not one byte of these starts a well-formed sequence, so a reader that replaces bad bytes
// replaces each of them, whatever follows. Several pass JUCE 7's own check.
inline const std::vector<Sequence>& sequences()
{
    static const std::vector<Sequence> all {
        { "an overlong 2-byte NUL (C0 80)", "\xc0\x80" },
        { "an overlong 2-byte DEL (C1 BF)", "\xc1\xbf" },
        { "an overlong 3-byte NUL (E0 80 80)", "\xe0\x80\x80" },
        { "an overlong 3-byte U+07FF (E0 9F BF)", "\xe0\x9f\xbf" },
        { "overlong 4-byte forms (F0 8F 8F 8F, four times)", "\xf0\x8f\x8f\x8f\xf0\x8f\x8f\x8f\xf0\x8f\x8f\x8f\xf0\x8f\x8f\x8f" },
        { "an overlong 4-byte NUL (F0 80 80 80)", "\xf0\x80\x80\x80" },
        { "the first surrogate in bytes (ED A0 80)", "\xed\xa0\x80" },
        { "the last surrogate in bytes (ED BF BF)", "\xed\xbf\xbf" },
        { "a surrogate pair in bytes (ED A0 BD ED B8 80)", "\xed\xa0\xbd\xed\xb8\x80" },
        { "U+110000 (F4 90 80 80)", "\xf4\x90\x80\x80" },
        { "the largest 4-byte form (F7 BF BF BF)", "\xf7\xbf\xbf\xbf" },
        { "lead byte F5 (F5 80 80 80)", "\xf5\x80\x80\x80" },
        { "a 5-byte form (F8 88 80 80 80)", "\xf8\x88\x80\x80\x80" },
        { "a 6-byte form (FC 84 80 80 80 80)", "\xfc\x84\x80\x80\x80\x80" },
        { "byte FE", "\xfe" },
        { "byte FF", "\xff" },
        { "a lone continuation byte (80)", "\x80" },
        { "a 2-byte sequence cut (C3)", "\xc3" },
        { "a 3-byte sequence cut (E2 82)", "\xe2\x82" },
        { "a 4-byte sequence cut (F0 9F 8E)", "\xf0\x9f\x8e" },
    };

    return all;
}

// References XML text may not hold: surrogates, values past U+10FFFF, zero, and values that wrap
// round to zero in 32 bits.
inline const std::vector<std::string>& references()
{
    static const std::vector<std::string> all {
        "&#xD800;", "&#55296;", "&#xdfff;", "&#x110000;", "&#1114112;", "&#xFFFFFFFF;", "&#x100000000;",
        "&#4294967296;", "&#x0;", "&#0;", "&#x00000000000;",
    };

    return all;
}

struct Honest
{
    const char* what;
    std::string utf8;
    std::u32string characters; // the same text as code points, the reference for what it reads as
};

inline const std::vector<Honest>& honest()
{
    static const std::vector<Honest> all {
        { "accents", "Fl\xc3\xbbte \xc3\x89t\xc3\xa9 Na\xc3\xafve", U"Fl\u00fbte \u00c9t\u00e9 Na\u00efve" },
        { "CJK", "\xe6\x97\xa5\xe6\x9c\xac\xe8\xaa\x9e \xed\x95\x9c", U"\u65e5\u672c\u8a9e \ud55c" },
        { "emoji", "Keys \xf0\x9f\x8e\xb9 \xf0\x9f\x8e\xb7", U"Keys \U0001f3b9 \U0001f3b7" },
        { "the first and last character of each length",
          "\xc2\x80\xdf\xbf\xe0\xa0\x80\xed\x9f\xbf\xee\x80\x80\xef\xbf\xbd\xf0\x90\x80\x80\xf4\x8f\xbf\xbf",
          U"\u0080\u07ff\u0800\ud7ff\ue000\ufffd\U00010000\U0010ffff" },
    };

    return all;
}

// Text made from code points, never from UTF-8.
inline juce::String fromCharacters (const std::u32string& characters)
{
    juce::String text;

    for (const auto c : characters)
        text += juce::String::charToString ((juce::juce_wchar) c);

    return text;
}

// The bytes read one character each (Latin-1).
inline juce::String latin1 (const std::string& bytes)
{
    std::u32string characters;

    for (const auto b : bytes)
        characters += (char32_t) (uint8_t) b;

    return fromCharacters (characters);
}

// `replacement` once for each byte.
inline juce::String replaced (const std::string& bytes, juce::juce_wchar replacement)
{
    return juce::String::repeatedString (juce::String::charToString (replacement), (int) bytes.size());
}

// `block` with the first `placeholder` in it replaced by `bytes`, which may be of another length.
inline juce::MemoryBlock spliced (const juce::MemoryBlock& block, const std::string& placeholder, const std::string& bytes)
{
    const std::string all (static_cast<const char*> (block.getData()), block.getSize());
    const auto at = all.find (placeholder);
    jassert (at != std::string::npos);
    const auto result = all.substr (0, at) + bytes + all.substr (at + placeholder.size());
    return { result.data(), result.size() };
}
} // namespace hostileUtf8
