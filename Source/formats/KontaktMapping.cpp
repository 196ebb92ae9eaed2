#include "formats/KontaktMapping.h"

#include <string>

namespace
{
// As juce::String::getIntValue reads an integer (leading spaces, an optional minus, then digits;
// anything else ends it), but wrapping where that would overflow a signed value.
int32_t readInteger (const juce::String& token)
{
    auto text = token.getCharPointer().findEndOfWhitespace();
    const bool negative = *text == '-';

    if (negative)
        ++text;

    uint32_t value = 0;

    for (auto c = text.getAndAdvance(); c >= '0' && c <= '9'; c = text.getAndAdvance())
        value = value * 10u + (uint32_t) (c - '0');

    return (int32_t) (negative ? 0u - value : value);
}

// Every tab starts a new field; empty fields are kept.
juce::StringArray splitFields (const juce::String& line)
{
    juce::StringArray fields;
    int start = 0;

    for (int tab = line.indexOfChar ('\t'); tab >= 0; tab = line.indexOfChar (start, '\t'))
    {
        fields.add (line.substring (start, tab));
        start = tab + 1;
    }

    fields.add (line.substring (start));
    return fields;
}

void readLine (const juce::String& line, KontaktMapping& mapping)
{
    const auto fields = splitFields (line);

    if (fields.size() == 2 && fields[0] == "FORMAT" && fields[1] == "NKS_LEGACY")
    {
        mapping.legacy = true;
    }
    else if (fields.size() == 3 && fields[0] == "FILE")
    {
        mapping.files[readInteger (fields[1])] = fields[2];
    }
    else if (fields.size() >= 8 && fields[0] == "ZONE")
    {
        mapping.zones.push_back ({ readInteger (fields[2]), readInteger (fields[3]), readInteger (fields[4]),
                                   readInteger (fields[5]), readInteger (fields[6]), readInteger (fields[7]) });
    }
}
} // namespace

KontaktMapping parseKontaktMapping (const juce::String& output)
{
    KontaktMapping mapping;
    auto text = output.getCharPointer();
    auto lineStart = text;

    for (;;)
    {
        const auto c = *text;

        if (c == 0 || c == '\n' || c == '\r')
        {
            readLine (juce::String (lineStart, text), mapping);

            if (c == 0)
                return mapping;

            ++text;

            if (c == '\r' && *text == '\n')
                ++text;

            lineStart = text;
            continue;
        }

        ++text;
    }
}

juce::String decodeKontaktToolOutput (const juce::MemoryBlock& bytes)
{
    const auto* data = static_cast<const uint8_t*> (bytes.getData());
    const auto size = bytes.getSize();
    std::string utf8;
    utf8.reserve (size);

    for (size_t i = 0; i < size;)
    {
        const auto lead = data[i];
        const size_t extra = lead >= 0xc2 && lead <= 0xdf ? 1
                           : lead >= 0xe0 && lead <= 0xef ? 2
                           : lead >= 0xf0 && lead <= 0xf4 ? 3
                                                           : 0;
        uint32_t code = extra == 1 ? lead & 0x1fu : extra == 2 ? lead & 0x0fu : lead & 0x07u;
        bool valid = (lead > 0 && lead < 0x80) || (extra > 0 && extra < size - i);

        for (size_t k = 1; valid && k <= extra; ++k)
        {
            valid = (data[i + k] & 0xc0) == 0x80;
            code = (code << 6) | (data[i + k] & 0x3fu);
        }

        // Overlong forms, surrogates and values past U+10FFFF are not characters.
        if (valid && extra == 2)
            valid = code >= 0x800 && (code < 0xd800 || code > 0xdfff);

        if (valid && extra == 3)
            valid = code >= 0x10000 && code <= 0x10ffff;

        if (valid)
        {
            utf8.append (reinterpret_cast<const char*> (data + i), extra + 1);
            i += extra + 1;
        }
        else
        {
            utf8 += "\xef\xbf\xbd"; // U+FFFD
            ++i;
        }
    }

    return juce::String::fromUTF8 (utf8.data(), (int) utf8.size());
}
