#include "engine/kernels/SampleSourceReader.h"

#include "engine/kernels/RoundHalfAway.h"

#include <array>
#include <cmath>

namespace
{
constexpr double pi = 3.14159265358979323846;

// The 8-bit transform depends only on the quantised step q = −127..127, so all 255 results are
// made once instead of a sine per clock tick.
struct EightBitTable
{
    std::array<float, 255> values {};

    EightBitTable() noexcept
    {
        for (int q = -127; q <= 127; ++q)
        {
            const double b = std::max (q / 127.0, -1.0);
            const double z = b + (std::sin (0.071 * q + 0.4) - 0.38941833) * 0.055 / 127.0;
            values[static_cast<size_t> (q + 127)] = static_cast<float> (z - 0.001 * z * z * z);
        }
    }
};

const EightBitTable eightBitTable;

// Tick indices stay far inside the int64 range whatever clock a caller sets.
constexpr double maxTickMagnitude = 9.0e15;
} // namespace

float readSourceSample (const juce::AudioBuffer<float>& buffer, int channel, double position,
                        const SourceReadBounds& bounds) noexcept
{
    return SampleSourceReader (buffer, channel, bounds) (position);
}

float cmiIixEightBitTransform (float value) noexcept
{
    if (! std::isfinite (value))
        return 0.0f;

    const float q = roundHalfAway (std::clamp (0.96f * value, -1.0f, 1.0f) * 127.0f);
    return eightBitTable.values[static_cast<size_t> (static_cast<int> (q) + 127)];
}

float processCmiIixSource (CmiIixKarvo& engine, const SampleSourceReader& reader, float plainSource, int channel,
                           double readPosition, double ratio, double sourceRate, double voiceRate) noexcept
{
    if (engine.engineRevision != 1)
        return 0.0f;

    const float x = std::isfinite (plainSource) ? plainSource : 0.0f;
    const int ch = channel > 0 ? 1 : 0;
    CmiChannelState& state = engine.channels[ch];

    state.mix += (engine.mixTarget - state.mix) * engine.mixCoefficient;

    if (engine.mixTarget == 0.0f && state.mix < 1.0e-6f)
    {
        state.mix = 0.0f;
        state.positionValid = false;
        state.haveHeld = false;
        return x;
    }

    // The comparisons below are written so that NaN inputs fall to the safe side.
    const double renderRate = voiceRate > 22050.0 ? voiceRate : 22050.0;
    const double engineRate = engine.sampleRate > 1.0 ? engine.sampleRate : 1.0;

    double transposition = std::abs (renderRate * ratio / sourceRate);
    transposition = transposition >= 0.001 ? std::min (transposition, 128.0) : 0.001;

    double clock = engine.clockHz;

    if (! (clock > 0.0 && std::isfinite (clock)))
        clock = std::clamp (14080.0 * std::exp2 ((engine.rootNote - 69) / 12.0), 1760.0, 56320.0);

    double effectiveClock = transposition * clock;
    effectiveClock = effectiveClock < 1.0 ? 1.0 : std::min (effectiveClock, 8.0 * engineRate);
    engine.effectiveClockHz = effectiveClock;

    // Clock ticks run in source frames: one tick every `step` frames.
    const double step = (sourceRate > 1.0 ? sourceRate : 1.0) / clock;
    const double tickPosition = std::isfinite (readPosition) ? readPosition / step : 0.0;

    // A jump (note start, loop wrap, a large modulation) restarts the clock at the new position.
    const double maxDrift = std::max (4.0, 8.0 * effectiveClock / engineRate);

    if (! (state.positionValid && std::abs (tickPosition - state.lastPosition) <= maxDrift))
    {
        state.lastPosition = tickPosition;
        state.positionValid = true;
        state.haveHeld = false;
    }

    if (effectiveClock != engine.coefficientClockHz || engineRate != engine.coefficientRate)
    {
        engine.targetCoefficient = 1.0 - std::exp (-2.0 * pi * std::min (0.46 * engineRate, 0.68 * effectiveClock) / engineRate);
        engine.coefficientClockHz = effectiveClock;
        engine.coefficientRate = engineRate;
    }

    engine.outputCoefficient += (static_cast<float> (engine.targetCoefficient) - engine.outputCoefficient) * 0.02f;

    const auto tick = static_cast<int64_t> (std::clamp (std::floor (state.lastPosition), -maxTickMagnitude, maxTickMagnitude));

    if (! (state.haveHeld && state.lastTick == tick))
    {
        state.heldValue = cmiIixEightBitTransform (reader (step * static_cast<double> (tick)));
        state.lastTick = tick;
        state.haveHeld = true;
    }

    float output = engine.outputState[ch];
    output += (state.heldValue - output) * engine.outputCoefficient;

    if (! std::isfinite (output))
        output = 0.0f;

    engine.outputState[ch] = output;
    state.lastPosition = tickPosition;

    float shaped = output * engine.toleranceGain + engine.toleranceOffset;

    if (! std::isfinite (shaped))
        shaped = 0.0f;

    const float result = x + (shaped - x) * state.mix;
    return std::isfinite (result) ? result : 0.0f;
}
