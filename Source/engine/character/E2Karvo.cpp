/*
 * Turns source positions into ticks of a converter clock, converts the source whenever the tick
 * changes, holds that value and passes it through two one-pole smoothers, a cubic bend and a
 * smoothed dry/wet mix. A Group does this for four or eight engines at once, one output sample per
 * render call. Its constructor copies the engines' channel state into lane arrays, render advances
 * those, and its destructor writes the state back, so while a Group lives the engines' own channel
 * state is out of date. In render, trackTicks must come before convertTicks, and both before the
 * lane loop that mixes.
 */
#include "engine/character/E2Karvo.h"

#include "engine/character/KarvoShaping.h"
#include "engine/kernels/SampleSourceReader.h"

void E2Karvo::prepare (double newSampleRate)
{
    sampleRate = karvo::floorRate (newSampleRate);
    // The wet amount moves to its target with a time constant of 5 ms, whatever the sample rate.
    mixCoefficient = (float) (1.0 - std::exp (-1.0 / (0.005 * sampleRate)));
    reset();
}

void E2Karvo::reset()
{
    for (auto& state : channels)
    {
        state = {};
        // Starts at the target, so that a reset does not fade in from the dry signal; a disabled
        // engine rests at 0, fully dry.
        state.mix = enabled ? amount : 0.0f;
    }

    lastClockHz = -1.0;
    // NaN equals nothing, so the first sample a Group renders after a reset derives the clock,
    // whatever the transposition.
    passedTransposition = std::numeric_limits<double>::quiet_NaN();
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
        // With the flag clear, the next sample's first sub-step converts even if its tick is the
        // cached one. Positions and smoother state are kept, so the sound runs on. A Group alive
        // during this call would write its own copy of the flag back over this one.
        for (auto& state : channels)
            state.cacheValid = false;
    }

    enabled = e2.enabled;
    inputGain = newInputGain;
    compandingAmount = newCompanding;
    quantizationAmount = newQuantization;
    // Group applies the bend and the output gain after the held value, so a change of either
    // leaves the cached conversion valid.
    dacCharacter = clampOr (e2.dacCharacter, 0.0f, 1.0f, 0.25f);
    aliasAmount = newAlias;
    outputGain = clampOr (e2.outputGain, 0.25f, 4.0f, 1.0f);
    reconstructionMode = e2.reconstructionMode;
    amount = karvo::amountOf (p.amount);

    // Weights of a three-point mean around a tick; they add up to 1, so a constant input keeps its
    // level. An aliasAmount of 0 gives 0.25, 0.5, 0.25, the default 0.65 gives 0.0875, 0.825,
    // 0.0875, and 1 leaves the centre point alone.
    bandWeight = (1.0f - aliasAmount) * 0.25f;
    centreWeight = 1.0f - 2.0f * bandWeight;
    bendScale = 0.0015f * dacCharacter;
}

float E2Karvo::processSample (float v, int)
{
    // A revision other than 1 gives silence, not the dry input.
    return engineRevision == 1 ? convert (v) : 0.0f;
}

// The eight-float values pass only between inlined functions.
#if defined (__clang__)
 #pragma clang diagnostic ignored "-Wpsabi"
#elif defined (__GNUC__)
 #pragma GCC diagnostic ignored "-Wpsabi"
#endif

// Converts the four sub-step ticks of both channels together, repeated ticks included; the caller
// picks the ones it needs. On false, left and right are not written and the caller has to convert
// tick by tick. Being inlined, the body takes on the instruction set of the function that calls
// it.
[[gnu::always_inline]] inline bool E2Karvo::convertTickQuadIn (const int64_t (&ticks)[dacSubSteps],
                                                               const SampleSourceReader& readLeft,
                                                               const SampleSourceReader& readRight, Lanes& left,
                                                               Lanes& right) const noexcept
{
    double position[dacSubSteps];

    // step is in source frames per tick: tick 10 at a step of 2.5 reads around frame 25.
    for (int k = 0; k < dacSubSteps; ++k)
        position[k] = (double) ticks[k] * step;

    Lanes before[2], at[2], after[2];

    if (! readLeft.readAroundPairQuad (readRight, position, halfStep, before, at, after))
        return false;

    // Both channels' four ticks in eight lanes, left first.
    typedef float Eight __attribute__ ((vector_size (32)));
    const auto join = [] (const Lanes (&v)[2]) __attribute__ ((always_inline))
    {
        return __builtin_shufflevector (v[0], v[1], 0, 1, 2, 3, 4, 5, 6, 7);
    };

    // The neighbours are weighted in before the conversion, so the mean smooths the source and not
    // the converter's steps.
    const Eight converted = convertLanes<Eight, 8> (join (at) * centreWeight + (join (before) + join (after)) * bandWeight);
    left = __builtin_shufflevector (converted, converted, 0, 1, 2, 3);
    right = __builtin_shufflevector (converted, converted, 4, 5, 6, 7);
    return true;
}

bool E2Karvo::convertTickQuadSse (const int64_t (&ticks)[dacSubSteps], const SampleSourceReader& readLeft,
                                  const SampleSourceReader& readRight, Lanes& left, Lanes& right) const noexcept
{
    return convertTickQuadIn (ticks, readLeft, readRight, left, right);
}

// The same operations in AVX registers: IEEE single and double precision per lane and no fused
// multiply-add, so the bits are the SSE ones.
[[gnu::target ("avx")]] bool E2Karvo::convertTickQuadAvx (const int64_t (&ticks)[dacSubSteps],
                                                         const SampleSourceReader& readLeft,
                                                         const SampleSourceReader& readRight, Lanes& left,
                                                         Lanes& right) const noexcept
{
    return convertTickQuadIn (ticks, readLeft, readRight, left, right);
}

// Only the target attribute sets this apart from its AVX twin; a change to the rendering belongs
// in renderSourcePairIn, where both get it.
std::array<float, 2> E2Karvo::renderSourcePairSse (float dryLeft, float dryRight, double sourcePosition, double transposition,
                                                   double sourceRate, const SampleSourceReader& readLeft,
                                                   const SampleSourceReader& readRight) noexcept
{
    return renderSourcePairIn (dryLeft, dryRight, sourcePosition, transposition, sourceRate, readLeft, readRight);
}

// renderSourcePair in AVX encodings (the same operations, see convertTickQuadAvx).
[[gnu::target ("avx")]] std::array<float, 2> E2Karvo::renderSourcePairAvx (float dryLeft, float dryRight, double sourcePosition,
                                                                          double transposition, double sourceRate,
                                                                          const SampleSourceReader& readLeft,
                                                                          const SampleSourceReader& readRight) noexcept
{
    return renderSourcePairIn (dryLeft, dryRight, sourcePosition, transposition, sourceRate, readLeft, readRight);
}

//==============================================================================
namespace
{
    // Lanes loaded and stored through memcpy, whatever their element type.
    template <typename V, typename T>
    [[gnu::always_inline]] inline V loadLanes (const T* from) noexcept
    {
        V v;
        // The copy asks for no alignment and lets stored bits be read as another lane type without
        // breaking the aliasing rules.
        __builtin_memcpy (&v, from, sizeof (V));
        return v;
    }

    template <typename V, typename T>
    [[gnu::always_inline]] inline void storeLanes (T* to, V v) noexcept
    {
        __builtin_memcpy (to, &v, sizeof (V));
    }

    // A bit for each true lane of a comparison of doubles.
    template <typename Mask>
    [[gnu::always_inline]] inline uint32_t laneBits (Mask mask) noexcept
    {
        // Four lanes are taken in two halves, so this function, which has no AVX target of its
        // own, needs only SSE2 intrinsics. With lanes 1 and 2 true, the halves give 2 and 1 << 2,
        // together 6.
        if constexpr (sizeof (Mask) == 32)
        {
            const auto low = __builtin_shufflevector (mask, mask, 0, 1);
            const auto high = __builtin_shufflevector (mask, mask, 2, 3);
            return (uint32_t) (_mm_movemask_pd ((__m128d) low) | (_mm_movemask_pd ((__m128d) high) << 2));
        }
        else
        {
            return (uint32_t) _mm_movemask_pd ((__m128d) mask);
        }
    }

    // floor() of every lane, exactly: below 2^52 the rounding of r + 2^52 (sign of r) - 2^52 is
    // the nearest whole number, one too high where it rounded up; from 2^52 on every double is whole.
    template <typename Doubles>
    [[gnu::always_inline]] inline Doubles floorLanes (Doubles r) noexcept
    {
        using Bits = decltype (Doubles {} < Doubles {});
        constexpr double wholeFrom = 4503599627370496.0;
        // Giving 2^52 the sign of r keeps the sum at or beyond 2^52 in magnitude, where
        // neighbouring doubles are at least 1 apart.
        const Bits sign = (Bits) r & (long long) 0x8000000000000000ULL;
        const Doubles m = (Doubles) (sign | (Bits) (Doubles {} + wholeFrom));
        // The sum must be rounded before m is taken off again, so this line does not survive
        // reassociating maths options. 2.7 becomes 3 and -2.3 becomes -2; both are above r, so the
        // next line lowers them to 2 and -3.
        const Doubles n = (r + m) - m;
        const Doubles floored = n - (Doubles) ((Bits) (n > r) & (Bits) (Doubles {} + 1.0));
        // False for a NaN as well as for large values; both then pass through unchanged.
        const Bits small = (Doubles) ((Bits) r & (long long) 0x7fffffffffffffffLL) < wholeFrom;
        return (Doubles) (((Bits) floored & small) | ((Bits) r & ~small));
    }
}

// Takes over the engines' state for a run of samples. Engines and readers are kept by pointer and
// must outlive the group. The first engine's avx flag picks the path for all of them. The mix
// target, bend and output gain are copied here, so later changes to them do not reach this group.
template <int numEngines>
E2Karvo::Group<numEngines>::Group (E2Karvo* const (&enginesToRun)[numEngines],
                                   const SampleSourceReader* const (&lefts)[numEngines],
                                   const SampleSourceReader* const (&rights)[numEngines],
                                   const double (&zoneRates)[numEngines]) noexcept
    : avx (enginesToRun[0]->avx)
{
    for (int e = 0; e < numEngines; ++e)
    {
        engines[e] = enginesToRun[e];
        sourceRates[e] = zoneRates[e];
        leftReaders[e] = lefts[e];
        rightReaders[e] = rights[e];

        const auto& engine = *engines[e];
        const auto& ticks = engine.channels[0];   // both channels follow the same ticks
        lanes.lastTicks[e] = ticks.lastTickPosition;
        lanes.cachedTicks[e] = (double) ticks.cachedTick;   // |tick| < 2^53: exact
        // True is stored as all bits set, the form a vector comparison gives, so the flags can go
        // straight into bitwise selects.
        lanes.positionValid[e] = ticks.positionValid ? -1 : 0;
        lanes.cacheValid[e] = ticks.cacheValid ? -1 : 0;
        lanes.steps[e] = engine.step;
        lanes.jumpTicks[e] = engine.jumpTicks;

        // Another zone rate than the one last passed derives the clock at the first sample.
        lanes.passedTranspositions[e] = engine.passedSourceRate == sourceRates[e] ? engine.passedTransposition
                                                                              : std::numeric_limits<double>::quiet_NaN();

        for (int ch = 0; ch < 2; ++ch)
        {
            const auto& state = engine.channels[ch];
            // Clock values have one lane per engine, channel values two: engine 3 owns channel
            // lanes 6 and 7.
            const int lane = 2 * e + ch;
            lanes.held[lane] = state.cachedValue;
            lanes.dac1[lane] = state.dac1;
            lanes.dac2[lane] = state.dac2;
            lanes.mix[lane] = state.mix;
            // Disabling an engine is a target of 0, so it fades to dry through the same smoothing
            // as a change of amount.
            lanes.target[lane] = engine.enabled ? engine.amount : 0.0f;
            lanes.mixCoefficient[lane] = engine.mixCoefficient;
            lanes.dacCoefficient[lane] = engine.dacCoefficient;
            lanes.bendScale[lane] = engine.bendScale;
            lanes.outputGain[lane] = engine.outputGain;
        }
    }
}

// Hands the state back to the engines. Clock values are not among it, as followClock sets those on
// the engine itself.
template <int numEngines>
E2Karvo::Group<numEngines>::~Group() noexcept
{
    for (int e = 0; e < numEngines; ++e)
    {
        auto& engine = *engines[e];

        for (int ch = 0; ch < 2; ++ch)
        {
            auto& state = engine.channels[ch];
            const int lane = 2 * e + ch;
            // Both channels get the same tick state; the constructor reads it back from channel 0
            // alone.
            state.lastTickPosition = lanes.lastTicks[e];
            state.cachedTick = (int64_t) lanes.cachedTicks[e];
            state.positionValid = lanes.positionValid[e] != 0;
            state.cacheValid = lanes.cacheValid[e] != 0;
            state.cachedValue = lanes.held[lane];
            state.dac1 = lanes.dac1[lane];
            state.dac2 = lanes.dac2[lane];
            state.mix = lanes.mix[lane];
        }
    }
}

// Renders one sample of all engines. The positions and transpositions in inputs are per engine,
// while dry and output are per channel lane, left before right.
template <int numEngines>
void E2Karvo::Group<numEngines>::render (const Inputs& inputs, float (&output)[numLanes]) noexcept
{
    if (avx)
        renderAvx (inputs, output);
    else
        renderSse (inputs, output);
}

template <int numEngines>
void E2Karvo::Group<numEngines>::renderSse (const Inputs& inputs, float (&output)[numLanes]) noexcept
{
    typedef double Two __attribute__ ((vector_size (16)));
    renderIn<Two, Lanes> (inputs, output);
}

// The same operations in AVX registers (see convertTickQuadAvx).
template <int numEngines>
[[gnu::target ("avx")]] void E2Karvo::Group<numEngines>::renderAvx (const Inputs& inputs, float (&output)[numLanes]) noexcept
{
    typedef double Four __attribute__ ((vector_size (32)));
    typedef float Eight __attribute__ ((vector_size (32)));
    renderIn<Four, Eight> (inputs, output);
}

// Derives one engine's clock and refreshes the lane copies that depend on it; without that the
// lanes would go on with the old step and smoothing.
template <int numEngines>
void E2Karvo::Group<numEngines>::followClock (int e, double transposition) noexcept
{
    auto& engine = *engines[e];
    engine.followClock (transposition, sourceRates[e]);
    // Remembered so that trackTicks comes back only when the speed moves. A NaN transposition
    // never compares equal and so comes back every sample.
    lanes.passedTranspositions[e] = transposition;
    lanes.steps[e] = engine.step;
    lanes.jumpTicks[e] = engine.jumpTicks;
    lanes.dacCoefficient[2 * e] = lanes.dacCoefficient[2 * e + 1] = engine.dacCoefficient;
}

// tickPositionOf, followTicks and subStepTicks of every engine, lane by lane.
template <int numEngines>
template <typename Doubles>
[[gnu::always_inline]] inline uint32_t E2Karvo::Group<numEngines>::trackTicks (const Inputs& inputs) noexcept
{
    using Bits = decltype (Doubles {} < Doubles {});
    // Two engines at a time with SSE, four with AVX.
    constexpr int width = (int) (sizeof (Doubles) / sizeof (double));

    // Engines whose speed moved since the last sample derive their clocks first.
    uint32_t moved = 0;

    for (int p = 0; p < numEngines; p += width)
        moved |= laneBits (~(loadLanes<Doubles> (inputs.transpositions + p) == loadLanes<Doubles> (lanes.passedTranspositions + p))) << p;

    // Each pass clears the lowest set bit: 0b0101 visits engine 0, then engine 2. The loop test
    // also keeps zero away from __builtin_ctz, whose result is undefined there.
    for (; moved != 0; moved &= moved - 1) [[unlikely]]
    {
        const int e = __builtin_ctz (moved);
        followClock (e, inputs.transpositions[e]);
    }

    // One bit per engine that enters a new tick in this sample; the others keep their held value
    // and skip convertTicks.
    uint32_t converting = 0;

    for (int p = 0; p < numEngines; p += width)
    {
        // std::isfinite (ticks) ? std::clamp (ticks, -maxTicks, maxTicks) : 0.0
        auto ticks = loadLanes<Doubles> (inputs.sourcePositions + p) / loadLanes<Doubles> (lanes.steps + p);
        // The difference is 0 for a finite value and NaN for an infinity or a NaN. It is tested
        // before the clamp, which would turn an infinity into plus or minus maxTicks.
        const Bits finite = (ticks - ticks) == 0.0;
        ticks = ticks < -maxTicks ? Doubles {} - maxTicks : ticks;
        ticks = maxTicks < ticks ? Doubles {} + maxTicks : ticks;
        ticks = (Doubles) ((Bits) ticks & finite);

        // A jump restarts the tracking at the new position.
        auto last = loadLanes<Doubles> (lanes.lastTicks + p);
        auto cache = loadLanes<Bits> (lanes.cacheValid + p);
        const auto distance = (Doubles) ((Bits) (ticks - last) & (long long) 0x7fffffffffffffffLL);
        // A restart happens on the first sample after a reset or when the position moves by more
        // than jumpTicks in either direction.
        const Bits restart = ~loadLanes<Bits> (lanes.positionValid + p) | (distance > loadLanes<Doubles> (lanes.jumpTicks + p));
        // With last set to the new position the span is 0, so all sub-steps fall on one tick, and
        // the cleared cache flag makes the first of them convert it.
        last = (Doubles) (((Bits) ticks & restart) | ((Bits) last & ~restart));
        cache &= ~restart;
        storeLanes (lanes.positionValid + p, Bits {} - 1);

        // The sub-steps' ticks: floor, as subStepTick gives on either of its paths.
        const Doubles previous = last, span = ticks - previous;
        const Doubles cached = loadLanes<Doubles> (lanes.cachedTicks + p);
        Doubles subTicks[dacSubSteps];
        Bits converts[dacSubSteps];

        for (int k = 0; k < dacSubSteps; ++k)
        {
            // The span from the last position is cut into equal parts, the final one ending at the
            // new position. From 10.25 to 12.25 the points are 10.75, 11.25, 11.75 and 12.25,
            // giving ticks 10, 11, 11 and 12.
            subTicks[k] = floorLanes (previous + span * (double) (k + 1) / (double) dacSubSteps);
            // Sub-step 0 is compared with the tick cached by the last sample, the later ones with
            // the sub-step before. With tick 10 cached, the ticks 10, 11, 11, 12 convert at
            // sub-steps 1 and 3 only.
            converts[k] = k == 0 ? ~(cache & (subTicks[0] == cached)) : subTicks[k] != subTicks[k - 1];
            storeLanes (lanes.subTicks[k] + p, subTicks[k]);
            storeLanes (lanes.converts[k] + p, converts[k]);
        }

        const Bits any = converts[0] | converts[1] | converts[2] | converts[3];
        // After a conversion the held value belongs to the last sub-step's tick, so that is the
        // one the next sample has to compare with.
        storeLanes (lanes.cachedTicks + p, (Doubles) (((Bits) subTicks[dacSubSteps - 1] & any) | ((Bits) cached & ~any)));
        storeLanes (lanes.cacheValid + p, cache | any);
        storeLanes (lanes.lastTicks + p, ticks);
        converting |= laneBits (any) << p;
    }

    return converting;
}

// The conversions of renderSourcePairIn: two or more new ticks together where the readers can.
template <int numEngines>
[[gnu::always_inline]] inline void E2Karvo::Group<numEngines>::convertTicks (uint32_t converting) noexcept
{
    for (; converting != 0; converting &= converting - 1)
    {
        const int e = __builtin_ctz (converting);
        const auto& engine = *engines[e];
        const auto& left = *leftReaders[e];
        const auto& right = *rightReaders[e];

        int64_t ticks[dacSubSteps];
        int count = 0;

        for (int k = 0; k < dacSubSteps; ++k)
        {
            // The value is whole and within maxTicks after trackTicks, so the cast drops nothing.
            ticks[k] = (int64_t) lanes.subTicks[k][e];
            count += lanes.converts[k][e] != 0 ? 1 : 0;
        }

        Lanes quadLeft, quadRight;
        // Reading all four ticks pays only when several are new, and at a bandWeight of 0 the
        // neighbours it reads would count for nothing. The quad lanes are filled only if this
        // comes out true.
        const bool quad = count > 1 && engine.bandWeight > 0.0f && engine.convertTickQuadIn (ticks, left, right, quadLeft, quadRight);

        for (int k = 0; k < dacSubSteps; ++k)
        {
            if (lanes.converts[k][e] != 0)
            {
                const auto value = quad ? Lanes { quadLeft[k], quadRight[k], 0.0f, 0.0f }
                                        : engine.convertTickPair (ticks[k], left, right, &left == &right);
                // Writes the two low floats, left to lane 2e and right to 2e + 1. Sub-steps
                // without a new tick keep old values here, which renderIn masks out.
                _mm_storel_pi (reinterpret_cast<__m64*> (lanes.converted[k] + 2 * e), (__m128) value);
            }
        }
    }
}

template <int numEngines>
template <typename Doubles, typename Floats>
[[gnu::always_inline]] inline void E2Karvo::Group<numEngines>::renderIn (const Inputs& inputs, float (&output)[numLanes]) noexcept
{
    // A vector of doubles has one lane per engine and a vector of floats two, so equal sizes cover
    // the same engines. A 64-bit mask from trackTicks can then be read as two 32-bit masks.
    static_assert (sizeof (Doubles) == sizeof (Floats));
    // Has to run before the loop below: it fills the masks and converted values, and may renew the
    // smoothing coefficients the loop loads.
    convertTicks (trackTicks<Doubles> (inputs));

    using Ints = decltype (Floats {} < Floats {});
    constexpr int width = (int) (sizeof (Floats) / sizeof (float));

    for (int p = 0; p < numLanes; p += width)
    {
        // The wet amount, the DAC's sub-steps and the output shape, as renderSourcePairIn and
        // shapeOutputPair do them lane by lane.
        auto mix = loadLanes<Floats> (lanes.mix + p);
        mix = mix + (loadLanes<Floats> (lanes.target + p) - mix) * loadLanes<Floats> (lanes.mixCoefficient + p);
        storeLanes (lanes.mix + p, mix);

        const auto c = loadLanes<Floats> (lanes.dacCoefficient + p);
        auto held = loadLanes<Floats> (lanes.held + p);
        auto dac1 = loadLanes<Floats> (lanes.dac1 + p);
        auto dac2 = loadLanes<Floats> (lanes.dac2 + p);

        for (int k = 0; k < dacSubSteps; ++k)
        {
            // An engine's mask covers both of its lanes.
            const auto converts = loadLanes<Ints> (lanes.converts[k] + p / 2);
            // Takes the new conversion where the sub-step entered a new tick and otherwise keeps
            // the held one.
            held = (Floats) (((Ints) loadLanes<Floats> (lanes.converted[k] + p) & converts) | ((Ints) held & ~converts));
            // Two one-poles in series, run once per sub-step, so four times per output sample.
            // With c = 0.5 and held going from 0 to 1, dac2 reads 0.25 after the first sub-step
            // and 0.5 after the second.
            dac1 += (held - dac1) * c;
            dac2 += (dac1 - dac2) * c;
        }

        // The state is stored before the bend and the gain, so neither feeds back into the
        // smoothing.
        storeLanes (lanes.held + p, held);
        storeLanes (lanes.dac1 + p, dac1);
        storeLanes (lanes.dac2 + p, dac2);

        // v first in the clamp, so a NaN stays (it gives 0 below either way).
        const Floats low = dac2 > -2.0f ? dac2 : Floats {} - 2.0f;
        const Floats clamped = low < 2.0f ? low : Floats {} + 2.0f;
        // The clamp bounds only the cubic term, not the signal: dac2 = 3 with a bendScale of
        // 0.0015 and a gain of 1 gives 3 - 0.012 = 2.988.
        auto y = (dac2 - loadLanes<Floats> (lanes.bendScale + p) * clamped * clamped * clamped) * loadLanes<Floats> (lanes.outputGain + p);
        // An infinite or NaN output becomes 0 before it is mixed with the dry signal.
        y = (Floats) ((Ints) y & (Ints) ((y - y) == 0.0f));

        const auto dry = loadLanes<Floats> (inputs.dry + p);
        // At a mix of exactly 1 the wet value is taken as it is, since dry + (y - dry) can round
        // to something slightly different.
        const Ints full = mix == 1.0f;
        storeLanes (output + p, (Floats) (((Ints) y & full) | ((Ints) (dry + (y - dry) * mix) & ~full)));
    }
}

// The loops step by whole vectors with no remainder pass, so a group size has to be a multiple of
// four, the engines an AVX vector covers.
template class E2Karvo::Group<4>;
template class E2Karvo::Group<8>;
