/*
 * Keeps the settings and per-channel input history of a two-channel engine; setDriveDb changes the
 * drive alone, and a later setParameters replaces it with the rest.
 */
#pragma once

#include "engine/KarvoEngine.h"

// Mode 0: tanh saturation with first-order antiderivative anti-aliasing.
class ModernKarvo final : public KarvoEngine
{
public:
    void prepare (double sampleRate) override;
    void reset() override;
    void setParameters (const KarvoParameters& p) override { parameters = p; }
    void setDriveDb (float driveDb) override { parameters.driveDb = driveDb; }
    float processSample (float x, int channel) override;

private:
    KarvoParameters parameters;
    float previousInput[2] {};
    double sampleRate = 44100.0;
};
