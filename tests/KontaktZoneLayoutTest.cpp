/*
 * Checks how samples find their place on the keyboard: first a root key read out of a file name,
 * with -1 when no note is found, then a root and a key range for each zone of a list. The tables
 * pair an input with the exact result, and the zones are expected back in the order they went in.
 * Both functions are called directly, so no processor or editor is needed.
 */
#include "formats/KontaktZoneLayout.h"

#include <gtest/gtest.h>

TEST (KontaktZoneLayout, TheFirstNoteNameOfAFileNameGivesItsRoot)
{
    struct Case
    {
        const char* name;
        bool underscoresAsSpaces;
        int root;
    };

    // A root is 12 * (octave + 1) plus the semitone, so a#3 gives 12 * 4 + 10 = 58. In Cb4 the
    // octave still counts as 4 while the semitone wraps to 11, which makes 60 + 11 = 71.
    const Case cases[] = {
        { "Pad C4", false, 60 },
        { "Pad a#3", false, 58 },
        { "Pad As3", false, 58 },
        { "Pad Db2", false, 37 },
        { "c-1", false, 0 },
        { "Cb4", false, 71 },    // the octave stays as written when the flat wraps
        { "B#3", false, 48 },
        { "G9", false, 127 },
        { "C-5", false, 0 },     // clamped
        { "Pad C4 Soft", false, 60 },
        { "Pad-C4-vel2", false, 60 },
        { "Bass E1 A2", false, 28 }, // the first one counts
        { "Piano_C3", false, -1 },   // a note after an underscore is part of the word
        { "Piano_C3", true, 48 },
        { "Pad C4_v1", false, -1 },  // nor may one run on into a word
        { "Pad C4x", false, -1 },
        { "Cello", false, -1 },
        { "Ebony E3", false, 52 },   // "Eb" followed by a letter is no note; "E3" is
        { "Pad C0004", false, -1 },  // more octave digits than any octave has
        { "Pad C99999999999999999999 D2", false, 38 },
        { "Pad H4", false, -1 },
        { "", false, -1 },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        EXPECT_EQ (kontaktRootFromFileName (c.name, c.underscoresAsSpaces), c.root);
    }
}

TEST (KontaktZoneLayout, ZonesWithoutMappedKeysAreSpreadAroundTheKnownRoots)
{
    struct Case
    {
        const char* what;
        std::vector<KontaktZoneKeys> zones;
        bool mappingRead;
        std::vector<KontaktZoneKeys> expected;
    };

    // A zone reads as root, low key, high key. A root placed in the middle of its range rounds
    // down: (24 + 35) / 2 gives 29 and (48 + 127) / 2 gives 87. Between the known roots 60 and 67
    // the lower zone ends at 63 and the upper one starts at 64.
    const Case cases[] = {
        { "one zone without a root fills the keyboard and sits in its middle", { { -1, 0, 127 } }, false, { { 63, 0, 127 } } },
        { "one zone with a root fills the keyboard", { { 50, 0, 127 } }, false, { { 50, 0, 127 } } },
        { "no roots: one octave each from C1, the last one to the top",
          { { -1, 0, 127 }, { -1, 0, 127 }, { -1, 0, 127 } }, false,
          { { 29, 24, 35 }, { 41, 36, 47 }, { 87, 48, 127 } } },
        { "known roots split the keyboard half-way between neighbours",
          { { 48, 0, 127 }, { 60, 0, 127 }, { 67, 0, 127 } }, false,
          { { 48, 0, 54 }, { 60, 55, 63 }, { 67, 64, 127 } } },
        { "a zone without a root borrows a known root but keeps its octave",
          { { 60, 0, 127 }, { -1, 0, 127 }, { -1, 0, 127 } }, false,
          { { 60, 0, 127 }, { 60, 36, 47 }, { 60, 48, 127 } } },
        { "a read mapping keeps the mapped keys of zones with a root",
          { { 60, 58, 62 }, { 72, 70, 74 }, { -1, 0, 127 } }, true,
          { { 60, 58, 62 }, { 72, 70, 74 }, { 72, 48, 127 } } },
        { "without a read mapping the mapped keys give way",
          { { 60, 58, 62 }, { 72, 70, 74 } }, false,
          { { 60, 0, 66 }, { 72, 67, 127 } } },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        const auto placed = layoutKontaktZones (c.zones, c.mappingRead);
        // The loop below indexes both lists with one counter, so a size mismatch has to end the
        // test here.
        ASSERT_EQ (placed.size(), c.expected.size());

        for (size_t i = 0; i < placed.size(); ++i)
        {
            SCOPED_TRACE (i);
            EXPECT_EQ (placed[i].root, c.expected[i].root);
            EXPECT_EQ (placed[i].lowKey, c.expected[i].lowKey);
            EXPECT_EQ (placed[i].highKey, c.expected[i].highKey);
        }
    }
}

TEST (KontaktZoneLayout, OctaveSpreadStopsAtTheTopKey)
{
    // At twelve keys per zone from key 24 up, zone 8 starts at 24 + 8 * 12 = 120 and has room for
    // eight keys. Zone 9 would start at 132, so it and the later ones collapse onto key 127.
    const std::vector<KontaktZoneKeys> zones (160, KontaktZoneKeys {});
    const auto placed = layoutKontaktZones (zones, false);

    ASSERT_EQ (placed.size(), 160u);
    EXPECT_EQ (placed[8].lowKey, 120);
    EXPECT_EQ (placed[8].highKey, 127);

    for (size_t i = 9; i < placed.size(); ++i)
    {
        EXPECT_EQ (placed[i].lowKey, 127);
        EXPECT_EQ (placed[i].highKey, 127);
        EXPECT_EQ (placed[i].root, 127);
    }
}
