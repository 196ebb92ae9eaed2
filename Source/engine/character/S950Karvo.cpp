/*
 * Runs each channel through two one-pole low-passes in series, a drive stage and an amplitude
 * quantiser, then blends the result with the input. The parameter calls store the controls, and
 * updateFilter turns virtual rate and cutoff into the two coefficients that the audio path reads.
 * processSample and processStereo clamp drive, resonance and amount and hand them to processSlot,
 * which holds the recursion for one channel.
 */
#include "engine/character/S950Karvo.h"

#include "engine/character/KarvoShaping.h"

void S950Karvo::prepare (double newSampleRate)
{
    sampleRate = karvo::floorRate (newSampleRate);
    // Both coefficients depend on the sample rate, so they are derived after it is set; the filter
    // memories are left as they are.
    updateFilter();
}

void S950Karvo::reset()
{
    for (int h = 0; h < 2; ++h)
        rateLowpass[h] = lastOutput[h] = filterLowpass[h] = 0.0f;
}

void S950Karvo::setParameters (const KarvoParameters& p)
{
    parameters = p;

    // The block push repeats the same values most of the time; only a real move re-derives.
    const bool moved = std::abs (p.s950VirtualRate - lastVirtualRate) > 0.5f
                    || std::abs (p.cutoffHz - lastCutoff) > 0.5f
                    || std::abs (p.resonance - lastResonance) > 0.0005f
                    || p.authentic != lastAuthentic;

    if (moved)
    {
        lastVirtualRate = p.s950VirtualRate;
        lastCutoff = p.cutoffHz;
        lastResonance = p.resonance;
        lastAuthentic = p.authentic;
        updateFilter();
    }
}

void S950Karvo::setFilterControls (float cutoffHz, float resonance)
{
    parameters.cutoffHz = cutoffHz;
    parameters.resonance = resonance;
    updateFilter();
}

void S950Karvo::updateFilter() noexcept
{
    const auto virtualRate = parameters.s950VirtualRate;
    // The two branches meet at 7500, where 0.4 times the rate is also 3000; 20000 gives 8000 Hz,
    // and from 48000 up the band stays at 19200 Hz.
    const auto band = virtualRate < 7500.0f ? 3000.0f : std::min (virtualRate, 48000.0f) * 0.4f;
    rateCoefficient = karvo::onePole (band, sampleRate);
    filterCoefficient = karvo::onePole (parameters.cutoffHz, sampleRate);
}

inline float S950Karvo::processSlot (int h, float x, float d, float resonance, float amount) noexcept
{
    rateLowpass[h] += (x - rateLowpass[h]) * rateCoefficient;
    filterLowpass[h] += (rateLowpass[h] - filterLowpass[h]) * filterCoefficient;

    auto y = filterLowpass[h] + (rateLowpass[h] - filterLowpass[h]) * resonance * 0.65f;

    // Drive fades the shaped signal in as well as feeding the shaper: 6 gives an even blend, 12 or
    // more the shaped signal alone.
    if (d > 0.0f)
        y += std::min (1.0f, d / 12.0f) * (karvo::shape (y, 0.7f, d) - y);

    y = karvo::quantise (y, 2047.0f);

    if (parameters.authentic)
        y += y < 0.0f ? -0.00002f : 0.00002f;

    lastOutput[h] = y;
    return karvo::mix (x, y, amount);
}

float S950Karvo::processSample (float x, int channel)
{
    return processSlot (channelSlot (channel), x, karvo::driveOf (parameters.driveDb),
                        karvo::clampOr (parameters.resonance, 0.0f, 1.0f, 0.0f), karvo::amountOf (parameters.amount));
}

void S950Karvo::processStereo (float& left, float& right) noexcept
{
    const auto drive = karvo::driveOf (parameters.driveDb);
    const auto resonance = karvo::clampOr (parameters.resonance, 0.0f, 1.0f, 0.0f);
    const auto amount = karvo::amountOf (parameters.amount);
    left = processSlot (0, left, drive, resonance, amount);
    right = processSlot (1, right, drive, resonance, amount);
}
