#include "engine/character/S760Karvo.h"

#include "engine/character/KarvoShaping.h"

void S760Karvo::prepare (double newSampleRate)
{
    sampleRate = karvo::floorRate (newSampleRate);
    updateControls();
    reset();
}

void S760Karvo::reset()
{
    for (int h = 0; h < 2; ++h)
        stage1[h] = stage2[h] = stage3[h] = stage4[h] = 0.0f;
}

void S760Karvo::setParameters (const KarvoParameters& p)
{
    parameters = p;
    updateControls();
}

void S760Karvo::setFilterControls (float cutoffHz, float resonance)
{
    parameters.cutoffHz = cutoffHz;
    parameters.resonance = resonance;
    updateControls();
}

void S760Karvo::updateControls() noexcept
{
    controlCutoff = karvo::clampCutoff (parameters.cutoffHz, sampleRate);
    controlResonance = karvo::clampOr (parameters.resonance, 0.0f, 1.0f, 0.0f);
    cutoffCoefficient = karvo::onePole (controlCutoff, sampleRate);
}

// The tanh argument of channel slot h: the input less the resonance's feedback.
inline float S760Karvo::filterInput (int h, float x) const noexcept
{
    return x - 0.54f * controlResonance * stage4[h];
}

// The four poles after the tanh t of slot h's input, the drive and the wet mix (drive and
// amount clamped as driveOf and amountOf give them).
inline float S760Karvo::finishSample (int h, float x, float t, float drive, float amount) noexcept
{
    const auto c = cutoffCoefficient;
    const auto r = controlResonance;

    stage1[h] += (t - stage1[h]) * c;
    stage2[h] += (stage1[h] - stage2[h]) * c;
    stage3[h] += (stage2[h] - stage3[h]) * c;
    stage4[h] += (stage3[h] - stage4[h]) * c;

    auto z = stage4[h] + (stage3[h] - stage4[h]) * r * 0.18f;

    if (drive > 0.0f)
        z += std::min (1.0f, drive / 12.0f) * (karvo::shape (z, 0.3f, drive) - z);

    return karvo::mix (x, karvo::clip (z), amount);
}

float S760Karvo::processSample (float x, int channel)
{
    const auto h = channelSlot (channel);
    return finishSample (h, x, std::tanh (filterInput (h, x)), karvo::driveOf (parameters.driveDb),
                         karvo::amountOf (parameters.amount));
}

void S760Karvo::processStereo (float& left, float& right) noexcept
{
    // Both library tanh calls first: neither waits for the other channel's poles.
    const float t0 = std::tanh (filterInput (0, left));
    const float t1 = std::tanh (filterInput (1, right));
    const auto drive = karvo::driveOf (parameters.driveDb);
    const auto amount = karvo::amountOf (parameters.amount);
    left = finishSample (0, left, t0, drive, amount);
    right = finishSample (1, right, t1, drive, amount);
}
