#include "engine/character/E2Karvo.h"

#include "engine/character/KarvoShaping.h"
#include "engine/kernels/SampleSourceReader.h"

void E2Karvo::prepare (double newSampleRate)
{
    sampleRate = karvo::floorRate (newSampleRate);
    mixCoefficient = (float) (1.0 - std::exp (-1.0 / (0.005 * sampleRate)));
    reset();
}

void E2Karvo::reset()
{
    for (auto& state : channels)
    {
        state = {};
        state.mix = enabled ? amount : 0.0f;
    }

    lastClockHz = -1.0;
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
        for (auto& state : channels)
            state.cacheValid = false;
    }

    enabled = e2.enabled;
    inputGain = newInputGain;
    compandingAmount = newCompanding;
    quantizationAmount = newQuantization;
    dacCharacter = clampOr (e2.dacCharacter, 0.0f, 1.0f, 0.25f);
    aliasAmount = newAlias;
    outputGain = clampOr (e2.outputGain, 0.25f, 4.0f, 1.0f);
    reconstructionMode = e2.reconstructionMode;
    amount = karvo::amountOf (p.amount);

    bandWeight = (1.0f - aliasAmount) * 0.25f;
    centreWeight = 1.0f - 2.0f * bandWeight;
    bendScale = 0.0015f * dacCharacter;
}

float E2Karvo::processSample (float v, int)
{
    return engineRevision == 1 ? convert (v) : 0.0f;
}

// The eight-float values pass only between inlined functions.
#if defined (__clang__)
 #pragma clang diagnostic ignored "-Wpsabi"
#elif defined (__GNUC__)
 #pragma GCC diagnostic ignored "-Wpsabi"
#endif

[[gnu::always_inline]] inline bool E2Karvo::convertTickQuadIn (const int64_t (&ticks)[dacSubSteps],
                                                               const SampleSourceReader& readLeft,
                                                               const SampleSourceReader& readRight, Lanes& left,
                                                               Lanes& right) const noexcept
{
    double position[dacSubSteps];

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
template <int numEngines>
E2Karvo::Group<numEngines>::Group (E2Karvo* const (&enginesToRun)[numEngines]) noexcept
    : avx (enginesToRun[0]->avx)
{
    std::copy (std::begin (enginesToRun), std::end (enginesToRun), engines);

    for (int e = 0; e < numEngines; ++e)
    {
        const auto& engine = *engines[e];

        for (int ch = 0; ch < 2; ++ch)
        {
            const auto& state = engine.channels[ch];
            const int lane = 2 * e + ch;
            lanes.held[lane] = state.cachedValue;
            lanes.dac1[lane] = state.dac1;
            lanes.dac2[lane] = state.dac2;
            lanes.mix[lane] = state.mix;
            lanes.target[lane] = engine.enabled ? engine.amount : 0.0f;
            lanes.mixCoefficient[lane] = engine.mixCoefficient;
            lanes.bendScale[lane] = engine.bendScale;
            lanes.outputGain[lane] = engine.outputGain;
        }
    }
}

template <int numEngines>
E2Karvo::Group<numEngines>::~Group() noexcept
{
    for (int e = 0; e < numEngines; ++e)
    {
        auto& engine = *engines[e];

        // The group follows the ticks in the left channel's state alone.
        const auto& ticks = engine.channels[0];

        for (int ch = 0; ch < 2; ++ch)
        {
            auto& state = engine.channels[ch];
            const int lane = 2 * e + ch;
            state.cachedValue = lanes.held[lane];
            state.dac1 = lanes.dac1[lane];
            state.dac2 = lanes.dac2[lane];
            state.mix = lanes.mix[lane];

            if (ch > 0)
            {
                state.lastTickPosition = ticks.lastTickPosition;
                state.cachedTick = ticks.cachedTick;
                state.positionValid = ticks.positionValid;
                state.cacheValid = ticks.cacheValid;
            }
        }
    }
}

template <int numEngines>
void E2Karvo::Group<numEngines>::render (const Input (&inputs)[numEngines], float (&left)[numEngines],
                                         float (&right)[numEngines]) noexcept
{
    if (avx)
        renderAvx (inputs, left, right);
    else
        renderSse (inputs, left, right);
}

template <int numEngines>
void E2Karvo::Group<numEngines>::renderSse (const Input (&inputs)[numEngines], float (&left)[numEngines],
                                            float (&right)[numEngines]) noexcept
{
    renderIn<Lanes> (inputs, left, right);
}

// The same operations in AVX registers (see convertTickQuadAvx).
template <int numEngines>
[[gnu::target ("avx")]] void E2Karvo::Group<numEngines>::renderAvx (const Input (&inputs)[numEngines], float (&left)[numEngines],
                                                                    float (&right)[numEngines]) noexcept
{
    typedef float Eight __attribute__ ((vector_size (32)));
    renderIn<Eight> (inputs, left, right);
}

template <int numEngines>
[[gnu::always_inline]] inline void E2Karvo::Group<numEngines>::convertTicks (const Input (&inputs)[numEngines]) noexcept
{
    for (int e = 0; e < numEngines; ++e)
    {
        auto& engine = *engines[e];
        const auto& in = inputs[e];
        const int lane = 2 * e;

        // renderSourcePairIn up to its DAC, both channels following the left one's ticks.
        auto& state = engine.channels[0];
        const double ticks = engine.tickPositionOf (in.sourcePosition, in.transposition, in.sourceRate);
        engine.followTicks (state, ticks);

        int64_t subTicks[dacSubSteps];
        bool converts[dacSubSteps];
        const double previous = state.lastTickPosition;
        const int count = subStepTicks (previous, ticks - previous, state.cachedTick, state.cacheValid, subTicks, converts);

        const auto place = [] (float* to, Lanes pair) __attribute__ ((always_inline))
        {
            _mm_storel_pi (reinterpret_cast<__m64*> (to), (__m128) pair);
        };

        Lanes held { lanes.held[lane], lanes.held[lane + 1], 0.0f, 0.0f };

        if (count > 0)
        {
            // Two or more new ticks convert together where the readers can, as in renderSourcePairIn.
            Lanes quadLeft, quadRight;
            const bool quad = count > 1 && engine.bandWeight > 0.0f
                           && engine.convertTickQuadIn (subTicks, *in.left, *in.right, quadLeft, quadRight);
            const bool sameReader = in.left == in.right;

            for (int k = 0; k < dacSubSteps; ++k)
            {
                if (converts[k])
                    held = quad ? Lanes { quadLeft[k], quadRight[k], 0.0f, 0.0f }
                                : engine.convertTickPair (subTicks[k], *in.left, *in.right, sameReader);

                place (lanes.steps[k] + lane, held);
            }

            state.cachedTick = subTicks[dacSubSteps - 1];
            state.cacheValid = true;
        }
        else
        {
            for (int k = 0; k < dacSubSteps; ++k)
                place (lanes.steps[k] + lane, held);
        }

        place (lanes.held + lane, held);
        state.lastTickPosition = ticks;
        lanes.dacCoefficient[lane] = lanes.dacCoefficient[lane + 1] = engine.dacCoefficient;
        lanes.dry[lane] = in.dryLeft;
        lanes.dry[lane + 1] = in.dryRight;
    }
}

template <int numEngines>
template <typename V>
[[gnu::always_inline]] inline void E2Karvo::Group<numEngines>::renderIn (const Input (&inputs)[numEngines],
                                                                         float (&left)[numEngines],
                                                                         float (&right)[numEngines]) noexcept
{
    convertTicks (inputs);

    using Ints = decltype (V {} < V {});
    constexpr int width = (int) (sizeof (V) / sizeof (float));

    for (int p = 0; p < numLanes; p += width)
    {
        const auto at = [p] (float* lane) __attribute__ ((always_inline)) -> V& { return *reinterpret_cast<V*> (lane + p); };

        // The wet amount, the DAC's sub-steps and the output shape, as renderSourcePairIn and
        // shapeOutputPair do them lane by lane.
        auto mix = at (lanes.mix);
        mix = mix + (at (lanes.target) - mix) * at (lanes.mixCoefficient);
        at (lanes.mix) = mix;

        const auto c = at (lanes.dacCoefficient);
        auto dac1 = at (lanes.dac1);
        auto dac2 = at (lanes.dac2);

        for (int k = 0; k < dacSubSteps; ++k)
        {
            dac1 += (at (lanes.steps[k]) - dac1) * c;
            dac2 += (dac1 - dac2) * c;
        }

        at (lanes.dac1) = dac1;
        at (lanes.dac2) = dac2;

        // v first in the clamp, so a NaN stays (it gives 0 below either way).
        const V low = dac2 > -2.0f ? dac2 : V {} - 2.0f;
        const V clamped = low < 2.0f ? low : V {} + 2.0f;
        auto y = (dac2 - at (lanes.bendScale) * clamped * clamped * clamped) * at (lanes.outputGain);
        y = (V) ((Ints) y & (Ints) ((y - y) == 0.0f));

        const auto dry = at (lanes.dry);
        const Ints full = mix == 1.0f;
        at (lanes.y) = (V) (((Ints) y & full) | ((Ints) (dry + (y - dry) * mix) & ~full));
    }

    for (int e = 0; e < numEngines; ++e)
    {
        left[e] = lanes.y[2 * e];
        right[e] = lanes.y[2 * e + 1];
    }
}

template class E2Karvo::Group<4>;
template class E2Karvo::Group<8>;
