#include "formats/ConverterSourceFamily.h"

#include "formats/RegularFile.h"

#include <array>
#include <cstring>

namespace zuvMoss
{
namespace
{
constexpr juce::int64 minimumRolandImageSize = 737'280;
constexpr int rolandImageSectorSize = 512;
constexpr int ensoniqHeaderSize = 2'560;

struct Family
{
    const char* extensions; // as File::hasFileExtension takes them
    const char* name;
};

// Tried in order; the first row holding the extension wins.
constexpr std::array<Family, 26> familiesByExtension { {
    { "grp", "prophetx" },
    { "adv;adg", "ableton" },
    { "s3p", "mesa" },
    { "xpm;xpj;xty", "mpc" },
    { "fzf;fzv;fzb", "casiofz" },
    { "em1;eb1;em2;eb2;emx;em1fd;em2fd;ez1;ez2", "emax" },
    { "e3b;e3x;esi", "eiii" },
    { "e4b", "e4b" },
    { "emufd", "ei" },
    { "emuiifd;eii", "eii" },
    { "exb;ebl", "exb" },
    { "ede;eda;efe;gkh", "ensoniq" },
    { "edm", "mirage" },
    { "krz;k25;k26", "kurzweil" },
    { "kmp;ksf", "kmp" },
    { "korgmultisample", "korgmultisample" },
    { "x0a;x0w;x3a;x3w;x6a;x6w;x7u;x7l;x7a;x8u;x8l;x8a;y2l;y2u", "ysfc" },
    { "nki;nkm", "nki" },
    { "sfz", "sfz" },
    { "sf2", "sf2" },
    { "exs", "exs24" },
    { "xrni", "renoise" },
    { "akp;akm", "s5000" },
    { "dspreset;dslibrary", "decentsampler" },
    { "wav;wave;aif;aiff;flac;ogg;ncw", "samplefile" },
    { "iso", "iso" },
} };

// The first `size` bytes of the file; empty when it cannot be opened, is no regular file (a drop
// is sniffed on the message thread, which a pipe would hold up) or is shorter.
juce::MemoryBlock readHead (const juce::File& file, int size)
{
    auto opened = openRegularFile (file);
    juce::MemoryBlock head ((size_t) size);

    if (! opened || (*opened.data)->read (head.getData(), size) != size)
        return {};

    return head;
}

// Header marks are compared as raw bytes: they are not text, and a byte that is not valid UTF-8
// must not turn into something that matches.
bool bytesAre (const juce::MemoryBlock& head, size_t offset, const char* expected)
{
    const auto length = std::strlen (expected);
    return offset + length <= head.getSize()
        && std::memcmp (static_cast<const char*> (head.getData()) + offset, expected, length) == 0;
}
} // namespace

juce::String rolandSourceFormat (const juce::File& file)
{
    if (! file.hasFileExtension ("syx;out;img;iso;sdk;s50;s33;w30"))
        return {};

    const bool sysEx = file.hasFileExtension ("syx");

    if (! sysEx)
    {
        const auto size = file.getSize();

        if (size < minimumRolandImageSize || size % rolandImageSectorSize != 0)
            return {};
    }

    const auto head = readHead (file, 8);

    if (head.isEmpty())
        return {};

    if (sysEx)
    {
        // SysEx start, then the Roland manufacturer identifier; byte 3 names the model.
        return head[0] == (char) 0xF0 && head[1] == 0x41 && head[3] == 0x10 ? juce::String ("s1xx") : juce::String();
    }

    if (bytesAre (head, 4, "S770"))
        return "s7xx";

    for (const auto* model : { "S550", "S330", "S-50", "S-51", "S500", "W-30", "LAND" })
        if (bytesAre (head, 4, model))
            return "s5xx";

    return {};
}

juce::String ensoniqSourceFormat (const juce::File& file)
{
    if (file.hasFileExtension ("edm"))
        return "mirage";

    if (file.hasFileExtension ("efe;ede;eda;gkh"))
        return "ensoniq";

    if (! file.hasFileExtension ("img;iso"))
        return {};

    const auto head = readHead (file, ensoniqHeaderSize);
    return bytesAre (head, 550, "ID") && bytesAre (head, 2'558, "DR") ? juce::String ("ensoniq") : juce::String();
}

juce::String sourceFormat (const juce::File& file)
{
    if (auto roland = rolandSourceFormat (file); roland.isNotEmpty())
        return roland;

    if (auto ensoniq = ensoniqSourceFormat (file); ensoniq.isNotEmpty())
        return ensoniq;

    for (const auto& family : familiesByExtension)
        if (file.hasFileExtension (family.extensions))
            return family.name;

    return {};
}
} // namespace zuvMoss
