#pragma once

#include <cstdint>

// A zone's user loop together with the loop parameters, saved so the sample editor can undo a
// loop change.
struct ZUVWorkingLoopSnapshot
{
    bool loopEnabled = false;
    int64_t loopStartFrame = 0;
    int64_t loopEndFrame = 0;
    int32_t loopMode = 0;
    float loopStartParameter = 0.0f;
    float loopEndParameter = 1.0f;
    int32_t playbackModeParameter = 0;
};
