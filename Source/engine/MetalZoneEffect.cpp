/*
 * Distorts up to two channels in place and blends the result with a delayed copy of the input.
 * Controls become smoother targets, the block is copied to a work buffer, raised to the
 * oversampled rate, run through two biased tanh stages and brought back down; three tone filters
 * and the wet/dry mix then run at the base rate. The dry ring delays the input by the
 * oversampler's latency, so both paths line up. prepare must run first: it sizes the buffers, and
 * without it process leaves the audio untouched. Filter states, ring position and control counter
 * carry over from block to block.
 */
#include "engine/MetalZoneEffect.h"

#include <algorithm>
#include <cfloat>
#include <cmath>

namespace
{
// Corner frequencies of the fixed one-pole shaping filters, in the order of their states.
constexpr std::array<double, 12> shapingCorners { 12.0, 95.0, 9500.0, 430.0, 2200.0, 220.0,
                                                  8500.0, 650.0, 3300.0, 35.0, 13000.0, 3000.0 };

// Each name indexes both a filter's state and its entry in onePoleK, so the order must match
// shapingCorners: hp12 is 0 and takes 12 Hz, lp3000 is 11 and takes 3000 Hz.
enum ShapingState
{
    hp12, hp95, lp9500, lp430, lp2200, hp220, lp8500, lp650, lp3300, hp35, lp13000, lp3000
};

// Turns a mix of 0 to 1 into a quarter turn for the sine and cosine gains.
constexpr float halfPi = 1.5707964f;

// Clamps a control into its range and makes it the smoother's target. A target within float
// rounding of the current one keeps the running ramp, so jittery automation cannot restart the
// 20 ms ramp every block; a NaN control is ignored.
void setClampedTarget (juce::SmoothedValue<float, juce::ValueSmoothingTypes::Linear>& smoother,
                       float value, float minimum, float maximum) noexcept
{
    // std::clamp passes a NaN through because its comparisons are false, so this test has to come
    // first. An infinite value needs no test: it clamps to the end of the range.
    if (std::isnan (value))
        return;

    const float newTarget = std::clamp (value, minimum, maximum);
    const float current = smoother.getTargetValue();
    const float difference = std::abs (newTarget - current);

    // The relative test allows about 0.00012 Hz at 1000 Hz. It shrinks to nothing around zero,
    // where the FLT_MIN test takes over.
    if (difference <= FLT_MIN
        || difference <= FLT_EPSILON * std::max (std::abs (newTarget), std::abs (current)))
        return;

    smoother.setTargetValue (newTarget);
}

// -6 dB gives about 0.501 and -60 dB gives 0.001. At -100 dB and below the gain is exactly 0, and
// a NaN also ends there because the comparison fails.
float decibelsToGain (float decibels) noexcept
{
    return decibels > -100.0f ? std::pow (10.0f, decibels / 20.0f) : 0.0f;
}

// Moves the state a fraction k of the way to the input and returns it. With k = 0.25 and a
// constant input of 1, a state of 0 goes to 0.25 and then 0.4375. Each call advances the state, so
// a state may be used once per sample.
inline float lowPass (float input, float& state, float k) noexcept
{
    state += (input - state) * k;
    return state;
}

// What the low-pass leaves over. The state holds the low-passed signal, so it cannot be shared
// with another filter.
inline float highPass (float input, float& state, float k) noexcept
{
    return input - lowPass (input, state, k);
}
} // namespace

//==============================================================================
void MetalZoneEffect::ToneStage::setCoefficients (float nb0, float nb1, float nb2,
                                                  float na0, float na1, float na2) noexcept
{
    // Dividing by na0 scales the leading feedback coefficient to 1, so it need not be stored. na0
    // must not be zero.
    const float inverseA0 = 1.0f / na0;
    b0 = nb0 * inverseA0;
    b1 = nb1 * inverseA0;
    b2 = nb2 * inverseA0;
    a1 = na1 * inverseA0;
    a2 = na2 * inverseA0;
}

// Replaces the whole object, so nothing from earlier audio survives, unlike setCoefficients, which
// leaves the filter's memory alone.
void MetalZoneEffect::ToneStage::makeIdentity() noexcept
{
    *this = ToneStage {};
}

//==============================================================================
void MetalZoneEffect::prepare (double newSampleRate, int newMaximumBlockSize)
{
    sampleRate = std::max (newSampleRate, 22050.0);
    maximumBlockSize = std::max (1, newMaximumBlockSize);

    using Oversampling = juce::dsp::Oversampling<float>;
    // Two channels and three doublings, 2^3 = 8 times the rate, which oversamplingFactor has to
    // match. The last argument asks for a whole-sample latency, so the dry ring can match it
    // without interpolation.
    oversampler = std::make_unique<Oversampling> (2, 3, Oversampling::filterHalfBandFIREquiripple, true, true);
    oversampler->initProcessing ((size_t) maximumBlockSize);
    latencySamples = (int) std::lround (oversampler->getLatencyInSamples());

    // One slot more than the latency lets the slot after the write position hold the sample
    // written latencySamples ago. setSize does not promise silence, hence the clear below.
    dryRing.setSize (2, latencySamples + 1);
    work.setSize (2, maximumBlockSize);
    distValues.assign ((size_t) maximumBlockSize, 0.0f);
    driveValues.assign ((size_t) maximumBlockSize, 0.0f);
    inputGains.assign ((size_t) maximumBlockSize, 0.0f);
    oversampler->reset();
    dryRing.clear();

    dryPosition = 0;
    // Zero makes the first processed sample compute the tone coefficients, so the identity stages
    // set below are replaced before audio reaches them.
    controlCounter = 0;
    shapingState.fill (0.0f);

    for (auto& stage : toneStages)
        stage.makeIdentity();

    const double oversampledRate = oversamplingFactor * sampleRate;

    // k = 1 - exp (-2 pi f / rate) at the oversampled rate. At a base rate of 44.1 kHz that is
    // 352.8 kHz, so 12 Hz gives about 0.000214 and 13 kHz about 0.207.
    for (size_t i = 0; i < shapingCorners.size(); ++i)
        onePoleK[i] = (float) (1.0 - std::exp (-juce::MathConstants<double>::twoPi * shapingCorners[i] / oversampledRate));

    // 20 ms in base-rate samples, 960 at 48 kHz. The smoothers advance once per base-rate sample,
    // or by controlInterval at a time for the tone controls.
    const int rampSteps = (int) std::floor (0.02 * sampleRate);

    for (auto* smoother : { &smoothDist, &smoothLow, &smoothHigh, &smoothMiddle,
                            &smoothMidFreq, &smoothLevel, &smoothMix, &smoothInput })
        smoother->reset (rampSteps); // also jumps to the current target

    // These are the non-zero defaults of Controls, so a first block with default controls finds
    // its targets already reached and starts no ramp.
    smoothDist.setCurrentAndTargetValue (0.45f);
    smoothMidFreq.setCurrentAndTargetValue (1000.0f);
    smoothLevel.setCurrentAndTargetValue (-6.0f);
    smoothMix.setCurrentAndTargetValue (1.0f);
}

//==============================================================================
MetalZoneEffect::ShapingTerms MetalZoneEffect::makeShapingTerms (int baseIndex) const noexcept
{
    // Builds the constants of both tanh stages for one base-rate sample, which serve all its
    // oversampled samples. For d = 0.45, drive1 is 6.4, bias1 is 0.036 and scale1 is about 0.786.
    // The biases make the clipping asymmetric, with opposite signs in the two stages. Each offset
    // is the tanh of its bias, the output for zero input, so subtracting it keeps silence at zero.
    const float d = distValues[(size_t) baseIndex];
    ShapingTerms t;
    t.inputGain = inputGains[(size_t) baseIndex];
    t.drive1 = 1.0f + 12.0f * d;
    t.bias1 = 0.08f * d;
    t.offset1 = std::tanh (t.bias1);
    t.scale1 = 0.85f / (1.0f + 0.18f * d);
    t.drive2 = driveValues[(size_t) baseIndex];
    t.bias2 = -0.045f * d;
    t.offset2 = std::tanh (t.bias2);
    t.scale2 = 0.8f / (1.0f + 0.15f * d);
    return t;
}

void MetalZoneEffect::shapeChannel (float* samples, int numOversampled, float* state) const noexcept
{
    // Filter states live in locals for the block so the compiler keeps them in registers.
    std::array<float, numShapingStates> s;
    // These states must be copied back at the end, or the next block would start from old ones and
    // click.
    std::copy (state, state + numShapingStates, s.begin());
    const auto& k = onePoleK;

    const int numBase = numOversampled / oversamplingFactor;
    // process never passes an empty block, so entry 0 is filled. driveValues needs no comparison
    // in the loop because it is computed from the same dist value.
    ShapingTerms t = makeShapingTerms (0);

    for (int i = 0; i < numBase; ++i)
    {
        // The tanh offsets only change while dist or input is ramping.
        if (i > 0 && (distValues[(size_t) i] != distValues[(size_t) i - 1]
                      || inputGains[(size_t) i] != inputGains[(size_t) i - 1]))
            t = makeShapingTerms (i);

        float* oversampled = samples + i * oversamplingFactor;

        for (int j = 0; j < oversamplingFactor; ++j)
        {
            // A non-finite sample becomes 0 before it reaches the recursive filters, whose states
            // would otherwise stay broken from then on.
            float x = oversampled[j] * t.inputGain;
            x = std::isfinite (x) ? std::clamp (x, -32.0f, 32.0f) : 0.0f;

            // The innermost call runs first: high-pass at 12 Hz, high-pass at 95 Hz, then low-pass
            // at 9500 Hz.
            const float v = lowPass (highPass (highPass (x, s[hp12], k[hp12]), s[hp95], k[hp95]), s[lp9500], k[lp9500]);
            // The difference of the two low-passes is the band between about 430 and 2200 Hz,
            // raised before clipping so that it distorts most. For a constant input both settle to
            // the same value and the term vanishes.
            const float pre = v + 0.55f * (lowPass (v, s[lp2200], k[lp2200]) - lowPass (v, s[lp430], k[lp430]));
            const float c1 = (std::tanh (t.drive1 * pre + t.bias1) - t.offset1) * t.scale1;

            // The biased tanh turns a loud signal into one with a constant offset; the 220 Hz
            // high-pass takes it out before the second stage.
            const float w = lowPass (highPass (c1, s[hp220], k[hp220]), s[lp8500], k[lp8500]);
            const float pre2 = w + 0.4f * (lowPass (w, s[lp3300], k[lp3300]) - lowPass (w, s[lp650], k[lp650]));
            const float c2 = (std::tanh (t.drive2 * pre2 + t.bias2) - t.offset2) * t.scale2;

            const float z = lowPass (highPass (c2, s[hp35], k[hp35]), s[lp13000], k[lp13000]);
            // z minus its low-pass is the part above about 3 kHz, so the treble is lifted by up to
            // 13 percent.
            const float out = z + 0.13f * (z - lowPass (z, s[lp3000], k[lp3000]));
            oversampled[j] = std::isfinite (out) ? out : 0.0f;
        }
    }

    std::copy (s.begin(), s.end(), state);
}

// Runs once per controlInterval base-rate samples and skips the tone smoothers by the same number,
// so their ramps keep their length in time. It computes the left channel's three filters and
// copies the coefficients to the right.
void MetalZoneEffect::updateToneStages() noexcept
{
    const float low = smoothLow.skip (controlInterval);
    const float midFreq = smoothMidFreq.skip (controlInterval);
    const float middle = smoothMiddle.skip (controlInterval);
    const float high = smoothHigh.skip (controlInterval);
    const float rate = (float) sampleRate;
    const float twoPi = juce::MathConstants<float>::twoPi;

    {   // Low shelf, 190 Hz, shelf slope 1.
        // A is the square root of the shelf's linear gain, hence 40 rather than 20: +15 dB gives
        // about 2.37, and the shelf settles at A squared, about 5.62. At 0 dB A is 1, numerator
        // and denominator match, and the filter passes the signal unchanged.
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
        // sin (w) / (2 Q) with Q = 0.8. midFreq is at most 5000 Hz and the rate at least 22050 Hz,
        // so w stays below pi and alpha stays positive.
        const float alpha = std::sin (w) / 1.6f;
        toneStages[1].setCoefficients (1.0f + alpha * A, -2.0f * cosW, 1.0f - alpha * A,
                                       1.0f + alpha / A, -2.0f * cosW, 1.0f - alpha / A);
    }
    {   // High shelf, 3200 Hz, shelf slope 1.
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
        // Copying the entire stage would also overwrite the right channel's memory with the
        // left's.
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
    // A block larger than prepare allowed for is refused because the work buffer and the
    // per-sample arrays would overflow. The audio then passes unprocessed and no smoother moves.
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
        if (channel < numChannels)
            work.copyFrom (channel, 0, buffer, channel, 0, numSamples);
        else
            work.clear (channel, 0, numSamples);
    }

    // The values are stored per sample because both channels read them, while a smoother may
    // advance just once per sample. The second drive grows with the square of dist: 1 at 0, 4.645
    // at 0.45 and 19 at 1.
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

    // The block refers to work's memory without copying, so processSamplesDown later writes the
    // distorted signal back into work.
    juce::dsp::AudioBlock<float> block (work.getArrayOfWritePointers(), 2, (size_t) numSamples);
    // This is the oversampler's own buffer: shapeChannel edits it in place and processSamplesDown
    // reads it from there.
    auto oversampled = oversampler->processSamplesUp (block);
    const int numOversampled = numSamples * oversamplingFactor;

    for (int channel = 0; channel < numChannels; ++channel)
        shapeChannel (oversampled.getChannelPointer ((size_t) channel), numOversampled,
                      shapingState.data() + channel * numShapingStates);

    oversampler->processSamplesDown (block);

    const int ringLength = latencySamples + 1;
    float* const* channels = buffer.getArrayOfWritePointers();
    float* const* processed = work.getArrayOfWritePointers();
    float* const* ring = dryRing.getArrayOfWritePointers();

    float processedGain = 0.0f, dryGain = 0.0f;
    bool gainsValid = false;

    for (int i = 0; i < numSamples; ++i)
    {
        // The counter lives across blocks, so the interval between updates does not depend on the
        // block size.
        if (controlCounter == 0)
            updateToneStages();

        // sin, cos and pow only while the mix or level is moving.
        if (! gainsValid || smoothMix.isSmoothing() || smoothLevel.isSmoothing())
        {
            // Sine and cosine keep the summed power constant: at a mix of 0.5 both are about
            // 0.707. The level applies to the distorted signal alone. Once both smoothers rest,
            // the gains from their last step are kept for the remainder of the block.
            const float m = smoothMix.getNextValue();
            processedGain = std::sin (m * halfPi) * decibelsToGain (smoothLevel.getNextValue());
            dryGain = std::cos (m * halfPi);
            gainsValid = ! smoothMix.isSmoothing() && ! smoothLevel.isSmoothing();
        }

        // The slot after the write position is the oldest. With a latency of 3 the ring has 4
        // slots: writing slot 0 reads slot 1, filled three samples earlier.
        const int readPosition = dryPosition + 1 == ringLength ? 0 : dryPosition + 1;

        for (int channel = 0; channel < numChannels; ++channel)
        {
            // Stages 0 to 2 belong to the left channel and 3 to 5 to the right.
            auto* stages = toneStages.data() + channel * 3;
            const float y = stages[2].processSample (stages[1].processSample (stages[0].processSample (processed[channel][i])));
            const float delayed = ring[channel][readPosition];
            // The input has to be stored before the output replaces it in the same buffer two
            // lines below.
            ring[channel][dryPosition] = channels[channel][i];
            const float out = delayed * dryGain + y * processedGain;
            channels[channel][i] = std::isfinite (out) ? out : 0.0f;
        }

        dryPosition = readPosition;
        controlCounter = (controlCounter + 1) % controlInterval;
    }
}
