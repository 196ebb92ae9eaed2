#pragma once

#include <juce_core/juce_core.h>

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

// The one check that text from outside (a file, a host state, a child process's output) is UTF-8,
// and the only way such bytes become a juce::String.
//
// JUCE 7's CharPointer_UTF8::isValidString passes overlong forms (C0 80, E0 80 80, F0 8F 8F 8F),
// and a string JUCE makes from them is sized by the characters it decodes but gets every byte:
// text that passed JUCE's check writes past the block it was given, there or in a later copy. The
// check here follows the Unicode Standard's table of well-formed byte sequences (Table 3-7), and
// the functions below hand JUCE only bytes that passed it.
namespace zuvText
{
// True when the bytes are well-formed UTF-8: no overlong form, no surrogate (U+D800..U+DFFF),
// nothing above U+10FFFF, no byte C0, C1 or F5..FF, no continuation byte without its lead and no
// sequence cut by the end. A zero byte is a character like any other here.
bool isStrictUtf8 (const char* bytes, size_t size) noexcept;
inline bool isStrictUtf8 (std::string_view text) noexcept { return isStrictUtf8 (text.data(), text.size()); }

// The text up to the first zero byte, where a juce::String ends, when those bytes are strict
// UTF-8; nothing when they are not.
std::optional<juce::String> stringFromUtf8 (const char* bytes, size_t size);

// The bytes as UTF-8 text in which every byte that starts no well-formed sequence, and every zero
// byte, reads as `replacement`: a stray byte costs one character, not the text.
juce::String stringReplacingInvalidUtf8 (const char* bytes, size_t size, juce::juce_wchar replacement = 0xfffd);

// The text up to the first zero byte: UTF-8 when it is strict UTF-8, otherwise one character a
// byte (Latin-1), as names and paths written on other systems often are.
juce::String stringFromUtf8OrLatin1 (const char* bytes, size_t size);

// Appends the UTF-8 form of a Unicode scalar value (not a surrogate, at most U+10FFFF).
void appendUtf8 (std::string& text, char32_t character);
} // namespace zuvText
