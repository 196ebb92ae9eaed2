#pragma once

#include "engine/character/KarvoEngine.h"

// Mode 1: virtual-rate band limit, one-pole filter with resonance bleed, 12-bit output.
class S950Karvo final : public KarvoEngine
{
public:
    void prepare (double sampleRate) override;
    void reset() override;
    void setParameters (const KarvoParameters& p) override;
    void setFilterControls (float cutoffHz, float resonance) override;
    void setDriveDb (float driveDb) override { parameters.driveDb = driveDb; }
    float processSample (float x, int channel) override;

    // processSample of both channels in place, the left one first, with the same results.
    void processStereo (float& left, float& right) noexcept;

    void updateFilter() noexcept;

    float getRateCoefficient() const noexcept { return rateCoefficient; }

private:
    // processSample of slot h with the drive, resonance and wet amount as processSample clamps them.
    float processSlot (int h, float x, float drive, float resonance, float amount) noexcept;

    KarvoParameters parameters;
    float rateLowpass[2] {};
    float lastOutput[2] {};
    float filterLowpass[2] {};
    double sampleRate = 44100.0;
    float rateCoefficient = 0.5f;
    float filterCoefficient = 1.0f;
    float lastVirtualRate = -1.0f;
    float lastCutoff = -1.0f;
    float lastResonance = -1.0f;
    bool lastAuthentic = false;
};
