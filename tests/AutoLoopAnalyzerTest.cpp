/*
 * Checks the loop finder against answers known in advance: hand-computed limits, an independent
 * rewrite of the junction formulas, and signals such as sines and silence whose best loops can be
 * derived. The helpers at the top synthesise buffers and measure a finished loop by its wrap step
 * and its distance from whole periods. The tests then climb from limits and single-junction scores
 * to full searches, and end with the ordering and duplicate rules that shape the candidate list. A
 * loop's end is exclusive throughout, so a loop from 1000 to 1882 plays 882 frames.
 */
#include <gtest/gtest.h>

#include "overlays/AutoLoopAnalyzer.h"

#include <algorithm>
#include <cmath>
#include <functional>
#include <limits>

using zuv::autoLoop::Analyzer;
using zuv::autoLoop::LoopCandidate;

namespace
{
using Buffer = juce::AudioBuffer<float>;
using int64 = juce::int64;

constexpr double pi = 3.14159265358979323846;

// Calls valueAt for all frames of channel 0 before it moves on to channel 1. A callback with
// state, such as the random generator in makeNoise, depends on that order for repeatable content.
Buffer makeBuffer (int frames, int channels, const std::function<double (int channel, int frame)>& valueAt)
{
    Buffer buffer (channels, frames);

    for (int ch = 0; ch < channels; ++ch)
        for (int i = 0; i < frames; ++i)
            buffer.setSample (ch, i, (float) valueAt (ch, i));

    return buffer;
}

Buffer makeNoise (int frames, int channels = 1, int seed = 3)
{
    // The fixed seed gives the same noise on every run. The lambda holds the generator by
    // reference, so a second channel continues the sequence instead of repeating the first, and
    // the values lie from -0.5 up to just below 0.5.
    juce::Random random (seed);
    return makeBuffer (frames, channels, [&random] (int, int) { return random.nextDouble() - 0.5; });
}

// The largest frame-to-frame step of any channel over the whole buffer.
double largestStep (const Buffer& b)
{
    double step = 0.0;

    for (int ch = 0; ch < b.getNumChannels(); ++ch)
        for (int i = 1; i < b.getNumSamples(); ++i)
            step = std::max (step, (double) std::abs (b.getSample (ch, i) - b.getSample (ch, i - 1)));

    return step;
}

// The step playback takes when it wraps from the loop's last frame back to its start.
double wrapStep (const Buffer& b, const LoopCandidate& c)
{
    double step = 0.0;

    // The end is exclusive, so the last frame heard before the wrap is end - 1. Reading the frame
    // at the end itself would measure the junction one step too late.
    for (int ch = 0; ch < b.getNumChannels(); ++ch)
        step = std::max (step, (double) std::abs (b.getSample (ch, (int) c.start) - b.getSample (ch, (int) c.end - 1)));

    return step;
}

// Distance in frames from `length` to the nearest whole number of periods.
double distanceToWholePeriods (int64 length, double period)
{
    // With length 965 and period 100 this is 9.65 periods; the nearest whole count is 10, so the
    // distance is 0.35 periods, or 35 frames.
    const double periods = (double) length / period;
    return std::abs (periods - std::round (periods)) * period;
}

// Two entries clash only when both their starts and their ends lie within the tolerance. Loops
// that share a start but end far apart are different choices and may stand side by side.
void expectNoNearDuplicates (const std::vector<LoopCandidate>& list, int64 tolerance)
{
    for (size_t i = 0; i < list.size(); ++i)
        for (size_t j = i + 1; j < list.size(); ++j)
            EXPECT_FALSE (std::abs (list[i].start - list[j].start) <= tolerance
                          && std::abs (list[i].end - list[j].end) <= tolerance)
                << "(" << list[i].start << ", " << list[i].end << ") and (" << list[j].start << ", " << list[j].end << ")";
}

// The junction metrics written out directly: the frames after the start against the frames after
// the end, non-finite samples read as 0.
struct ReferenceMetrics
{
    double a, s, k, l, q;
};

// Works out one channel's five errors, each 0 for a perfect junction and at most 1. It reads w
// frames from the start and w frames from the end, so the buffer must reach at least end + w, and
// w must be 2 or more because the slope term divides by w - 1.
ReferenceMetrics referenceMetrics (const Buffer& buffer, int channel, int regionStart, int regionEnd, int start, int end,
                                   int w)
{
    const auto x = [&] (int i)
    {
        const float v = buffer.getSample (channel, i);
        return std::isfinite (v) ? (double) v : 0.0;
    };

    double squares = 0.0;

    for (int i = regionStart; i < regionEnd; ++i)
        squares += x (i) * x (i);

    // The RMS of the whole region is the yardstick for the amplitude, slope and silence terms,
    // which makes them independent of the sample's volume. The floor eps keeps the divisions and
    // the logarithm below finite when the region is silent.
    const double r = std::sqrt (squares / (regionEnd - regionStart));
    const double eps = std::max (1e-6 * r, 1e-12);

    std::vector<double> a, b;

    for (int j = 0; j < w; ++j)
    {
        a.push_back (x (start + j));
        b.push_back (x (end + j));
    }

    ReferenceMetrics m {};

    for (int j = 0; j < w; ++j)
        m.a += std::abs (a[(size_t) j] - b[(size_t) j]);

    // Dividing by twice the RMS leaves room for two signals of opposite sign. Peaks well above the
    // RMS can still push the result over 1, which is why the terms are clamped at the end.
    m.a = m.a / w / std::max (eps, 2 * r);

    for (int j = 1; j < w; ++j)
        m.s += std::abs ((a[(size_t) j] - a[(size_t) j - 1]) - (b[(size_t) j] - b[(size_t) j - 1]));

    m.s = m.s / (w - 1) / std::max (eps, 4 * r);

    double meanA = 0, meanB = 0, sa = 0, sb = 0;

    for (int j = 0; j < w; ++j)
    {
        meanA += a[(size_t) j] / w;
        meanB += b[(size_t) j] / w;
        sa += a[(size_t) j] * a[(size_t) j];
        sb += b[(size_t) j] * b[(size_t) j];
    }

    const double rmsA = std::sqrt (sa / w), rmsB = std::sqrt (sb / w);
    double va = 0, vb = 0, xab = 0;

    for (int j = 0; j < w; ++j)
    {
        va += (a[(size_t) j] - meanA) * (a[(size_t) j] - meanA);
        vb += (b[(size_t) j] - meanB) * (b[(size_t) j] - meanB);
        xab += (a[(size_t) j] - meanA) * (b[(size_t) j] - meanB);
    }

    // Below this variance a window counts as flat, and a correlation would divide by almost
    // nothing. Two flat windows match if their means agree; a flat one beside a moving one gets
    // the middle value 0.5, the same as uncorrelated signals.
    const double t = w * eps * eps;

    if (va <= t && vb <= t)
        m.k = std::abs (meanA - meanB) <= eps ? 0.0 : 0.5;
    else if (va <= t || vb <= t)
        m.k = 0.5;
    else
        m.k = (1.0 - std::min (1.0, xab / std::sqrt (va * vb))) / 2;

    // The level error grows with the logarithm of the ratio between the two windows and is full at
    // a ratio of 4. Windows at 0.2 and 0.1 therefore score log 2 / log 4 = 0.5, whichever side is
    // the louder.
    m.l = std::min (1.0, std::abs (std::log ((eps + rmsA) / (eps + rmsB))) / std::log (4.0));

    // In a region that is silent throughout, quiet loops are no flaw, so the penalty keeps the
    // zero it was initialised with.
    if (r > 10 * eps)
    {
        double loopSquares = 0.0;

        // Takes 128 evenly spaced probes, from the first frame (n = 0) to the last one played (n =
        // 127 gives end - 1). Loops shorter than 128 frames read some frames more than once.
        for (int n = 0; n < 128; ++n)
        {
            const double v = x (start + (int) std::floor (n * (end - start - 1) / 127.0));
            loopSquares += v * v;
        }

        const double loopRms = std::sqrt (loopSquares / 128);
        // The loop as a whole is penalised once its level falls under 20 % of the region's, and
        // the quieter window once it falls under 1.5 %. A loop at 10 % with louder windows gets
        // 0.65 × 0.5 = 0.325.
        m.q = 0.65 * std::clamp ((0.2 - loopRms / r) / 0.2, 0.0, 1.0)
              + 0.35 * std::clamp ((0.015 - std::min (rmsA, rmsB) / r) / 0.015, 0.0, 1.0);
    }

    for (double* v : { &m.a, &m.s, &m.k, &m.l, &m.q })
        *v = std::clamp (*v, 0.0, 1.0);

    return m;
}

// Fills in just the three fields that the ordering and duplicate rules are tested on; the error
// fields keep their defaults.
LoopCandidate makeCandidate (double score, int64 start, int64 end)
{
    LoopCandidate c;
    c.score = score;
    c.start = start;
    c.end = end;
    return c;
}
} // namespace

//==============================================================================
TEST (AutoLoopAnalyzer, WindowAndLengthLimitsFollowTheRate)
{
    // The window is 6 ms rounded to whole frames, held between 8 and 4096: 44100 × 0.006 = 264.6
    // gives 265. The longest loop is the smaller of 8 s and the region less one window, so 48000
    // frames at 48 kHz leave 48000 - 288 = 47712.
    struct Case { double rate; int64 region; int64 window, minLength, maxLength; };
    const Case cases[] = {
        { 44100.0, 441000, 265, 882, 352800 },   // 20 ms to 8 s
        { 44100.0, 2000, 265, 882, 1735 },        // the region's end reserves one window
        { 1000.0, 100000, 8, 20, 8000 },          // 6 frames of window clamped up to 8
        { 1000000.0, 10000000, 4096, 20000, 8000000 }, // 6000 clamped down to 4096
        { 48000.0, 48000, 288, 960, 47712 },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.rate);
        const auto limits = Analyzer::limitsFor (c.rate, c.region);
        EXPECT_EQ (limits.window, c.window);
        EXPECT_EQ (limits.minLength, c.minLength);
        EXPECT_EQ (limits.maxLength, c.maxLength);
    }
}

// A region holds a loop once it is one window longer than the shortest loop; the rate decides both.
TEST (AutoLoopAnalyzer, RegionsWithoutRoomForTheShortestLoopGiveNothing)
{
    constexpr double nan = std::numeric_limits<double>::quiet_NaN();
    // A shortest length of 0 marks a region that must give no candidates. At 44.1 kHz the shortest
    // loop and the window add up to 882 + 265 = 1147 frames, which is still one too few; 1148
    // frames allow lengths of 882 and 883. A rate that is zero, negative or NaN must produce these
    // same limits.
    struct Case { const char* name; double rate; int regionFrames; int64 shortest, longest; };
    const Case cases[] = {
        { "31 frames", 44100.0, 31, 0, 0 },
        { "32 frames", 44100.0, 32, 0, 0 },
        { "one frame short at 44.1 kHz", 44100.0, 1147, 0, 0 },
        { "just enough at 44.1 kHz", 44100.0, 1148, 882, 883 },
        { "rate 0 counts as 44.1 kHz", 0.0, 1147, 0, 0 },
        { "rate 0, just enough", 0.0, 1148, 882, 883 },
        { "negative rate, just enough", -48000.0, 1148, 882, 883 },
        { "NaN rate, one frame short", nan, 1147, 0, 0 },
        { "NaN rate, just enough", nan, 1148, 882, 883 },
        { "1 kHz: window 8, loops of 20..24", 1000.0, 32, 20, 24 },
        { "1 MHz: one frame short", 1000000.0, 24096, 0, 0 },
        { "1 MHz: just enough", 1000000.0, 24097, 20000, 20001 },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        // The region sits inside a longer buffer, so only its own length limits the search.
        const auto buffer = makeNoise (c.regionFrames + 5000);
        const auto result = Analyzer (buffer, c.rate, 100, 100 + c.regionFrames).run();

        if (c.shortest == 0)
        {
            EXPECT_TRUE (result.candidates.empty());
            continue;
        }

        ASSERT_FALSE (result.candidates.empty());

        for (const auto& candidate : result.candidates)
        {
            EXPECT_GE (candidate.start, 100);
            EXPECT_LE (candidate.end, 100 + c.regionFrames);
            EXPECT_GE (candidate.end - candidate.start, c.shortest);
            EXPECT_LE (candidate.end - candidate.start, c.longest);
        }
    }

    // The length would be ample for a search here, so the missing channels alone must lead to the
    // empty result.
    const Buffer noChannels (0, 10000);
    EXPECT_TRUE (Analyzer (noChannels, 44100.0, 0, 10000).run().candidates.empty());
}

TEST (AutoLoopAnalyzer, JunctionMetricsCompareWhatFollowsTheStartWithWhatFollowsTheEnd)
{
    auto buffer = makeNoise (6000, 2);
    // Samples that are not finite read as silence.
    buffer.setSample (0, 1210, std::numeric_limits<float>::quiet_NaN());
    // Frame 1210 of the left channel falls in the first case's start window (1200 to 1464) and
    // frame 3005 of the right one in its end window (3000 to 3264), so both sides of the
    // comparison meet a non-finite sample.
    buffer.setSample (1, 3005, std::numeric_limits<float>::infinity());
    // A quiet stretch, so the silence penalty has something to find.
    for (int i = 4000; i < 4400; ++i)
        buffer.setSample (1, i, buffer.getSample (1, i) * 0.001f);

    const Analyzer analyzer (buffer, 44100.0, 500, 5800);
    // The end windows of the second and third cases lie wholly in the right channel's quiet
    // stretch, which brings the level and silence terms into play. The last case uses the smallest
    // window that still has a slope, with a single difference per side.
    struct Case { int start, end, window; };
    const Case cases[] = { { 1200, 3000, 265 }, { 600, 4010, 265 }, { 3990, 4100, 40 }, { 700, 1500, 2 } };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.start);
        double worst = 0.0;
        ReferenceMetrics mean {};

        for (int ch = 0; ch < 2; ++ch)
        {
            const auto expected = referenceMetrics (buffer, ch, 500, 5800, c.start, c.end, c.window);
            const auto m = analyzer.scoreChannel (ch, c.start, c.end, c.window);
            EXPECT_NEAR (m.amplitude, expected.a, 1e-9);
            EXPECT_NEAR (m.slope, expected.s, 1e-9);
            EXPECT_NEAR (m.correlation, expected.k, 1e-9);
            EXPECT_NEAR (m.level, expected.l, 1e-9);
            EXPECT_NEAR (m.silence, expected.q, 1e-9);

            // The weights add up to 1.1, so a very bad channel can exceed 1; the expectations
            // below cap the value at 1 after the maximum over the channels is known.
            worst = std::max (worst, 0.25 * expected.a + 0.2 * expected.s + 0.25 * expected.k + 0.15 * expected.l + 0.25 * expected.q);
            mean.a += expected.a / 2;
            mean.s += expected.s / 2;
            mean.k += expected.k / 2;
            mean.l += expected.l / 2;
            mean.q += expected.q / 2;
        }

        const auto candidate = analyzer.score (c.start, c.end, c.window);
        EXPECT_EQ (candidate.start, c.start);
        EXPECT_EQ (candidate.end, c.end);
        EXPECT_NEAR (candidate.amplitudeError, mean.a, 1e-9);
        EXPECT_NEAR (candidate.slopeError, mean.s, 1e-9);
        EXPECT_NEAR (candidate.correlationError, mean.k, 1e-9);
        EXPECT_NEAR (candidate.levelError, mean.l, 1e-9);
        EXPECT_NEAR (candidate.silencePenalty, mean.q, 1e-9);
        EXPECT_NEAR (candidate.worstChannelError, std::min (1.0, worst), 1e-9);
        // The worst channel is weighed in beside the means, so one bad side cannot hide behind a
        // good one. All the weights together make 1.25, and dividing by that sum keeps the score
        // between 0 and 1.
        EXPECT_NEAR (candidate.score, (0.25 * mean.a + 0.2 * mean.s + 0.25 * mean.k + 0.15 * mean.l
                                       + 0.15 * std::min (1.0, worst) + 0.25 * mean.q) / 1.25, 1e-9);
    }
}

// The loop plays up to just before its end and continues at its start; for a periodic signal the
// best loop is a whole number of periods long, so the wrap is no larger than a step of the signal.
TEST (AutoLoopAnalyzer, SinesLoopOnWholePeriodsWithAWrapNoLargerThanTheirOwnSteps)
{
    // A halfLife of 0 means a steady level. With a period of 250.5 an odd number of periods is not
    // a whole number of frames, hence the tolerance of one frame below. In the two-channel cases
    // the second channel is shifted by 0.7 radians, so a loop has to fit two phases at once.
    struct Case { const char* name; double period; double halfLife; int channels; };
    const Case cases[] = {
        { "period 100", 100.0, 0.0, 1 },
        { "period 64", 64.0, 0.0, 1 },
        { "period 441", 441.0, 0.0, 1 },
        { "period 250.5", 250.5, 0.0, 1 },
        { "period 37", 37.0, 0.0, 2 },
        { "period 100, halving every 3 s", 100.0, 3.0, 1 },
        { "period 160, halving every 2 s", 160.0, 2.0, 2 },
    };

    constexpr double rate = 44100.0;
    constexpr int frames = 44100;

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        const auto buffer = makeBuffer (frames, c.channels, [&] (int ch, int i)
        {
            const double level = c.halfLife > 0.0 ? std::exp2 (-i / (rate * c.halfLife)) : 1.0;
            return 0.8 * level * std::sin (2.0 * pi * i / c.period + ch * 0.7);
        });

        const auto result = Analyzer (buffer, rate, 0, frames).run();
        ASSERT_FALSE (result.candidates.empty());
        EXPECT_LE (result.candidates.size(), Analyzer::maxCandidates);

        const auto& best = result.candidates.front();
        EXPECT_LE (distanceToWholePeriods (best.end - best.start, c.period), 1.0) << best.start << ".." << best.end;
        EXPECT_LE (wrapStep (buffer, best), 1.02 * largestStep (buffer)) << best.start << ".." << best.end;
        EXPECT_LT (best.score, 0.01);

        EXPECT_TRUE (std::is_sorted (result.candidates.begin(), result.candidates.end(), zuv::autoLoop::candidateOrder));
        expectNoNearDuplicates (result.candidates, 66);
    }
}

TEST (AutoLoopAnalyzer, ASteadySineScoresZeroOnWholePeriods)
{
    const auto buffer = makeBuffer (20000, 1, [] (int, int i) { return 0.5 * std::sin (2.0 * pi * i / 100.0); });
    const Analyzer analyzer (buffer, 44100.0, 0, 20000);

    // These lengths are 9, 10 and 50 periods, so both windows hold the same samples apart from
    // rounding. The length of 965 further down lands 0.65 of a period out of phase instead.
    for (const int length : { 900, 1000, 5000 })
    {
        const auto candidate = analyzer.score (1234, 1234 + length, 265);
        EXPECT_NEAR (candidate.amplitudeError, 0.0, 1e-6);
        EXPECT_NEAR (candidate.slopeError, 0.0, 1e-6);
        EXPECT_NEAR (candidate.correlationError, 0.0, 1e-6);
        EXPECT_NEAR (candidate.levelError, 0.0, 1e-6);
        // The comparison can be exact because clamping turns the penalty into a true zero whenever
        // the loop and its windows are loud enough.
        EXPECT_EQ (candidate.silencePenalty, 0.0);
    }

    // A whole number of periods plus the window is no match at all.
    EXPECT_GT (analyzer.score (1234, 1234 + 965, 265).amplitudeError, 0.3);
}

TEST (AutoLoopAnalyzer, SilenceRanksTheEarliestShortestLoopFirst)
{
    // Every junction in silence is perfect, so the scores tie and the order falls back on the
    // start and then the end. The region begins at 1000 rather than 0 to show that the first start
    // comes from the region and not from the buffer.
    const Buffer silence = makeBuffer (30000, 2, [] (int, int) { return 0.0; });
    const auto result = Analyzer (silence, 44100.0, 1000, 25000).run();

    ASSERT_FALSE (result.candidates.empty());
    EXPECT_EQ (result.candidates.front().start, 1000);
    EXPECT_EQ (result.candidates.front().end, 1000 + 882);

    for (const auto& candidate : result.candidates)
        EXPECT_NEAR (candidate.score, 0.0, 1e-9);
}

TEST (AutoLoopAnalyzer, AStereoSampleWithOneSilentChannelIsJudgedByTheOther)
{
    const auto sine = [] (int i) { return 0.6 * std::sin (2.0 * pi * i / 120.0); };
    const auto mono = makeBuffer (30000, 1, [&] (int, int i) { return sine (i); });
    const auto stereo = makeBuffer (30000, 2, [&] (int ch, int i) { return ch == 0 ? sine (i) : 0.0; });
    const Analyzer monoAnalyzer (mono, 44100.0, 0, 30000), stereoAnalyzer (stereo, 44100.0, 0, 30000);

    // The loop of 950 frames is 10 frames short of eight periods of 120, so the sounding channel
    // has real errors. The silent one must add none, which halves the means but leaves the worst
    // channel as it is in mono.
    const auto silent = stereoAnalyzer.scoreChannel (1, 2000, 2950, 265);

    for (const double metric : { silent.amplitude, silent.slope, silent.correlation, silent.level, silent.silence })
        EXPECT_EQ (metric, 0.0);

    const auto alone = monoAnalyzer.score (2000, 2950, 265);
    const auto paired = stereoAnalyzer.score (2000, 2950, 265);
    EXPECT_NEAR (paired.amplitudeError, alone.amplitudeError / 2, 1e-12);
    EXPECT_NEAR (paired.correlationError, alone.correlationError / 2, 1e-12);
    EXPECT_NEAR (paired.worstChannelError, alone.worstChannelError, 1e-12);
    // Guards the comparisons above: if the junction scored zero, halved and unhalved errors would
    // look alike.
    EXPECT_GT (paired.worstChannelError, 0.05);

    const auto result = stereoAnalyzer.run();
    ASSERT_FALSE (result.candidates.empty());
    const auto& best = result.candidates.front();
    EXPECT_LE (distanceToWholePeriods (best.end - best.start, 120.0), 1.0);
    EXPECT_LE (wrapStep (stereo, best), 1.02 * largestStep (stereo));
}

TEST (AutoLoopAnalyzer, RankingPutsLowerScoresThenEarlierStartsThenEarlierEndsFirst)
{
    constexpr double nan = std::numeric_limits<double>::quiet_NaN();
    // The fourth case compares equal candidates, which must give false because std::sort needs a
    // strict order. A NaN score ranks behind any real one, even with an earlier start; a plain
    // less-than would call NaN equal to everything and break the sort.
    struct Case { LoopCandidate a, b; bool aFirst; };
    const Case cases[] = {
        { makeCandidate (0.1, 500, 900), makeCandidate (0.2, 100, 200), true },
        { makeCandidate (0.2, 100, 900), makeCandidate (0.2, 300, 400), true },
        { makeCandidate (0.2, 100, 900), makeCandidate (0.2, 100, 400), false },
        { makeCandidate (0.2, 100, 400), makeCandidate (0.2, 100, 400), false },
        { makeCandidate (nan, 0, 10), makeCandidate (1.0, 50, 60), false },
        { makeCandidate (1.0, 50, 60), makeCandidate (nan, 0, 10), true },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.a.start);
        EXPECT_EQ (zuv::autoLoop::candidateOrder (c.a, c.b), c.aFirst);
    }
}

// A newcomer near two entries used to replace only the first and leave the second beside it.
TEST (AutoLoopAnalyzer, InsertKeepsOnlyTheBetterOfTwoNearDuplicates)
{
    struct Case
    {
        const char* name;
        std::vector<LoopCandidate> before;
        LoopCandidate incoming;
        std::vector<std::pair<int64, int64>> after;
    };

    // Near means within 64 frames at both ends. In the third case the newcomer is 50 frames from
    // each entry, while the entries are 100 apart and so may coexist until it arrives. In the
    // fourth the ends agree but the starts are 1000 apart, so nothing is displaced.
    const Case cases[] = {
        { "better newcomer replaces its near-duplicate",
          { makeCandidate (0.3, 1000, 5000), makeCandidate (0.4, 9000, 12000) }, makeCandidate (0.1, 1050, 4950),
          { { 1050, 4950 }, { 9000, 12000 } } },
        { "worse newcomer changes nothing",
          { makeCandidate (0.3, 1000, 5000) }, makeCandidate (0.5, 1010, 5010), { { 1000, 5000 } } },
        { "newcomer between two entries displaces both",
          { makeCandidate (0.3, 1000, 5000), makeCandidate (0.4, 1100, 5100) }, makeCandidate (0.1, 1050, 5050),
          { { 1050, 5050 } } },
        { "apart from everything it is ranked in",
          { makeCandidate (0.3, 1000, 5000) }, makeCandidate (0.2, 2000, 5000), { { 2000, 5000 }, { 1000, 5000 } } },
        { "an equal score keeps the earlier start",
          { makeCandidate (0.3, 1030, 5000) }, makeCandidate (0.3, 1000, 5000), { { 1000, 5000 } } },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        auto list = c.before;
        Analyzer::insert (list, c.incoming, 64, 64);

        std::vector<std::pair<int64, int64>> pairs;

        for (const auto& entry : list)
            pairs.emplace_back (entry.start, entry.end);

        EXPECT_EQ (pairs, c.after);
    }

    // The list keeps the best eight.
    std::vector<LoopCandidate> list;

    // The scores fall from 1.0 to 0.45, so each newcomer beats all before it and the oldest drop
    // out. Their starts are 1000 frames apart, too far to count as duplicates. Entries 4 to 11
    // remain, with the last one in front.
    for (int i = 0; i < 12; ++i)
        Analyzer::insert (list, makeCandidate (1.0 - i * 0.05, i * 1000, i * 1000 + 900), 64, 64);

    ASSERT_EQ (list.size(), Analyzer::maxCandidates);
    EXPECT_EQ (list.front().start, 11000);
    EXPECT_EQ (list.back().start, 4000);
}
