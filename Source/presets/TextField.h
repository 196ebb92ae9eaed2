#pragma once

#include <juce_core/juce_core.h>

#include <algorithm>

// The text of a fixed-size name field: up to its first zero byte, trimmed. UTF-8 when it is valid
// UTF-8, otherwise Latin-1 (JUCE's text handling may read past a cut multi-byte sequence).
inline juce::String textFromField (const char* bytes, size_t size)
{
    const auto length = (int) (std::find (bytes, bytes + size, '\0') - bytes);

    if (juce::CharPointer_UTF8::isValidString (bytes, length))
        return juce::String::fromUTF8 (bytes, length).trim();

    juce::String latin1;

    for (int i = 0; i < length; ++i)
        latin1 += juce::String::charToString ((juce::juce_wchar) (uint8_t) bytes[i]);

    return latin1.trim();
}
