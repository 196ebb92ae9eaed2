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

// The tanh argument of channel slot h: the driven input less the resonance's feedback (drive
// clamped as driveOf gives it).
inline float Asr10Karvo::filterInput (int h, float x, float drive) const noexcept
{
    // Unlike the other machines the curve is not faded in with the drive.
    const auto y = drive > 0.0f ? karvo::shape (x, 0.45f, drive) : x;
    return y - 0.76f * controlResonance * lowpass2[h];
}

// The two poles after the tanh t of slot h's input, and the wet mix (amount clamped as amountOf
// gives it).
inline float Asr10Karvo::finishSample (int h, float x, float t, float amount) noexcept
{
    const auto c = cutoffCoefficient;
    const auto r = controlResonance;

    lowpass1[h] += (t - lowpass1[h]) * c;
    lowpass2[h] += (lowpass1[h] - lowpass2[h]) * c;

    const auto z = karvo::clip (lowpass2[h] + (lowpass1[h] - lowpass2[h]) * r * 0.28f);
    return karvo::mix (x, z, amount);
}

float Asr10Karvo::processSample (float x, int channel)
{
    const auto h = channelSlot (channel);
    const auto t = std::tanh (filterInput (h, x, karvo::driveOf (parameters.driveDb)));
    return finishSample (h, x, t, karvo::amountOf (parameters.amount));
}

void Asr10Karvo::processStereo (float& left, float& right) noexcept
{
    // Both library tanh calls first: neither waits for the other channel's poles.
    const auto drive = karvo::driveOf (parameters.driveDb);
    const float t0 = std::tanh (filterInput (0, left, drive));
    const float t1 = std::tanh (filterInput (1, right, drive));
    const auto amount = karvo::amountOf (parameters.amount);
    left = finishSample (0, left, t0, amount);
    right = finishSample (1, right, t1, amount);
}
