/*
 * Sets up the state that the voice's source stage runs on and supplies its 8-bit conversion, which
 * reads and changes no channel state.
 */
#include "engine/character/CmiIixKarvo.h"

#include "engine/character/KarvoShaping.h"

void CmiIixKarvo::prepare (double newSampleRate)
{
    sampleRate = karvo::floorRate (newSampleRate);
    // A one-pole coefficient with a time constant of 5 ms: 220.5 samples at 44100 Hz, so about
    // 0.0045.
    mixCoefficient = (float) (1.0 - std::exp (-1.0 / (0.005 * sampleRate)));
    outputState[0] = outputState[1] = 0.0f;
    outputCoefficient = 1.0f;
    reset();
}

void CmiIixKarvo::reset()
{
    for (auto& channel : channels)
    {
        channel = {};
        // Starting at the target keeps a reset from fading the mix in.
        channel.mix = mixTarget;
    }

    effectiveClockHz = 0.0;
}

void CmiIixKarvo::setParameters (const KarvoParameters& p)
{
    engineRevision = p.engineRevision;
    mixTarget = std::isfinite (p.amount) ? std::clamp (p.amount, 0.0f, 1.0f) : 1.0f;
}

float CmiIixKarvo::processSample (float x, int)
{
    return engineRevision == 1 ? eightBitTransform (x) : 0.0f;
}

float CmiIixKarvo::eightBitTransform (float x) noexcept
{
    if (! std::isfinite (x))
        return 0.0f;

    const auto v = 0.96f * x;
    // For x = 0.5, v is 0.48, c is 60.96 and the code is 61.
    const auto c = v < -1.0f ? -127.0f : std::min (v, 1.0f) * 127.0f;
    const auto n = std::clamp (std::round (c), -127.0f, 127.0f);

    // A small code-dependent converter error, zero at code 0.
    const auto y = std::max (n / 127.0f, -1.0f) + (std::sin (0.071f * n + 0.4f) - 0.38941833f) * 0.055f / 127.0f;
    const auto out = y - 0.001f * y * y * y;
    return std::isfinite (out) ? out : 0.0f;
}
