#pragma once

#include "engine/character/E2CompandingTables.h"
#include "engine/character/KarvoEngine.h"
#include "engine/kernels/LaneWidth.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <limits>
#include <type_traits>

#include <emmintrin.h>

class SampleSourceReader;

// The sub-steps' eight-float values pass only between inlined functions.
#if defined (__clang__)
 #pragma clang diagnostic push
 #pragma clang diagnostic ignored "-Wpsabi"
#elif defined (__GNUC__)
 #pragma GCC diagnostic push
 #pragma GCC diagnostic ignored "-Wpsabi"
#endif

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
// the E2 source through E2PlaybackEngine::render (or renderPair for both channels at once);
// processSample is the 8-bit conversion alone.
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

    // Two floats side by side in SIMD lanes 0 and 1 (2 and 3 unused); each lane does exactly the
    // scalar operations in the scalar order.
    typedef float Lanes __attribute__ ((vector_size (16)));
    typedef int LaneInts __attribute__ ((vector_size (16)));

    // convert of a and b at once, in lanes 0 and 1.
    Lanes convertPair (float a, float b) const noexcept { return convertPair (Lanes { a, b, 0.0f, 0.0f }); }

    // convert of lanes 0 and 1 (2 and 3 are ignored).
    Lanes convertPair (Lanes values) const noexcept;

    // The E2 source of one output sample (see E2PlaybackEngine::render).
    template <typename SourceReader>
    float renderSource (int channel, float dry, double sourcePosition, double transposition, double sourceRate,
                        SourceReader&& readSourceSample) noexcept;

    // Both channels of one output sample; the same as renderSource for channel 0 and then for
    // channel 1 (see E2PlaybackEngine::renderPair).
    template <typename LeftReader, typename RightReader>
    std::array<float, 2> renderSourcePair (float dryLeft, float dryRight, double sourcePosition, double transposition,
                                           double sourceRate, LeftReader&& readLeft, RightReader&& readRight) noexcept;

    // Where the sub-steps' ticks convert together: AVX registers where the processor has them
    // (widest), or SSE alone. Both give the same bits.
    void setLaneWidth (LaneWidth width) noexcept { avx = width == LaneWidth::widest && avxAvailable(); }

    int getEngineRevision() const noexcept { return engineRevision; }
    const E2ChannelState& getChannelState (int channel) const noexcept { return channels[channelSlot (channel)]; }

    // True while both channels run at the full amount and will stay there: their output does not
    // depend on the dry sample then.
    bool isFullyWet() const noexcept
    {
        return engineRevision == 1 && enabled && amount == 1.0f && channels[0].mix == 1.0f && channels[1].mix == 1.0f;
    }

    // Whether renderSourcePair takes its two-channel path on every sample until the parameters
    // change: wet, the two-pole DAC and both channels in step. A Group can run the engine then.
    bool rendersPairsInStep() const noexcept
    {
        return engineRevision == 1 && reconstructionMode == 2 && ! ((enabled ? amount : 0.0f) == 0.0f) && channelsInStep();
    }

    template <int numEngines>
    class Group;

private:
    // The DAC's steps per output sample.
    static constexpr int dacSubSteps = 4;

    // The channels share the tick clock when both follow the same ticks with the same cached one,
    // as they do whenever the voice renders both with the same positions.
    bool channelsInStep() const noexcept
    {
        const auto& left = channels[0];
        const auto& right = channels[1];
        return left.positionValid == right.positionValid
            && (! left.positionValid
                || (left.lastTickPosition == right.lastTickPosition && left.cacheValid == right.cacheValid
                    && (! left.cacheValid || left.cachedTick == right.cachedTick)));
    }

    // renderSourcePair's work, and the same out of line for the voice's readers, in SSE or AVX
    // encodings.
    template <typename LeftReader, typename RightReader>
    [[gnu::always_inline]] std::array<float, 2> renderSourcePairIn (float dryLeft, float dryRight, double sourcePosition,
                                                                    double transposition, double sourceRate,
                                                                    LeftReader& readLeft, RightReader& readRight) noexcept;
    std::array<float, 2> renderSourcePairSse (float dryLeft, float dryRight, double sourcePosition, double transposition,
                                              double sourceRate, const SampleSourceReader& readLeft,
                                              const SampleSourceReader& readRight) noexcept;
    std::array<float, 2> renderSourcePairAvx (float dryLeft, float dryRight, double sourcePosition, double transposition,
                                              double sourceRate, const SampleSourceReader& readLeft,
                                              const SampleSourceReader& readRight) noexcept;

    // Refreshes the step and clock values when the zone's rate or the speed moved, and returns
    // the read position in ticks.
    double tickPositionOf (double sourcePosition, double transposition, double sourceRate) noexcept;

    // The step and clock values for a new speed or zone rate.
    void followClock (double transposition, double sourceRate) noexcept;

    // A jump of the read position (loop wrap, new note) restarts the tick tracking there.
    void followTicks (E2ChannelState& state, double ticks) const noexcept
    {
        if (! state.positionValid || std::abs (ticks - state.lastTickPosition) > jumpTicks)
        {
            state.lastTickPosition = ticks;
            state.positionValid = true;
            state.cacheValid = false;
        }
    }

    // The band-limited source value at one tick, before conversion.
    template <typename SourceReader>
    float bandLimitedTick (double position, SourceReader& readSourceSample) const noexcept;

    // The band-limited, converted source value at one tick.
    template <typename SourceReader>
    float convertTick (int64_t tick, SourceReader& readSourceSample) const noexcept;

    // convertTick of both channels in lanes 0 and 1; one reader for both reads once.
    template <typename LeftReader, typename RightReader>
    Lanes convertTickPair (int64_t tick, LeftReader& readLeft, RightReader& readRight, bool sameReader) const noexcept;

    // convertTickPair of four ticks, lane k of left and right for ticks[k]; false, with nothing
    // converted, where the readers cannot read them all as plain audio at once.
    template <typename LeftReader, typename RightReader>
    bool convertTickQuad (const int64_t (&ticks)[dacSubSteps], LeftReader& readLeft, RightReader& readRight, Lanes& left,
                          Lanes& right) const noexcept;

    // convertTickQuad of the voice's readers (band limit on), in SSE or AVX registers.
    bool convertTickQuadSse (const int64_t (&ticks)[dacSubSteps], const SampleSourceReader& readLeft,
                             const SampleSourceReader& readRight, Lanes& left, Lanes& right) const noexcept;
    bool convertTickQuadAvx (const int64_t (&ticks)[dacSubSteps], const SampleSourceReader& readLeft,
                             const SampleSourceReader& readRight, Lanes& left, Lanes& right) const noexcept;
    [[gnu::always_inline]] bool convertTickQuadIn (const int64_t (&ticks)[dacSubSteps], const SampleSourceReader& readLeft,
                            const SampleSourceReader& readRight, Lanes& left, Lanes& right) const noexcept;

    // convert of lanes 0 .. used - 1 of V (Lanes, or eight floats) at once, each lane exactly as
    // convert (the others give 0 from the tables).
    template <typename V, int used>
    [[gnu::always_inline]] V convertLanes (V values) const noexcept;

    // Whether any of a comparison's first `used` lanes is true.
    template <int used, typename Ints>
    [[gnu::always_inline]] static bool anyLane (Ints mask) noexcept
    {
        if constexpr (sizeof (Ints) == 32)
        {
            static_assert (used == 8);
            const auto halves = __builtin_shufflevector (mask, mask, 0, 1, 2, 3) | __builtin_shufflevector (mask, mask, 4, 5, 6, 7);
            return _mm_movemask_ps ((__m128) halves) != 0;
        }
        else
        {
            return (_mm_movemask_ps ((__m128) mask) & ((1 << used) - 1)) != 0;
        }
    }

    // convertTick through the channel's one-tick cache.
    template <typename SourceReader>
    float fetchTick (E2ChannelState& state, int64_t tick, SourceReader& readSourceSample) const noexcept;

    // The channel's reconstructed value at `ticks` (its state already follows them).
    template <typename SourceReader>
    float reconstruct (E2ChannelState& state, double ticks, SourceReader& readSourceSample) const noexcept;

    // The DAC's output bend and gain, blended over the dry sample; a full mix is the DAC's output
    // alone (the voice then need not read the dry sample, see isFullyWet).
    float shapeOutput (float v, float dry, float mix) const noexcept
    {
        const auto c = std::clamp (v, -2.0f, 2.0f);
        auto y = (v - bendScale * c * c * c) * outputGain;
        if (! std::isfinite (y))
            y = 0.0f;

        return mix == 1.0f ? y : dry + (y - dry) * mix;
    }

    // shapeOutput of lanes 0 and 1.
    Lanes shapeOutputPair (Lanes v, Lanes dry, Lanes mix) const noexcept
    {
        // v first, so a NaN stays (it gives 0 below either way).
        const auto c = (Lanes) _mm_min_ps (_mm_max_ps ((__m128) v, _mm_set1_ps (-2.0f)), _mm_set1_ps (2.0f));
        auto y = (v - bendScale * c * c * c) * outputGain;

        // y - y is 0 exactly for a finite y and NaN otherwise.
        y = (Lanes) ((LaneInts) y & (LaneInts) ((y - y) == 0.0f));

        const LaneInts full = mix == 1.0f;
        return (Lanes) (((LaneInts) y & full) | ((LaneInts) (dry + (y - dry) * mix) & ~full));
    }

    // floor() of a tick position (|r| < 2^63), without a library call.
    static int64_t floorTick (double r) noexcept
    {
        const auto t = (int64_t) r;
        return t - (int64_t) ((double) t > r);
    }

    // floorTick of the k-th DAC sub-step's position from `previous` over `span`. Between two
    // positions of 1 or more every sub-step lies above 0, where truncation floors.
    template <bool positive>
    static int64_t subStepTick (double previous, double span, int k) noexcept
    {
        const double r = previous + span * k / dacSubSteps;
        return positive ? (int64_t) r : floorTick (r);
    }

    // The ticks of the DAC's sub-steps from `previous` over `span`, and which of them convert: a
    // sub-step converts where its tick is not the one held before it (`tick` if `cached`).
    // Returns how many convert.
    [[gnu::always_inline]] static int subStepTicks (double previous, double span, int64_t tick, bool cached,
                                                    int64_t (&ticks)[dacSubSteps], bool (&converts)[dacSubSteps]) noexcept
    {
        if (previous >= 1.0 && previous + span >= 1.0)
            for (int k = 0; k < dacSubSteps; ++k)
                ticks[k] = subStepTick<true> (previous, span, k + 1);
        else
            for (int k = 0; k < dacSubSteps; ++k)
                ticks[k] = subStepTick<false> (previous, span, k + 1);

        int count = 0;

        for (int k = 0; k < dacSubSteps; ++k)
        {
            converts[k] = k == 0 ? ! (cached && ticks[0] == tick) : ticks[k] != ticks[k - 1];
            count += converts[k] ? 1 : 0;
        }

        return count;
    }

    // The DAC's sub-steps from `previous` over `span` (in ticks): each converts its tick unless it
    // is the one held, then moves both poles toward the held value. Value: a float, or Lanes of
    // both channels. convertAt (k, ticks, count) converts ticks[k], knowing all the sub-steps'
    // ticks and how many of them convert; a conversion does not depend on the DAC, so it may
    // convert them all at once on its first call.
    template <typename Value, typename Convert>
    [[gnu::always_inline]] void runDacSubSteps (double previous, double span, int64_t& tick, bool& cached, Value& held,
                                                Value& dac1, Value& dac2, Convert&& convertAt) const noexcept
    {
        int64_t ticks[dacSubSteps];
        bool converts[dacSubSteps];
        const int count = subStepTicks (previous, span, tick, cached, ticks, converts);
        const auto c = dacCoefficient;

        for (int k = 0; k < dacSubSteps; ++k)
        {
            if (converts[k])
                held = convertAt (k, ticks, count);

            dac1 += (held - dac1) * c;
            dac2 += (dac1 - dac2) * c;
        }

        // The last sub-step's tick is the last one converted.
        if (count > 0)
        {
            tick = ticks[dacSubSteps - 1];
            cached = true;
        }
    }

    // round() of a value in 0 .. 2^23, without a library call: x - trunc (x) is exact there.
    static int roundNonNegative (float x) noexcept
    {
        const auto i = (int) x;
        return i + (int) (x - (float) i >= 0.5f);
    }

    // Tick positions are kept within this, so every tick index fits an int64.
    static constexpr double maxTicks = 9.0e15;

    int engineRevision = 1;
    bool avx = avxAvailable();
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
    float amount = 1.0f;
    float mixCoefficient = 0.0f;

    // Made by setParameters from the values above.
    float bandWeight = (1.0f - aliasAmount) * 0.25f;  // weight of each side tap of the band limit
    float centreWeight = 1.0f - 2.0f * bandWeight;
    float bendScale = 0.0015f * dacCharacter;

    // Made again whenever the zone's rate changes.
    double stepZoneRate = -1.0;
    double step = 1.0;             // source frames per tick at the recorded pitch
    double halfStep = 0.5;

    // Made again whenever the clock changes (and after prepare / reset).
    double lastClockHz = -1.0;
    float dacCoefficient = 1.0f;
    double jumpTicks = 4.0;        // a larger move of the tick position is a jump

    // The speed and zone rate as last passed (NaN after prepare / reset, so the next call derives).
    double passedTransposition = std::numeric_limits<double>::quiet_NaN();
    double passedSourceRate = std::numeric_limits<double>::quiet_NaN();
};

inline float E2Karvo::convert (float s) const noexcept
{
    auto v = s * inputGain / 1.25f;
    auto magnitude = std::abs (v);

    if (! (magnitude <= 0.9f))
    {
        if (std::isnan (v))
            return 0.0f;

        // Soft knee just below full scale; it ends at exactly 1.
        magnitude = 0.9f + 0.1f * std::tanh ((magnitude - 0.9f) * 10.0f);
        v = std::copysign (magnitude, v);
    }

    // The companded code and the plain 8-bit step are symmetric about 0: both are found for the
    // magnitude and take the sign of v back (round (v * 127) keeps the sign of a zero, too).
    const auto& compressor = tables->compressor;
    const auto m = std::min (magnitude, 1.0f) * 8192.0f;
    const auto i = std::min ((int) m, 8191);
    const auto companded = compressor[(size_t) i] + (compressor[(size_t) i + 1] - compressor[(size_t) i]) * (m - (float) i);

    constexpr int topCode = E2CompandingTables::expanderSize - 1;
    const auto code = std::min (roundNonNegative (companded), topCode);
    const auto level = std::min (roundNonNegative (magnitude * 127.0f), topCode);
    const auto expanded = std::copysign (tables->expander[(size_t) code], v);
    const auto linear = std::copysign (tables->levels[(size_t) level], v);

    const auto q = linear + (expanded - linear) * compandingAmount;
    return (v + (q - v) * quantizationAmount) * 1.25f;
}

inline double E2Karvo::tickPositionOf (double sourcePosition, double transposition, double sourceRate) noexcept
{
    // The same speed and rate as last time leave every derived value as it is.
    if (! (transposition == passedTransposition && sourceRate == passedSourceRate))
        followClock (transposition, sourceRate);

    const double ticks = sourcePosition / step;
    return std::isfinite (ticks) ? std::clamp (ticks, -maxTicks, maxTicks) : 0.0;
}

inline void E2Karvo::followClock (double transposition, double sourceRate) noexcept
{
    passedTransposition = transposition;
    passedSourceRate = sourceRate;

    const double zoneRate = std::isfinite (sourceRate) ? std::max (sourceRate, 1.0) : 1.0;
    const double speed = std::isfinite (transposition) ? std::clamp (std::abs (transposition), 0.001, 128.0) : 1.0;
    const double clock = tickRateHz * speed;

    if (zoneRate != stepZoneRate)
    {
        step = zoneRate / tickRateHz;
        halfStep = 0.5 * step;
        stepZoneRate = zoneRate;
    }

    if (clock != lastClockHz)
    {
        constexpr double twoPi = 6.283185307179586;
        dacCoefficient = (float) (1.0 - std::exp (-twoPi * std::min (1.6 * sampleRate, 0.7 * clock) / (4.0 * sampleRate)));
        jumpTicks = std::max (8.0 * clock / sampleRate, 4.0);
        lastClockHz = clock;
    }
}

template <typename SourceReader>
[[gnu::always_inline]] inline float E2Karvo::bandLimitedTick (double position, SourceReader& readSourceSample) const noexcept
{
    float before, at, after;

    // A reader that reads three taps at once spares the range tests of two of them.
    if constexpr (requires (float& f) { readSourceSample.readAround (position, halfStep, f, f, f); })
    {
        readSourceSample.readAround (position, halfStep, before, at, after);
    }
    else
    {
        at = (float) readSourceSample (position);
        before = (float) readSourceSample (position - halfStep);
        after = (float) readSourceSample (position + halfStep);
    }

    return at * centreWeight + (before + after) * bandWeight;
}

template <typename SourceReader>
float E2Karvo::convertTick (int64_t tick, SourceReader& readSourceSample) const noexcept
{
    const double position = (double) tick * step;

    // Three-tap band limit around the tick; aliasAmount 1 leaves the raw aliasing.
    if (bandWeight > 0.0f)
        return convert (bandLimitedTick (position, readSourceSample));

    return convert ((float) readSourceSample (position));
}

inline E2Karvo::Lanes E2Karvo::convertPair (Lanes values) const noexcept
{
    return convertLanes<Lanes, 2> (values);
}

template <typename V, int used>
[[gnu::always_inline]] inline V E2Karvo::convertLanes (V values) const noexcept
{
    using Ints = decltype (V {} < V {});
    static_assert (used >= 1 && used <= (int) (sizeof (V) / sizeof (float)));

    const V v = values * inputGain / 1.25f;
    const V magnitude = (V) ((Ints) v & 0x7fffffff);

    // The knee (or a NaN) in any lane: the general form.
    if (anyLane<used> (~(magnitude <= 0.9f)))
    {
        V general {};

        for (int k = 0; k < used; ++k)
            general[k] = convert (values[k]);

        return general;
    }

    // The used lanes' table entries (0 in the others). The helpers take and give AVX-wide values
    // in an AVX caller, so they must be inlined into it, unoptimised builds too.
    const auto gather = [] (const float* table, Ints index) __attribute__ ((always_inline))
    {
        V entries {};

        for (int k = 0; k < used; ++k)
            entries[k] = table[(unsigned) index[k]];   // never negative: no sign extension

        return entries;
    };

    // Below the knee no clamp to a table's end can bite: m < 7373, the companded code stays below
    // 125 and the level below 115.
    const V m = magnitude * 8192.0f;
    const Ints i = __builtin_convertvector (m, Ints);
    const auto* compressor = tables->compressor.data();
    const V low = gather (compressor, i);
    const V high = gather (compressor + 1, i);
    const V companded = low + (high - low) * (m - __builtin_convertvector (i, V));

    // roundNonNegative per lane (a true comparison is -1).
    const auto round = [] (V x) __attribute__ ((always_inline))
    {
        const Ints t = __builtin_convertvector (x, Ints);
        return t - (Ints) (x - __builtin_convertvector (t, V) >= 0.5f);
    };

    const Ints code = round (companded);
    const Ints level = round (magnitude * 127.0f);

    // copysign onto table values that are all +0 or above.
    const Ints sign = (Ints) v & (int) 0x80000000;
    const V expanded = (V) ((Ints) gather (tables->expander.data(), code) | sign);
    const V linear = (V) ((Ints) gather (tables->levels.data(), level) | sign);

    const V q = linear + (expanded - linear) * compandingAmount;
    return (v + (q - v) * quantizationAmount) * 1.25f;
}

template <typename LeftReader, typename RightReader>
E2Karvo::Lanes E2Karvo::convertTickPair (int64_t tick, LeftReader& readLeft, RightReader& readRight,
                                         bool sameReader) const noexcept
{
    const double position = (double) tick * step;
    float left, right;

    // Readers that read two channels' taps at once keep both in lanes from the reads on.
    if constexpr (requires (Lanes& l) { readLeft.readAroundPair (readRight, position, halfStep, l, l, l); })
    {
        if (bandWeight > 0.0f && ! sameReader)
        {
            Lanes before, at, after;
            readLeft.readAroundPair (readRight, position, halfStep, before, at, after);
            return convertPair (at * centreWeight + (before + after) * bandWeight);
        }
    }

    if (bandWeight > 0.0f)
    {
        left = bandLimitedTick (position, readLeft);
        right = sameReader ? left : bandLimitedTick (position, readRight);
    }
    else
    {
        left = (float) readLeft (position);
        right = sameReader ? left : (float) readRight (position);
    }

    return convertPair (left, right);
}

template <typename LeftReader, typename RightReader>
bool E2Karvo::convertTickQuad (const int64_t (&ticks)[dacSubSteps], LeftReader& readLeft, RightReader& readRight,
                               Lanes& left, Lanes& right) const noexcept
{
    if constexpr (std::is_same_v<std::remove_cv_t<LeftReader>, SampleSourceReader>
                  && std::is_same_v<std::remove_cv_t<RightReader>, SampleSourceReader>)
    {
        if (! (bandWeight > 0.0f))
            return false;

        return avx ? convertTickQuadAvx (ticks, readLeft, readRight, left, right)
                   : convertTickQuadSse (ticks, readLeft, readRight, left, right);
    }
    else
    {
        return false;
    }
}

template <typename SourceReader>
float E2Karvo::fetchTick (E2ChannelState& state, int64_t tick, SourceReader& readSourceSample) const noexcept
{
    if (! (state.cacheValid && state.cachedTick == tick))
    {
        state.cachedValue = convertTick (tick, readSourceSample);
        state.cachedTick = tick;
        state.cacheValid = true;
    }

    return state.cachedValue;
}

template <typename SourceReader>
float E2Karvo::reconstruct (E2ChannelState& state, double ticks, SourceReader& readSourceSample) const noexcept
{
    const double previous = state.lastTickPosition;
    const double span = ticks - previous;

    if (reconstructionMode == 2)
    {
        // Sub-steps between the previous and this position through the two-pole DAC; the state
        // stays in registers meanwhile.
        auto tick = state.cachedTick;
        auto cached = state.cacheValid;
        auto held = state.cachedValue;
        auto dac1 = state.dac1;
        auto dac2 = state.dac2;
        runDacSubSteps (previous, span, tick, cached, held, dac1, dac2,
                        [&] (int k, const int64_t (&ticks)[dacSubSteps], int) { return convertTick (ticks[k], readSourceSample); });

        state.cachedTick = tick;
        state.cacheValid = cached;
        state.cachedValue = held;
        state.dac1 = dac1;
        state.dac2 = dac2;
        return dac2;
    }

    const double r = previous + span;
    const auto tick = floorTick (r);
    auto v = fetchTick (state, tick, readSourceSample);

    if (reconstructionMode == 1)
    {
        const auto next = fetchTick (state, tick + 1, readSourceSample);
        v += (next - v) * (float) (r - (double) tick);
    }

    return v;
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

    const double ticks = tickPositionOf (sourcePosition, transposition, sourceRate);
    followTicks (state, ticks);
    const auto v = reconstruct (state, ticks, readSourceSample);
    state.lastTickPosition = ticks;

    return shapeOutput (v, dry, state.mix);
}

template <typename LeftReader, typename RightReader>
inline std::array<float, 2> E2Karvo::renderSourcePair (float dryLeft, float dryRight, double sourcePosition, double transposition,
                                                double sourceRate, LeftReader&& readLeft, RightReader&& readRight) noexcept
{
    if constexpr (std::is_same_v<std::remove_cvref_t<LeftReader>, SampleSourceReader>
                  && std::is_same_v<std::remove_cvref_t<RightReader>, SampleSourceReader>)
    {
        return avx ? renderSourcePairAvx (dryLeft, dryRight, sourcePosition, transposition, sourceRate, readLeft, readRight)
                   : renderSourcePairSse (dryLeft, dryRight, sourcePosition, transposition, sourceRate, readLeft, readRight);
    }
    else
    {
        return renderSourcePairIn (dryLeft, dryRight, sourcePosition, transposition, sourceRate, readLeft, readRight);
    }
}

template <typename LeftReader, typename RightReader>
[[gnu::always_inline]] inline std::array<float, 2> E2Karvo::renderSourcePairIn (float dryLeft, float dryRight,
                                                                                double sourcePosition, double transposition,
                                                                                double sourceRate, LeftReader& readLeft,
                                                                                RightReader& readRight) noexcept
{
    if (engineRevision != 1)
        return { 0.0f, 0.0f };

    auto& left = channels[0];
    auto& right = channels[1];

    const auto target = enabled ? amount : 0.0f;
    const auto mixLeft = left.mix + (target - left.mix) * mixCoefficient;
    const auto mixRight = right.mix + (target - right.mix) * mixCoefficient;
    const bool fading = target == 0.0f && (mixLeft < 0.000001f || mixRight < 0.000001f);

    if (fading || ! channelsInStep() || reconstructionMode != 2)
    {
        const auto l = renderSource (0, dryLeft, sourcePosition, transposition, sourceRate, readLeft);
        return { l, renderSource (1, dryRight, sourcePosition, transposition, sourceRate, readRight) };
    }

    left.mix = mixLeft;
    right.mix = mixRight;

    const double ticks = tickPositionOf (sourcePosition, transposition, sourceRate);
    followTicks (left, ticks);
    followTicks (right, ticks);

    // A mono zone may hand one reader for both channels: one conversion serves both then.
    bool sameReader = false;
    if constexpr (std::is_same_v<std::decay_t<LeftReader>, std::decay_t<RightReader>>)
        sameReader = &readLeft == &readRight;

    const double previous = left.lastTickPosition;
    const double span = ticks - previous;
    auto tick = left.cachedTick;
    auto cached = left.cacheValid;
    Lanes held { left.cachedValue, right.cachedValue, 0.0f, 0.0f };
    Lanes dac1 { left.dac1, right.dac1, 0.0f, 0.0f };
    Lanes dac2 { left.dac2, right.dac2, 0.0f, 0.0f };
    // Two or more new ticks convert together in lanes where the readers can (quad: 1), one by one
    // otherwise (quad: 0).
    int quad = -1;
    Lanes quadLeft, quadRight;
    runDacSubSteps (previous, span, tick, cached, held, dac1, dac2,
                    [&] (int k, const int64_t (&ticks)[dacSubSteps], int count)
                    {
                        if (quad < 0)
                            quad = count > 1 && convertTickQuad (ticks, readLeft, readRight, quadLeft, quadRight) ? 1 : 0;

                        return quad > 0 ? Lanes { quadLeft[k], quadRight[k], 0.0f, 0.0f }
                                        : convertTickPair (ticks[k], readLeft, readRight, sameReader);
                    });

    for (auto* state : { &left, &right })
    {
        state->cachedTick = tick;
        state->cacheValid = cached;
        state->lastTickPosition = ticks;
    }

    left.cachedValue = held[0];
    right.cachedValue = held[1];
    left.dac1 = dac1[0];
    left.dac2 = dac2[0];
    right.dac1 = dac1[1];
    right.dac2 = dac2[1];

    const auto y = shapeOutputPair (dac2, Lanes { dryLeft, dryRight, 0.0f, 0.0f }, Lanes { mixLeft, mixRight, 0.0f, 0.0f });
    return { y[0], y[1] };
}

/** Four or eight engines side by side over many output samples: render gives each engine, sample
    after sample, what renderSourcePair gives it with its voice's readers, while the engines' tick
    tracking, DAC stages and wet amounts stay in lanes between samples. Every engine must render
    pairs in step as the group starts (rendersPairsInStep); their own states are brought up to
    date when the group ends, and until then they must not run on their own. */
template <int numEngines>
class E2Karvo::Group
{
    static_assert (numEngines == 4 || numEngines == 8);

    static constexpr int numLanes = 2 * numEngines;

public:
    // What the engines' voices pass for one output sample (see renderSourcePair): engine e's in
    // entry e, its dry left and right samples in entries 2e and 2e + 1.
    struct alignas (32) Inputs
    {
        double sourcePositions[numEngines];
        double transpositions[numEngines];
        float dry[numLanes];
    };

    // Each engine with its voice's readers (one for both channels of a mono zone) and its zone's
    // rate, which stay the same while the group runs.
    Group (E2Karvo* const (&engines)[numEngines], const SampleSourceReader* const (&leftReaders)[numEngines],
           const SampleSourceReader* const (&rightReaders)[numEngines], const double (&sourceRates)[numEngines]) noexcept;
    ~Group() noexcept;

    // Engine e's left and right output in entries 2e and 2e + 1.
    void render (const Inputs&, float (&output)[numLanes]) noexcept;

    Group (const Group&) = delete;
    Group& operator= (const Group&) = delete;

private:
    // Per engine: its tick tracking (a flag is a mask of every bit), and the sub-steps' ticks
    // and which of them convert. Per lane, engine e's left channel in lane 2e and its right in
    // 2e + 1: the values converted this sample, the last converted value, the DAC and the output.
    struct alignas (32) LaneStates
    {
        double lastTicks[numEngines], cachedTicks[numEngines], steps[numEngines], jumpTicks[numEngines];
        double passedTranspositions[numEngines];
        int64_t positionValid[numEngines], cacheValid[numEngines];
        double subTicks[dacSubSteps][numEngines];
        int64_t converts[dacSubSteps][numEngines];
        float converted[dacSubSteps][numLanes], held[numLanes];
        float dac1[numLanes], dac2[numLanes], mix[numLanes], target[numLanes], mixCoefficient[numLanes];
        float dacCoefficient[numLanes], bendScale[numLanes], outputGain[numLanes];
    };

    void renderSse (const Inputs&, float (&output)[numLanes]) noexcept;
    [[gnu::target ("avx")]] void renderAvx (const Inputs&, float (&output)[numLanes]) noexcept;
    template <typename Doubles, typename Floats>
    [[gnu::always_inline]] void renderIn (const Inputs&, float (&output)[numLanes]) noexcept;

    // The engines' ticks for one sample, and which sub-steps convert; returns a bit for each
    // engine with a sub-step that converts.
    template <typename Doubles>
    [[gnu::always_inline]] uint32_t trackTicks (const Inputs&) noexcept;

    // The conversions of the sub-steps that convert.
    [[gnu::always_inline]] void convertTicks (uint32_t converting) noexcept;

    // After a change of speed the engine derives its clock again.
    void followClock (int e, double transposition) noexcept;

    E2Karvo* engines[numEngines];
    const SampleSourceReader* leftReaders[numEngines];
    const SampleSourceReader* rightReaders[numEngines];
    double sourceRates[numEngines];
    bool avx = false;
    LaneStates lanes {};
};

#if defined (__clang__)
 #pragma clang diagnostic pop
#elif defined (__GNUC__)
 #pragma GCC diagnostic pop
#endif
