/*
 * Works out the numbers behind slice programs, on plain values alone. The notes taken by a
 * source's other programs go into a bit set, which the choice of the source's key then searches.
 * Markers become adjoining slices on consecutive notes, and a cut shifts the slices into the
 * frames that stay. Nothing is kept between calls.
 */
#include "presets/SliceOperations.h"

namespace zuvSlice
{
Keys otherProgramNotes (const std::vector<ZUVSliceProgram>& programs, int sourceZone, size_t skip)
{
    Keys notes;

    // A note outside 0..127 has no bit in the set, so it is passed over.
    for (size_t i = 0; i < programs.size(); ++i)
        if (i != skip && programs[i].sourceZone == sourceZone)
            for (const auto& s : programs[i].slices)
                if (juce::isPositiveAndBelow (s.note, 128))
                    notes.set ((size_t) s.note);

    return notes;
}

std::optional<int> chooseSourceKey (int preferred, const Keys& taken)
{
    if (juce::isPositiveAndBelow (preferred, 128) && ! taken[(size_t) preferred])
        return preferred;

    for (int key = 0; key < 128; ++key)
        if (! taken[(size_t) key])
            return key;

    return std::nullopt;
}

ZUVSliceProgram programFromMarkers (int sourceZone, const std::vector<int>& markers, int firstNote,
                                    const std::vector<int>& zones, const juce::String& nameStem)
{
    // Needs at least one marker; a single one gives a program without slices.
    ZUVSliceProgram program { sourceZone, markers.front(), markers.back(), firstNote, {} };
    const auto sliceCount = markers.size() - 1;
    program.slices.reserve (sliceCount);

    // Markers 0, 100, 250 with first note 36 give 0..100 on 36 and 100..250 on 37: each end is the
    // next start.
    for (size_t j = 0; j < sliceCount; ++j)
    {
        ZUVSliceDefinition slice;
        slice.id = juce::Uuid().toString();
        slice.zone = zones[j];
        slice.start = markers[j];
        slice.end = markers[j + 1];
        slice.note = slice.root = firstNote + (int) j;
        slice.name = nameStem + juce::String ((int) j + 1).paddedLeft ('0', 2);
        program.slices.push_back (std::move (slice));
    }

    return program;
}

std::vector<int> keepWithinCut (ZUVSliceProgram& program, int first, int length)
{
    std::vector<ZUVSliceDefinition> remaining;
    std::vector<int> dropped;

    for (auto& slice : program.slices)
    {
        // With first 100 and length 200, a slice at 50..150 becomes 0..50, while one at 300..400
        // is clamped to 200..200 and dropped.
        const int newStart = juce::jlimit (0, length, slice.start - first);
        const int newEnd = juce::jlimit (0, length, slice.end - first);

        if (newEnd > newStart)
        {
            slice.start = newStart;
            slice.end = newEnd;
            remaining.push_back (std::move (slice));
        }
        else
        {
            dropped.push_back (slice.zone);
        }
    }

    program.slices = std::move (remaining);

    if (! program.slices.empty())
    {
        program.regionStart = program.slices.front().start;
        program.regionEnd = program.slices.back().end;
        program.firstNote = program.slices.front().note;
    }

    return dropped;
}
} // namespace zuvSlice
