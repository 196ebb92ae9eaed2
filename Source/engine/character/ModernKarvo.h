#pragma once

#include "engine/character/KarvoEngine.h"
#include "engine/character/KarvoShaping.h"

// Mode 0: tanh saturation with first-order antiderivative anti-aliasing.
class ModernKarvo final : public KarvoEngine
{
public:
    void prepare (double sampleRate) override;
    void reset() override;
    void setParameters (const KarvoParameters& p) override { parameters = p; updateBypass(); }
    void setDriveDb (float driveDb) override { parameters.driveDb = driveDb; updateBypass(); }
    float processSample (float x, int channel) override;

    // Without amount or drive the engine returns its input and keeps no history.
    bool isBypassed() const noexcept { return bypassed; }

private:
    void updateBypass() noexcept
    {
        bypassed = karvo::amountOf (parameters.amount) <= 0.0001f || karvo::driveOf (parameters.driveDb) <= 0.0001f;
    }

    KarvoParameters parameters;
    bool bypassed = true;
    float previousInput[2] {};
    double sampleRate = 44100.0;
};
