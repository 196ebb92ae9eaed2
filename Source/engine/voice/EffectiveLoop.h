#pragma once

#include <cstdint>

class ZUVSamplerSound;

// The loop a zone plays now, resolved from its working loop, its native loop or the loop
// parameters, and clamped into the playable range.
//
// Playback modes: 0 ONCE, 1 LOOP FORWARD, 2 LOOP BIDIRECTIONAL, 3 BACKWARD,
// 4 loop until release ("LOOP & RELEASE"), 5 play to the sample end ignoring note-off.
struct EffectiveLoop
{
    bool hasLoop = false;
    bool fromWorkingLoop = false;
    int64_t startFrame = 0;
    int64_t endFrame = 0;
    int mode = 0;
};

// Highest playback mode the parameter and a working loop can hold.
inline constexpr int maxSelectablePlaybackMode = 4;

EffectiveLoop resolveEffectiveLoop (const ZUVSamplerSound* zone, int64_t length, float loopStart, float loopEnd,
                                    int playbackMode, float sampleStart, float sampleEnd);

// length × clamp(position, 0, 1), rounded half away from zero, clamped to 0..length; 0 when
// length <= 0. Computed in double so long samples keep whole-frame accuracy.
int64_t normalizedLoopToFrame (float position, int64_t length);

// clamp(frame, 0, length) / length; 0 when length <= 0.
float loopFrameToNormalized (int64_t frame, int64_t length);
