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

inline float eightBitTransform (float value) noexcept
{
    if (! std::isfinite (value))
        return 0.0f;

    const float q = roundHalfAway (std::clamp (0.96f * value, -1.0f, 1.0f) * 127.0f);
    return eightBitTable.values[static_cast<size_t> (static_cast<int> (q) + 127)];
}
} // namespace

float readSourceSample (const juce::AudioBuffer<float>& buffer, int channel, double position,
                        const SourceReadBounds& bounds) noexcept
{
    return SampleSourceReader (buffer, channel, bounds) (position);
}

float cmiIixEightBitTransform (float value) noexcept
{
    return eightBitTransform (value);
}

namespace
{
[[gnu::noinline]] const CmiIixKarvo::Clock& workOutClock (CmiIixKarvo& engine, double ratio, double sourceRate,
                                                            double voiceRate) noexcept
{
    auto& c = engine.sourceClock;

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

    c.ratio = ratio;
    c.sourceRate = sourceRate;
    c.voiceRate = voiceRate;
    c.clockHz = engine.clockHz;
    c.sampleRate = engine.sampleRate;
    c.rootNote = engine.rootNote;
    c.engineRate = engineRate;
    c.effectiveClock = effectiveClock;

    // Clock ticks run in source frames: one tick every `step` frames.
    c.step = (sourceRate > 1.0 ? sourceRate : 1.0) / clock;
    c.maxDrift = std::max (4.0, 8.0 * effectiveClock / engineRate);
    return c;
}

// The clock for these controls, worked out again only when one of them changed.
inline const CmiIixKarvo::Clock& sourceClock (CmiIixKarvo& engine, double ratio, double sourceRate, double voiceRate) noexcept
{
    const auto& c = engine.sourceClock;

    if (ratio == c.ratio && sourceRate == c.sourceRate && voiceRate == c.voiceRate && engine.clockHz == c.clockHz
        && engine.sampleRate == c.sampleRate && engine.rootNote == c.rootNote) [[likely]]
        return c;

    return workOutClock (engine, ratio, sourceRate, voiceRate);
}

// Sets the engine's clock and the output smoother's target coefficient; returns the tick position.
double startFrame (CmiIixKarvo& engine, const CmiIixKarvo::Clock& clock, double readPosition) noexcept
{
    engine.effectiveClockHz = clock.effectiveClock;

    if (clock.effectiveClock != engine.coefficientClockHz || clock.engineRate != engine.coefficientRate)
    {
        engine.targetCoefficient = 1.0 - std::exp (-2.0 * pi * std::min (0.46 * clock.engineRate, 0.68 * clock.effectiveClock)
                                                   / clock.engineRate);
        engine.coefficientClockHz = clock.effectiveClock;
        engine.coefficientRate = clock.engineRate;
    }

    return std::isfinite (readPosition) ? readPosition / clock.step : 0.0;
}

// A jump (note start, loop wrap, a large modulation) restarts the clock at the new position.
void followPosition (CmiChannelState& state, double tickPosition, double maxDrift) noexcept
{
    if (! (state.positionValid && std::abs (tickPosition - state.lastPosition) <= maxDrift))
    {
        state.lastPosition = tickPosition;
        state.positionValid = true;
        state.haveHeld = false;
    }
}

float nextOutputCoefficient (const CmiIixKarvo& engine, float coefficient) noexcept
{
    return coefficient + (static_cast<float> (engine.targetCoefficient) - coefficient) * 0.02f;
}

// The tick the channel's clock stands at; true when its held value is another tick's.
bool wantsNewTick (const CmiChannelState& state, int64_t& tick) noexcept
{
    tick = static_cast<int64_t> (std::clamp (std::floor (state.lastPosition), -maxTickMagnitude, maxTickMagnitude));
    return ! (state.haveHeld && state.lastTick == tick);
}

void holdTick (CmiChannelState& state, int64_t tick, float read) noexcept
{
    state.heldValue = eightBitTransform (read);
    state.lastTick = tick;
    state.haveHeld = true;
}

// The smoothed held value, shaped and blended over the plain source x.
float finishChannel (CmiIixKarvo& engine, CmiChannelState& state, int ch, float x, float outputCoefficient,
                     double tickPosition) noexcept
{
    float output = engine.outputState[ch];
    output += (state.heldValue - output) * outputCoefficient;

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
} // namespace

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

    const auto& clock = sourceClock (engine, ratio, sourceRate, voiceRate);
    const double tickPosition = startFrame (engine, clock, readPosition);
    followPosition (state, tickPosition, clock.maxDrift);
    engine.outputCoefficient = nextOutputCoefficient (engine, engine.outputCoefficient);

    int64_t tick = 0;

    if (wantsNewTick (state, tick))
        holdTick (state, tick, reader (clock.step * static_cast<double> (tick)));

    return finishChannel (engine, state, ch, x, engine.outputCoefficient, tickPosition);
}

bool processCmiIixSourceStereo (CmiIixKarvo& engine, const SampleSourceReader& leftReader,
                                const SampleSourceReader& rightReader, float& left, float& right, double readPosition,
                                double ratio, double sourceRate, double voiceRate) noexcept
{
    // With a mix target above 0 neither channel can take the early way out.
    if (engine.engineRevision != 1 || engine.mixTarget == 0.0f)
        return false;

    const float x0 = std::isfinite (left) ? left : 0.0f;
    const float x1 = std::isfinite (right) ? right : 0.0f;
    auto& state0 = engine.channels[0];
    auto& state1 = engine.channels[1];

    state0.mix += (engine.mixTarget - state0.mix) * engine.mixCoefficient;
    state1.mix += (engine.mixTarget - state1.mix) * engine.mixCoefficient;

    const auto& clock = sourceClock (engine, ratio, sourceRate, voiceRate);
    const double tickPosition = startFrame (engine, clock, readPosition);
    followPosition (state0, tickPosition, clock.maxDrift);
    followPosition (state1, tickPosition, clock.maxDrift);

    // The output smoother's coefficient moves once per call, so once per channel.
    const float coefficient0 = nextOutputCoefficient (engine, engine.outputCoefficient);
    const float coefficient1 = nextOutputCoefficient (engine, coefficient0);
    engine.outputCoefficient = coefficient1;

    int64_t tick0 = 0, tick1 = 0;
    const bool new0 = wantsNewTick (state0, tick0);
    const bool new1 = wantsNewTick (state1, tick1);

    // Both channels' clocks usually tick together: one read for both.
    if (new0 && new1 && tick0 == tick1)
    {
        const auto read = leftReader.readPair (rightReader, clock.step * static_cast<double> (tick0));
        holdTick (state0, tick0, read[0]);
        holdTick (state1, tick1, read[1]);
    }
    else
    {
        if (new0)
            holdTick (state0, tick0, leftReader (clock.step * static_cast<double> (tick0)));

        if (new1)
            holdTick (state1, tick1, rightReader (clock.step * static_cast<double> (tick1)));
    }

    left = finishChannel (engine, state0, 0, x0, coefficient0, tickPosition);
    right = finishChannel (engine, state1, 1, x1, coefficient1, tickPosition);
    return true;
}
