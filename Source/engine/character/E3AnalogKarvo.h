#pragma once

#include "engine/character/E3AnalogPlaybackV2.h"
#include "engine/character/KarvoEngine.h"

// Mode 8 (EIII Analog): a subtle 16-bit conversion colour in two revisions. The manager's
// output stage reads the smoothed mix and gain of the revision in use.
class E3AnalogKarvo final : public KarvoEngine
{
public:
    void prepare (double sampleRate) override;
    void reset() override;
    void setParameters (const KarvoParameters& p) override;

    // In the header so that the voice's per-sample call takes the second revision in line.
    float processSample (float x, int channel) override
    {
        return engineRevision != 1 ? playbackV2.processInput (x, channel) : processFirstRevision (x, channel);
    }

    // processSample of both channels in place, the left one first, with the same results.
    void processStereo (float& left, float& right) noexcept
    {
        if (engineRevision != 1)
        {
            playbackV2.processStereo (left, right);
            return;
        }

        left = processFirstRevision (left, 0);
        right = processFirstRevision (right, 1);
    }

    int getEngineRevision() const noexcept { return engineRevision; }

    // Smoothed wet amount and drive gain of channel slot h, for the revision in use.
    float getOutputMix (int h) const noexcept { return engineRevision == 1 ? mix[h] : playbackV2.getMix (h); }
    float getOutputGain (int h) const noexcept { return engineRevision == 1 ? gain[h] : playbackV2.getGain (h); }

private:
    float processFirstRevision (float x, int channel);

    int engineRevision = 1;
    float previousInput[2] {};
    double dacState[2] {};
    double sampleRate = 44100.0;
    double dacCoefficient = 1.0;
    float mix[2] { 1.0f, 1.0f };
    float gain[2] { 1.0f, 1.0f };
    float mixTarget = 1.0f;
    float gainTarget = 1.0f;
    float smoothingCoefficient = 1.0f;
    E3AnalogPlaybackV2 playbackV2;
};
