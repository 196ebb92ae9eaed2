/*
 * Holds the main menu's data in one place: fixed item IDs, window scales and a table of import
 * entries. The table is built on the first call to importItems and stays constant afterwards, so
 * pointers returned by findImportItem remain valid until the program shuts down. Import entries
 * share one number space with the fixed IDs, and a new entry must avoid both.
 */
#pragma once

#include <juce_graphics/juce_graphics.h>

#include <array>
#include <vector>

// The main menu's fixed items: the item IDs its result callback acts on, the window sizes and the
// import entries, each opening an import chooser with its own title, file patterns and converter
// family.
namespace zuvMainMenu
{
// Import entries occupy numbers between 10 and 23 and between 70 and 100, so 20 is taken by the
// preset export inside the first of these ranges.
enum ItemId
{
    newPresetId = 1,
    exportPresetId = 20,
    // Stands for a run of IDs, one per scale: 30 is 60%, 31 is 80% and 32 is 100%. The run must
    // end before 40, where the themes begin.
    firstScaleId = 30,
    keyboardThemeId = 40,
    rackThemeId = 41,
    tutorialsId = 50,
    helpId = 51,
    aboutId = 52,
    openManualId = 62,
    converterInstallId = 63,
};

// Indexed by item ID - firstScaleId.
inline constexpr std::array<float, 3> scales { 0.6f, 0.8f, 1.0f };
// Matches scales index for index, so both arrays must change together.
inline constexpr std::array<const char*, 3> scaleTexts { "60%", "80%", "100%" };

inline const juce::Colour converterItemColour { 0xff60dedb };

// The rows below fill this struct by position, so moving or inserting a field silently changes
// what their values mean.
struct ImportItem
{
    // An empty {} row gets this default and so becomes a separator.
    int itemId = 0; // 0: a separator
    // The patterns are separated by semicolons.
    juce::String menuText, title, patterns;
    // With this set and familyHint empty, the entry names no family, as in the general converter
    // row and the Roland rows.
    bool viaConverter = false;
    juce::String familyHint;
    juce::String subMenu; // empty: at the top of the import submenu
};

// In menu order; a sub-menu's items follow each other and the sub-menu sits where its first is.
inline const std::vector<ImportItem>& importItems()
{
    // A function-local static is initialised once, even when several threads make the first call.
    static const std::vector<ImportItem> items = []
    {
        // Some machines appear twice: the Akai S1000 / S3000 is item 11 without the converter and
        // item 95 with it, each with its own patterns.
        std::vector<ImportItem> list {
            { 10, "LOAD AUDIO...", "Load audio", "*.wav;*.wave;*.aif;*.aiff;*.flac;*.ogg;*.ncw;*.mp3", false, "", "" },
            { 11, "AKAI S1000 / S3000 / CD-ROM...", "Load Akai S1000 / S3000 / CD-ROM",
              "*.iso;*.mdx;*.s1;*.p1;*.akai;*.hki;*.akp;*.img;*.hda;*.snd;*.wav;*.wave;*.aif;*.aiff", false, "", "" },
            { 13, "AKAI S5000 / S6000...", "Load Akai S5000 / S6000",
              "*.akp;*.img;*.hda;*.snd;*.prg;*.pgr;*.bnk;*.wav;*.wave;*.aif;*.aiff", false, "", "" },
            { 14, "AKAI Z4 / Z8...", "Load Akai Z4 / Z8",
              "*.akp;*.akm;*.z4;*.z8;*.img;*.hda;*.snd;*.prg;*.pgr;*.bnk;*.wav;*.wave;*.aif;*.aiff", false, "", "" },
            { 12, "SOUNDFONT...", "Load SoundFont", "*.sf2", false, "", "" },
            { 15, "SFZ...", "Load SFZ", "*.sfz", false, "", "" },
            {},
            { 17, "CONVERTWITHMOSS...", "Import with ConvertWithMoss", "*.*", true, "", "" },
            { 99, "ABLETON SAMPLER (ADV / ADG)...", "Import Ableton Sampler via ConvertWithMoss", "*.adv;*.adg", true, "ableton", "" },
            { 94, "AKAI MESA...", "Import Akai MESA via ConvertWithMoss", "*.s3p", true, "mesa", "" },
        };

        // The MPC rows, indexed by item ID - 90.
        const char* const mpcTexts[] { "MPC60...", "MPC500 / MPC1000 / MPC2500...", "MPC2000 / MPC2000XL / MPC3000...", "MPC MODERN..." };
        // These four arrays run in parallel: index 1 gives item 91, titled "Import Akai MPC500 /
        // MPC1000 / MPC2500", with "*.pgm" and the hint "mpc1000".
        const char* const mpcModels[] { "MPC60", "MPC500 / MPC1000 / MPC2500", "MPC2000 / MPC2000XL / MPC3000", "MPC Modern" };
        const char* const mpcPatterns[] { "*.set;*.img;*.hfe", "*.pgm", "*.pgm;*.iso;*.img;*.hfe", "*.xpm;*.xpj;*.xty" };
        const char* const mpcHints[] { "mpc60", "mpc1000", "mpc2000", "mpc" };

        // The juce::String on the left makes the + a string join; two plain character pointers
        // cannot be added.
        for (int i = 0; i < 4; ++i)
            list.push_back ({ 90 + i, mpcTexts[i], juce::String ("Import Akai ") + mpcModels[i], mpcPatterns[i], true, mpcHints[i], "AKAI MPC" });

        // Kept apart from the first list because the MPC rows have to land between the two.
        const std::vector<ImportItem> middle {
            { 76, "AKAI S900 / S950...", "Import Akai S900 / S950", "*.img;*.akai", true, "s900", "" },
            { 95, "AKAI S1000 / S3000...", "Import Akai S1000 / S3000 via ConvertWithMoss", "*.iso;*.img", true, "s1000", "" },
            { 96, "AKAI S5000 / S6000 (AKP / AKM)...", "Import Akai S5000 / S6000 via ConvertWithMoss", "*.akp;*.akm", true, "s5000", "" },
            { 77, "CASIO FZ-1 / FZ-10M / FZ-20M...", "Import Casio FZ-1 / FZ-10M / FZ-20M", "*.fzf;*.fzv;*.fzb;*.img;*.hfe", true, "casiofz", "" },
            { 72, "EMAX I / EMAX II...", "Import E-mu Emax I / Emax II",
              "*.em1;*.eb1;*.em2;*.eb2;*.emx;*.em1fd;*.em2fd;*.ez1;*.ez2;*.img;*.hfe", true, "emax", "E-MU" },
            { 70, "EMULATOR I...", "Import E-mu Emulator I", "*.emufd;*.img;*.hfe", true, "ei", "E-MU" },
            { 71, "EMULATOR II...", "Import E-mu Emulator II", "*.eii;*.emuiifd;*.img;*.hfe", true, "eii", "E-MU" },
            { 73, "EMULATOR III / ESI...", "Import E-mu Emulator III / ESI", "*.e3b;*.e3x;*.esi;*.iso;*.img;*.hda", true, "eiii", "E-MU" },
            { 74, "EMULATOR IV / EOS...", "Import E-mu Emulator IV / EOS", "*.e4b;*.iso;*.img;*.hda", true, "e4b", "E-MU" },
            { 75, "EMULATOR X...", "Import E-mu Emulator X", "*.exb;*.ebl", true, "exb", "E-MU" },
            { 23, "EPS / EPS-16 PLUS / ASR-10...", "Import Ensoniq EPS / EPS-16 Plus / ASR-10",
              "*.iso;*.hfe;*.gkh;*.img;*.efe;*.ede;*.eda", true, "ensoniq", "ENSONIQ" },
            { 22, "MIRAGE...", "Import Ensoniq Mirage", "*.edm;*.img;*.hfe", true, "mirage", "ENSONIQ" },
            { 98, "KONTAKT (NKI / NKM)...", "Import Kontakt via ConvertWithMoss", "*.nki;*.nkm", true, "nki", "" },
            { 97, "KURZWEIL K2000 / K2500 / K2600...", "Import Kurzweil K2000 / K2500 / K2600", "*.krz;*.k25;*.k26", true, "kurzweil", "" },
            // The converter finds the Roland family from the file itself.
            { 18, "S-10 / S-220 / MKS-100...", "Import Roland S-10 / S-220 / MKS-100", "*.syx", true, "", "ROLAND" },
            { 19, "S-50 / S-330 / S-550 / W-30...", "Import Roland S-50 / S-330 / S-550 / W-30",
              "*.img;*.iso;*.out;*.sdk;*.s50;*.s33;*.w30", true, "", "ROLAND" },
            { 21, "S-750 / S-760 / S-770 / DJ-70 / SP-700...", "Import Roland S-750 / S-760 / S-770 / DJ-70 / DJ-70 MkII / SP-700",
              "*.img;*.iso;*.out", true, "", "ROLAND" },
            { 100, "SEQUENTIAL PROPHET X / XL...", "Import Sequential Prophet X / XL", "*.grp;*.zip", true, "prophetx", "" },
        };

        // Must stay after the MPC loop and before the Yamaha one, since the order of insertion is
        // the menu order.
        list.insert (list.end(), middle.begin(), middle.end());

        // The Yamaha rows, indexed by item ID - 80; they share one converter family.
        const char* const yamahaTexts[] { "MODX / MODX+...", "MONTAGE...", "MONTAGE M...", "MOTIF XF...", "MOTIF XS...", "MOXF..." };
        const char* const yamahaModels[] { "MODX / MODX+", "Montage", "Montage M", "Motif XF", "Motif XS", "MOXF" };
        // Index 3 is item 83, Motif XF, with "*.x3a;*.x3w".
        const char* const yamahaPatterns[] { "*.x8u;*.x8l;*.x8a", "*.x7u;*.x7l;*.x7a", "*.y2l;*.y2u", "*.x3a;*.x3w", "*.x0a;*.x0w", "*.x6a;*.x6w" };

        // The hint is the same for all six rows, so they differ in ID, texts and file patterns
        // alone.
        for (int i = 0; i < 6; ++i)
            list.push_back ({ 80 + i, yamahaTexts[i], juce::String ("Import Yamaha ") + yamahaModels[i], yamahaPatterns[i], true, "ysfc", "YAMAHA" });

        return list;
    }();

    return items;
}

// The import entry with this item ID, or null.
inline const ImportItem* findImportItem (int itemId)
{
    // The first match wins, so a duplicate ID would hide the later entry. Separators are skipped
    // explicitly, which also makes a lookup of 0 fail.
    for (const auto& item : importItems())
        if (item.itemId != 0 && item.itemId == itemId)
            return &item;

    // Reached for the menu's other items too, such as 20 or 62, so callers must test for null.
    return nullptr;
}
} // namespace zuvMainMenu
