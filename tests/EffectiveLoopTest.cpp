/*
 * Checks how a loop is chosen and limited, using tables of inputs and exact expected results. A
 * zone's working loop comes first, then the loop imported with the zone, then the loop parameters;
 * the chosen bounds are then fitted into the sample range. The first test turns a row's zone, if
 * it has one, into a real one for the resolver and passes a null pointer otherwise. The second
 * covers the conversions between normalised positions and whole frames.
 */
#include "engine/voice/EffectiveLoop.h"
#include "engine/voice/ZUVSamplerSound.h"

#include <gtest/gtest.h>

#include <limits>
#include <optional>
#include <string>

namespace
{
// Zone fields for one table row. Native bounds are fractions of the sample length, working bounds
// are frames. One row fills this by position, so the order of the first four members matters.
struct ZoneSetup
{
    int zonePlaybackMode = -1;
    bool nativeLoop = false;
    // Double is needed here: 0.50000001 of 100000000 frames is frame 50000001, while a float would
    // hold 0.5 and land on 50000000.
    double nativeStart = 0.0;
    double nativeEnd = 1.0;
    bool workingLoop = false;
    int64_t workingStart = 0;
    int64_t workingEnd = 0;
    int workingMode = 1;
};

// Rows are filled by position: inputs first, then the expected result from hasLoop on.
struct ResolveCase
{
    std::string name;
    std::optional<ZoneSetup> zone;
    int64_t length;
    float loopStart;
    float loopEnd;
    int playbackMode;
    float sampleStart;
    float sampleEnd;

    bool hasLoop;
    bool fromWorkingLoop;
    // endFrame lies one past the loop's last frame, so a one-frame sample gives 0 to 1. Whole
    // 64-bit frames keep 70000001, which a float would round to 70000000.
    int64_t startFrame;
    int64_t endFrame;
    int mode;
};

// The native bounds are set even when the native loop is off. Such rows expect 250 to 750 from the
// parameters at a length of 1000, so a result of 100 to 900 would reveal that the flag was
// ignored.
ZoneSetup importedType (int type, bool nativeLoop)
{
    ZoneSetup z;
    z.zonePlaybackMode = type;
    z.nativeLoop = nativeLoop;
    z.nativeStart = 0.1;
    z.nativeEnd = 0.9;
    return z;
}

// Starts from a type 1 zone with a native loop, which alone would give 100 to 900 in mode 4, so
// that the working loop has something to beat.
ZoneSetup workingLoop (int64_t start, int64_t end, int mode)
{
    ZoneSetup z = importedType (1, true);
    z.workingLoop = true;
    z.workingStart = start;
    z.workingEnd = end;
    z.workingMode = mode;
    return z;
}
} // namespace

// Parameter and working-loop modes are clamped to 0 to 4, while mode 5 comes from imported type 3,
// with or without a loop. When the zone gives no loop, hasLoop is false but a range is still
// worked out. The sample range keeps two frames where the length allows, and the loop one: with a
// sample start of 1.0 in 1000 frames the range is 998 to 1000, so a loop of 250 to 750 becomes 998
// to 999.
TEST (EffectiveLoop, ResolvesSourceModeAndRange)
{
    // clang-format off
    const ResolveCase cases[] = {
        // name                                   zone                            length      ls     le     pbm  ss    se     loop   work   start      end        mode
        { "null zone uses the loop parameters",   std::nullopt,                   1000,       0.25f, 0.75f, 1,   0.0f, 1.0f,  false, false, 250,       750,       1 },
        { "empty sample keeps the mode",          std::nullopt,                   0,          0.25f, 0.75f, 2,   0.0f, 1.0f,  false, false, 0,         0,         2 },
        { "empty sample keeps the imported mode", importedType (3, false),        0,          0.25f, 0.75f, 1,   0.0f, 1.0f,  false, false, 0,         0,         5 },
        { "LOOP & RELEASE resolves to mode 4",    std::nullopt,                   1000,       0.25f, 0.75f, 4,   0.0f, 1.0f,  false, false, 250,       750,       4 },
        { "modes above 4 clamp to 4",             std::nullopt,                   1000,       0.25f, 0.75f, 9,   0.0f, 1.0f,  false, false, 250,       750,       4 },
        { "negative modes clamp to 0",            std::nullopt,                   1000,       0.25f, 0.75f, -3,  0.0f, 1.0f,  false, false, 250,       750,       0 },
        { "type 0 with a native loop",            importedType (0, true),         1000,       0.25f, 0.75f, 3,   0.0f, 1.0f,  true,  false, 100,       900,       1 },
        { "type 1 with a native loop",            importedType (1, true),         1000,       0.25f, 0.75f, 2,   0.0f, 1.0f,  true,  false, 100,       900,       4 },
        { "type 1 without a native loop",         importedType (1, false),        1000,       0.25f, 0.75f, 2,   0.0f, 1.0f,  false, false, 250,       750,       0 },
        { "type 2",                               importedType (2, true),         1000,       0.25f, 0.75f, 1,   0.0f, 1.0f,  true,  false, 100,       900,       0 },
        { "type 3 with a native loop",            importedType (3, true),         1000,       0.25f, 0.75f, 1,   0.0f, 1.0f,  true,  false, 100,       900,       5 },
        { "type 3 without a native loop",         importedType (3, false),        1000,       0.25f, 0.75f, 1,   0.0f, 1.0f,  false, false, 250,       750,       5 },
        { "types above 3 count as 3",             importedType (7, false),        1000,       0.25f, 0.75f, 1,   0.0f, 1.0f,  false, false, 250,       750,       5 },
        { "working loop wins with its mode",      workingLoop (300, 400, 2),      1000,       0.25f, 0.75f, 1,   0.0f, 1.0f,  true,  true,  300,       400,       2 },
        { "working loop until release",           workingLoop (300, 400, 4),      1000,       0.25f, 0.75f, 1,   0.0f, 1.0f,  true,  true,  300,       400,       4 },
        { "working mode above 4 clamps to 4",     workingLoop (300, 400, 6),      1000,       0.25f, 0.75f, 1,   0.0f, 1.0f,  true,  true,  300,       400,       4 },
        { "negative working mode clamps to 0",    workingLoop (300, 400, -1),     1000,       0.25f, 0.75f, 1,   0.0f, 1.0f,  true,  true,  300,       400,       0 },
        { "loop end before its start",            std::nullopt,                   1000,       0.6f,  0.4f,  1,   0.0f, 1.0f,  false, false, 600,       601,       1 },
        { "loop end at its start",                std::nullopt,                   1000,       0.5f,  0.5f,  1,   0.0f, 1.0f,  false, false, 500,       501,       1 },
        { "sample start 1 keeps two frames",      std::nullopt,                   1000,       0.25f, 0.75f, 1,   1.0f, 1.0f,  false, false, 998,       999,       1 },
        { "loop in the last two frames",          std::nullopt,                   1000,       1.0f,  1.0f,  1,   1.0f, 1.0f,  false, false, 999,       1000,      1 },
        { "sample end below sample start",        std::nullopt,                   1000,       0.25f, 0.75f, 1,   0.5f, 0.2f,  false, false, 500,       502,       1 },
        { "range start moves a working loop",     workingLoop (100, 200, 1),      1000,       0.25f, 0.75f, 1,   0.3f, 1.0f,  true,  true,  300,       301,       1 },
        { "range end cuts a working loop",        workingLoop (-50, 5000, 1),     1000,       0.25f, 0.75f, 1,   0.0f, 0.5f,  true,  true,  0,         500,       1 },
        { "one-frame sample",                     std::nullopt,                   1,          0.0f,  1.0f,  1,   0.0f, 1.0f,  false, false, 0,         1,         1 },
        { "long working loop keeps every frame",  workingLoop (70000001, 90000003, 1),
                                                                                  100000000,  0.25f, 0.75f, 1,   0.0f, 1.0f,  true,  true,  70000001,  90000003,  1 },
        { "long native loop keeps every frame",   ZoneSetup { 0, true, 0.50000001, 0.90000003 },
                                                                                  100000000,  0.25f, 0.75f, 1,   0.0f, 1.0f,  true,  false, 50000001,  90000003,  1 },
    };
    // clang-format on

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);

        // A new zone per row, so no field set by an earlier row leaks into a later one.
        std::optional<ZUVSamplerSound> zone;

        if (c.zone.has_value())
        {
            zone.emplace();
            zone->zonePlaybackMode = c.zone->zonePlaybackMode;
            zone->nativeLoopEnabled = c.zone->nativeLoop;
            zone->nativeLoopStart = c.zone->nativeStart;
            zone->nativeLoopEnd = c.zone->nativeEnd;
            zone->workingLoopEnabled = c.zone->workingLoop;
            zone->workingLoopStart = c.zone->workingStart;
            zone->workingLoopEnd = c.zone->workingEnd;
            zone->workingLoopMode = c.zone->workingMode;
        }

        // Working loops are fitted into the sample range too: 100 to 200 in a range that starts at
        // 300 becomes 300 to 301, and -50 to 5000 in a range that ends at 500 becomes 0 to 500.
        const auto loop = resolveEffectiveLoop (zone.has_value() ? &*zone : nullptr, c.length, c.loopStart, c.loopEnd,
                                                c.playbackMode, c.sampleStart, c.sampleEnd);

        EXPECT_EQ (loop.hasLoop, c.hasLoop);
        EXPECT_EQ (loop.fromWorkingLoop, c.fromWorkingLoop);
        EXPECT_EQ (loop.startFrame, c.startFrame);
        EXPECT_EQ (loop.endFrame, c.endFrame);
        EXPECT_EQ (loop.mode, c.mode);
    }
}

TEST (EffectiveLoop, ConvertsBetweenPositionsAndFrames)
{
    // Results are limited to the sample, so -0.2 of 100 gives 0 and 1.7 gives 100; NaN and lengths
    // of zero or less give 0. In the long row, a float would turn 16777217 into 16777216 and yield
    // 8388608, one frame short.
    struct ToFrame { float position; int64_t length; int64_t frame; };
    const ToFrame toFrame[] = {
        { 0.5f, 3, 2 },                  // 1.5 rounds away from zero
        { 0.5f, 0, 0 },
        { 0.5f, -4, 0 },
        { -0.2f, 100, 0 },
        { 1.7f, 100, 100 },
        { 0.125f, 10, 1 },               // 1.25 rounds down
        { 0.5f, 16777217, 8388609 },     // 8388608.5: whole-frame accuracy beyond 2^24
        { std::numeric_limits<float>::quiet_NaN(), 100, 0 },
    };

    for (const auto& c : toFrame)
        EXPECT_EQ (normalizedLoopToFrame (c.position, c.length), c.frame) << c.position << " of " << c.length;

    // The way back is limited too: frame -5 gives 0 and frame 150 of 100 gives 1. A length of 0
    // gives 0, where a plain floating-point division would give infinity.
    struct ToPosition { int64_t frame; int64_t length; float position; };
    const ToPosition toPosition[] = {
        { -5, 100, 0.0f },
        { 150, 100, 1.0f },
        { 25, 100, 0.25f },
        { 7, 0, 0.0f },
        { 100000001, 200000002, 0.5f },
    };

    for (const auto& c : toPosition)
        EXPECT_FLOAT_EQ (loopFrameToNormalized (c.frame, c.length), c.position) << c.frame << " of " << c.length;
}
