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

float S760Karvo::processSample (float x, int channel)
{
    const auto h = channelSlot (channel);
    const auto d = karvo::driveOf (parameters.driveDb);
    const auto c = cutoffCoefficient;
    const auto r = controlResonance;

    const auto t = std::tanh (x - 0.54f * r * stage4[h]);
    stage1[h] += (t - stage1[h]) * c;
    stage2[h] += (stage1[h] - stage2[h]) * c;
    stage3[h] += (stage2[h] - stage3[h]) * c;
    stage4[h] += (stage3[h] - stage4[h]) * c;

    auto z = stage4[h] + (stage3[h] - stage4[h]) * r * 0.18f;

    if (d > 0.0f)
        z += std::min (1.0f, d / 12.0f) * (karvo::shape (z, 0.3f, d) - z);

    return karvo::mix (x, karvo::clip (z), karvo::amountOf (parameters.amount));
}
