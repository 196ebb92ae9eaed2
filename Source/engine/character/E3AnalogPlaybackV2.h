#pragma once

// Second revision of the EIII Analog playback colour: two substeps per sample through a
// symmetric seven-tap band limit and a one-pole, then a fifth of the 16-bit error.
class E3AnalogPlaybackV2
{
public:
    void prepare (float smoothing) noexcept;
    void reset() noexcept;
    void setTargets (float newMixTarget, float newGainTarget) noexcept;
    void snapToTargets() noexcept;

    float processInput (float x, int channel) noexcept;

    // Smoothed values the mode-8 output stage uses.
    float getMix (int h) const noexcept { return mix[h]; }
    float getGain (int h) const noexcept { return gain[h]; }

private:
    void pushSubstep (float m, int h) noexcept;

    float history[2][7] {};
    float lowpass[2] {};
    float previousInput[2] {};
    float mix[2] { 1.0f, 1.0f };
    float gain[2] { 1.0f, 1.0f };
    float mixTarget = 1.0f;
    float gainTarget = 1.0f;
    float smoothingCoefficient = 1.0f;
};
