#include "formats/StrictUtf8.h"

#include <cstdint>
#include <cstring>

namespace zuvText
{
namespace
{
// The length of the well-formed sequence at the start of the bytes, 0 when they start none.
// Table 3-7: the second byte's range depends on the lead (E0 and F0 exclude the overlong forms,
// ED the surrogates, F4 what lies above U+10FFFF); every later byte is 80..BF.
size_t wellFormedLength (const uint8_t* bytes, size_t size) noexcept
{
    const auto lead = bytes[0];

    if (lead < 0x80)
        return 1;

    size_t length = 0;
    uint8_t low = 0x80, high = 0xbf;

    if (lead >= 0xc2 && lead <= 0xdf)
    {
        length = 2;
    }
    else if (lead >= 0xe0 && lead <= 0xef)
    {
        length = 3;
        low = lead == 0xe0 ? 0xa0 : low;
        high = lead == 0xed ? 0x9f : high;
    }
    else if (lead >= 0xf0 && lead <= 0xf4)
    {
        length = 4;
        low = lead == 0xf0 ? 0x90 : low;
        high = lead == 0xf4 ? 0x8f : high;
    }
    else
    {
        return 0;
    }

    if (size < length || bytes[1] < low || bytes[1] > high)
        return 0;

    for (size_t i = 2; i < length; ++i)
        if ((bytes[i] & 0xc0) != 0x80)
            return 0;

    return length;
}

size_t lengthToZero (const char* bytes, size_t size) noexcept
{
    const auto* zero = size > 0 ? static_cast<const char*> (std::memchr (bytes, 0, size)) : nullptr;
    return zero != nullptr ? (size_t) (zero - bytes) : size;
}

// Only ever given bytes that passed the check. The end pointer keeps JUCE from counting them
// again, and from an int that a length over 2 GiB would not fit.
juce::String checkedString (const char* bytes, size_t size)
{
    jassert (isStrictUtf8 (bytes, size));

    if (size == 0)
        return {};

    return juce::String (juce::CharPointer_UTF8 (bytes), juce::CharPointer_UTF8 (bytes + size));
}
} // namespace

bool isStrictUtf8 (const char* bytes, size_t size) noexcept
{
    const auto* data = reinterpret_cast<const uint8_t*> (bytes);

    for (size_t i = 0; i < size;)
    {
        if (data[i] < 0x80)
        {
            ++i;
            continue;
        }

        const auto length = wellFormedLength (data + i, size - i);

        if (length == 0)
            return false;

        i += length;
    }

    return true;
}

std::optional<juce::String> stringFromUtf8 (const char* bytes, size_t size)
{
    const auto length = lengthToZero (bytes, size);

    if (! isStrictUtf8 (bytes, length))
        return std::nullopt;

    return checkedString (bytes, length);
}

juce::String stringReplacingInvalidUtf8 (const char* bytes, size_t size, juce::juce_wchar replacement)
{
    const auto* data = reinterpret_cast<const uint8_t*> (bytes);
    std::string text;
    text.reserve (size);

    for (size_t i = 0; i < size;)
    {
        const auto length = data[i] != 0 ? wellFormedLength (data + i, size - i) : 0;

        if (length > 0)
        {
            text.append (bytes + i, length);
            i += length;
        }
        else
        {
            appendUtf8 (text, (char32_t) replacement);
            ++i;
        }
    }

    return checkedString (text.data(), text.size());
}

juce::String stringFromUtf8OrLatin1 (const char* bytes, size_t size)
{
    const auto length = lengthToZero (bytes, size);

    if (isStrictUtf8 (bytes, length))
        return checkedString (bytes, length);

    std::string text;
    text.reserve (length * 2);

    for (size_t i = 0; i < length; ++i)
        appendUtf8 (text, (char32_t) (uint8_t) bytes[i]);

    return checkedString (text.data(), text.size());
}

void appendUtf8 (std::string& text, char32_t c)
{
    jassert (c <= 0x10ffff && (c < 0xd800 || c > 0xdfff));

    if (c < 0x80)
    {
        text += (char) c;
    }
    else if (c < 0x800)
    {
        text += (char) (0xc0 | (c >> 6));
        text += (char) (0x80 | (c & 0x3f));
    }
    else if (c < 0x10000)
    {
        text += (char) (0xe0 | (c >> 12));
        text += (char) (0x80 | ((c >> 6) & 0x3f));
        text += (char) (0x80 | (c & 0x3f));
    }
    else
    {
        text += (char) (0xf0 | (c >> 18));
        text += (char) (0x80 | ((c >> 12) & 0x3f));
        text += (char) (0x80 | ((c >> 6) & 0x3f));
        text += (char) (0x80 | (c & 0x3f));
    }
}
} // namespace zuvText
