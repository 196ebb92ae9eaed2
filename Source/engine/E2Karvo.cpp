/*
 * Sets up the E2 voice state and converts single values to companded 8-bit steps. Parameters are
 * clamped and stored first, and reset() then starts each channel's mix from them. The header's
 * renderSource() calls convert() through a per-channel tick cache, so settings that convert()
 * reads must invalidate that cache when they change.
 */
#include "engine/E2Karvo.h"

#include "engine/KarvoShaping.h"

void E2Karvo::prepare (double newSampleRate)
{
    sampleRate = karvo::floorRate (newSampleRate);
    // One-pole smoothing with a 5 ms time constant: about 0.0045 per sample at 44100 Hz.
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

    // The clock is never negative, so the next render must recompute dacCoefficient, which also
    // depends on the sample rate.
    lastClockHz = -1.0;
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
    // Applied after the cached conversion, like outputGain, so a change needs no cache reset.
    dacCharacter = clampOr (e2.dacCharacter, 0.0f, 1.0f, 0.25f);
    aliasAmount = newAlias;
    outputGain = clampOr (e2.outputGain, 0.25f, 4.0f, 1.0f);
    reconstructionMode = e2.reconstructionMode;
    amount = karvo::amountOf (p.amount);
}

float E2Karvo::processSample (float v, int)
{
    return engineRevision == 1 ? convert (v) : 0.0f;
}

float E2Karvo::convert (float s) const noexcept
{
    auto v = s * inputGain / 1.25f;

    // Soft knee just below full scale.
    if (std::abs (v) > 0.9f)
        v = std::copysign (0.9f + 0.1f * std::tanh ((std::abs (v) - 0.9f) * 10.0f), v);

    // Converting NaN to an integer index below would be undefined.
    if (std::isnan (v))
        return 0.0f;

    const auto& compressor = tables->compressor;
    const auto m = std::min (std::abs (v), 1.0f) * 8192.0f;
    // At full scale m is 8192, so i stays 8191 with fraction 1 and the interpolation lands exactly
    // on entry 8192.
    const auto i = std::min ((int) m, 8191);
    const auto companded = compressor[(size_t) i] + (compressor[(size_t) i + 1] - compressor[(size_t) i]) * (m - (float) i);

    const auto code = std::clamp ((int) std::round (companded), 0, 127);
    const auto expanded = std::copysign (tables->expander[(size_t) code], v);
    const auto linear = karvo::quantise (v, 127.0f);

    const auto q = linear + (expanded - linear) * compandingAmount;
    // Restores the 1.25 headroom scale; inputGain stays in the result.
    return (v + (q - v) * quantizationAmount) * 1.25f;
}
