/*
 * Runs an envelope as a chain of linear glides. start() copies the rates and levels and begins
 * segment 0; next() counts each glide down and calls finishSegment(), which either holds at the
 * sustain point or begins the next segment. release() clears held and jumps past the sustain
 * point. Until start() has run, active is false and the other calls do nothing.
 */
#include "engine/voice/SegmentEnvelope.h"

#include <cmath>
#include <limits>

namespace zuvRoland
{
namespace
{
constexpr int lastSegment = 7;
constexpr int releaseGlideStage = 8;
constexpr double maxRate = 127.0;
constexpr double shortestSeconds = 0.002;   // rate 127
constexpr double timeRange = 2500.0;        // 5 s / 2 ms: rate 0 takes 2500 times as long
constexpr double fallbackSampleRate = 44100.0;
} // namespace

void SegmentEnvelope::start (const Envelope& envelope, double voiceSampleRate) noexcept
{
    std::copy (envelope.rates.begin(), envelope.rates.end(), rates.begin());
    std::copy (envelope.levels.begin(), envelope.levels.end(), levels.begin());
    sustainPoint = envelope.sustain;
    sampleRate = (std::isfinite (voiceSampleRate) && voiceSampleRate > 0.0) ? voiceSampleRate
                                                                            : fallbackSampleRate;
    level = 0.0f;
    stage = 0;
    held = true;
    active = true;
    startSegment (0);
}

int SegmentEnvelope::segmentLength (int rate) const noexcept
{
    const double r = std::clamp ((double) rate, 0.0, maxRate);
    // At 44100 Hz rate 127 gives 1 × 0.002 s, or 88 samples, and rate 0 gives 2500 × 0.002 s, or
    // 220500. The lower limit of 1 below keeps the division in glideTo() defined.
    const double samples = std::round (std::pow (timeRange, (maxRate - r) / maxRate) * shortestSeconds * sampleRate);

    // An absurd host rate must not overflow the counter.
    return (int) std::clamp (samples, 1.0, (double) std::numeric_limits<int>::max());
}

void SegmentEnvelope::glideTo (float newTarget, int length) noexcept
{
    target = newTarget;
    samplesLeft = length;
    // Measured from the current level, not from the last target, so a release in mid-segment goes
    // on without a jump.
    increment = (target - level) / (float) length;
}

void SegmentEnvelope::startSegment (int segment) noexcept
{
    glideTo ((float) levels[(size_t) segment] / 127.0f, segmentLength (rates[(size_t) segment]));
}

void SegmentEnvelope::finishSegment() noexcept
{
    // samplesLeft stays 0 during the hold, so next() comes back here for every sample and leaves
    // the level alone.
    if (held && stage == sustainPoint)
        return;   // hold the sustain level until release()

    const int finished = stage;
    stage = std::min (stage + 1, releaseGlideStage);

    if (finished >= lastSegment)
        active = false;
    else
        startSegment (stage);
}

void SegmentEnvelope::release() noexcept
{
    if (! active || ! held)
        return;

    held = false;
    // Segments between the current one and the sustain point are skipped: a release in segment 1
    // with sustain point 3 goes straight to 4. A sustain point of 7 leads to stage 8.
    stage = std::max (stage, std::min (sustainPoint, lastSegment) + 1);

    if (stage <= lastSegment)
    {
        startSegment (stage);
    }
    else
    {
        stage = releaseGlideStage;
        // The closing glide has no rate of its own and borrows that of segment 7.
        glideTo (0.0f, segmentLength (rates[lastSegment]));
    }
}
} // namespace zuvRoland
