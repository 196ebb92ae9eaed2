#include "engine/character/Fz1Karvo.h"

#include "engine/character/KarvoShaping.h"
#include "engine/kernels/FastTanh.h"
#include "engine/kernels/LaneWidth.h"

namespace
{
// Positive root of u^2 + b u = c.
float positiveRoot (float b, float c) noexcept { return 0.5f * (std::sqrt (b * b + 4.0f * c) - b); }

// One step of a two-pole path with frequency coefficient g and feedback d: low and band move on,
// and the step's output (the low-pass with some band added back by the resonance) is returned.
inline float pathStep (float input, float& low, float& band, float g, float d, float resonance, float m) noexcept
{
    const auto t = fastTanh (input - d * band);
    low = g * band + low;
    band = (t - low) * g + 0.992f * band;
    return resonance * band * m + low;
}

// pathStep in lanes, with the same float operations per lane: the two low lanes (two channels) with
// fastTanhLowPair, all four (two engines' two channels) with fastTanhLanes.
template <__m128 (*tanh) (__m128)>
[[gnu::always_inline]] inline __m128 pathStepIn (__m128 input, __m128& low, __m128& band, __m128 g, __m128 d, __m128 resonance, __m128 m) noexcept
{
    const auto t = tanh (_mm_sub_ps (input, _mm_mul_ps (d, band)));
    low = _mm_add_ps (_mm_mul_ps (g, band), low);
    band = _mm_add_ps (_mm_mul_ps (_mm_sub_ps (t, low), g), _mm_mul_ps (_mm_set1_ps (0.992f), band));
    return _mm_add_ps (_mm_mul_ps (_mm_mul_ps (resonance, band), m), low);
}

constexpr auto pathStepPair = pathStepIn<fastTanhLowPair>;
constexpr auto pathStepLanes = pathStepIn<fastTanhLanes>;
constexpr auto pathStepQuad = pathStepIn<fastTanhQuad>;

// Two floats to and from the low lanes. They load one by one: a pair just stored float by float
// (the channels' inputs) would make a wider load wait for both stores to reach the cache.
inline __m128 loadPair (const float* p) noexcept { return _mm_unpacklo_ps (_mm_load_ss (p), _mm_load_ss (p + 1)); }

inline void storePair (float* p, __m128 v) noexcept { _mm_storel_epi64 (reinterpret_cast<__m128i*> (p), _mm_castps_si128 (v)); }

// Two engines' pairs in four lanes, and back.
inline __m128 loadPairs (const float* first, const float* second) noexcept { return _mm_movelh_ps (loadPair (first), loadPair (second)); }

inline void storePairs (float* first, float* second, __m128 v) noexcept
{
    storePair (first, v);
    storePair (second, _mm_movehl_ps (v, v));
}

// One value of each engine of a lane pair, in both of its lanes.
inline __m128 pairedValues (float first, float second) noexcept { return _mm_setr_ps (first, first, second, second); }

// std::clamp (v, -limit, limit) in lanes: NaN passes, as it does there.
inline __m128 clampLanes (__m128 v, float limit) noexcept
{
    return _mm_min_ps (_mm_set1_ps (limit), _mm_max_ps (_mm_set1_ps (-limit), v));
}
} // namespace

void Fz1Karvo::prepare (double newSampleRate)
{
    sampleRate = karvo::floorRate (newSampleRate);
    updateControls();
    reset();
}

void Fz1Karvo::reset()
{
    for (auto& bank : banks)
        bank = {};

    stereoSettled = false;
}

void Fz1Karvo::setParameters (const KarvoParameters& p)
{
    parameters = p;
    drive = karvo::driveOf (p.driveDb);
    wetAmount = karvo::amountOf (p.amount);
    updateControls();
}

void Fz1Karvo::setFilterControls (float cutoffHz, float resonance)
{
    parameters.cutoffHz = cutoffHz;
    parameters.resonance = resonance;
    updateControls();
}

void Fz1Karvo::updateControls() noexcept
{
    designValid = false;   // the rate or the pole blend may have changed

    controlCutoff = karvo::clampCutoff (parameters.cutoffHz, sampleRate);
    controlResonance = karvo::clampOr (parameters.resonance, 0.0f, 1.0f, 0.0f);
}

float Fz1Karvo::processSample (float x, int channel)
{
    auto y = driven (x);

    if (parameters.fz1DcfEnabled)
        y = processStage (y, channel, controlCutoff, controlResonance);

    return finished (x, y);
}

void Fz1Karvo::processStereo (float& left, float& right) noexcept
{
    float y[2] = { driven (left), driven (right) };

    if (parameters.fz1DcfEnabled)
        runStages<2> (y, controlCutoff, controlResonance);

    finishStereo (left, right, y);
}

// finished on both channels of a frame whose stage gave y.
inline void Fz1Karvo::finishStereo (float& left, float& right, const float* y) const noexcept
{
    if (parameters.authentic)
    {
        left = finished (left, y[0]);
        right = finished (right, y[1]);
        return;
    }

    // finished on both channels in lanes, with the same float operations.
    const float dryPair[2] = { left, right };
    const auto dry = loadPair (dryPair), wet = loadPair (y);
    const auto curved = _mm_add_ps (wet, _mm_mul_ps (_mm_mul_ps (_mm_set1_ps (0.025f), wet), _mm_andnot_ps (_mm_set1_ps (-0.0f), wet)));
    const auto clipped = clampLanes (curved, 1.2f);
    float out[2];
    storePair (out, _mm_add_ps (dry, _mm_mul_ps (_mm_sub_ps (clipped, dry), _mm_set1_ps (wetAmount))));
    left = out[0];
    right = out[1];
}

void Fz1Karvo::processStereoGroup (Fz1Karvo* const* engines, float* left, float* right, int numEngines) noexcept
{
    constexpr int maxEngines = 2 * maxLanePairs;

    if (numEngines > maxEngines)
    {
        processStereoGroup (engines, left, right, maxEngines);
        processStereoGroup (engines + maxEngines, left + maxEngines, right + maxEngines, numEngines - maxEngines);
        return;
    }

    float y[maxEngines][2];
    int shapes[maxEngines];

    for (int e = 0; e < numEngines; ++e)
    {
        auto& engine = *engines[e];
        y[e][0] = engine.driven (left[e]);
        y[e][1] = engine.driven (right[e]);
        shapes[e] = -1;

        if (engine.parameters.fz1DcfEnabled)
        {
            // Where it would find its design and hand-overs settled, beginStages changes nothing.
            if (! (engine.stereoSettled && engine.designValid && engine.controlCutoff == engine.design.cutoffHz
                   && engine.controlResonance == engine.design.resonance))
                engine.beginStages<2, 0> (engine.controlCutoff, engine.controlResonance);

            shapes[e] = engine.laneShape();
        }
    }

    // Each engine with its DCF pairs with the next one whose DCF runs alike.
    LanePair pairs[maxLanePairs];
    bool paired[maxEngines] {};
    int numPairs = 0;

    for (int e = 0; e < numEngines; ++e)
        for (int partner = e + 1; shapes[e] >= 0 && ! paired[e] && partner < numEngines; ++partner)
            if (! paired[partner] && shapes[partner] == shapes[e])
            {
                paired[e] = paired[partner] = true;
                auto& pair = pairs[numPairs++];
                pair.engines[0] = engines[e];
                pair.engines[1] = engines[partner];
                pair.stages[0] = y[e];
                pair.stages[1] = y[partner];
                pair.input = loadPairs (y[e], y[partner]);
            }

    // Pairs of one shape run together.
    for (int first = 0; first < numPairs;)
    {
        const int shape = pairs[first].engines[0]->laneShape();
        int end = first + 1;

        for (int k = end; k < numPairs; ++k)
            if (pairs[k].engines[0]->laneShape() == shape)
                std::swap (pairs[k], pairs[end++]);

        runLanePairs (pairs + first, end - first);
        first = end;
    }

    for (int k = 0; k < numPairs; ++k)
        storePairs (pairs[k].stages[0], pairs[k].stages[1], pairs[k].output);

    for (int e = 0; e < numEngines; ++e)
    {
        auto& engine = *engines[e];

        if (shapes[e] >= 0 && ! paired[e])
            engine.endStages<2, 0> (y[e]);

        engine.finishStereo (left[e], right[e], y[e]);
    }
}

void Fz1Karvo::setDriveDb (float driveDb)
{
    parameters.driveDb = driveDb;
    drive = karvo::driveOf (driveDb);
}

inline float Fz1Karvo::driven (float x) const noexcept
{
    return drive > 0.0f ? x + (drive / 12.0f) * (karvo::shape (x, 0.55f, drive) - x) : x;
}

inline float Fz1Karvo::finished (float x, float y) const noexcept
{
    if (parameters.authentic)
        y = karvo::quantise (y, 32767.0f);

    y = karvo::clip (y + 0.025f * y * std::abs (y));
    return karvo::mix (x, y, wetAmount);
}

// Linearised around silence, one step of the two-pole path with feedback d,
//   low' = low + f band,  band' = (0.992 - d f - f^2) band - f low + f x,
// has the characteristic polynomial z^2 - (1 + p - f^2) z + p with p = 0.992 - d f, the
// squared pole radius. The feedback is chosen for the squared radius of a resonator at the
// step's angle w with quality Q, p = exp (-w / Q - 2 floorDecay / stepRate), 1 / Q = 1.35 (1 - k):
// Q is about 0.74 at resonance 0 (no peak) and about 9 at resonance 1. This also cancels the
// 0.992 leak, which would otherwise damp low cutoffs and high rates far more than high ones.
//
// The cascade runs two such steps where the two-pole path runs one, the second fed by the
// first one's output; the second only scales band by p - g^2 + g r m, so the pair has the
// squared radius p (p - g^2 + g r m), which its feedback sets for the same Q as long as p stays
// at most 1 (a first step that gains can oscillate once the tanh stages saturate). It runs at
// g = f / sqrt 2: its resonance, at about sqrt 2 times the angle of g, then meets the two-pole
// path's, and the crossfade between them adds up instead of cancelling.
//
// A cutoff above the limit of one step runs N sub-steps per sample at 1 / N of its angle with
// the input held: the sample's poles are the sub-step's raised to the N-th power, so they keep
// the cutoff's angle, its Q and the floor decay, and every sub-step stays as stable as below it.
// The held input still shapes the response: just below a count's limit the corner lies about a
// third higher and the peak at resonance 1 about 3 dB lower than with one sub-step more. So over
// the last tenth below the limit the filter at the next count runs beside it and its output fades
// in, and the response passes the limit without a step.
Fz1Karvo::Design Fz1Karvo::makeDesign (float cutoffHz, float resonance) const noexcept
{
    Design design;
    design.cutoffHz = cutoffHz;
    design.resonance = resonance;

    const auto w0 = cutoffHz / (float) (0.5 * sampleRate);
    const auto angle = std::max (karvo::clampOr (w0, 0.0f, 0.98f, 0.98f) * 3.1415927f, 0.001f);
    const auto count = angle <= maxStepAngle ? 1 : (int) std::ceil (angle / maxStepAngle);

    const auto k = std::clamp (resonance * 0.92f, 0.0f, 0.92f);
    const auto inverseQ = 1.35f * (1.0f - k);
    const auto blend = karvo::clampOr (parameters.fz1PoleBlend, 0.0f, 1.0f, 0.5f);
    design.m = 0.2f + 0.14f * blend;

    const auto ramp = std::clamp ((resonance - 0.75f) * 10.0f, 0.0f, 1.0f);
    design.w = (3.0f - 2.0f * ramp) * ramp * ramp;

    design.steps = makeSteps (count, angle, inverseQ, resonance, design.m, design.w);

    const auto limit = (float) count * maxStepAngle;
    const auto fade = std::clamp ((angle / limit - 0.9f) * 10.0f, 0.0f, 1.0f);

    if (fade > 0.0f && limit < highestControlAngle)
    {
        design.more = makeSteps (count + 1, angle, inverseQ, resonance, design.m, design.w);
        design.moreWeight = (3.0f - 2.0f * fade) * fade * fade;
    }

    return design;
}

Fz1Karvo::Steps Fz1Karvo::makeSteps (int count, float angle, float inverseQ, float resonance, float m, float w) const noexcept
{
    Steps steps;
    steps.count = count;

    const auto stepAngle = angle / (float) count;
    const auto f = 2.0f * std::sin (0.5f * stepAngle);
    steps.f = f;

    const auto floorDecay = 2.0f * floorDecayPerSecond / (float) sampleRate / (float) count;

    if (w < 1.0f)
    {
        const auto squaredRadius = std::exp (-stepAngle * inverseQ - floorDecay);
        steps.twoPoleFeedback = (0.992f - squaredRadius) / f;
    }

    if (w > 0.0f)
    {
        const auto g = f * 0.70710678f;
        const auto cascadeAngle = 2.8284271f * std::asin (0.5f * g);
        const auto squaredRadius = std::exp (-cascadeAngle * inverseQ - floorDecay);
        // Its first step never gains (p at most 1): only the leak is cancelled.
        const auto p = std::min (1.0f, positiveRoot (g * (resonance * m - g), squaredRadius));
        steps.g = g;
        steps.cascadeFeedback = (0.992f - p) / g;
    }

    return steps;
}

float Fz1Karvo::processStage (float x, int channel, float cutoffHz, float resonance) noexcept
{
    if (channelSlot (channel) == 0)
        runStages<1> (&x, cutoffHz, resonance);
    else
        runStages<1, 1> (&x, cutoffHz, resonance);

    return x;
}

// The stage on `channels` channels from `firstSlot` on, in place. Each sub-step is taken for every
// channel before the next, so their chains run side by side; each channel gets exactly the
// operations it gets alone.
template <int channels, int firstSlot>
void Fz1Karvo::runStages (float* x, float cutoffHz, float resonance) noexcept
{
    beginStages<channels, firstSlot> (cutoffHz, resonance);
    endStages<channels, firstSlot> (x);
}

// runStages up to its paths: the design for the controls and the hand-over between banks and paths.
template <int channels, int firstSlot>
void Fz1Karvo::beginStages (float cutoffHz, float resonance) noexcept
{
    // The controls change far less often than samples pass (a NaN control designs every time).
    if (! designValid || cutoffHz != design.cutoffHz || resonance != design.resonance)
    {
        design = makeDesign (cutoffHz, resonance);
        designValid = true;
        stereoSettled = false;
    }

    // Once both channels ran a sample with this design, every hand-over below is settled: each
    // bank that runs ran at the last sample, its weight between the paths is w.
    if (channels == 2 && stereoSettled)
        return;

    const bool fading = design.moreWeight > 0.0f;
    auto& bank = banks[design.steps.count & 1];
    auto& other = banks[(design.steps.count & 1) ^ 1];

    // A count's filter that did not run at the last sample starts from the one that did, so
    // a fade starts, and a jump between counts goes on, without a jump in the state.
    for (int h = firstSlot; h < firstSlot + channels; ++h)
    {
        if (! bank.ran[h] && other.ran[h])
            copyChannel (other, bank, h);
        else if (fading && ! other.ran[h] && bank.ran[h])
            copyChannel (bank, other, h);

        bank.ran[h] = true;
        other.ran[h] = fading;
        handOverPaths (bank, h);

        if (fading)
            handOverPaths (other, h);
    }

    stereoSettled = channels == 2;
}

// runStages from its paths on.
template <int channels, int firstSlot>
void Fz1Karvo::endStages (float* x) noexcept
{
    float y[channels];
    runPaths<channels, firstSlot> (banks[design.steps.count & 1], design.steps, x, y);

    if (design.moreWeight > 0.0f)
    {
        float more[channels];
        runPaths<channels, firstSlot> (banks[design.more.count & 1], design.more, x, more);

        for (int c = 0; c < channels; ++c)
            y[c] = y[c] * (1.0f - design.moreWeight) + more[c] * design.moreWeight;
    }

    if constexpr (channels == 2)
        storePair (x, clampLanes (loadPair (y), 1.5f));
    else
        x[0] = std::clamp (y[0], -1.5f, 1.5f);
}

// What two engines' DCFs must share to run in lanes: the sub-step count, whether they fade into
// the next count, and which paths run.
inline int Fz1Karvo::laneShape() const noexcept
{
    return design.steps.count * 8 + (design.moreWeight > 0.0f ? 4 : 0) + (design.w < 1.0f ? 2 : 0) + (design.w > 0.0f ? 1 : 0);
}

// endStages of every pair's engines (begun, all of one shape), in lanes: their pairs' chains run
// side by side.
void Fz1Karvo::runLanePairs (LanePair* pairs, int numPairs) noexcept
{
    const auto runPaths = [&] (bool more)
    {
        if (avxAvailable())
            switch (numPairs)
            {
                case 1:  runPathLanesAvx<1> (pairs, more); break;
                case 2:  runPathLanesAvx<2> (pairs, more); break;
                case 3:  runPathLanesAvx<3> (pairs, more); break;
                default: runPathLanesAvx<4> (pairs, more); break;
            }
        else
            switch (numPairs)
            {
                case 1:  runPathLanes<1> (pairs, more); break;
                case 2:  runPathLanes<2> (pairs, more); break;
                case 3:  runPathLanes<3> (pairs, more); break;
                default: runPathLanes<4> (pairs, more); break;
            }
    };

    runPaths (false);

    if (pairs[0].engines[0]->design.moreWeight > 0.0f)
    {
        __m128 y[maxLanePairs];

        for (int k = 0; k < numPairs; ++k)
            y[k] = pairs[k].output;

        runPaths (true);

        for (int k = 0; k < numPairs; ++k)
        {
            const auto weight = pairedValues (pairs[k].engines[0]->design.moreWeight, pairs[k].engines[1]->design.moreWeight);
            const auto rest = pairedValues (1.0f - pairs[k].engines[0]->design.moreWeight, 1.0f - pairs[k].engines[1]->design.moreWeight);
            y[k] = _mm_add_ps (_mm_mul_ps (y[k], rest), _mm_mul_ps (pairs[k].output, weight));
        }

        for (int k = 0; k < numPairs; ++k)
            pairs[k].output = y[k];
    }

    for (int k = 0; k < numPairs; ++k)
        pairs[k].output = clampLanes (pairs[k].output, 1.5f);
}

// runPaths of every pair's engines (of the same shape) at their count, or at the next one with
// `more`, in lanes: each lane gets exactly the operations its channel gets alone.
template <int numPairs>
void Fz1Karvo::runPathLanes (LanePair* pairs, bool more) noexcept
{
    runPathLanesIn<numPairs, false> (pairs, more);
}

// runPathLanes with each tanh's four double lanes in one register: the same bits.
template <int numPairs>
[[gnu::target ("avx")]] void Fz1Karvo::runPathLanesAvx (LanePair* pairs, bool more) noexcept
{
    runPathLanesIn<numPairs, true> (pairs, more);
}

template <int numPairs, bool avx>
inline void Fz1Karvo::runPathLanesIn (LanePair* pairs, bool more) noexcept
{
    constexpr auto pathStep = avx ? pathStepQuad : pathStepLanes;
    const auto& lead = pairs[0].engines[0]->design;
    const int subSteps = more ? lead.more.count : lead.steps.count;

    Bank* banks[numPairs][2];
    const Steps* steps[numPairs][2];
    __m128 r[numPairs], m[numPairs], input[numPairs], twoPole[numPairs], cascade[numPairs];

    for (int k = 0; k < numPairs; ++k)
    {
        for (int e = 0; e < 2; ++e)
        {
            auto& engine = *pairs[k].engines[e];
            steps[k][e] = more ? &engine.design.more : &engine.design.steps;
            banks[k][e] = &engine.banks[steps[k][e]->count & 1];
        }

        const auto& first = pairs[k].engines[0]->design;
        const auto& second = pairs[k].engines[1]->design;
        r[k] = pairedValues (first.resonance, second.resonance);
        m[k] = pairedValues (first.m, second.m);
        input[k] = pairs[k].input;
        twoPole[k] = cascade[k] = _mm_setzero_ps();
    }

    // One path over the sub-steps: its states and coefficients in lanes, and its states stored back.
    const auto runPath = [&] (float (Bank::*lowOf)[2], float (Bank::*bandOf)[2], float Steps::*gOf, float Steps::*dOf,
                              auto step) __attribute__ ((always_inline))
    {
        __m128 low[numPairs], band[numPairs], g[numPairs], d[numPairs];

        for (int k = 0; k < numPairs; ++k)
        {
            low[k] = loadPairs (banks[k][0]->*lowOf, banks[k][1]->*lowOf);
            band[k] = loadPairs (banks[k][0]->*bandOf, banks[k][1]->*bandOf);
            g[k] = pairedValues (steps[k][0]->*gOf, steps[k][1]->*gOf);
            d[k] = pairedValues (steps[k][0]->*dOf, steps[k][1]->*dOf);
        }

        for (int i = 0; i < subSteps; ++i)
            for (int k = 0; k < numPairs; ++k)
                step (k, low[k], band[k], g[k], d[k]);

        for (int k = 0; k < numPairs; ++k)
        {
            storePairs (banks[k][0]->*lowOf, banks[k][1]->*lowOf, low[k]);
            storePairs (banks[k][0]->*bandOf, banks[k][1]->*bandOf, band[k]);
        }
    };

    if (lead.w < 1.0f)
        runPath (&Bank::svfLow, &Bank::svfBand, &Steps::f, &Steps::twoPoleFeedback,
                 [&] (int k, __m128& low, __m128& band, __m128 f, __m128 d) __attribute__ ((always_inline))
                 { twoPole[k] = pathStep (input[k], low, band, f, d, r[k], m[k]); });

    // Two steps of the path per sub-step, the second fed by the first.
    if (lead.w > 0.0f)
        runPath (&Bank::cascadeLow, &Bank::cascadeBand, &Steps::g, &Steps::cascadeFeedback,
                 [&] (int k, __m128& low, __m128& band, __m128 g, __m128 d) __attribute__ ((always_inline))
                 { cascade[k] = pathStep (pathStep (input[k], low, band, g, d, r[k], m[k]), low, band, g, d, r[k], m[k]); });

    for (int k = 0; k < numPairs; ++k)
    {
        const auto& first = pairs[k].engines[0]->design;
        const auto& second = pairs[k].engines[1]->design;
        const auto w = pairedValues (first.w, second.w), rest = pairedValues (1.0f - first.w, 1.0f - second.w);
        pairs[k].output = _mm_add_ps (_mm_mul_ps (cascade[k], w), _mm_mul_ps (twoPole[k], rest));
    }
}

void Fz1Karvo::copyChannel (const Bank& from, Bank& to, int h) noexcept
{
    to.svfLow[h] = from.svfLow[h];
    to.svfBand[h] = from.svfBand[h];
    to.cascadeLow[h] = from.cascadeLow[h];
    to.cascadeBand[h] = from.cascadeBand[h];
    to.cascadeWeight[h] = from.cascadeWeight[h];
}

// Entering the blend region, the idle path takes over the active one's state so the crossfade
// starts without a jump.
void Fz1Karvo::handOverPaths (Bank& bank, int h) noexcept
{
    const auto w = design.w;

    if (w > 0.0f && w < 1.0f)
    {
        if (bank.cascadeWeight[h] <= 0.0f)
        {
            bank.cascadeLow[h] = bank.svfLow[h];
            bank.cascadeBand[h] = bank.svfBand[h];
        }
        else if (bank.cascadeWeight[h] >= 1.0f)
        {
            bank.svfLow[h] = bank.cascadeLow[h];
            bank.svfBand[h] = bank.cascadeBand[h];
        }
    }

    bank.cascadeWeight[h] = w;
}

// One count's filter on `channels` channels: y is the crossfade of its two paths.
template <int channels, int firstSlot>
void Fz1Karvo::runPaths (Bank& bank, const Steps& steps, const float* x, float* y) noexcept
{
    const auto subSteps = steps.count;
    const auto f = steps.f, m = design.m, w = design.w, resonance = design.resonance;

    if constexpr (channels == 2)
    {
        // Both channels in the two low lanes.
        const auto input = loadPair (x);
        const auto r = _mm_set1_ps (resonance), mm = _mm_set1_ps (m);
        auto twoPole = _mm_setzero_ps(), cascade = _mm_setzero_ps();

        if (w < 1.0f)
        {
            auto low = loadPair (bank.svfLow + firstSlot), band = loadPair (bank.svfBand + firstSlot);
            const auto ff = _mm_set1_ps (f), d = _mm_set1_ps (steps.twoPoleFeedback);

            for (int i = 0; i < subSteps; ++i)
                twoPole = pathStepPair (input, low, band, ff, d, r, mm);

            storePair (bank.svfLow + firstSlot, low);
            storePair (bank.svfBand + firstSlot, band);
        }

        if (w > 0.0f)
        {
            auto low = loadPair (bank.cascadeLow + firstSlot), band = loadPair (bank.cascadeBand + firstSlot);
            const auto g = _mm_set1_ps (steps.g), d = _mm_set1_ps (steps.cascadeFeedback);

            for (int i = 0; i < subSteps; ++i)
                cascade = pathStepPair (pathStepPair (input, low, band, g, d, r, mm), low, band, g, d, r, mm);

            storePair (bank.cascadeLow + firstSlot, low);
            storePair (bank.cascadeBand + firstSlot, band);
        }

        storePair (y, _mm_add_ps (_mm_mul_ps (cascade, _mm_set1_ps (w)), _mm_mul_ps (twoPole, _mm_set1_ps (1.0f - w))));
    }
    else
    {
        float twoPole[channels] {};

        if (w < 1.0f)
            for (int i = 0; i < subSteps; ++i)
                for (int c = 0; c < channels; ++c)
                    twoPole[c] = pathStep (x[c], bank.svfLow[firstSlot + c], bank.svfBand[firstSlot + c], f,
                                           steps.twoPoleFeedback, resonance, m);

        float cascade[channels] {};

        // Two steps of the path per sub-step, the second fed by the first.
        if (w > 0.0f)
            for (int i = 0; i < subSteps; ++i)
                for (int c = 0; c < channels; ++c)
                {
                    auto& low = bank.cascadeLow[firstSlot + c];
                    auto& band = bank.cascadeBand[firstSlot + c];
                    const auto first = pathStep (x[c], low, band, steps.g, steps.cascadeFeedback, resonance, m);
                    cascade[c] = pathStep (first, low, band, steps.g, steps.cascadeFeedback, resonance, m);
                }

        for (int c = 0; c < channels; ++c)
            y[c] = cascade[c] * w + twoPole[c] * (1.0f - w);
    }
}
