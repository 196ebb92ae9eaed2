#pragma once

#include "engine/character/KarvoEngine.h"

// Mode 3: drive, optional resonant DCF (a state-variable filter that turns into a two-step
// cascade at high resonance), optional 16-bit quantisation and a gentle output curve.
class Fz1Karvo final : public KarvoEngine
{
public:
    void prepare (double sampleRate) override;
    void reset() override;
    void setParameters (const KarvoParameters& p) override;
    void setFilterControls (float cutoffHz, float resonance) override;
    void setDriveDb (float driveDb) override { parameters.driveDb = driveDb; }
    float processSample (float x, int channel) override;

    // Both channels of a frame: the same as processSample (left, 0) and then (right, 1), with the
    // two channels' filter chains side by side.
    void processStereo (float& left, float& right) noexcept;

    float processStage (float x, int channel, float cutoffHz, float resonance) noexcept;

    // Highest angle per step of the DCF, 2 asin (sqrt 2 / 4) (about 0.115 of the rate, where
    // the frequency coefficient reaches 1 / sqrt 2). Above it the cascade reaches its resonance
    // only with a first step that gains, which the tanh stages can turn into an oscillation
    // that sustains itself; above a sixth of the rate the two-pole path cannot even stay flat
    // at resonance 0. Higher cutoffs run the stages in as many sub-steps per sample as keep
    // each step below it (up to five, at 0.98 of Nyquist).
    static constexpr float maxStepAngle = 0.7227342f;

    // Decay of every resonance beyond its Q, per second, so low cutoffs stop ringing in time.
    static constexpr float floorDecayPerSecond = 30.0f;

private:
    // What the stage derives from its controls, the rate and the pole blend.
    struct Design
    {
        float cutoffHz = 0.0f, resonance = 0.0f;
        int subSteps = 1;
        float f = 0.0f, m = 0.0f, w = 0.0f;
        float twoPoleFeedback = 0.0f;
        float g = 0.0f, cascadeFeedback = 0.0f;
    };

    void updateControls() noexcept;
    float driven (float x) const noexcept;
    float finished (float x, float y) const noexcept;
    template <int channels, int firstSlot = 0>
    void runStages (float* x, float cutoffHz, float resonance) noexcept;
    Design makeDesign (float cutoffHz, float resonance) const noexcept;

    KarvoParameters parameters;
    float svfLow[2] {};
    float svfBand[2] {};
    float cascadeLow[2] {};
    float cascadeBand[2] {};
    float cascadeWeight[2] {};
    double sampleRate = 44100.0;
    float controlCutoff = 18000.0f;
    float controlResonance = 0.0f;
    Design design;
    bool designValid = false;
};
