/*
 * Turns mode 8 parameters into mix and gain targets for both revisions and runs the first: 16-bit
 * rounding, a soft cubic and a one-pole low-pass. Parameter changes set only targets, which the
 * per-sample code glides towards. Preparing must precede audio, as it derives the coefficients and
 * snaps the glides.
 */
#include "engine/character/E3AnalogKarvo.h"

#include "engine/character/KarvoShaping.h"

void E3AnalogKarvo::prepare (double newSampleRate)
{
    const auto R = karvo::floorRate (newSampleRate);
    sampleRate = R;
    // The low-pass steps twice per sample, hence 2 R: at R = 44100 the corner is 20727 Hz and the
    // coefficient about 0.77.
    dacCoefficient = 1.0 - std::exp (-6.283185307179586 * std::min (0.47 * R, 26000.0) / (2.0 * R));
    smoothingCoefficient = (float) (1.0 - std::exp (-1.0 / (0.005 * R)));

    for (int h = 0; h < 2; ++h)
    {
        previousInput[h] = 0.0f;
        dacState[h] = 0.0;
        mix[h] = mixTarget;
        gain[h] = gainTarget;
    }

    playbackV2.prepare (smoothingCoefficient);
}

void E3AnalogKarvo::reset()
{
    // The first revision's mix and gain keep gliding across notes; the second snaps.
    for (int h = 0; h < 2; ++h)
    {
        previousInput[h] = 0.0f;
        dacState[h] = 0.0;
    }

    playbackV2.reset();
}

void E3AnalogKarvo::setParameters (const KarvoParameters& p)
{
    engineRevision = p.engineRevision;

    // A NaN target would stick in the glides for good.
    const auto amount = std::isfinite (p.amount) ? p.amount : 1.0f;
    const auto driveDb = std::isfinite (p.driveDb) ? p.driveDb : 0.0f;

    mixTarget = amount < 0.0f ? 0.0f : std::min (amount, 1.0f);
    // Dividing by 40 applies half the decibels: 12 dB gives a gain of about 2, not 4.
    gainTarget = driveDb < 0.0f ? 1.0f : std::pow (10.0f, std::min (driveDb, 12.0f) / 40.0f);
    playbackV2.setTargets (mixTarget, gainTarget);
}

float E3AnalogKarvo::processFirstRevision (float x, int channel)
{
    const auto h = channelSlot (channel);

    // Leaves before any state changes, so the next finite sample carries on undisturbed.
    if (! std::isfinite (x))
        return 0.0f;

    mix[h] += (mixTarget - mix[h]) * smoothingCoefficient;
    gain[h] += (gainTarget - gain[h]) * smoothingCoefficient;

    const auto u = std::clamp (x, -4.0f, 4.0f);
    const double p = previousInput[h];
    double s = dacState[h];

    // Two substeps per sample, each keeping 18 % of its 16-bit rounding error.
    for (const double v : { p + 0.5 * (u - p), (u - p) + p })
    {
        const double q = std::round (v * 32768.0) / 32768.0;
        double w = ((q - v) * 0.18 + v) * gain[h];
        w -= 0.0015 * w * w * w;
        s += (w - s) * dacCoefficient;
    }

    dacState[h] = s;
    previousInput[h] = u;
    return x + ((float) s - x) * mix[h];
}
