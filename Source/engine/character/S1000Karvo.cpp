/*
 * Smooths each sample through three one-pole filters in a row, rounds the result to a 16-bit grid
 * and blends it with the dry input. The stages share one coefficient, renewed whenever the cutoff
 * or sample rate is set, and each channel slot has its own filter memories.
 */
#include "engine/character/S1000Karvo.h"

#include "engine/character/KarvoShaping.h"

void S1000Karvo::prepare (double newSampleRate)
{
    sampleRate = karvo::floorRate (newSampleRate);
    updateFilter();
    reset();
}

void S1000Karvo::reset()
{
    for (int h = 0; h < 2; ++h)
        lowpass1[h] = lowpass2[h] = lowpass3[h] = 0.0f;
}

void S1000Karvo::setParameters (const KarvoParameters& p)
{
    parameters = p;
    updateFilter();
}

void S1000Karvo::setFilterControls (float cutoffHz, float)
{
    parameters.cutoffHz = cutoffHz;
    parameters.resonance = 0.0f;
    updateFilter();
}

void S1000Karvo::updateFilter() noexcept { coefficient = karvo::onePole (parameters.cutoffHz, sampleRate); }

inline float S1000Karvo::processSlot (int h, float x, float amount) noexcept
{
    const auto c = coefficient;

    // Each stage reads the one before it already updated: from rest, with c = 0.5, an input of 1
    // gives 0.5, 0.25 and 0.125.
    lowpass1[h] += (x - lowpass1[h]) * c;
    lowpass2[h] += (lowpass1[h] - lowpass2[h]) * c;
    lowpass3[h] += (lowpass2[h] - lowpass3[h]) * c;

    return karvo::mix (x, karvo::quantise (lowpass3[h], 32767.0f), amount);
}

float S1000Karvo::processSample (float x, int channel)
{
    return processSlot (channelSlot (channel), x, karvo::amountOf (parameters.amount));
}

void S1000Karvo::processStereo (float& left, float& right) noexcept
{
    const auto amount = karvo::amountOf (parameters.amount);
    left = processSlot (0, left, amount);
    right = processSlot (1, right, amount);
}
