#pragma once

#include "engine/E2CompandingTables.h"
#include "engine/KarvoEngine.h"

#include <algorithm>
#include <cmath>
#include <cstdint>

// Per-channel state of the E2 playback path.
struct E2ChannelState
{
    float dac1 = 0.0f;              // two-pole reconstruction state
    float dac2 = 0.0f;
    double lastTickPosition = 0.0;  // position in E2 ticks at the previous output sample
    int64_t cachedTick = 0;         // last converted tick
    float cachedValue = 0.0f;
    float mix = 0.0f;               // smoothed wet amount
    bool positionValid = false;
    bool cacheValid = false;
};

// Mode 7 (EII Analog): the sample replayed at a 27.7 kHz clock that follows the pitch,
// converted to 8 bits with companding and rebuilt by a smoothing DAC stage. The voice asks for
// the E2 source through E2PlaybackEngine::render; processSample is the 8-bit conversion alone.
class E2Karvo final : public KarvoEngine
{
public:
    static constexpr double tickRateHz = 27700.0;

    explicit E2Karvo (const E2CompandingTables& sharedTables = E2CompandingTables::shared()) noexcept
        : tables (&sharedTables) {}

    void prepare (double sampleRate) override;
    void reset() override;
    void setParameters (const KarvoParameters& p) override;

    // The companded conversion of one value; 0 unless the revision is 1.
    float processSample (float v, int channel) override;

    // The conversion without the revision test.
    float convert (float s) const noexcept;

    // The E2 source of one output sample (see E2PlaybackEngine::render).
    template <typename SourceReader>
    float renderSource (int channel, float dry, double sourcePosition, double transposition, double sourceRate,
                        SourceReader&& readSourceSample) noexcept;

    int getEngineRevision() const noexcept { return engineRevision; }
    const E2ChannelState& getChannelState (int channel) const noexcept { return channels[channelSlot (channel)]; }

private:
    template <typename SourceReader>
    float fetchTick (E2ChannelState& state, int64_t tick, double step, SourceReader& readSourceSample) noexcept;

    int engineRevision = 1;
    const E2CompandingTables* tables;
    bool enabled = true;
    float inputGain = 1.0f;
    float compandingAmount = 1.0f;
    float quantizationAmount = 1.0f;
    float dacCharacter = 0.25f;
    float aliasAmount = 0.65f;
    float outputGain = 1.0f;
    int reconstructionMode = 2;
    E2ChannelState channels[2];
    double sampleRate = 44100.0;
    double lastClockHz = -1.0;
    float amount = 1.0f;
    float mixCoefficient = 0.0f;
    float dacCoefficient = 1.0f;
};

template <typename SourceReader>
float E2Karvo::fetchTick (E2ChannelState& state, int64_t tick, double step, SourceReader& readSourceSample) noexcept
{
    if (state.cacheValid && state.cachedTick == tick)
        return state.cachedValue;

    const double position = (double) tick * step;
    auto s = (float) readSourceSample (position);

    // Three-tap band limit around the tick; aliasAmount 1 leaves the raw aliasing.
    const auto a = (1.0f - aliasAmount) * 0.25f;
    if (a > 0.0f)
        s = s * (1.0f - 2.0f * a)
          + ((float) readSourceSample (position - 0.5 * step) + (float) readSourceSample (position + 0.5 * step)) * a;

    state.cachedValue = convert (s);
    state.cachedTick = tick;
    state.cacheValid = true;
    return state.cachedValue;
}

template <typename SourceReader>
float E2Karvo::renderSource (int channel, float dry, double sourcePosition, double transposition, double sourceRate,
                             SourceReader&& readSourceSample) noexcept
{
    if (engineRevision != 1)
        return 0.0f;

    auto& state = channels[channelSlot (channel)];

    const auto target = enabled ? amount : 0.0f;
    state.mix += (target - state.mix) * mixCoefficient;

    if (target == 0.0f && state.mix < 0.000001f)
    {
        state.mix = 0.0f;
        state.positionValid = false;
        state.cacheValid = false;
        return dry;
    }

    const double zoneRate = std::isfinite (sourceRate) ? std::max (sourceRate, 1.0) : 1.0;
    const double speed = std::isfinite (transposition) ? std::clamp (std::abs (transposition), 0.001, 128.0) : 1.0;
    const double step = zoneRate / tickRateHz; // source frames per tick at the recorded pitch
    const double clock = tickRateHz * speed;
    double ticks = sourcePosition / step;
    if (! std::isfinite (ticks))
        ticks = 0.0;

    // A jump of the read position (loop wrap, new note) restarts the tick tracking there.
    if (! state.positionValid || std::abs (ticks - state.lastTickPosition) > std::max (8.0 * clock / sampleRate, 4.0))
    {
        state.lastTickPosition = ticks;
        state.positionValid = true;
        state.cacheValid = false;
    }

    if (clock != lastClockHz)
    {
        constexpr double twoPi = 6.283185307179586;
        dacCoefficient = (float) (1.0 - std::exp (-twoPi * std::min (1.6 * sampleRate, 0.7 * clock) / (4.0 * sampleRate)));
        lastClockHz = clock;
    }

    const int subSteps = reconstructionMode == 2 ? 4 : 1;
    float v = 0.0f;

    for (int k = 1; k <= subSteps; ++k)
    {
        const double r = state.lastTickPosition + (ticks - state.lastTickPosition) * k / subSteps;
        const auto tick = (int64_t) std::floor (r);
        v = fetchTick (state, tick, step, readSourceSample);

        if (reconstructionMode == 1)
        {
            const auto next = fetchTick (state, tick + 1, step, readSourceSample);
            v += (next - v) * (float) (r - (double) tick);
        }
        else if (reconstructionMode == 2)
        {
            state.dac1 += (v - state.dac1) * dacCoefficient;
            state.dac2 += (state.dac1 - state.dac2) * dacCoefficient;
            v = state.dac2;
        }
    }

    state.lastTickPosition = ticks;

    const auto c = std::clamp (v, -2.0f, 2.0f);
    auto y = (v - 0.0015f * dacCharacter * c * c * c) * outputGain;
    if (! std::isfinite (y))
        y = 0.0f;

    return dry + (y - dry) * state.mix;
}
