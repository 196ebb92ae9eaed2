#pragma once

#include "engine/character/KarvoEngine.h"

// Mode 4: drive into a resonant two-pole.
class Asr10Karvo final : public KarvoEngine
{
public:
    Asr10Karvo() { updateControls(); }

    void prepare (double sampleRate) override;
    void reset() override;
    void setParameters (const KarvoParameters& p) override;
    void setFilterControls (float cutoffHz, float resonance) override;
    void setDriveDb (float driveDb) override { parameters.driveDb = driveDb; }
    float processSample (float x, int channel) override;

    // processSample of both channels in place, the left one first, with the same results.
    void processStereo (float& left, float& right) noexcept;

private:
    void updateControls() noexcept;
    float filterInput (int h, float x, float drive) const noexcept;
    float finishSample (int h, float x, float t, float amount) noexcept;

    KarvoParameters parameters;
    float lowpass1[2] {};
    float lowpass2[2] {};
    double sampleRate = 44100.0;
    float controlCutoff = 18000.0f;
    float controlResonance = 0.0f;
    float cutoffCoefficient = 0.0f;   // the one-poles', from the rate and the cutoff
};
