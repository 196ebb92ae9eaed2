#include "engine/character/Asr10Karvo.h"

#include "engine/character/KarvoShaping.h"

void Asr10Karvo::prepare (double newSampleRate)
{
    sampleRate = karvo::floorRate (newSampleRate);
    updateControls();
    reset();
}

void Asr10Karvo::reset()
{
    for (int h = 0; h < 2; ++h)
        lowpass1[h] = lowpass2[h] = 0.0f;
}

void Asr10Karvo::setParameters (const KarvoParameters& p)
{
    parameters = p;
    updateControls();
}

void Asr10Karvo::setFilterControls (float cutoffHz, float resonance)
{
    parameters.cutoffHz = cutoffHz;
    parameters.resonance = resonance;
    updateControls();
}

void Asr10Karvo::updateControls() noexcept
{
    controlCutoff = karvo::clampCutoff (parameters.cutoffHz, sampleRate);
    controlResonance = karvo::clampOr (parameters.resonance, 0.0f, 1.0f, 0.0f);
    cutoffCoefficient = karvo::onePole (controlCutoff, sampleRate);
}

float Asr10Karvo::processSample (float x, int channel)
{
    const auto h = channelSlot (channel);
    const auto d = karvo::driveOf (parameters.driveDb);

    // Unlike the other machines the curve is not faded in with the drive.
    const auto y = d > 0.0f ? karvo::shape (x, 0.45f, d) : x;

    const auto c = cutoffCoefficient;
    const auto r = controlResonance;

    lowpass1[h] += (std::tanh (y - 0.76f * r * lowpass2[h]) - lowpass1[h]) * c;
    lowpass2[h] += (lowpass1[h] - lowpass2[h]) * c;

    const auto z = karvo::clip (lowpass2[h] + (lowpass1[h] - lowpass2[h]) * r * 0.28f);
    return karvo::mix (x, z, karvo::amountOf (parameters.amount));
}
