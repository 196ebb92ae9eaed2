#pragma once

#include "engine/character/KarvoEngine.h"

// Mode 2: three identical one-poles and a 16-bit output; no drive, no resonance.
class S1000Karvo final : public KarvoEngine
{
public:
    void prepare (double sampleRate) override;
    void reset() override;
    void setParameters (const KarvoParameters& p) override;
    void setFilterControls (float cutoffHz, float resonance) override;
    void setDriveDb (float driveDb) override { parameters.driveDb = driveDb; } // kept, unused
    float processSample (float x, int channel) override;

    // processSample of both channels in place, the left one first, with the same results.
    void processStereo (float& left, float& right) noexcept;

    void updateFilter() noexcept;

private:
    // processSample of slot h with the wet amount as processSample clamps it.
    float processSlot (int h, float x, float amount) noexcept;

    KarvoParameters parameters;
    float lowpass1[2] {};
    float lowpass2[2] {};
    float lowpass3[2] {};
    double sampleRate = 44100.0;
    float coefficient = 0.5f;
};
