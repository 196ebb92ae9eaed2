#include "engine/voice/EffectiveLoop.h"

#include "engine/voice/ZUVSamplerSound.h"

#include <algorithm>
#include <cmath>

namespace
{
// Playback mode of each imported loop type: loop through the release, loop until release,
// no loop, play to the sample end.
constexpr int importedTypeModes[] = { 1, 4, 0, 5 };

int clampSelectableMode (int mode) noexcept
{
    return std::clamp (mode, 0, maxSelectablePlaybackMode);
}

// The frame rule shared by every normalised position: clamp to 0..1 (a non-finite value counts
// as 0), scale by the length, round halves away from zero, clamp to 0..length.
int64_t positionToFrame (double position, int64_t length) noexcept
{
    if (length <= 0)
        return 0;

    const double clamped = position > 0.0 ? std::min (position, 1.0) : 0.0;
    const auto frame = static_cast<int64_t> (std::llround (clamped * static_cast<double> (length)));
    return std::clamp<int64_t> (frame, 0, length);
}
} // namespace

int64_t normalizedLoopToFrame (float position, int64_t length)
{
    return positionToFrame (static_cast<double> (position), length);
}

float loopFrameToNormalized (int64_t frame, int64_t length)
{
    if (length <= 0)
        return 0.0f;

    // Divided in double and narrowed once, so frames beyond 2^24 do not lose their last bits
    // before the division.
    const auto clamped = std::clamp<int64_t> (frame, 0, length);
    return static_cast<float> (static_cast<double> (clamped) / static_cast<double> (length));
}

EffectiveLoop resolveEffectiveLoop (const ZUVSamplerSound* zone, int64_t length, float loopStart, float loopEnd,
                                    int playbackMode, float sampleStart, float sampleEnd)
{
    EffectiveLoop loop;
    loop.mode = clampSelectableMode (playbackMode);

    if (zone != nullptr && zone->zonePlaybackMode >= 0)
    {
        const int type = std::min (zone->zonePlaybackMode, 3);

        // The two looping types only loop when the file really carried a loop.
        loop.mode = (zone->nativeLoopEnabled || type >= 2) ? importedTypeModes[type] : 0;
    }

    if (length <= 0)
        return loop;

    int64_t rawStart = 0;
    int64_t rawEnd = 0;

    if (zone != nullptr && zone->workingLoopEnabled)
    {
        loop.hasLoop = true;
        loop.fromWorkingLoop = true;
        rawStart = zone->workingLoopStart;
        rawEnd = zone->workingLoopEnd;
        loop.mode = clampSelectableMode (zone->workingLoopMode);
    }
    else if (zone != nullptr && zone->nativeLoopEnabled)
    {
        loop.hasLoop = true;
        rawStart = positionToFrame (zone->nativeLoopStart, length);
        rawEnd = positionToFrame (zone->nativeLoopEnd, length);
    }
    else
    {
        rawStart = normalizedLoopToFrame (loopStart, length);
        rawEnd = normalizedLoopToFrame (loopEnd, length);
    }

    // Playable range of at least two frames. A one-frame sample cannot hold two, so its range
    // is that single frame rather than one starting before frame 0.
    const int64_t rangeStart = std::clamp<int64_t> (normalizedLoopToFrame (sampleStart, length), 0,
                                                    std::max<int64_t> (length - 2, 0));
    const int64_t rangeEnd = std::min (std::max (normalizedLoopToFrame (sampleEnd, length), rangeStart + 2), length);

    loop.startFrame = rawStart < rangeStart ? rangeStart : std::min (rawStart, rangeEnd - 1);
    loop.endFrame = rawEnd <= loop.startFrame ? loop.startFrame + 1 : std::min (rawEnd, rangeEnd);
    return loop;
}
