/*
 * Looks a family name up in a fixed table and tests the source's extension against that family's
 * list, giving the reason for a mismatch as text. The file is judged by its name alone and is not
 * opened.
 */
#include "formats/ConverterFamilyRules.h"

#include <array>

namespace zuvMoss
{
namespace
{
// The array's count must match its rows: more rows do not compile, and fewer would leave rules
// with null strings at the end for the lookup to compare with.
struct Rule
{
    const char* family;
    const char* extensions; // as File::hasFileExtension takes them
    const char* message;
};

// Shared by several rules each, so that related families answer in the same words; the remaining
// rules carry their own text in the table.
const char* const akaiMessage = "Unsupported file extension for the selected Akai converter.";
const char* const mpcMessage = "Unsupported file extension for the selected Akai MPC family.";
const char* const emuMessage = "This file extension is not supported by the selected E-mu importer.";
const char* const ensoniqMessage = "This file extension is not supported by the selected Ensoniq importer.";

// Families a caller may name, with the extensions the converter reads for each. Families that
// sourceFormat finds by itself (s7xx, sfz and the like) are not among them.
constexpr std::array<Rule, 22> rules { {
    { "prophetx", "grp;zip", "The Prophet X / XL importer requires a GRP file or a Prophet X ZIP bank." },
    { "ableton", "adv;adg", "The Ableton Sampler importer requires an ADV or ADG file." },
    { "nki", "nki;nkm", "The Kontakt converter requires an NKI or NKM file." },
    { "kurzweil", "krz;k25;k26", "The Kurzweil importer requires a KRZ, K25 or K26 bank." },
    { "s1000", "iso;img", akaiMessage },
    { "s5000", "akp;akm", akaiMessage },
    { "mesa", "s3p", akaiMessage },
    { "mpc60", "set;img;hfe", mpcMessage },
    { "mpc1000", "pgm", mpcMessage },
    { "mpc2000", "pgm;iso;img;hfe", mpcMessage },
    { "mpc", "xpm;xpj;xty", mpcMessage },
    { "s900", "img;akai", "The Akai S900 / S950 importer requires an IMG or AKAI image." },
    { "casiofz", "fzf;fzv;fzb;img;hfe", "The Casio FZ importer requires FZF, FZV, FZB, IMG or HFE files." },
    { "ysfc", "x0a;x0w;x3a;x3w;x6a;x6w;x7u;x7l;x7a;x8u;x8l;x8a;y2l;y2u", "Unsupported Yamaha bank extension." },
    { "ei", "emufd;img;hfe", emuMessage },
    { "eii", "eii;emuiifd;img;hfe", emuMessage },
    { "emax", "em1;eb1;em2;eb2;emx;em1fd;em2fd;ez1;ez2;img;hfe", emuMessage },
    { "eiii", "e3b;e3x;esi;iso;img;hda", emuMessage },
    { "e4b", "e4b;iso;img;hda", emuMessage },
    { "exb", "exb;ebl", emuMessage },
    { "mirage", "edm;img;hfe", ensoniqMessage },
    { "ensoniq", "iso;img;hfe;gkh;efe;ede;eda", ensoniqMessage },
} };
} // namespace

juce::String familyHintProblem (const juce::String& family, const juce::File& source)
{
    // The first row with the name decides, so a name belongs in the table once. For beat.pgm,
    // "mpc1000" gives an empty string, while "mpc60" gives mpcMessage because its list has no pgm.
    for (const auto& rule : rules)
        if (family == rule.family)
            return source.hasFileExtension (rule.extensions) ? juce::String() : juce::String (rule.message);

    return "Unknown converter family.";
}
} // namespace zuvMoss
