#pragma once

#include "engine/character/KarvoParameters.h"

// One character model. Engines keep per-channel state for two channels: channel 0 uses the
// first, any higher index the second.
class KarvoEngine
{
public:
    virtual ~KarvoEngine() = default;

    virtual void prepare (double sampleRate) = 0;
    virtual void reset() = 0;
    virtual void setParameters (const KarvoParameters& parameters) = 0;

    // Per-sample controls from the voice; engines that ignore them keep the defaults.
    virtual void setFilterControls (float /*cutoffHz*/, float /*resonance*/) {}
    virtual void setDriveDb (float /*driveDb*/) {}

    virtual float processSample (float x, int channel) = 0;

protected:
    static constexpr int channelSlot (int channel) noexcept { return channel > 0 ? 1 : 0; }
};
