#pragma once

#include "engine/character/KarvoEngine.h"

// Mode 6: drive, a band limit from the character rate, a two- or four-pole filter and bit
// reduction.
class KarvoDss1 final : public KarvoEngine
{
public:
    KarvoDss1() { updateControls(); }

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

    // processSample of slot h with the drive d, its share e, the quantiser's levels and the wet
    // amount as processSample derives them.
    float processSlot (int h, float x, float d, float e, float levels, float amount) noexcept;
    float quantiserLevels() const noexcept;

    KarvoParameters parameters;
    float inputLowpass[2] {};
    float stage1[2] {};
    float stage2[2] {};
    float stage3[2] {};
    float stage4[2] {};
    double sampleRate = 44100.0;
    float controlCutoff = 18000.0f;
    float controlResonance = 0.0f;
    float inputCoefficient = 0.0f;    // the anti-alias one-pole, from the rate and the machine rate
    float cutoffCoefficient = 0.0f;   // the ladder stages, from the rate and the cutoff
};
