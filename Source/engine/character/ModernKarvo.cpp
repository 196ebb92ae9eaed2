#include "engine/character/ModernKarvo.h"

#include "engine/character/KarvoShaping.h"

void ModernKarvo::prepare (double newSampleRate) { sampleRate = karvo::floorRate (newSampleRate); }

void ModernKarvo::reset() { previousInput[0] = previousInput[1] = 0.0f; }

float ModernKarvo::processSample (float x, int channel)
{
    // Bypassed without touching the history, so switching the drive on starts cleanly.
    if (bypassed)
        return x;

    const auto a = karvo::amountOf (parameters.amount);
    const auto d = karvo::driveOf (parameters.driveDb);

    const auto h = channelSlot (channel);
    const auto g = std::pow (10.0f, d * 0.05f);
    const double u1 = (double) g * x;
    const double u0 = (double) g * previousInput[h];

    // Mean of tanh over [u0, u1] via its antiderivative log cosh (up to a constant).
    const auto antiderivative = [] (double v) { return std::abs (v) + std::log1p (std::exp (-2.0 * std::abs (v))); };
    const double s = std::abs (u1 - u0) < 1.0e-5 ? std::tanh ((u1 + u0) * 0.5)
                                                 : (antiderivative (u1) - antiderivative (u0)) / (u1 - u0);

    previousInput[h] = x;
    return x + ((float) (s / std::tanh ((double) g)) - x) * a;
}
