/*
 * Checks the slice plan's marker list, its undo history and its onset detection through the public
 * interface alone. Most tests walk a table of cases: each builds a plan, takes a snapshot of its
 * observable state, tries one edit and compares. An accepted edit must give the expected list, and
 * a refused one must leave the snapshot unchanged, history included. Detection is fed synthetic
 * signals that carry the frames of their own events, so the found markers can be measured against
 * known positions.
 */
#include <gtest/gtest.h>

#include "overlays/ZUVSliceSoundPlan.h"

#include <cmath>
#include <functional>
#include <limits>
#include <vector>

namespace
{
using Markers = std::vector<int>;

constexpr double rate = 44100.0;
constexpr double twoPi = 6.283185307179586;

// A plan over one second at 44.1 kHz (minimum slice 220 frames), markers at 0, 10000, 20000, 44100.
ZUVSliceSoundPlan threeSlices()
{
    // EXPECT is used here because the ASSERT macros return without a value and so compile only in
    // functions returning void. The reset leaves one list in the history and the commit adds a
    // second, so tests built on this plan start with size 2, index 1 and one possible undo.
    ZUVSliceSoundPlan plan;
    EXPECT_TRUE (plan.reset (44100, rate));
    EXPECT_TRUE (plan.commit ({ 0, 10000, 20000, 44100 }));
    return plan;
}

// Snapshot of what the plan reports about itself. Comparing whole snapshots shows that a refused
// call changed neither the markers nor the region, minimum or history position.
struct PlanState
{
    Markers markers;
    int totalFrames, regionStart, regionEnd, minSliceFrames;
    size_t historySize, historyIndex;

    // The defaulted comparison covers each member, so a value added to this struct is checked
    // wherever snapshots are compared.
    bool operator== (const PlanState&) const = default;
};

PlanState stateOf (const ZUVSliceSoundPlan& plan)
{
    // Values are matched to members by position. The four frame counts are all ints, so swapping
    // two of them would still compile.
    return { plan.markers(), plan.getTotalFrames(), plan.getRegionStart(), plan.getRegionEnd(),
             plan.getMinSliceFrames(), plan.getHistorySize(), plan.getHistoryIndex() };
}

Markers evenlySpaced (int first, int step, int count)
{
    Markers list;

    // The last value is first + (count - 1) * step: 127 values from 0 in steps of 300 end at
    // 37800.
    for (int i = 0; i < count; ++i)
        list.push_back (first + i * step);

    return list;
}

//==============================================================================
// Test signals, with the frames at which each event starts.
struct Signal
{
    juce::AudioBuffer<float> audio;
    std::vector<int> onsets;
};

// A new JUCE buffer has undefined contents, so it must be cleared before the other generators
// write or add samples to it.
Signal silence (int frames, int channels = 1)
{
    Signal s { juce::AudioBuffer<float> (channels, frames), {} };
    s.audio.clear();
    return s;
}

// Single-sample clicks, each of its own height or all of `height`.
Signal clicks (int frames, const std::vector<int>& at, std::vector<float> heights = {})
{
    auto s = silence (frames);
    // Fills in only the missing heights: with no list given all clicks are 0.9, while a full list
    // keeps its own values.
    heights.resize (at.size(), 0.9f);

    for (size_t i = 0; i < at.size(); ++i)
    {
        s.audio.setSample (0, at[i], heights[i]);
        s.onsets.push_back (at[i]);
    }

    return s;
}

// Drum-like hits on a faint noise floor: a decaying noise burst over a falling tone, on the second
// channel of a stereo buffer so the loudest channel decides. The tone stays above 900 Hz, where a
// 3 ms window holds more than two of its periods and its level does not ripple from hop to hop.
Signal drumHits (int frames, const std::vector<int>& at, const std::vector<float>& gains)
{
    auto s = silence (frames, 2);
    // The fixed seed makes the noise the same on each run, so a detection result can be
    // reproduced.
    juce::Random random (1234);

    // The first channel carries only this faint noise and no hits, so a detector reading that
    // channel alone would miss them.
    for (int i = 0; i < frames; ++i)
        s.audio.setSample (0, i, 0.0005f * (random.nextFloat() * 2.0f - 1.0f));

    for (size_t h = 0; h < at.size(); ++h)
    {
        double phase = 0.0;

        // Each hit lasts at most 8000 frames, about 181 ms, and is cut at the end of the buffer so
        // that a late hit does not write past it.
        for (int i = at[h]; i < std::min (frames, at[h] + 8000); ++i)
        {
            const auto t = (i - at[h]) / rate;
            // The pitch falls from 1500 Hz towards 900 Hz, so the phase is summed frame by frame.
            // Computing it as frequency times time would give the wrong pitch while the frequency
            // is changing.
            phase += twoPi * (900.0 + 600.0 * std::exp (-t * 40.0)) / rate;
            // The tone fades more slowly than the noise: after 50 ms its envelope is at about 0.55
            // and that of the noise at about 0.05. A hit therefore has a sharp start and a long
            // tail that must not count as another onset.
            const auto body = 0.6 * std::sin (phase) * std::exp (-t * 12.0);
            const auto snap = 0.4 * (random.nextDouble() * 2.0 - 1.0) * std::exp (-t * 60.0);
            // Samples are added rather than set, so a hit that begins within the tail of the
            // previous one sums with it.
            s.audio.addSample (1, i, (float) (gains[h] * (body + snap)));
        }

        s.onsets.push_back (at[h]);
    }

    return s;
}

Signal steadySine (int frames, double frequency)
{
    auto s = silence (frames);

    for (int i = 0; i < frames; ++i)
        s.audio.setSample (0, i, (float) (0.8 * std::sin (twoPi * frequency * i / rate)));

    return s;
}

// The two empty arguments are the progress and cancel callbacks, so detection must also run when
// neither is supplied.
bool detect (ZUVSliceSoundPlan& plan, const Signal& s, float sensitivity = 0.5f)
{
    return plan.detectTransients (s.audio, rate, sensitivity, {}, {});
}

// The list holds the region ends and one marker within one hop of each onset.
void expectOnsetsFound (const Markers& markers, const std::vector<int>& onsets, int start, int end)
{
    // The size is asserted first because the loop below reads markers[i + 1]. A failure returns
    // from this helper only; the calling test goes on.
    ASSERT_EQ (markers.size(), onsets.size() + 2);
    EXPECT_EQ (markers.front(), start);
    EXPECT_EQ (markers.back(), end);

    // Inner markers are matched to onsets in order, offset by one for the region start. At 44.1
    // kHz the hop is 66 frames, so an onset at 5000 may be marked anywhere from 4934 to 5066.
    for (size_t i = 0; i < onsets.size(); ++i)
        EXPECT_LE (std::abs (markers[i + 1] - onsets[i]), ZUVSliceSoundPlan::transientHop (rate))
            << "onset " << onsets[i] << " found at " << markers[i + 1];
}
} // namespace

//==============================================================================
TEST (SliceSoundPlan, ResetTakesFiveMillisecondsAsTheMinimumAndTheWholeSampleAsTheRegion)
{
    struct Case
    {
        double sampleRate;
        int frames;
        bool accepted;
        int minimum; // when accepted
    };

    // The minimum never drops below two frames: 100 Hz gives 0.5 frames, yet 2 is expected and a
    // one-frame sample is refused. At 8000 Hz the minimum is 40, so 40 frames just fit and 39 do
    // not. At 1.0e300 Hz five milliseconds are more frames than an int can hold.
    const Case cases[] = {
        { 44100.0, 44100, true, 220 }, // 220.5 goes to the even neighbour
        { 48000.0, 1000, true, 240 },  { 8000.0, 40, true, 40 },     { 8000.0, 39, false, 0 },
        { 300.0, 2, true, 2 },         { 100.0, 2, true, 2 },        { 100.0, 1, false, 0 },
        { 0.0, 44100, false, 0 },      { -44100.0, 44100, false, 0 }, { std::numeric_limits<double>::quiet_NaN(), 44100, false, 0 },
        { std::numeric_limits<double>::infinity(), 44100, false, 0 }, { 1.0e300, std::numeric_limits<int>::max(), false, 0 },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (juce::String (c.sampleRate) + " Hz, " + juce::String (c.frames) + " frames");
        // Starting from a plan with cuts and history shows both outcomes: an accepted reset wipes
        // them, a refused one keeps them.
        auto plan = threeSlices();
        const auto before = stateOf (plan);

        ASSERT_EQ (plan.reset (c.frames, c.sampleRate), c.accepted);

        if (c.accepted)
            EXPECT_EQ (stateOf (plan), (PlanState { { 0, c.frames }, c.frames, 0, c.frames, c.minimum, 1, 0 }));
        else
            EXPECT_EQ (stateOf (plan), before);
    }

    // A plan that was never reset has two markers at 0 and one history entry, so reading its
    // markers or history is valid before any audio is known.
    const ZUVSliceSoundPlan fresh;
    EXPECT_EQ (stateOf (fresh), (PlanState { { 0, 0 }, 0, 0, 0, 0, 1, 0 }));
}

TEST (SliceSoundPlan, CommitAcceptsOnlyNewRisingListsBetweenTheRegionEnds)
{
    struct Case
    {
        const char* name;
        Markers markers;
        bool accepted;
    };

    // A list holds 2 to 128 markers, ends included. The 129-marker case has valid gaps throughout,
    // so only its length can refuse it. In the huge jump the difference between the two middle
    // values does not fit in 32 bits, so the gap check has to cope with that without int overflow.
    const Case cases[] = {
        { "one marker", { 0 }, false },
        { "129 markers", [] { auto m = evenlySpaced (0, 300, 128); m.push_back (44100); return m; }(), false },
        { "128 markers", [] { auto m = evenlySpaced (0, 300, 127); m.push_back (44100); return m; }(), true },
        { "wrong first", { 1, 22050, 44100 }, false },
        { "wrong last", { 0, 22050, 44099 }, false },
        { "the current list", { 0, 10000, 20000, 44100 }, false },
        { "a slice one frame short", { 0, 219, 44100 }, false },
        { "a slice of the minimum", { 0, 220, 44100 }, true },
        { "a falling pair", { 0, 30000, 20000, 44100 }, false },
        { "a huge jump back", { 0, std::numeric_limits<int>::max(), std::numeric_limits<int>::min(), 44100 }, false },
        { "two slices", { 0, 22050, 44100 }, true },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        auto plan = threeSlices();
        const auto before = stateOf (plan);

        ASSERT_EQ (plan.commit (c.markers), c.accepted);

        if (c.accepted)
        {
            EXPECT_EQ (plan.markers(), c.markers);
            // A commit adds exactly one history entry and moves the index onto it, so one undo
            // takes it back.
            EXPECT_EQ (plan.getHistorySize(), before.historySize + 1);
            EXPECT_EQ (plan.getHistoryIndex(), before.historyIndex + 1);
        }
        else
        {
            EXPECT_EQ (stateOf (plan), before);
        }
    }
}

TEST (SliceSoundPlan, MarkersAreAddedMovedAndRemovedOnlyWhereEverySliceKeepsItsMinimum)
{
    // Starting from 0, 10000, 20000, 44100 with a minimum of 220 frames.
    struct Case
    {
        const char* name;
        std::function<bool (ZUVSliceSoundPlan&)> edit;
        bool accepted;
        // Read only for accepted cases, so refused ones leave it empty.
        Markers after;
    };

    // Cases on both sides of the limit fix the gap rule: 10220 is 220 frames after 10000 and
    // passes, 10219 is 219 and fails. From the other side, 19781 leaves 219 frames before 20000
    // and fails. A move may not cross a neighbour, and the first and last markers can be neither
    // moved nor removed.
    const Case cases[] = {
        { "add inside a slice", [] (auto& p) { return p.add (15000); }, true, { 0, 10000, 15000, 20000, 44100 } },
        { "add one minimum after a marker", [] (auto& p) { return p.add (10220); }, true, { 0, 10000, 10220, 20000, 44100 } },
        { "add one frame too close", [] (auto& p) { return p.add (10219); }, false, {} },
        { "add one frame too close below", [] (auto& p) { return p.add (19781); }, false, {} },
        { "add on a marker", [] (auto& p) { return p.add (20000); }, false, {} },
        { "add at the region start", [] (auto& p) { return p.add (0); }, false, {} },
        { "add before the region", [] (auto& p) { return p.add (-500); }, false, {} },
        { "add beyond the region end", [] (auto& p) { return p.add (44101); }, false, {} },
        { "move an inner marker", [] (auto& p) { return p.move (1, 12345); }, true, { 0, 12345, 20000, 44100 } },
        { "move up to the minimum", [] (auto& p) { return p.move (2, 43880); }, true, { 0, 10000, 43880, 44100 } },
        { "move too close to the right", [] (auto& p) { return p.move (1, 19781); }, false, {} },
        { "move past a neighbour", [] (auto& p) { return p.move (1, 25000); }, false, {} },
        { "move too close to the left", [] (auto& p) { return p.move (2, 10100); }, false, {} },
        { "move the first marker", [] (auto& p) { return p.move (0, 100); }, false, {} },
        { "move the last marker", [] (auto& p) { return p.move (3, 44000); }, false, {} },
        { "move to where it is", [] (auto& p) { return p.move (1, 10000); }, false, {} },
        { "remove an inner marker", [] (auto& p) { return p.remove (2); }, true, { 0, 10000, 44100 } },
        { "remove the first marker", [] (auto& p) { return p.remove (0); }, false, {} },
        { "remove the last marker", [] (auto& p) { return p.remove (3); }, false, {} },
        { "remove past the end", [] (auto& p) { return p.remove (7); }, false, {} },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        auto plan = threeSlices();
        const auto before = stateOf (plan);

        ASSERT_EQ (c.edit (plan), c.accepted);

        if (c.accepted)
        {
            EXPECT_EQ (plan.markers(), c.after);
            // Undoing once must bring back the starting list, which shows that each edit is a
            // single history step.
            EXPECT_TRUE (plan.undo());
            EXPECT_EQ (plan.markers(), before.markers);
        }
        else
        {
            EXPECT_EQ (stateOf (plan), before);
        }
    }

    // The 128th marker is the last one a list can hold.
    ZUVSliceSoundPlan full;
    ASSERT_TRUE (full.reset (100000, rate));
    // 127 markers from 0 to 37800 plus the end make 128. Frame 60000 lies far from both
    // neighbours, so only the count can refuse it, and removing one marker makes the same add
    // succeed.
    auto markers = evenlySpaced (0, 300, 127);
    markers.push_back (100000);
    ASSERT_TRUE (full.commit (markers));
    const auto before = stateOf (full);
    EXPECT_FALSE (full.add (60000));
    EXPECT_EQ (stateOf (full), before);
    EXPECT_TRUE (full.remove (5));
    EXPECT_TRUE (full.add (60000));
}

TEST (SliceSoundPlan, EqualPartsCutsTheRegionExactlyAndOnlyIntoSlicesOfTheMinimum)
{
    struct Case
    {
        int frames;
        double sampleRate;
        std::pair<int, int> region;
        int parts;
        bool accepted;
    };

    // Two separate limits refuse a split. 11 parts of 1000 frames would be about 90 frames each,
    // under the minimum of 100. 128 parts of 44100 frames would be about 344 each, long enough,
    // but they need 129 markers.
    const Case cases[] = {
        { 1000, 20000.0, { 0, 1000 }, 10, true }, // minimum 100: at most 10 parts
        { 1000, 20000.0, { 0, 1000 }, 11, false },
        { 1000, 20000.0, { 0, 1000 }, 3, true },
        { 1000, 20000.0, { 0, 1000 }, 1, false }, // the two ends are already the list
        { 1000, 20000.0, { 0, 1000 }, 0, false },
        { 44100, rate, { 0, 44100 }, 127, true },
        { 44100, rate, { 0, 44100 }, 128, false },
        { 44100, rate, { 1001, 8821 }, 35, true }, // 7820 / 220 = 35.5
        { 44100, rate, { 1001, 8821 }, 36, false },
        // Past 2^24 frames the products need 64 bits and the positions stay exact.
        { 150'000'007, rate, { 3, 150'000'007 }, 127, true },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (juce::String (c.parts) + " parts of " + juce::String (c.region.second - c.region.first));
        ZUVSliceSoundPlan plan;
        ASSERT_TRUE (plan.reset (c.frames, c.sampleRate));
        // The region is set even when it is the whole sample, which must also succeed. The
        // snapshot comes after it, so it describes the state just before the split.
        ASSERT_TRUE (plan.setRegion (c.region.first, c.region.second));
        const auto before = stateOf (plan);

        ASSERT_EQ (plan.equalParts (c.parts), c.accepted);

        if (! c.accepted)
        {
            EXPECT_EQ (stateOf (plan), before);
            continue;
        }

        const auto& m = plan.markers();
        ASSERT_EQ (m.size(), (size_t) c.parts + 1);
        const auto length = (long double) c.region.second - c.region.first;

        // Each cut is the region start plus the rounded-down share of the length: 1000 frames in 3
        // parts give 0, 333, 666 and 1000. The tiny addition keeps a whole quotient from flooring
        // one too low, and it is far smaller than 1/127, so it cannot lift a true fraction to the
        // next frame.
        for (int i = 0; i <= c.parts; ++i)
            EXPECT_EQ (m[(size_t) i], c.region.first + (int64_t) std::floor (length * i / c.parts + 1.0e-9L)) << i;
    }

    // One part after other cuts goes back to the region's two ends.
    auto plan = threeSlices();
    ASSERT_TRUE (plan.equalParts (1));
    EXPECT_EQ (plan.markers(), (Markers { 0, 44100 }));

    // Without a reset there is no region to cut, so even one part is refused.
    ZUVSliceSoundPlan unset;
    EXPECT_FALSE (unset.equalParts (1));
}

TEST (SliceSoundPlan, RegionAndMinimumGapAreCheckedAgainstTheSampleAndTheCurrentSlices)
{
    auto plan = threeSlices();
    auto before = stateOf (plan);

    // In turn: a start below zero, an end one frame past the sample, a length of 219 frames
    // against the minimum of 220, and ends in the wrong order.
    for (auto region : { std::pair { -1, 1000 }, std::pair { 0, 44101 }, std::pair { 1000, 1219 }, std::pair { 500, 100 } })
    {
        EXPECT_FALSE (plan.setRegion (region.first, region.second)) << region.first << ".." << region.second;
        EXPECT_EQ (stateOf (plan), before);
    }

    // A region of exactly the minimum is allowed. Setting it drops the old cuts and the history,
    // leaving the two new ends as the only list, while the sample length and the minimum stay.
    ASSERT_TRUE (plan.setRegion (1000, 1220));
    EXPECT_EQ (stateOf (plan), (PlanState { { 1000, 1220 }, 44100, 1000, 1220, 220, 1, 0 }));

    // Gaps: 10000, 10000 and 24100 frames, so up to 226 ms (9966.6 frames) fits.
    plan = threeSlices();
    before = stateOf (plan);

    struct Case
    {
        double milliseconds, sampleRate;
        bool accepted;
        int minimum;
    };

    // These cases share one plan and run in order, so a refusal must keep the minimum set by an
    // earlier case: 226.8 ms is refused and the 9967 from the line before it stays. The last case
    // leaves 4410 frames, which the checks after the loop rely on.
    const Case cases[] = {
        { 0.5, rate, false, 0 },
        { 300.0, rate, false, 0 },
        { 250.0, rate, false, 0 }, // 11025 frames: longer than the first slice
        { std::numeric_limits<double>::quiet_NaN(), rate, false, 0 },
        { 10.0, 0.0, false, 0 },
        { 1.0, rate, true, 44 },   // 44.1
        { 226.0, rate, true, 9967 },
        { 226.8, rate, false, 0 }, // 10001.9 frames
        { 100.0, rate, true, 4410 },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (juce::String (c.milliseconds) + " ms");
        const auto minimumBefore = plan.getMinSliceFrames();
        ASSERT_EQ (plan.setMinimumGap (c.milliseconds, c.sampleRate), c.accepted);
        EXPECT_EQ (plan.getMinSliceFrames(), c.accepted ? c.minimum : minimumBefore);
        // A new minimum changes neither the markers nor the history, so undo cannot take it back.
        EXPECT_EQ (plan.markers(), before.markers);
        EXPECT_EQ (plan.getHistorySize(), before.historySize);
    }

    // The new minimum holds for later edits but not for the lists already in the history.
    EXPECT_FALSE (plan.add (14000));
    EXPECT_TRUE (plan.undo());
    EXPECT_EQ (plan.markers(), (Markers { 0, 44100 }));
}

TEST (SliceSoundPlan, HistoryKeepsSixtyFiveListsAndANewChangeDropsTheRedoSteps)
{
    ZUVSliceSoundPlan plan;
    ASSERT_TRUE (plan.reset (441000, rate));

    // 66 accepted changes after the first list: the oldest two go.
    for (int i = 1; i <= 66; ++i)
    {
        ASSERT_TRUE (plan.add (i * 1000));
        EXPECT_LE (plan.getHistorySize(), ZUVSliceSoundPlan::maxHistory);
    }

    EXPECT_EQ (plan.getHistorySize(), 65u);
    EXPECT_EQ (plan.getHistoryIndex(), 64u);

    int undone = 0;

    while (plan.undo())
        ++undone;

    // 65 lists allow 64 steps back, since the oldest one has nothing before it.
    EXPECT_EQ (undone, 64);
    EXPECT_EQ (plan.markers().size(), 4u); // 0, 1000, 2000, end
    EXPECT_TRUE (plan.redo());
    EXPECT_EQ (plan.markers().size(), 5u);

    // A new change after undo discards every redo step.
    ASSERT_TRUE (plan.move (1, 1500));
    EXPECT_EQ (plan.getHistorySize(), 3u);
    EXPECT_FALSE (plan.redo());
    EXPECT_TRUE (plan.undo());
    EXPECT_EQ (plan.markers(), (Markers { 0, 1000, 2000, 3000, 441000 }));

    // A checkpoint records the same list again, also subject to the limit and the redo cut.
    ASSERT_TRUE (plan.checkpoint());
    EXPECT_EQ (plan.getHistorySize(), 3u);
    EXPECT_EQ (plan.getHistoryIndex(), 2u);
    EXPECT_EQ (plan.markers(), (Markers { 0, 1000, 2000, 3000, 441000 }));

    for (int i = 0; i < 80; ++i)
        ASSERT_TRUE (plan.checkpoint());

    EXPECT_EQ (plan.getHistorySize(), 65u);
    EXPECT_EQ (plan.getHistoryIndex(), 64u);

    // A plan that was never reset has nothing to record and no step to take in either direction.
    ZUVSliceSoundPlan unset;
    EXPECT_FALSE (unset.checkpoint());
    EXPECT_FALSE (unset.undo());
    EXPECT_FALSE (unset.redo());
}

TEST (SliceSoundPlan, RestoringMarkersLeavesOneHistoryStepUnlessTheListIsAlreadyCurrent)
{
    auto plan = threeSlices();
    const auto before = stateOf (plan);

    // Restoring the current list succeeds and keeps the history, whereas a commit of the same list
    // is refused.
    EXPECT_TRUE (plan.restoreMarkers (before.markers));
    EXPECT_EQ (stateOf (plan), before);

    EXPECT_FALSE (plan.restoreMarkers ({ 0, 100, 44100 }));
    EXPECT_EQ (stateOf (plan), before);

    // A different valid list replaces the whole history instead of adding to it, so nothing is
    // left to undo.
    ASSERT_TRUE (plan.restoreMarkers ({ 0, 30000, 44100 }));
    EXPECT_EQ (stateOf (plan), (PlanState { { 0, 30000, 44100 }, 44100, 0, 44100, 220, 1, 0 }));
    EXPECT_FALSE (plan.undo());
}

//==============================================================================
TEST (SliceSoundPlan, DetectionUsesAThreeMillisecondWindowAndHalfOfItAsHop)
{
    struct Case
    {
        double sampleRate;
        int window, hop;
    };

    // At 8000 Hz three milliseconds are only 24 frames, so the expected 32 shows a lower bound on
    // the window. At 11025 Hz the window is 33 and its half is rounded down to 16.
    for (const auto& c : { Case { 44100.0, 132, 66 }, Case { 48000.0, 144, 72 }, Case { 8000.0, 32, 16 },
                           Case { 96000.0, 288, 144 }, Case { 11025.0, 33, 16 } })
    {
        EXPECT_EQ (ZUVSliceSoundPlan::transientWindow (c.sampleRate), c.window) << c.sampleRate;
        EXPECT_EQ (ZUVSliceSoundPlan::transientHop (c.sampleRate), c.hop) << c.sampleRate;
    }
}

TEST (SliceSoundPlan, DetectionFindsClicksAndDrumHitsWithinOneHopAndNothingInSilenceOrASteadyTone)
{
    struct Case
    {
        const char* name;
        Signal signal;
        std::pair<int, int> region; // {0, 0}: the whole sample
    };

    const std::vector<int> hitFrames { 5000, 16021, 27777, 38000, 51234, 70001 };

    Case cases[] = {
        { "clicks", clicks (44100, { 3000, 9133, 17000, 30001, 41000 }), {} },
        { "clicks closer than a window", clicks (44100, { 3000, 3300, 3700, 4000 }), {} },
        { "drum hits", drumHits (88200, hitFrames, { 1.0f, 0.8f, 1.0f, 0.9f, 0.7f, 1.0f }), {} },
        { "drum hits in a region", drumHits (88200, hitFrames, { 1.0f, 0.8f, 1.0f, 0.9f, 0.7f, 1.0f }), { 10000, 60000 } },
        { "silence", silence (44100, 2), {} },
        { "a steady sine", steadySine (44100, 441.0), {} },
        { "a steady high sine", steadySine (44100, 2500.0), {} },
    };

    // The region version only answers for the hits inside it.
    cases[3].signal.onsets = { 16021, 27777, 38000, 51234 };

    for (auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        const auto frames = c.signal.audio.getNumSamples();
        const auto region = c.region.second > 0 ? c.region : std::pair { 0, frames };

        ZUVSliceSoundPlan plan;
        ASSERT_TRUE (plan.reset (frames, rate));
        ASSERT_TRUE (plan.setRegion (region.first, region.second));
        const auto before = stateOf (plan);

        const bool found = detect (plan, c.signal);
        // Finding nothing counts as a failure, so signals without onsets must return false and
        // leave the plan as it was.
        ASSERT_EQ (found, ! c.signal.onsets.empty());

        if (found)
            expectOnsetsFound (plan.markers(), c.signal.onsets, region.first, region.second);
        else
            EXPECT_EQ (stateOf (plan), before);
    }
}

TEST (SliceSoundPlan, DetectionKeepsTheMinimumBetweenOnsetsAndAtMostOneHundredTwentySixOfThem)
{
    // 200 clicks 300 frames apart: all far enough apart, but only 126 fit in a list.
    std::vector<int> at;

    for (int i = 1; i <= 200; ++i)
        at.push_back (i * 300);

    auto many = clicks (70000, at);
    ZUVSliceSoundPlan plan;
    ASSERT_TRUE (plan.reset (70000, rate));
    ASSERT_TRUE (detect (plan, many));
    ASSERT_EQ (plan.markers().size(), 128u);
    // The 126th click is the last inner marker, so when there are too many onsets of equal height
    // the earliest are kept and the later ones dropped.
    EXPECT_EQ (plan.markers()[126], 126 * 300);
    EXPECT_EQ (plan.markers().back(), 70000);

    // Clicks 150 frames apart under a 220-frame minimum: every other one is dropped; a click too
    // close to the region end is dropped as well.
    auto close = clicks (44100, { 10000, 10150, 10300, 10450, 44000 });
    ASSERT_TRUE (plan.reset (44100, rate));
    ASSERT_TRUE (detect (plan, close));
    EXPECT_EQ (plan.markers(), (Markers { 0, 10000, 10300, 44100 }));

    // A click within the minimum of the region start is dropped too; nothing left is a failure.
    auto early = clicks (44100, { 100 });
    ASSERT_TRUE (plan.reset (44100, rate));
    const auto before = stateOf (plan);
    EXPECT_FALSE (detect (plan, early));
    EXPECT_EQ (stateOf (plan), before);
}

TEST (SliceSoundPlan, SensitivityLowersTheThresholdAndActsAsTheNearerEndOutsideZeroToOne)
{
    // Clicks of falling height; a click's flux is its height over the root of the window, so the
    // threshold, a share of the loudest flux, lets through the clicks at least that share as high.
    const auto graded = clicks (88200, { 4000, 20000, 36000, 52000, 68000 }, { 1.0f, 0.5f, 0.25f, 0.1f, 0.05f });

    struct Case
    {
        float sensitivity;
        size_t clicksFound; // share 0.625 - 0.6 * sensitivity
    };

    // Sensitivity 0.5 gives a share of 0.325, which passes the heights 1.0 and 0.5. 0.7 gives
    // 0.205 and adds 0.25, and 1.0 gives 0.025 and passes all five. -3 and 7.5 must behave like 0
    // and 1.
    for (const auto& c : { Case { 0.0f, 1 }, Case { 0.5f, 2 }, Case { 0.7f, 3 }, Case { 1.0f, 5 },
                           Case { -3.0f, 1 }, Case { 7.5f, 5 } })
    {
        SCOPED_TRACE (c.sensitivity);
        ZUVSliceSoundPlan plan;
        ASSERT_TRUE (plan.reset (88200, rate));
        ASSERT_TRUE (detect (plan, graded, c.sensitivity));
        // The heights fall over time, so the clicks that pass are the first ones in the onset
        // list.
        expectOnsetsFound (plan.markers(), { graded.onsets.begin(), graded.onsets.begin() + (long) c.clicksFound }, 0, 88200);
    }
}

TEST (SliceSoundPlan, DetectionReportsProgressStopsOnCancelAndRefusesMismatchedAudio)
{
    const auto hits = drumHits (88200, { 5000, 30000, 60000 }, { 1.0f, 1.0f, 1.0f });
    ZUVSliceSoundPlan plan;
    ASSERT_TRUE (plan.reset (88200, rate));
    const auto before = stateOf (plan);

    // Cancelled at once: no progress is reported.
    int progressCalls = 0;
    const auto countProgress = [&progressCalls] (double) { ++progressCalls; };
    EXPECT_FALSE (plan.detectTransients (hits.audio, rate, 0.5f, countProgress, [] { return true; }));
    EXPECT_EQ (progressCalls, 0);
    EXPECT_EQ (stateOf (plan), before);

    // Cancelled within one hop of the request, late in the first pass.
    int cancelCalls = 0;
    // The callback first answers true on its 1001st call, and exactly 1001 calls show that
    // detection asks once per hop and stops at the first yes. The first pass has 1337 hops, so
    // this falls before its end.
    EXPECT_FALSE (plan.detectTransients (hits.audio, rate, 0.5f, {}, [&cancelCalls] { return ++cancelCalls > 1000; }));
    EXPECT_EQ (cancelCalls, 1001);
    EXPECT_EQ (stateOf (plan), before);

    // Progress rises from 0 to 1 and is reported once per 64 hops, then once per 64 candidates.
    std::vector<double> reported;
    ASSERT_TRUE (plan.detectTransients (hits.audio, rate, 0.5f, [&reported] (double v) { reported.push_back (v); }, {}));
    const auto hops = (88200 + 65) / 66;
    // 1337 hops give 21 reports in the first pass. The first and last hops are not candidates, so
    // the remaining 1335 give 20 more, and one final report makes 42.
    ASSERT_EQ (reported.size(), (size_t) ((hops + 63) / 64 + (hops - 2) / 64 + 1));
    EXPECT_EQ (reported.front(), 0.0);
    EXPECT_EQ (reported.back(), 1.0);
    EXPECT_TRUE (std::is_sorted (reported.begin(), reported.end()));

    // Running again on the same audio finds the list that is already current: refused.
    const auto found = stateOf (plan);
    EXPECT_FALSE (plan.detectTransients (hits.audio, rate, 0.5f, {}, {}));
    EXPECT_EQ (stateOf (plan), found);

    // Audio of another length, without channels, or an unusable rate; a region of two hops.
    juce::AudioBuffer<float> shorter (1, 88199), noChannels (0, 88200);
    shorter.clear();
    EXPECT_FALSE (plan.detectTransients (shorter, rate, 0.5f, {}, {}));
    EXPECT_FALSE (plan.detectTransients (noChannels, rate, 0.5f, {}, {}));
    EXPECT_FALSE (plan.detectTransients (hits.audio, 0.0, 0.5f, {}, {}));
    EXPECT_FALSE (plan.detectTransients (hits.audio, std::numeric_limits<double>::quiet_NaN(), 0.5f, {}, {}));

    // The minimum must be lowered first, to 44 frames, because a region of 132 frames is shorter
    // than the 220 set by the reset.
    ASSERT_TRUE (plan.setMinimumGap (1.0, rate));
    ASSERT_TRUE (plan.setRegion (29900, 29900 + 132)); // positions 29900 and 29966 only
    const auto twoHops = stateOf (plan);
    // The hit at 30000 lies inside this region and the sensitivity is at its highest, so the
    // refusal comes from the region's size: two hops leave no candidate between the first and the
    // last.
    EXPECT_FALSE (plan.detectTransients (hits.audio, rate, 1.0f, {}, {}));
    EXPECT_EQ (stateOf (plan), twoHops);
    // The earlier snapshot holds its own copy of the markers, so the region change did not touch
    // it: three hits and the two ends.
    EXPECT_EQ (found.markers.size(), 5u);
}
