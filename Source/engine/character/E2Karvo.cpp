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
