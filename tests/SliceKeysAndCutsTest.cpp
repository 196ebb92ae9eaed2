/*
 * Checks the slice functions that work on plain program data, with no processor involved. Markers
 * are turned into a program, a program is cut down in place to a range of frames, and the last
 * test covers both picking a key for the source and gathering the notes that other programs hold.
 * Slice ranges are half open, so the end of one slice is the start of the next.
 */
#include <gtest/gtest.h>

#include "presets/SliceOperations.h"

#include <set>

using namespace zuvSlice;

namespace
{
// The id follows from the zone number, so slices made for different zones have different ids.
ZUVSliceDefinition sliceOf (int zone, int start, int end, int note)
{
    ZUVSliceDefinition s;
    s.id = "slice" + juce::String (zone);
    s.zone = zone;
    s.start = start;
    s.end = end;
    s.note = s.root = note;
    return s;
}
} // namespace

TEST (SliceKeysAndCuts, MarkersBecomeSlicesOnConsecutiveNotesWithTheirOwnIds)
{
    // Four markers bound three slices, and the zone list pairs with them in order: 400 to 450 is
    // the second slice, in zone 9 on note 40 + 1.
    const auto program = programFromMarkers (3, { 100, 400, 450, 1000 }, 40, { 7, 9, 12 }, "LOOP_Slice_");

    EXPECT_EQ (program.sourceZone, 3);
    EXPECT_EQ (program.regionStart, 100);
    EXPECT_EQ (program.regionEnd, 1000);
    EXPECT_EQ (program.firstNote, 40);
    ASSERT_EQ (program.slices.size(), 3u);

    struct Expected { int zone, start, end, note; const char* name; };
    const Expected expected[] = { { 7, 100, 400, 40, "LOOP_Slice_01" }, { 9, 400, 450, 41, "LOOP_Slice_02" },
                                  { 12, 450, 1000, 42, "LOOP_Slice_03" } };
    std::set<juce::String> ids;

    for (size_t i = 0; i < 3; ++i)
    {
        SCOPED_TRACE (i);
        const auto& s = program.slices[i];
        EXPECT_EQ (s.zone, expected[i].zone);
        EXPECT_EQ (s.start, expected[i].start);
        EXPECT_EQ (s.end, expected[i].end);
        EXPECT_EQ (s.note, expected[i].note);
        EXPECT_EQ (s.root, expected[i].note);
        EXPECT_EQ (s.name, expected[i].name);
        ids.insert (s.id);
    }

    EXPECT_EQ (ids.size(), 3u);
    EXPECT_TRUE (program.isValid (1000));
}

TEST (SliceKeysAndCuts, ACutMovesTheSlicesAndReportsTheZonesOfThoseItDrops)
{
    struct Case
    {
        const char* name;
        int first, length;
        // Kept starts and ends count from the start of the cut. For the cut at 250 of length 500,
        // slice [240,700) is clipped to [250,700) and becomes [0,450), while [100,240) ends before
        // the cut and is dropped.
        std::vector<int> keptZones, keptStarts, keptEnds, droppedZones;
        int regionStart, regionEnd, firstNote;
    };

    // Slices [0,100) [100,240) [240,700) [700,900) [900,1000) in zones 1..5 on notes 36..40.
    const Case cases[] = {
        { "the middle half", 250, 500, { 3, 4 }, { 0, 450 }, { 450, 500 }, { 1, 2, 5 }, 0, 500, 38 },
        { "everything", 0, 1000, { 1, 2, 3, 4, 5 }, { 0, 100, 240, 700, 900 }, { 100, 240, 700, 900, 1000 }, {}, 0, 1000, 36 },
        { "a cut on a slice edge", 100, 140, { 2 }, { 0 }, { 140 }, { 1, 3, 4, 5 }, 0, 140, 37 },
        // Nothing is left to follow: the program keeps its region and the caller removes it.
        { "past every slice", 1000, 1, {}, {}, {}, { 1, 2, 3, 4, 5 }, 0, 1000, 36 },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        ZUVSliceProgram program { 0, 0, 1000, 36, {} };
        const int edges[] = { 0, 100, 240, 700, 900, 1000 };

        for (int i = 0; i < 5; ++i)
            program.slices.push_back (sliceOf (i + 1, edges[i], edges[i + 1], 36 + i));

        // The call changes the program itself and returns the dropped zones, so the checks below
        // read the result of the cut. The size must match before the loop indexes the expected
        // lists.
        EXPECT_EQ (keepWithinCut (program, c.first, c.length), c.droppedZones);
        ASSERT_EQ (program.slices.size(), c.keptZones.size());

        for (size_t i = 0; i < program.slices.size(); ++i)
        {
            EXPECT_EQ (program.slices[i].zone, c.keptZones[i]);
            EXPECT_EQ (program.slices[i].start, c.keptStarts[i]);
            EXPECT_EQ (program.slices[i].end, c.keptEnds[i]);
        }

        EXPECT_EQ (program.regionStart, c.regionStart);
        EXPECT_EQ (program.regionEnd, c.regionEnd);
        EXPECT_EQ (program.firstNote, c.firstNote);

        // Validity is measured against the cut's length, since that is all the audio left after
        // it.
        if (! program.slices.empty())
            EXPECT_TRUE (program.isValid (c.length));
    }
}

TEST (SliceKeysAndCuts, TheSourceKeepsItsRootUnlessTakenThenTheLowestFreeKey)
{
    Keys lowOctaveTaken;

    for (int k = 0; k < 12; ++k)
        lowOctaveTaken.set ((size_t) k);

    Keys all;
    all.set();

    struct Case { const char* name; int preferred; Keys taken; std::optional<int> key; };
    const Case cases[] = {
        { "free root", 60, lowOctaveTaken, 60 },
        { "taken root", 5, lowOctaveTaken, 12 },
        { "no root", -1, lowOctaveTaken, 12 },
        { "root past the keyboard", 128, {}, 0 },
        { "every key taken", 60, all, std::nullopt },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        EXPECT_EQ (chooseSourceKey (c.preferred, c.taken), c.key);
    }

    // The notes of other programs of the same source only, and only notes on the keyboard.
    std::vector<ZUVSliceProgram> programs (3);
    // Note 200 lies past key 127 and must not be counted.
    programs[0] = { 0, 0, 100, 36, { sliceOf (1, 0, 50, 36), sliceOf (3, 50, 100, 200) } };
    programs[1] = { 0, 0, 100, 50, { sliceOf (2, 0, 100, 50) } };
    programs[2] = { 4, 0, 100, 70, { sliceOf (5, 0, 100, 70) } };

    // Looks for source 0 and leaves out program 1, so note 50 is skipped, and note 70 belongs to
    // source 4. Only 36 remains.
    const auto notes = otherProgramNotes (programs, 0, 1);
    EXPECT_EQ (notes.count(), 1u);
    EXPECT_TRUE (notes[36]);
}
