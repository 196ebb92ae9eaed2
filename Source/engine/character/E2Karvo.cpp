#include "engine/character/E2Karvo.h"

#include "engine/character/KarvoShaping.h"

void E2Karvo::prepare (double newSampleRate)
{
    sampleRate = karvo::floorRate (newSampleRate);
    mixCoefficient = (float) (1.0 - std::exp (-1.0 / (0.005 * sampleRate)));
    reset();
}

void E2Karvo::reset()
{
    for (auto& state : channels)
    {
        state = {};
        state.mix = enabled ? amount : 0.0f;
    }

    lastClockHz = -1.0;
    passedTransposition = std::numeric_limits<double>::quiet_NaN();
}

void E2Karvo::setParameters (const KarvoParameters& p)
{
    using karvo::clampOr;
    const auto& e2 = p.e2;

    engineRevision = p.engineRevision;

    const auto newInputGain = clampOr (e2.inputGain, 0.25f, 4.0f, 1.0f);
    const auto newCompanding = clampOr (e2.compandingAmount, 0.0f, 1.0f, 1.0f);
    const auto newQuantization = clampOr (e2.quantizationAmount, 0.0f, 1.0f, 1.0f);
    const auto newAlias = clampOr (e2.aliasAmount, 0.0f, 1.0f, 0.65f);

    // Converted ticks depend on these; a change must not replay stale values.
    if (newInputGain != inputGain || newCompanding != compandingAmount || newQuantization != quantizationAmount
        || newAlias != aliasAmount)
    {
        for (auto& state : channels)
            state.cacheValid = false;
    }

    enabled = e2.enabled;
    inputGain = newInputGain;
    compandingAmount = newCompanding;
    quantizationAmount = newQuantization;
    dacCharacter = clampOr (e2.dacCharacter, 0.0f, 1.0f, 0.25f);
    aliasAmount = newAlias;
    outputGain = clampOr (e2.outputGain, 0.25f, 4.0f, 1.0f);
    reconstructionMode = e2.reconstructionMode;
    amount = karvo::amountOf (p.amount);

    bandWeight = (1.0f - aliasAmount) * 0.25f;
    centreWeight = 1.0f - 2.0f * bandWeight;
    bendScale = 0.0015f * dacCharacter;
}

float E2Karvo::processSample (float v, int)
{
    return engineRevision == 1 ? convert (v) : 0.0f;
}
