/*
 * Drives the envelope one sample at a time through next() and checks how long its segments last,
 * the values they pass through and what release() changes. Envelopes come from makeEnvelope and go
 * to start() with a sample rate; runStage then counts samples until a stage ends, while advance
 * moves on by a known distance. Segments are stages 0 to 7 and stage 8 is the final fall to zero,
 * so the expected positions are sums of segment lengths, such as 2 * 88 + 10 for ten samples into
 * segment 2 at rate 127 and 44.1 kHz.
 */
#include "engine/voice/SegmentEnvelope.h"
#include "support/AllocationCounter.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

using zuvRoland::Envelope;
using zuvRoland::SegmentEnvelope;

namespace
{
// Shorter brace lists are filled up with zeros, so { 127, 64 } leaves segments 2 to 7 at rate 0,
// which is five seconds each, and at level 0.
Envelope makeEnvelope (std::array<int32_t, 8> rates, std::array<int32_t, 8> levels, int sustain)
{
    Envelope e;
    e.rates = rates;
    e.levels = levels;
    e.sustain = sustain;
    return e;
}

// Calls next() while the envelope stays in the given stage; returns how many calls that took
// (the call that finishes the stage included).
int runStage (SegmentEnvelope& env, int stage, int limit = 10'000'000)
{
    int calls = 0;
    // The limit matters at the sustain point, where the stage never changes by itself and the loop
    // would not end. Checking active as well is needed for stage 8, which finishes by clearing
    // active while stage stays 8.
    while (env.active && env.stage == stage && calls < limit)
    {
        env.next();
        ++calls;
    }
    return calls;
}

// Returns the last sample produced, which is the level the envelope has reached, or 0 when no
// samples are asked for.
float advance (SegmentEnvelope& env, int samples)
{
    float out = 0.0f;
    for (int i = 0; i < samples; ++i)
        out = env.next();
    return out;
}
} // namespace

// Segment lengths written out by hand: 2 ms × 2500^((127 − rate) / 127) at the given rate.
TEST (SegmentEnvelope, SegmentLengthFollowsTheRate)
{
    struct Case { int rate; double sampleRate; int samples; };
    const std::vector<Case> cases {
        { 127, 44100.0, 88 },     // 88.2
        { 96, 44100.0, 596 },     // 595.51
        { 64, 44100.0, 4276 },    // 4276.23
        { 32, 44100.0, 30707 },   // 30706.81
        { 0, 44100.0, 220500 },   // 5 s
        { 0, 48000.0, 240000 },
        { 127, 48000.0, 96 },
        { 200, 44100.0, 88 },     // rates clamp to 0..127
        { -5, 44100.0, 220500 },
        { 127, 100.0, 1 },        // 0.2 samples still takes one
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (testing::Message() << "rate " << c.rate << " at " << c.sampleRate);
        SegmentEnvelope env;
        // Sustain 7 keeps segment 0 from being the hold point; with sustain 0 the stage would
        // never move on and runStage would count up to its limit.
        env.start (makeEnvelope ({ c.rate, 127 }, { 127, 0 }, 7), c.sampleRate);

        EXPECT_EQ (runStage (env, 0), c.samples);
        EXPECT_EQ (env.stage, 1);
        EXPECT_FLOAT_EQ (env.level, 1.0f);   // lands exactly on the segment's level
    }
}

TEST (SegmentEnvelope, UnusableSampleRateFallsBackTo44100)
{
    for (double rate : { std::numeric_limits<double>::quiet_NaN(), 0.0, -48000.0, std::numeric_limits<double>::infinity() })
    {
        SegmentEnvelope env;
        env.start (makeEnvelope ({ 127, 127 }, { 127, 0 }, 7), rate);
        EXPECT_EQ (env.sampleRate, 44100.0) << rate;
        EXPECT_EQ (runStage (env, 0), 88) << rate;
    }
}

TEST (SegmentEnvelope, SegmentsAreLinearRamps)
{
    // Rate 64 rises over 4276 samples, rate 96 falls to level 32 over 596.
    SegmentEnvelope env;
    // Sustain 1 makes the envelope hold after its second segment, so the third one given here is
    // not entered.
    env.start (makeEnvelope ({ 64, 96, 127 }, { 127, 32, 32 }, 1), 44100.0);

    for (int k = 1; k <= 4276; ++k)
        ASSERT_NEAR (env.next(), k / 4276.0, 1e-4) << "sample " << k;

    // Levels are divided by 127, so the fall goes from 1 to about 0.252 and passes about 0.626 at
    // its middle, k = 298.
    const double low = 32.0 / 127.0;
    for (int k = 1; k <= 596; ++k)
        ASSERT_NEAR (env.next(), 1.0 + (low - 1.0) * k / 596.0, 1e-5) << "sample " << k;

    // Held at the sustain point (segment 1).
    for (int k = 0; k < 50'000; ++k)
        ASSERT_FLOAT_EQ (env.next(), (float) low);
    EXPECT_EQ (env.stage, 1);
}

TEST (SegmentEnvelope, FastAttackDecayHoldsZeroUntilRelease)
{
    SegmentEnvelope env;
    // Levels 1 to 7 are zero. The sustain point is the last segment, so the silent segments still
    // have to run out one after another before the hold begins.
    env.start (makeEnvelope ({ 127, 127, 127, 127, 127, 127, 127, 127 }, { 127 }, 7), 44100.0);

    // Up to 1 in 88 samples, down to 0 in the next 88, then six more 88-sample segments at 0.
    for (int k = 1; k <= 8 * 88; ++k)
    {
        // At k = 132 this gives 1 - 44 / 88 = 0.5; from k = 176 on, the max keeps it at 0.
        const double expected = k <= 88 ? k / 88.0 : std::max (0.0, 1.0 - (k - 88) / 88.0);
        ASSERT_NEAR (env.next(), expected, 1e-5) << "sample " << k;
    }

    for (int k = 0; k < 100'000; ++k)
        ASSERT_EQ (env.next(), 0.0f);
    EXPECT_TRUE (env.active);
    EXPECT_EQ (env.stage, 7);

    env.release();
    EXPECT_EQ (env.stage, 8);
    // Stage 8 takes its full 88 samples even though the level is already 0: its length comes from
    // the rate, not from the distance left to fall.
    EXPECT_EQ (runStage (env, 8), 88);
    EXPECT_FALSE (env.active);
    EXPECT_EQ (env.stage, 8);
    EXPECT_EQ (env.next(), 0.0f);
}

TEST (SegmentEnvelope, ReleaseJumpsPastTheSustainPoint)
{
    // Segments 0..5 last 88 samples, segment 6 (rate 96) 596, segment 7 (rate 64) 4276.
    const std::array<int32_t, 8> rates { 127, 127, 127, 127, 127, 127, 96, 64 };
    const std::array<int32_t, 8> levels { 127, 20, 110, 40, 90, 60, 80, 30 };
    const std::array<int, 8> lengths { 88, 88, 88, 88, 88, 88, 596, 4276 };

    struct Case
    {
        const char* name;
        int sustain;
        int samplesBefore;
        int stageBefore;
        int stageAfter;
    };

    // A release goes to the segment after the sustain point wherever the envelope is. In the first
    // row 186 samples end ten into stage 2, and the release enters stage 6 directly, leaving out 3
    // to 5. With sustain 7 no segment is left, so stage 8 follows.
    const std::vector<Case> cases {
        { "during stage 2, sustain 5", 5, 2 * 88 + 10, 2, 6 },
        { "during stage 0, sustain 0", 0, 40, 0, 1 },
        { "held at sustain 3", 3, 4 * 88 + 50, 3, 4 },
        { "held at sustain 6", 6, 6 * 88 + 596 + 20, 6, 7 },
        { "during stage 6, sustain 7", 7, 6 * 88 + 100, 6, 8 },
        { "held at sustain 7", 7, 6 * 88 + 596 + 4276 + 10, 7, 8 },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        SegmentEnvelope env;
        env.start (makeEnvelope (rates, levels, c.sustain), 44100.0);

        const double from = advance (env, c.samplesBefore);
        ASSERT_EQ (env.stage, c.stageBefore);

        env.release();
        EXPECT_FALSE (env.held);
        ASSERT_EQ (env.stage, c.stageAfter);

        // The stage after the release glides linearly from where the level was; stage 8 goes
        // to 0 at segment 7's rate.
        const int length = lengths[(size_t) std::min (c.stageAfter, 7)];
        const double to = c.stageAfter < 8 ? levels[(size_t) c.stageAfter] / 127.0 : 0.0;

        // In the second case the level is 40 / 88 = 0.4545 and heads for 20 / 127 = 0.1575 over 88
        // samples, so after 44 of them it should be near 0.306.
        EXPECT_NEAR (advance (env, length / 2), from + (to - from) * (length / 2) / length, 1e-4);
        EXPECT_NEAR (advance (env, length - length / 2), to, 1e-6);

        // Segment 7 is the last one, so an envelope released into it ends there and does not go
        // through stage 8 as well.
        if (c.stageAfter >= 7)
            EXPECT_FALSE (env.active);
        else
            EXPECT_EQ (env.stage, c.stageAfter + 1);
    }
}

TEST (SegmentEnvelope, SecondReleaseAndReleaseWhenInactiveDoNothing)
{
    SegmentEnvelope env;
    // Segment 2 has rate 0 and lasts 220500 samples, so 1000 samples after the first release the
    // glide is still under way when the second one comes.
    env.start (makeEnvelope ({ 127, 64, 0, 0, 0, 0, 0, 0 }, { 127, 100, 50 }, 1), 44100.0);
    advance (env, 300);
    env.release();
    advance (env, 1000);

    const SegmentEnvelope before = env;
    env.release();
    EXPECT_EQ (env.stage, before.stage);
    EXPECT_EQ (env.samplesLeft, before.samplesLeft);
    EXPECT_EQ (env.level, before.level);
    EXPECT_EQ (env.target, before.target);
    EXPECT_EQ (env.increment, before.increment);
    // The call on the left advances env, so the comparison uses a throwaway copy of the const
    // snapshot.
    EXPECT_EQ (env.next(), SegmentEnvelope (before).next());

    SegmentEnvelope idle;
    idle.release();
    EXPECT_FALSE (idle.active);
    EXPECT_EQ (idle.next(), 0.0f);

    // A finished envelope stays finished.
    SegmentEnvelope done;
    done.start (makeEnvelope ({ 127, 127, 127, 127, 127, 127, 127, 127 }, { 127, 127, 127, 127, 127, 127, 127, 127 }, 0), 44100.0);
    done.release();
    // The release enters segment 1, and segments 1 to 7 need 7 * 88 = 616 samples, so 704 go well
    // past the end.
    advance (done, 8 * 88);
    ASSERT_FALSE (done.active);
    done.release();
    EXPECT_FALSE (done.active);
    EXPECT_EQ (done.next(), 0.0f);
}

TEST (SegmentEnvelope, RunsWithoutAllocating)
{
    const auto envelope = makeEnvelope ({ 100, 90, 80, 70, 60, 50, 40, 127 }, { 127, 90, 100, 60, 80, 40, 70, 20 }, 4);
    SegmentEnvelope env;
    float sum = 0.0f;

    AllocationCounter counter;
    for (int note = 0; note < 4; ++note)
    {
        env.start (envelope, 48000.0);
        // Segments 0 to 4 take about 12,400 samples at these rates, so the note is already holding
        // at its sustain point when it is released.
        for (int i = 0; i < 20'000; ++i)
            sum += env.next();
        env.release();
        while (env.active)
            sum += env.next();
    }

    EXPECT_EQ (counter.getCount(), 0u);
    EXPECT_GT (sum, 0.0f);
}
