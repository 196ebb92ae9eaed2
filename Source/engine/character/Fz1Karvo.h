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

    float processStage (float x, int channel, float cutoffHz, float resonance) noexcept;

    // Largest frequency coefficients at which the two paths of the DCF still decay.
    static float twoPoleCoefficientLimit (float k) noexcept;
    static float cascadeCoefficientLimit (float k, float resonance, float bleed) noexcept;

private:
    void updateControls() noexcept;

    KarvoParameters parameters;
    float svfLow[2] {};
    float svfBand[2] {};
    float cascadeLow[2] {};
    float cascadeBand[2] {};
    float cascadeWeight[2] {};
    double sampleRate = 44100.0;
    float controlCutoff = 18000.0f;
    float controlResonance = 0.0f;
};
