/*
 * Feeds readAkaiMulti with RIFF files built in memory and checks either the programs it finds or
 * its error text. part and put32 supply the pieces, multi joins them into a file, and its size and
 * form parameters allow damaged headers. The folder listing is passed in as plain paths, so
 * nothing has to exist on disk.
 */
#include <gtest/gtest.h>

#include "formats/ConverterInputs.h"

#include <vector>

namespace
{
struct Chunk
{
    const char* id;
    std::vector<uint8_t> body;
};

// The name begins at byte 2 and is cut to 32 bytes; the rest stays zero, so an empty name gives a
// body of zeros. size must leave room for the name after those two bytes.
std::vector<uint8_t> part (const char* name, size_t size = 40)
{
    std::vector<uint8_t> body (size, 0);
    std::memcpy (body.data() + 2, name, std::min<size_t> (std::strlen (name), 32));
    return body;
}

void put32 (std::vector<uint8_t>& bytes, uint32_t value)
{
    for (int b = 0; b < 4; ++b)
        bytes.push_back ((uint8_t) (value >> (8 * b)));
}

// A RIFF "AMUL" file; `declared` replaces the RIFF size when not negative.
juce::MemoryBlock multi (const std::vector<Chunk>& chunks, int64_t declared = -1, const char* form = "AMUL")
{
    std::vector<uint8_t> body;

    for (const auto& chunk : chunks)
    {
        body.insert (body.end(), chunk.id, chunk.id + 4);
        put32 (body, (uint32_t) chunk.body.size());
        body.insert (body.end(), chunk.body.begin(), chunk.body.end());

        // An odd body is followed by a zero byte that its size field leaves out: the three-byte
        // "name" chunk declares 3 and takes up 4. The reader has to skip that byte to find the
        // next part.
        if (chunk.body.size() % 2 == 1)
            body.push_back (0);
    }

    std::vector<uint8_t> file { 'R', 'I', 'F', 'F' };
    // The RIFF size counts the form name and the chunks, not its own eight leading bytes. A
    // declared 0 is written as given; only negative values select the real size.
    put32 (file, declared >= 0 ? (uint32_t) declared : (uint32_t) body.size() + 4);
    file.insert (file.end(), form, form + 4);
    file.insert (file.end(), body.begin(), body.end());
    return { file.data(), file.size() };
}
} // namespace

TEST (ConverterInputs, AnAkaiMultiNamesItsProgramsOrSaysWhatIsWrong)
{
    const juce::File folder ("/samples/Live");
    const juce::Array<juce::File> listed { folder.getChildFile ("BASS.AKP"), folder.getChildFile ("Keys.akp"),
                                           folder.getChildFile ("Pad.akp.txt"), folder.getChildFile (juce::String::fromUTF8 ("Pad\xc3\xa9.akp")) };

    struct Case
    {
        const char* name;
        juce::MemoryBlock file;
        const char* expectedError;
        juce::StringArray expectedPrograms;
    };

    // One full part chunk takes 8 + 40 = 48 bytes. A size of 4 + 48 + 4 therefore ends halfway
    // through the second chunk's header, and 4 + 40 ends 8 bytes before the first part does,
    // although the file holds the bytes in both cases. Pad is reported absent because neither
    // Pad.akp.txt nor Padé.akp is a match for it.
    const Case cases[] = {
        { "parts in order, once each", multi ({ { "part", part ("Bass") }, { "name", { 1, 2, 3 } }, { "part", part (" keys ") },
                                                { "part", part ("bass") }, { "part", part ("") } }),
          "", { "BASS.AKP", "Keys.akp" } },
        { "a size of 0 reaches the end of the file", multi ({ { "part", part ("Keys") } }, 0), "", { "Keys.akp" } },
        { "too short", { "RIFF\0\0\0\0AMU", 11 }, "Invalid Akai multi file.", {} },
        { "another form", multi ({ { "part", part ("Keys") } }, -1, "WAVE"), "Invalid Akai multi header.", {} },
        { "size beyond the file", multi ({ { "part", part ("Keys") } }, 1000), "Truncated Akai multi file.", {} },
        { "size below the header", multi ({}, 3), "Truncated Akai multi file.", {} },
        { "chunk header cut", multi ({ { "part", part ("Keys") }, { "name", {} } }, 4 + 48 + 4), "Truncated Akai multi chunk.", {} },
        { "chunk beyond the end", multi ({ { "part", part ("Keys") } }, 4 + 40), "Truncated Akai multi part.", {} },
        { "part too small", multi ({ { "part", part ("Keys", 39) } }), "Invalid Akai multi part.", {} },
        { "absent program", multi ({ { "part", part ("Keys") }, { "part", part ("Pad") } }), "Missing AKP program: Pad", {} },
        { "no program", multi ({ { "part", part ("") } }), "This Akai multi references no programs.", {} },
        { "empty multi", multi ({}), "This Akai multi references no programs.", {} },
        // Not UTF-8: read as Latin-1 rather than handed to a decoder that reads past the field.
        { "a Latin-1 name", multi ({ { "part", part ("Pad\xe9") } }), "", { juce::String::fromUTF8 ("Pad\xc3\xa9.akp") } },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        const auto result = zuvMoss::readAkaiMulti (c.file, listed);

        EXPECT_EQ (result.error, c.expectedError);

        if (result)
        {
            juce::StringArray names;
            for (const auto& program : *result.data)
                names.add (program.getFileName());

            EXPECT_EQ (names, c.expectedPrograms);
        }
    }
}
