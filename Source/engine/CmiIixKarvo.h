#pragma once

#include <cstdint>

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

// Character engine of the CMI IIx model. Its tolerance values differ per voice, like the parts of
// the original's channel cards, and are fixed when the voice is made.
class CmiIixKarvo
{
public:
    void prepare (double newSampleRate) { sampleRate = newSampleRate; }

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
    int rootNote = 69;
};
