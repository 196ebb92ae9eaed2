#pragma once

#include "engine/character/KarvoEngine.h"

#include <cstdint>
#include <limits>

// Per-channel state of the CMI IIx source stage.
struct CmiChannelState
{
    double lastPosition = 0.0;
    int64_t lastTick = 0;
    float heldValue = 0.0f;
    float mix = 0.0f;
    bool positionValid = false;
    bool haveHeld = false;
};

// Character engine of the CMI IIx model: an 8-bit variable-clock source. The voice's CMI source
// stage runs the clock, sample holding, smoothing and mix on these fields and converts each
// clock tick with eightBitTransform. Its tolerance values differ per voice, like the parts of
// the original's channel cards, and are fixed when the voice is made.
class CmiIixKarvo final : public KarvoEngine
{
public:
    void prepare (double newSampleRate) override;
    void reset() override;
    void setParameters (const KarvoParameters& p) override;

    // The 8-bit transform; 0 for a non-finite input or a revision other than 1.
    float processSample (float x, int channel) override;

    // The transform without the revision test (codes -127..127, 0 for a non-finite input).
    static float eightBitTransform (float x) noexcept;

    int engineRevision = 1;
    double sampleRate = 44100.0;
    double effectiveClockHz = 0.0;
    double clockHz = 14080.0;
    float mixTarget = 0.0f;
    float mixCoefficient = 0.0f;
    float outputCoefficient = 1.0f;
    float toleranceGain = 1.0f;
    float toleranceOffset = 0.0f;
    float outputState[2] {};
    CmiChannelState channels[2] {};

    // The output smoother's target coefficient for the clock and rate it was last taken for: at
    // a steady pitch both stay fixed, and the exp it costs need not be taken every sample.
    double coefficientClockHz = -1.0;
    double coefficientRate = -1.0;
    double targetCoefficient = 0.0;
    int rootNote = 69;

    // The source stage's clock as last worked out, and the controls it was worked out from: at a
    // steady pitch it stays the same from sample to sample. NaN never compares equal, so the
    // first call works it out.
    struct Clock
    {
        double ratio = std::numeric_limits<double>::quiet_NaN();
        double sourceRate = 0.0, voiceRate = 0.0, clockHz = 0.0, sampleRate = 0.0;
        int rootNote = 0;

        double engineRate = 1.0;     // the engine's rate, at least 1
        double effectiveClock = 1.0; // effectiveClockHz
        double step = 1.0;           // source frames per tick
        double maxDrift = 4.0;       // the largest move in ticks that is not a jump
    };

    Clock sourceClock;
};
