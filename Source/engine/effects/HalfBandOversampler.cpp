/*
 * Raises a stereo block to four times its rate and brings it back, using two cascaded 2x stages.
 * prepare designs the filters and sizes the buffers, so it must come first. processUp runs stage 0
 * and then stage 1; processDown takes stage 1's output, edited or not, and runs the stages in
 * reverse, reusing stage 0's output as scratch space. In each stage new samples are appended after
 * the history kept in a window, the filter slides along it, and keepNewest carries the tail over
 * to the next block.
 */
#include "engine/effects/HalfBandOversampler.h"

#include <algorithm>
#include <cstring>

#if defined (__SSE2__)
 #include <emmintrin.h>
#endif

namespace
{
// The half-band filters' odd taps are zero apart from the centre: only the even taps below the
// centre are summed, each with its mirror image. window[m] is the m-th newest-but-last input
// (so window[m] and window[last - m] meet the same tap).
inline float foldedSum (const float* window, int last, const float* fir, int taps) noexcept
{
    auto out = 0.0f;

    for (int m = 0; m < taps; ++m)
        out += (window[m] + window[last - m]) * fir[2 * m];

    return out;
}

#if defined (__SSE2__)
// foldedSum for four consecutive windows at once, one per lane.
inline __m128 foldedSum4 (const float* window, int last, const float* fir, int taps) noexcept
{
    auto out = _mm_setzero_ps();

    // Lane j sees the window that starts at window + j, so both loads run forwards although the
    // taps are mirrored.
    for (int m = 0; m < taps; ++m)
        out = _mm_add_ps (out, _mm_mul_ps (_mm_add_ps (_mm_loadu_ps (window + m), _mm_loadu_ps (window + last - m)),
                                           _mm_set1_ps (fir[2 * m])));

    return out;
}
#endif

// Moves the newest `count` values of a window that has just taken `advanced` new ones to its
// front, ready for the next block.
void keepNewest (std::vector<float>& window, int advanced, int count) noexcept
{
    // memmove, as source and destination overlap when fewer samples arrived than are kept.
    std::memmove (window.data(), window.data() + advanced, (size_t) count * sizeof (float));
}
} // namespace

//==============================================================================
void HalfBandOversampler::Stage::design (float transitionUp, float stopbandUp, float transitionDown, float stopbandDown)
{
    using Design = juce::dsp::FilterDesign<float>;
    const auto up = Design::designFIRLowpassHalfBandEquirippleMethod (transitionUp, stopbandUp);
    const auto down = Design::designFIRLowpassHalfBandEquirippleMethod (transitionDown, stopbandDown);

    lengthUp = (int) up->getFilterOrder() + 1;
    lengthDown = (int) down->getFilterOrder() + 1;
    firUp.assign (up->getRawCoefficients(), up->getRawCoefficients() + lengthUp);
    firDown.assign (down->getRawCoefficients(), down->getRawCoefficients() + lengthDown);

    // The designs have 4 k + 3 taps: the centre of the up filter's odd outputs falls on the
    // delay line of its even inputs.
    jassert (lengthUp % 4 == 3 && lengthDown % 4 == 3);
    // With 11 taps the centre is tap 5, a window holds 6 values, three pairs are folded, and both
    // centreUp and oddDelay come to 3.
    centreUp = (lengthUp / 2 + 1) / 2;
    oddDelay = lengthDown / 4 + 1;
}

void HalfBandOversampler::Stage::allocate (int maximumInputSamples)
{
    for (size_t ch = 0; ch < 2; ++ch)
    {
        // History first, then room for one full block, so a block can be appended without
        // wrapping. The lengths come from design, which has to run before this.
        upWindow[ch].assign ((size_t) (lengthUp / 2 + maximumInputSamples), 0.0f);
        downWindow[ch].assign ((size_t) (lengthDown / 2 + maximumInputSamples), 0.0f);
        oddWindow[ch].assign ((size_t) (oddDelay + maximumInputSamples), 0.0f);
        output[ch].assign ((size_t) (2 * maximumInputSamples), 0.0f);
    }
}

void HalfBandOversampler::Stage::clear() noexcept
{
    for (auto* buffers : { &upWindow, &downWindow, &oddWindow, &output })
        for (auto& b : *buffers)
            std::fill (b.begin(), b.end(), 0.0f);
}

void HalfBandOversampler::Stage::up (int channel, const float* input, int numSamples) noexcept
{
    const auto ch = (size_t) channel;
    const int last = lengthUp / 2;               // the window holds last + 1 inputs
    const int taps = (lengthUp / 2 + 1) / 2;
    const float centreTap = firUp[(size_t) (lengthUp / 2)];
    const float* fir = firUp.data();
    float* window = upWindow[ch].data();
    float* out = output[ch].data();

    // Doubling makes up for the zeros implied between input samples, which halve the level.
    for (int i = 0; i < numSamples; ++i)
        window[last + i] = 2 * input[i];

    int i = 0;

#if defined (__SSE2__)
    const auto centre = _mm_set1_ps (centreTap);

    // Four windows reach up to window[i + last + 3], which i + 4 <= numSamples keeps within the
    // samples just appended.
    for (; i + 4 <= numSamples; i += 4)
    {
        const auto even = foldedSum4 (window + i, last, fir, taps);
        const auto odd = _mm_mul_ps (_mm_loadu_ps (window + i + centreUp), centre);
        _mm_storeu_ps (out + 2 * i, _mm_unpacklo_ps (even, odd));
        _mm_storeu_ps (out + 2 * i + 4, _mm_unpackhi_ps (even, odd));
    }
#endif

    for (; i < numSamples; ++i)
    {
        out[2 * i] = foldedSum (window + i, last, fir, taps);
        out[2 * i + 1] = window[i + centreUp] * centreTap;
    }

    keepNewest (upWindow[ch], numSamples, last);
}

void HalfBandOversampler::Stage::down (int channel, float* result, int numSamples) noexcept
{
    const auto ch = (size_t) channel;
    const int last = lengthDown / 2;
    const int taps = (lengthDown / 2 + 1) / 2;
    const float centreTap = firDown[(size_t) (lengthDown / 2)];
    const float* fir = firDown.data();
    float* window = downWindow[ch].data();
    float* odd = oddWindow[ch].data();
    const float* in = output[ch].data();

    for (int i = 0; i < numSamples; ++i)
    {
        // Even samples meet the folded taps and odd ones only the centre tap, so the odd ones need
        // just a plain delay.
        window[last + i] = in[2 * i];
        odd[oddDelay + i] = in[2 * i + 1];
    }

    int i = 0;

#if defined (__SSE2__)
    const auto centre = _mm_set1_ps (centreTap);

    for (; i + 4 <= numSamples; i += 4)
    {
        const auto sum = foldedSum4 (window + i, last, fir, taps);
        _mm_storeu_ps (result + i, _mm_add_ps (sum, _mm_mul_ps (_mm_loadu_ps (odd + i), centre)));
    }
#endif

    for (; i < numSamples; ++i)
    {
        auto out = foldedSum (window + i, last, fir, taps);
        // odd[i] is the odd sample from oddDelay pairs back, since new ones were stored from
        // odd[oddDelay] on.
        out += odd[i] * centreTap;
        result[i] = out;
    }

    keepNewest (downWindow[ch], numSamples, last);
    keepNewest (oddWindow[ch], numSamples, oddDelay);
}

//==============================================================================
void HalfBandOversampler::prepare (int maximumBlockSize)
{
    // The transition widths and stop bands of the toolkit's maximum-quality design.
    latency = 0.0f;
    int order = 1;

    for (size_t n = 0; n < stages.size(); ++n)
    {
        const float halfForFirst = n == 0 ? 0.5f : 1.0f;
        // Stage 0 has to cut closest to the base band, so its transitions are half as wide: 0.05
        // up and 0.06 down, against 0.10 and 0.12.
        stages[n].design (0.10f * halfForFirst, -90.0f + 10.0f * (float) n, 0.12f * halfForFirst, -75.0f + 10.0f * (float) n);
        // order is still the rate multiple of this stage's input here: 1 for stage 0, 2 for stage
        // 1.
        stages[n].allocate (std::max (1, maximumBlockSize) * order);

        order *= 2;
        // A linear-phase filter of N taps delays by (N - 1) / 2 samples at the stage's higher
        // rate; dividing by the doubled order, 2 and then 4, converts that to base-rate samples.
        latency += (float) (stages[n].lengthUp - 1 + stages[n].lengthDown - 1) * 0.5f / (float) order;
    }
}

void HalfBandOversampler::reset() noexcept
{
    for (auto& stage : stages)
        stage.clear();
}

void HalfBandOversampler::processUp (const float* left, const float* right, int numSamples) noexcept
{
    stages[0].up (0, left, numSamples);
    stages[0].up (1, right, numSamples);

    for (int ch = 0; ch < 2; ++ch)
        stages[1].up (ch, stages[0].output[(size_t) ch].data(), 2 * numSamples);
}

void HalfBandOversampler::processDown (float* left, float* right, int numSamples) noexcept
{
    // Stage 1 goes first and overwrites stage 0's output, which processUp has already consumed.
    for (int ch = 0; ch < 2; ++ch)
        stages[1].down (ch, stages[0].output[(size_t) ch].data(), 2 * numSamples);

    stages[0].down (0, left, numSamples);
    stages[0].down (1, right, numSamples);
}
