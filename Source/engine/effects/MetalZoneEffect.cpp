/*
 * Distorts a mono or stereo block through two oversampled tanh stages, then applies a three-band
 * tone section and mixes in the delayed dry signal. process clamps the controls into smoother
 * targets, copies the input to a work buffer, fills per-sample drive terms, shapes the upsampled
 * signal in place and brings it back down. Its final loop runs at the base rate, refreshing the
 * tone filters at a fixed interval and delaying the dry path by the oversampler's latency so both
 * paths line up. prepare must run first, since it creates the oversampler and sizes the buffers.
 */
#include "engine/effects/MetalZoneEffect.h"

#include <algorithm>
#include <bit>
#include <cfloat>
#include <cmath>
#include <cstdint>

#if defined (__SSE2__)
 #include <emmintrin.h>
#endif

namespace
{
// Corner frequencies of the fixed one-pole shaping filters, in the order of their states.
constexpr std::array<double, 12> shapingCorners { 12.0, 95.0, 9500.0, 430.0, 2200.0, 220.0,
                                                  8500.0, 650.0, 3300.0, 35.0, 13000.0, 3000.0 };

// The values index shapingCorners, onePoleK and each channel's states alike, so the order here and
// in shapingCorners must change together.
enum ShapingState
{
    hp12, hp95, lp9500, lp430, lp2200, hp220, lp8500, lp650, lp3300, hp35, lp13000, lp3000
};

constexpr float halfPi = 1.5707964f;

// Clamps a control into its range and makes it the smoother's target. A target within float
// rounding of the current one keeps the running ramp, so jittery automation cannot restart the
// 20 ms ramp every block; a NaN control is ignored.
void setClampedTarget (juce::SmoothedValue<float, juce::ValueSmoothingTypes::Linear>& smoother,
                       float value, float minimum, float maximum) noexcept
{
    if (std::isnan (value))
        return;

    // Infinities end up at a limit here; a NaN would pass through clamp, hence the test above.
    const float newTarget = std::clamp (value, minimum, maximum);
    const float current = smoother.getTargetValue();
    const float difference = std::abs (newTarget - current);

    // The absolute test covers targets at zero, where the relative tolerance shrinks to nothing;
    // at 1000 that tolerance is about 0.00012.
    if (difference <= FLT_MIN
        || difference <= FLT_EPSILON * std::max (std::abs (newTarget), std::abs (current)))
        return;

    smoother.setTargetValue (newTarget);
}

float decibelsToGain (float decibels) noexcept
{
    // -6 gives about 0.501 and 20 gives 10; at -100 or below the result is exact silence.
    return decibels > -100.0f ? std::pow (10.0f, decibels / 20.0f) : 0.0f;
}

// tanh to within 3 ulp (glibc's tanhf: 2 ulp) at half its cost and inlinable: it runs twice per
// oversampled sample. tanh x = sign(x) e / (e + 2) with e = expm1(2|x|).
inline float fastTanh (float x) noexcept
{
    const float a = std::min (std::abs (x), 9.0f); // tanh rounds to 1 beyond
    // At most 18, which keeps n at 26 or below and 2^n well inside the float range.
    const float y = a + a;

    // Below 1: expm1 by its Taylor series, free of the cancellation in exp(y) - 1.
    float small = 1.0f / 39916800.0f;
    small = small * y + 1.0f / 3628800.0f;
    small = small * y + 1.0f / 362880.0f;
    small = small * y + 1.0f / 40320.0f;
    small = small * y + 1.0f / 5040.0f;
    small = small * y + 1.0f / 720.0f;
    small = small * y + 1.0f / 120.0f;
    small = small * y + 1.0f / 24.0f;
    small = small * y + 1.0f / 6.0f;
    small = small * y + 0.5f;
    // The series has no constant term, so the last step multiplies by y once more; never adding
    // and removing that 1 is what keeps small inputs accurate.
    small = (small * y + 1.0f) * y;

    // Above: exp(y) = 2^n exp(r), y = n ln 2 + r, |r| <= ln 2 / 2 (ln 2 split for an exact n ln 2).
    const float n = (y * 1.44269504088896341f + 12582912.0f) - 12582912.0f; // round to nearest
    const float r = (y - n * 0.693145751953125f) - n * 1.428606765330187045e-06f;
    float p = 1.0f / 5040.0f;
    p = p * r + 1.0f / 720.0f;
    p = p * r + 1.0f / 120.0f;
    p = p * r + 1.0f / 24.0f;
    p = p * r + 1.0f / 6.0f;
    p = p * r + 0.5f;
    p = p * r + 1.0f;
    p = p * r + 1.0f;
    // Writing n + 127 into the exponent bits builds 2^n. For x = 1, y is 2, n is 3 and r about
    // -0.079, so large is 0.924 * 8 - 1 = 6.389 and the result 6.389 / 8.389 = 0.762.
    const float large = p * std::bit_cast<float> (((std::int32_t) n + 127) << 23) - 1.0f;

    const float e = y < 1.0f ? small : large;
    return std::copysign (e / (e + 2.0f), x);
}


// tanh over a block, four lanes at a time where SSE2 is available; same arithmetic as fastTanh.
void tanhInPlace (float* samples, int numSamples) noexcept
{
    int i = 0;

   #if defined (__SSE2__)
    const __m128 signMask = _mm_set1_ps (-0.0f);
    const __m128 one = _mm_set1_ps (1.0f);

    for (; i + 4 <= numSamples; i += 4)
    {
        const __m128 x = _mm_loadu_ps (samples + i);
        const __m128 a = _mm_min_ps (_mm_andnot_ps (signMask, x), _mm_set1_ps (9.0f));
        const __m128 y = _mm_add_ps (a, a);

        __m128 small = _mm_set1_ps (1.0f / 39916800.0f);
        for (const float c : { 1.0f / 3628800.0f, 1.0f / 362880.0f, 1.0f / 40320.0f, 1.0f / 5040.0f,
                               1.0f / 720.0f, 1.0f / 120.0f, 1.0f / 24.0f, 1.0f / 6.0f, 0.5f, 1.0f })
            small = _mm_add_ps (_mm_mul_ps (small, y), _mm_set1_ps (c));
        small = _mm_mul_ps (small, y);

        // Floats between 2^23 and 2^24 are spaced 1 apart, so adding this rounds y / ln 2 to a
        // whole number and subtracting it gives that number back. Reassociating the two operations
        // would undo the rounding.
        const __m128 magic = _mm_set1_ps (12582912.0f);
        const __m128 n = _mm_sub_ps (_mm_add_ps (_mm_mul_ps (y, _mm_set1_ps (1.44269504088896341f)), magic), magic);
        const __m128 r = _mm_sub_ps (_mm_sub_ps (y, _mm_mul_ps (n, _mm_set1_ps (0.693145751953125f))),
                                     _mm_mul_ps (n, _mm_set1_ps (1.428606765330187045e-06f)));
        __m128 p = _mm_set1_ps (1.0f / 5040.0f);
        for (const float c : { 1.0f / 720.0f, 1.0f / 120.0f, 1.0f / 24.0f, 1.0f / 6.0f, 0.5f, 1.0f, 1.0f })
            p = _mm_add_ps (_mm_mul_ps (p, r), _mm_set1_ps (c));
        const __m128i exponent = _mm_slli_epi32 (_mm_add_epi32 (_mm_cvtps_epi32 (n), _mm_set1_epi32 (127)), 23);
        const __m128 large = _mm_sub_ps (_mm_mul_ps (p, _mm_castsi128_ps (exponent)), one);

        const __m128 useSmall = _mm_cmplt_ps (y, one);
        const __m128 e = _mm_or_ps (_mm_and_ps (useSmall, small), _mm_andnot_ps (useSmall, large));
        const __m128 t = _mm_div_ps (e, _mm_add_ps (e, _mm_set1_ps (2.0f)));
        // t is not negative, so OR-ing in the sign bit of x is enough to restore its sign.
        _mm_storeu_ps (samples + i, _mm_or_ps (t, _mm_and_ps (x, signMask)));
    }
   #endif

    for (; i < numSamples; ++i)
        samples[i] = fastTanh (samples[i]);
}

inline float lowPass (float input, float& state, float k) noexcept
{
    state += (input - state) * k;
    return state;
}

inline float highPass (float input, float& state, float k) noexcept
{
    // The state holds the low-passed signal; what is left after subtracting it is the high band.
    return input - lowPass (input, state, k);
}
} // namespace

//==============================================================================
void MetalZoneEffect::ToneStage::setCoefficients (float nb0, float nb1, float nb2,
                                                  float na0, float na1, float na2) noexcept
{
    // Scaling by 1 / a0 leaves the recursion with a leading coefficient of 1. Filter memory is not
    // touched, so coefficients can change while audio runs.
    const float inverseA0 = 1.0f / na0;
    b0 = nb0 * inverseA0;
    b1 = nb1 * inverseA0;
    b2 = nb2 * inverseA0;
    a1 = na1 * inverseA0;
    a2 = na2 * inverseA0;
}

void MetalZoneEffect::ToneStage::makeIdentity() noexcept
{
    *this = ToneStage {};
}

//==============================================================================
void MetalZoneEffect::prepare (double newSampleRate, int newMaximumBlockSize)
{
    // The floor keeps the 5000 Hz upper limit of the mid control, and the 3200 Hz shelf, below
    // half the rate.
    sampleRate = std::max (newSampleRate, 22050.0);
    maximumBlockSize = std::max (1, newMaximumBlockSize);

    using Oversampling = juce::dsp::Oversampling<float>;
    // Order 3 means three doublings, so eight times the rate, which oversamplingFactor has to
    // match. The last argument asks for a whole-sample latency, so the rounding below loses
    // nothing and the dry ring can match it exactly.
    oversampler = std::make_unique<Oversampling> (2, 3, Oversampling::filterHalfBandFIREquiripple, true, true);
    oversampler->initProcessing ((size_t) maximumBlockSize);
    latencySamples = (int) std::lround (oversampler->getLatencyInSamples());

    // One slot more than the delay: the slot after the write position then holds the sample from
    // latencySamples ago.
    dryRing.setSize (2, latencySamples + 1);
    work.setSize (2, maximumBlockSize);
    distValues.assign ((size_t) maximumBlockSize, 0.0f);
    driveValues.assign ((size_t) maximumBlockSize, 0.0f);
    inputGains.assign ((size_t) maximumBlockSize, 0.0f);
    shapingTerms.assign ((size_t) maximumBlockSize, ShapingTerms {});
    oversampler->reset();
    dryRing.clear();

    dryPosition = 0;
    controlCounter = 0;
    shapingState.fill (0.0f);

    for (auto& stage : toneStages)
        stage.makeIdentity();

    const double oversampledRate = oversamplingFactor * sampleRate;

    // Maps a corner to a one-pole step: at an oversampled rate of 384 kHz the 9500 Hz filter gets
    // 1 - exp(-0.155), about 0.144. The small steps, near 0.0002 for 12 Hz, are worked out in
    // double before narrowing.
    for (size_t i = 0; i < shapingCorners.size(); ++i)
        onePoleK[i] = (float) (1.0 - std::exp (-juce::MathConstants<double>::twoPi * shapingCorners[i] / oversampledRate));

    const int rampSteps = (int) std::floor (0.02 * sampleRate);

    for (auto* smoother : { &smoothDist, &smoothLow, &smoothHigh, &smoothMiddle,
                            &smoothMidFreq, &smoothLevel, &smoothMix, &smoothInput })
        smoother->reset (rampSteps); // also jumps to the current target

    // These four return to fixed starting values, while the tone gains and the input gain stay at
    // their last targets. The next process call ramps from here to its controls.
    smoothDist.setCurrentAndTargetValue (0.45f);
    smoothMidFreq.setCurrentAndTargetValue (1000.0f);
    smoothLevel.setCurrentAndTargetValue (-6.0f);
    smoothMix.setCurrentAndTargetValue (1.0f);
}

//==============================================================================
MetalZoneEffect::ShapingTerms MetalZoneEffect::makeShapingTerms (int baseIndex) const noexcept
{
    const float d = distValues[(size_t) baseIndex];
    ShapingTerms t;
    t.inputGain = inputGains[(size_t) baseIndex];
    // d runs from 0 to 1, so the first drive spans 1 to 13, while its output scale falls from 0.85
    // to about 0.72 and holds the level back.
    t.drive1 = 1.0f + 12.0f * d;
    t.bias1 = 0.08f * d;
    // The bias makes the clipping asymmetric; taking tanh of the bias off afterwards brings
    // silence back to zero.
    t.offset1 = fastTanh (t.bias1);
    t.scale1 = 0.85f / (1.0f + 0.18f * d);
    t.drive2 = driveValues[(size_t) baseIndex];
    t.bias2 = -0.045f * d;
    t.offset2 = fastTanh (t.bias2);
    t.scale2 = 0.8f / (1.0f + 0.15f * d);
    return t;
}

void MetalZoneEffect::fillShapingTerms (int numBase) noexcept
{
    // The tanh offsets only change while dist or input is ramping.
    shapingTerms[0] = makeShapingTerms (0);

    // Reuses the previous entry when nothing moved, which spares two tanh calls per sample.
    // driveValues needs no test of its own, being derived from distValues. numBase must be at
    // least 1, as entry 0 is filled unconditionally.
    for (int i = 1; i < numBase; ++i)
        shapingTerms[(size_t) i] = distValues[(size_t) i] == distValues[(size_t) i - 1]
                                           && inputGains[(size_t) i] == inputGains[(size_t) i - 1]
                                       ? shapingTerms[(size_t) i - 1]
                                       : makeShapingTerms (i);
}

// The clipping chain runs as five passes over the oversampled block: three filter passes, which
// are recursive and run sample by sample (both channels interleaved for parallelism), and two
// tanh passes in between, which are memoryless and run four samples at a time.
template <int numChannels>
void MetalZoneEffect::shapeOversampled (float* const* samples, int numBase) noexcept
{
    const auto& k = onePoleK;
    const int numOversampled = numBase * oversamplingFactor;
    // Local copies of the filter states, written back at the end so the next block continues from
    // them. With one channel the second channel's states stay as they were.
    std::array<std::array<float, numShapingStates>, numChannels> s;

    for (int c = 0; c < numChannels; ++c)
        std::copy_n (shapingState.begin() + c * numShapingStates, numShapingStates, s[(size_t) c].begin());

    // Input gain and the first stage's shaping filters, up to the first tanh argument.
    for (int i = 0; i < numBase; ++i)
    {
        const auto& t = shapingTerms[(size_t) i];

        for (int j = i * oversamplingFactor; j < (i + 1) * oversamplingFactor; ++j)
        {
            for (int c = 0; c < numChannels; ++c)
            {
                auto& st = s[(size_t) c];
                float x = samples[c][j] * t.inputGain;
                // A NaN or infinity would stay in the recursive states for good, so it becomes
                // zero before reaching them.
                x = std::isfinite (x) ? std::clamp (x, -32.0f, 32.0f) : 0.0f;
                const float v = lowPass (highPass (highPass (x, st[hp12], k[hp12]), st[hp95], k[hp95]), st[lp9500], k[lp9500]);
                // The difference of the two low-passes is the band between about 430 and 2200 Hz,
                // lifted by 0.55 before clipping.
                const float pre = v + 0.55f * (lowPass (v, st[lp2200], k[lp2200]) - lowPass (v, st[lp430], k[lp430]));
                samples[c][j] = t.drive1 * pre + t.bias1;
            }
        }
    }

    for (int c = 0; c < numChannels; ++c)
        tanhInPlace (samples[c], numOversampled);

    // First stage output, second stage's shaping filters, up to the second tanh argument.
    for (int i = 0; i < numBase; ++i)
    {
        const auto& t = shapingTerms[(size_t) i];

        for (int j = i * oversamplingFactor; j < (i + 1) * oversamplingFactor; ++j)
        {
            for (int c = 0; c < numChannels; ++c)
            {
                auto& st = s[(size_t) c];
                // Must use the terms of the same base sample as the first pass, or the offset
                // would not cancel the bias added there.
                const float c1 = (samples[c][j] - t.offset1) * t.scale1;
                // The 220 Hz high-pass also takes out the DC that asymmetric clipping adds.
                const float w = lowPass (highPass (c1, st[hp220], k[hp220]), st[lp8500], k[lp8500]);
                const float pre2 = w + 0.4f * (lowPass (w, st[lp3300], k[lp3300]) - lowPass (w, st[lp650], k[lp650]));
                samples[c][j] = t.drive2 * pre2 + t.bias2;
            }
        }
    }

    for (int c = 0; c < numChannels; ++c)
        tanhInPlace (samples[c], numOversampled);

    // Second stage output and the output filters.
    for (int i = 0; i < numBase; ++i)
    {
        const auto& t = shapingTerms[(size_t) i];

        for (int j = i * oversamplingFactor; j < (i + 1) * oversamplingFactor; ++j)
        {
            for (int c = 0; c < numChannels; ++c)
            {
                auto& st = s[(size_t) c];
                const float c2 = (samples[c][j] - t.offset2) * t.scale2;
                const float z = lowPass (highPass (c2, st[hp35], k[hp35]), st[lp13000], k[lp13000]);
                // z less its 3000 Hz low-pass is the treble, so highs rise towards 1.13 times
                // while lows stay near 1.
                const float out = z + 0.13f * (z - lowPass (z, st[lp3000], k[lp3000]));
                samples[c][j] = std::isfinite (out) ? out : 0.0f;
            }
        }
    }

    for (int c = 0; c < numChannels; ++c)
        std::copy_n (s[(size_t) c].begin(), numShapingStates, shapingState.begin() + c * numShapingStates);
}

void MetalZoneEffect::updateToneStages() noexcept
{
    // skip moves each ramp on by a whole interval, so the tone ramps last as long as those stepped
    // once per sample.
    const float low = smoothLow.skip (controlInterval);
    const float midFreq = smoothMidFreq.skip (controlInterval);
    const float middle = smoothMiddle.skip (controlInterval);
    const float high = smoothHigh.skip (controlInterval);
    const float rate = (float) sampleRate;
    const float twoPi = juce::MathConstants<float>::twoPi;

    {   // Low shelf, 190 Hz, shelf slope 1.
        // Half the gain in decibels, as the shelf reaches A squared: +12 gives A near 2 and a bass
        // gain near 4. At 0, A is 1, numerator and denominator agree and the stage passes audio
        // unchanged.
        const float A = std::pow (10.0f, low / 40.0f);
        const float w = twoPi * 190.0f / rate;
        const float cosW = std::cos (w);
        const float alpha = std::sin (w) * 0.70710677f;
        const float twoSqrtAAlpha = 2.0f * std::sqrt (A) * alpha;
        toneStages[0].setCoefficients (A * ((A + 1.0f) - (A - 1.0f) * cosW + twoSqrtAAlpha),
                                       2.0f * A * ((A - 1.0f) - (A + 1.0f) * cosW),
                                       A * ((A + 1.0f) - (A - 1.0f) * cosW - twoSqrtAAlpha),
                                       (A + 1.0f) + (A - 1.0f) * cosW + twoSqrtAAlpha,
                                       -2.0f * ((A - 1.0f) + (A + 1.0f) * cosW),
                                       (A + 1.0f) + (A - 1.0f) * cosW - twoSqrtAAlpha);
    }
    {   // Mid peak, Q 0.8.
        const float A = std::pow (10.0f, middle / 40.0f);
        const float w = twoPi * midFreq / rate;
        const float cosW = std::cos (w);
        const float alpha = std::sin (w) / 1.6f;
        toneStages[1].setCoefficients (1.0f + alpha * A, -2.0f * cosW, 1.0f - alpha * A,
                                       1.0f + alpha / A, -2.0f * cosW, 1.0f - alpha / A);
    }
    {   // High shelf, 3200 Hz, shelf slope 1.
        // Mirror of the low shelf: the signs of the cosine terms flip, so the gain applies above
        // the corner.
        const float A = std::pow (10.0f, high / 40.0f);
        const float w = twoPi * 3200.0f / rate;
        const float cosW = std::cos (w);
        const float alpha = std::sin (w) * 0.70710677f;
        const float twoSqrtAAlpha = 2.0f * std::sqrt (A) * alpha;
        toneStages[2].setCoefficients (A * ((A + 1.0f) + (A - 1.0f) * cosW + twoSqrtAAlpha),
                                       -2.0f * A * ((A - 1.0f) + (A + 1.0f) * cosW),
                                       A * ((A + 1.0f) + (A - 1.0f) * cosW - twoSqrtAAlpha),
                                       (A + 1.0f) - (A - 1.0f) * cosW + twoSqrtAAlpha,
                                       2.0f * ((A - 1.0f) - (A + 1.0f) * cosW),
                                       (A + 1.0f) - (A - 1.0f) * cosW - twoSqrtAAlpha);
    }

    // The right channel shares the coefficients but keeps its own filter states.
    for (int stage = 0; stage < 3; ++stage)
    {
        // Copied field by field, since assigning the whole stage would overwrite the right
        // channel's filter memory.
        auto& right = toneStages[(size_t) stage + 3];
        const auto& left = toneStages[(size_t) stage];
        right.b0 = left.b0;
        right.b1 = left.b1;
        right.b2 = left.b2;
        right.a1 = left.a1;
        right.a2 = left.a2;
    }
}

//==============================================================================
void MetalZoneEffect::process (juce::AudioBuffer<float>& buffer, int numSamples, const Controls& controls) noexcept
{
    // Returns with the buffer untouched before prepare has run or when the block exceeds what the
    // work buffers hold.
    if (oversampler == nullptr || numSamples <= 0 || numSamples > maximumBlockSize
        || numSamples > buffer.getNumSamples())
        return;

    const int numChannels = std::min (2, buffer.getNumChannels());

    if (numChannels == 0)
        return;

    setClampedTarget (smoothDist, controls.dist, 0.0f, 1.0f);
    setClampedTarget (smoothLow, controls.low, -15.0f, 15.0f);
    setClampedTarget (smoothHigh, controls.high, -15.0f, 15.0f);
    setClampedTarget (smoothMiddle, controls.middle, -15.0f, 15.0f);
    setClampedTarget (smoothMidFreq, controls.midFreq, 200.0f, 5000.0f);
    setClampedTarget (smoothLevel, controls.level, -60.0f, 12.0f);
    setClampedTarget (smoothMix, controls.mix, 0.0f, 1.0f);
    setClampedTarget (smoothInput, controls.input, -24.0f, 24.0f);

    // The oversampler always runs two channels; a mono block leaves the second one silent.
    for (int channel = 0; channel < 2; ++channel)
    {
        // Copied rather than processed in place: the buffer keeps the dry input for the delay ring
        // in the final loop.
        if (channel < numChannels)
            work.copyFrom (channel, 0, buffer, channel, 0, numSamples);
        else
            work.clear (channel, 0, numSamples);
    }

    // Both ramps step together when either moves; a settled one just returns its target.
    if (smoothDist.isSmoothing() || smoothInput.isSmoothing())
    {
        for (int i = 0; i < numSamples; ++i)
        {
            const float d = smoothDist.getNextValue();
            distValues[(size_t) i] = d;
            driveValues[(size_t) i] = 1.0f + 18.0f * d * d;
            inputGains[(size_t) i] = decibelsToGain (smoothInput.getNextValue());
        }
    }
    else
    {
        // Settled controls: the same values for the whole block, without a pow per sample.
        const float d = smoothDist.getTargetValue();
        std::fill_n (distValues.begin(), numSamples, d);
        std::fill_n (driveValues.begin(), numSamples, 1.0f + 18.0f * d * d);
        std::fill_n (inputGains.begin(), numSamples, decibelsToGain (smoothInput.getTargetValue()));
    }

    // The block only refers to work, so the downsampled result lands there again after shaping.
    juce::dsp::AudioBlock<float> block (work.getArrayOfWritePointers(), 2, (size_t) numSamples);
    auto oversampled = oversampler->processSamplesUp (block);

    float* const oversampledChannels[2] { oversampled.getChannelPointer (0), oversampled.getChannelPointer (1) };
    fillShapingTerms (numSamples);

    if (numChannels == 2)
        shapeOversampled<2> (oversampledChannels, numSamples);
    else
        shapeOversampled<1> (oversampledChannels, numSamples);

    oversampler->processSamplesDown (block);

    const int ringLength = latencySamples + 1;
    float* const* channels = buffer.getArrayOfWritePointers();
    float* const* processed = work.getArrayOfWritePointers();
    float* const* ring = dryRing.getArrayOfWritePointers();

    float processedGain = 0.0f, dryGain = 0.0f;
    bool gainsValid = false;

    for (int i = 0; i < numSamples; ++i)
    {
        // The counter carries over between blocks, so the refresh interval does not depend on
        // block size; prepare zeroes it, so coefficients are worked out before the first sample is
        // filtered.
        if (controlCounter == 0)
            updateToneStages();

        // sin, cos and pow only while the mix or level is moving.
        if (! gainsValid || smoothMix.isSmoothing() || smoothLevel.isSmoothing())
        {
            // Equal-power mix: at 0.5 both sine and cosine are about 0.707. The level acts on the
            // processed path only.
            const float m = smoothMix.getNextValue();
            processedGain = std::sin (m * halfPi) * decibelsToGain (smoothLevel.getNextValue());
            dryGain = std::cos (m * halfPi);
            gainsValid = ! smoothMix.isSmoothing() && ! smoothLevel.isSmoothing();
        }

        // With a latency of 4 the ring has 5 slots: while slot 4 is written, slot 0 is read, which
        // was filled 4 samples earlier.
        const int readPosition = dryPosition + 1 == ringLength ? 0 : dryPosition + 1;

        for (int channel = 0; channel < numChannels; ++channel)
        {
            auto* stages = toneStages.data() + channel * 3;
            // Low shelf, mid peak, then high shelf; the second channel uses stages 3 to 5.
            const float y = stages[2].processSample (stages[1].processSample (stages[0].processSample (processed[channel][i])));
            const float delayed = ring[channel][readPosition];
            // The dry sample has to be stored before the output replaces it in the same buffer
            // slot.
            ring[channel][dryPosition] = channels[channel][i];
            const float out = delayed * dryGain + y * processedGain;
            channels[channel][i] = std::isfinite (out) ? out : 0.0f;
        }

        dryPosition = readPosition;
        controlCounter = (controlCounter + 1) % controlInterval;
    }
}
