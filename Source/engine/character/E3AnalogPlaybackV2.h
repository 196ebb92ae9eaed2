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
    // The symmetric seven-tap band limit of taps 0 .. 6 (taps 1 and 5 weigh nothing).
    static float bandLimit (float tap0, float tap2, float tap3, float tap4, float tap6) noexcept
    {
        return -0.008f * tap0 + 0.058f * tap2 + 0.9f * tap3 + 0.058f * tap4 - 0.008f * tap6;
    }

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
