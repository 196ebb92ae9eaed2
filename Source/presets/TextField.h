#pragma once

#include "formats/StrictUtf8.h"

#include <juce_core/juce_core.h>

// The text of a fixed-size name field: up to its first zero byte, trimmed. UTF-8 when it is strict
// UTF-8, otherwise Latin-1 (JUCE would write past the string it makes from some of it).
inline juce::String textFromField (const char* bytes, size_t size)
{
    return zuvText::stringFromUtf8OrLatin1 (bytes, size).trim();
}
