#pragma once

#include "presets/RolandModel.h"

#include <algorithm>
#include <array>

namespace zuvRoland
{
/** Runs one Roland eight-segment envelope (TVA or TVF) for a voice. Each segment moves linearly
    from the current level to its own level in a time that falls exponentially with its rate,
    5 s at rate 0 to 2 ms at rate 127. While the key is held the envelope stops at the end of
    the sustain segment; release() moves past it. Real-time safe: no allocation, no locks.
*/
struct SegmentEnvelope
{
    std::array<int, 8> rates {};    // 0..127
    std::array<int, 8> levels {};   // 0..127
    int sustainPoint = 7;
    double sampleRate = 44100.0;
    float level = 0.0f;             // current output, before clamping
    float target = 0.0f;
    float increment = 0.0f;         // per sample
    int stage = 0;                  // 0..7 segments, 8 the release glide to 0
    int samplesLeft = 0;
    bool held = false;              // the key is down
    bool active = false;

    /** Loads an envelope and starts segment 0 from level 0. A rate that is not finite or not
        above 0 falls back to 44100 Hz. */
    void start (const Envelope& envelope, double voiceSampleRate) noexcept;

    /** Advances one sample; returns the level clamped to 0..1, or 0 when not active. */
    float next() noexcept
    {
        if (! active)
            return 0.0f;

        if (samplesLeft > 0)
        {
            level += increment;

            if (--samplesLeft > 0)
                return clampedLevel();

            level = target;   // land exactly on the segment's level, whatever float drift did
        }
        else if (samplesLeft < 0)
        {
            return clampedLevel();
        }

        finishSegment();
        return clampedLevel();
    }

    /** Starts the release: jumps to the segment after the sustain point (or the glide to 0 when
        none is left). Does nothing unless active and still held. */
    void release() noexcept;

private:
    int segmentLength (int rate) const noexcept;
    float clampedLevel() const noexcept { return std::clamp (level, 0.0f, 1.0f); }
    void startSegment (int segment) noexcept;
    void glideTo (float newTarget, int length) noexcept;
    void finishSegment() noexcept;
};
} // namespace zuvRoland
