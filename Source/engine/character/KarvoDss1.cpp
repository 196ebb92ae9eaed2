/*
 * Turns each input sample into a driven, band-limited, filtered and bit-reduced one, then blends
 * it with the dry input. The two filter coefficients are worked out when the parameters, filter
 * controls or sample rate are set, while drive, bit depth and wet amount are read again for each
 * sample. Both processing entry points end in processSlot, which advances the filter memories of
 * one channel slot, so every call moves that channel on by one sample.
 */
#include "engine/character/KarvoDss1.h"

#include "engine/character/KarvoShaping.h"

void KarvoDss1::prepare (double newSampleRate)
{
    sampleRate = karvo::floorRate (newSampleRate);
    // Must follow the new rate, since both coefficients and the cutoff limit of 0.45 times the
    // rate depend on it.
    updateControls();
    reset();
}

void KarvoDss1::reset()
{
    for (int h = 0; h < 2; ++h)
        inputLowpass[h] = stage1[h] = stage2[h] = stage3[h] = stage4[h] = 0.0f;
}

void KarvoDss1::setParameters (const KarvoParameters& p)
{
    parameters = p;
    updateControls();
}

void KarvoDss1::setFilterControls (float cutoffHz, float resonance)
{
    parameters.cutoffHz = cutoffHz;
    parameters.resonance = resonance;
    updateControls();
}

void KarvoDss1::updateControls() noexcept
{
    controlCutoff = karvo::clampCutoff (parameters.cutoffHz, sampleRate);
    controlResonance = karvo::clampOr (parameters.resonance, 0.0f, 1.0f, 0.0f);

    const auto R = (float) sampleRate;

    // The machine's anti-alias filter followed its sample rate in four steps.
    const auto q = karvo::clampOr (parameters.rate, 16000.0f, 48000.0f, 44100.0f);
    const auto band = q < 20000.0f ? 7360.0f : q < 28000.0f ? 11040.0f : q < 40000.0f ? 14720.0f : 22080.0f;
    // The band is held to 0.46 of the sample rate: at 44100 Hz the 22080 Hz band becomes 20286 Hz,
    // giving a coefficient near 0.94.
    inputCoefficient = std::clamp (1.0f - std::exp (-6.2831855f * std::min ((float) (0.46 * sampleRate), band) / R), 0.01f, 0.98f);
    cutoffCoefficient = std::clamp (1.0f - std::exp (-6.2831855f * controlCutoff / R), 0.001f, 0.98f);
}

inline float KarvoDss1::processSlot (int h, float x, float d, float e, float levels, float amount) noexcept
{
    auto y = x;
    if (e > 0.0f)
        y = x + (karvo::shape (x, 0.22f, d) - x) * e * 0.65f;

    inputLowpass[h] += (y - inputLowpass[h]) * inputCoefficient;

    const auto c = cutoffCoefficient;
    const auto r = controlResonance;

    // The feedback takes stage2 before its update below, so it lags by one sample; swapping the
    // two lines would change the resonance.
    stage1[h] += (inputLowpass[h] - 0.74f * r * stage2[h] - stage1[h]) * c;
    stage2[h] += (stage1[h] - stage2[h]) * c;
    auto z = stage2[h] + (stage1[h] - stage2[h]) * r * 0.22f;

    if (parameters.poles >= 4)
    {
        stage3[h] += (z - stage3[h]) * c;
        stage4[h] += (stage3[h] - stage4[h]) * c;
        z = stage4[h] + (stage3[h] - stage4[h]) * r * 0.12f;
    }

    // Only part of the quantising step is applied: 72% without drive, 90% at 12 dB, where e is 1.
    z += (karvo::quantise (z, levels) - z) * (0.72f + 0.18f * e);
    z = (z + 0.0125f * std::abs (z) * z) / (1.0f + 0.16f * r);

    if (e > 0.0f)
        z += (std::tanh ((1.0f + 0.35f * e) * z) - z) * e * 0.16f;

    return karvo::mix (x, karvo::clip (z), amount);
}

// The bit depth's top level: 16, 12 or 8 bits.
inline float KarvoDss1::quantiserLevels() const noexcept
{
    return parameters.bits >= 13 ? 65535.0f : parameters.bits >= 9 ? 4095.0f : 255.0f;
}

float KarvoDss1::processSample (float x, int channel)
{
    const auto d = karvo::driveOf (parameters.driveDb);
    const auto levels = quantiserLevels();
    return processSlot (channelSlot (channel), x, d, d / 12.0f, levels, karvo::amountOf (parameters.amount));
}

void KarvoDss1::processStereo (float& left, float& right) noexcept
{
    const auto d = karvo::driveOf (parameters.driveDb);
    const auto e = d / 12.0f;
    const auto levels = quantiserLevels();
    const auto amount = karvo::amountOf (parameters.amount);
    left = processSlot (0, left, d, e, levels, amount);
    right = processSlot (1, right, d, e, levels, amount);
}
