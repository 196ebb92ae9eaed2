/*
 * Turns what the mapping tool printed into a KontaktMapping. The bytes are first decoded to text;
 * the parser then cuts the text into lines and each line into tab-separated fields, and adds the
 * records it knows to one mapping. Parsing itself reports no error, so the caller has to check
 * isUsable() afterwards, as readKontaktMapping does.
 */
#include "formats/KontaktMapping.h"

#include "formats/StrictUtf8.h"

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

    // Negating the unsigned value cannot overflow: for -1 it gives 4294967295, which converts to
    // -1, a root that means none.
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
        // The file index is stored unchecked, so a ZONE line may come before its FILE line;
        // readers of the mapping look it up later.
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
            // The end of the text takes this branch too, so a last line without a line ending is
            // still read.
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
    return zuvText::stringReplacingInvalidUtf8 (static_cast<const char*> (bytes.getData()), bytes.getSize());
}
