#pragma once

#include "engine/kernels/RoundHalfAway.h"

#include <algorithm>
#include <cmath>

#if defined (__SSE2__) || defined (_M_X64)
 #include <emmintrin.h>
 #define ZUV_E3_PLAYBACK_SSE2 1
#endif

// Second revision of the EIII Analog playback colour: two substeps per sample through a
// symmetric seven-tap band limit and a one-pole, then a fifth of the 16-bit error.
class E3AnalogPlaybackV2
{
public:
    void prepare (float smoothing) noexcept;
    void reset() noexcept;
    void setTargets (float newMixTarget, float newGainTarget) noexcept;
    void snapToTargets() noexcept;

    // In the header so that the engine's per-sample call takes it in line.
    float processInput (float x, int channel) noexcept
    {
        const int h = channel > 0 ? 1 : 0;

        mix[h] += (mixTarget - mix[h]) * smoothingCoefficient;
        gain[h] += (gainTarget - gain[h]) * smoothingCoefficient;

        const auto u = std::clamp (x, -4.0f, 4.0f) * gain[h];
        const auto p = previousInput[h];
        const auto d = u - p;

        if (! pushSubsteps (p, d, h)) [[unlikely]]
            return processNonFinite (x, u, p + 0.5f * d, p + (d + d) * 0.5f, h);

        // With both substeps finite so is u.
        previousInput[h] = u;
        return colour (x, lowpass[h], h);
    }

    // processInput of both channels in place, the left one first: the same results and state.
    void processStereo (float& left, float& right) noexcept
    {
#if ZUV_E3_PLAYBACK_SSE2
        if (pushStereoSubsteps (left, right)) [[likely]]
            return;
#endif
        left = processInput (left, 0);
        right = processInput (right, 1);
    }

    // Smoothed values the mode-8 output stage uses.
    float getMix (int h) const noexcept { return mix[h]; }
    float getGain (int h) const noexcept { return gain[h]; }

private:
    // The symmetric seven-tap band limit of taps 0 .. 6 (taps 1 and 5 weigh nothing).
    static float bandLimit (float tap0, float tap2, float tap3, float tap4, float tap6) noexcept
    {
        return -0.008f * tap0 + 0.058f * tap2 + 0.9f * tap3 + 0.058f * tap4 - 0.008f * tap6;
    }

    // A fifth of the 16-bit rounding error of the low-pass output o, mixed in.
    float colour (float x, float o, int h) const noexcept
    {
        const auto z = o + (roundHalfAway (o * 32768.0f) / 32768.0f - o) * 0.2f;
        return x + (z - x) * mix[h];
    }

    // Pushes both substeps of a sample, p + d / 2 and p + d, the same as two pushSubstep calls,
    // and returns true; returns false and changes nothing when either is not finite.
    //
    // With the substeps t0 (newest) .. t5 held in that order, the taps after the first push are
    // m1, t0 .. t5 and after the second m2, m1, t0 .. t4. Each one-pole step takes a weighted
    // mean of band-limited taps within +-4, so the low-pass stays finite without a test.
    bool pushSubsteps (float p, float d, int h) noexcept
    {
        auto& taps = history[h];

#if ZUV_E3_PLAYBACK_SSE2
        // Both substeps side by side in two lanes, each doing the scalar operations in the
        // scalar order. The history runs oldest first, so that every tap pair the two band
        // limits read (t1 t0, t2 t1, t3 t2, t5 t4) is one load. The constants fill two lanes
        // only, which lets the compiler read them from memory instead of spreading a scalar.
        const __m128 steps = _mm_unpacklo_ps (_mm_set_ss (d), _mm_set_ss (d + d));
        const __m128 m = _mm_add_ps (_mm_mul_ps (steps, _mm_set_ps (0.0f, 0.0f, 0.5f, 0.5f)), _mm_set1_ps (p));

        const __m128 size = _mm_and_ps (m, _mm_castsi128_ps (_mm_set_epi32 (0, 0, 0x7fffffff, 0x7fffffff)));
        if ((_mm_movemask_ps (_mm_cmple_ps (size, _mm_set_ps (-1.0f, -1.0f, 3.4028235e38f, 3.4028235e38f))) & 3) != 3)
            return false;

        // Two floats at a time through 64-bit integer moves, which need no alignment.
        const auto pair = [&taps] (int i) { return _mm_castsi128_ps (_mm_loadl_epi64 (reinterpret_cast<const __m128i*> (taps + i))); };
        const __m128 newer = pair (4), middle = pair (3), older = pair (2), oldest = pair (0);

        const __m128 limitedSteps = _mm_min_ps (_mm_max_ps (m, _mm_set_ps (0.0f, 0.0f, -4.0f, -4.0f)), _mm_set_ps (0.0f, 0.0f, 4.0f, 4.0f));
        const __m128 band = _mm_sub_ps (_mm_add_ps (_mm_add_ps (_mm_add_ps (_mm_mul_ps (limitedSteps, _mm_set_ps (0.0f, 0.0f, -0.008f, -0.008f)),
                                                                            _mm_mul_ps (newer, _mm_set_ps (0.0f, 0.0f, 0.058f, 0.058f))),
                                                                 _mm_mul_ps (middle, _mm_set_ps (0.0f, 0.0f, 0.9f, 0.9f))),
                                                      _mm_mul_ps (older, _mm_set_ps (0.0f, 0.0f, 0.058f, 0.058f))),
                                           _mm_mul_ps (oldest, _mm_set_ps (0.0f, 0.0f, 0.008f, 0.008f)));

        _mm_storeu_ps (taps, _mm_loadu_ps (taps + 2));
        _mm_storel_epi64 (reinterpret_cast<__m128i*> (taps + 4), _mm_castps_si128 (limitedSteps));

        auto o = lowpass[h];
        o += (_mm_cvtss_f32 (band) - o) * 0.28f;
        o += (_mm_cvtss_f32 (_mm_shuffle_ps (band, band, 1)) - o) * 0.28f;
        lowpass[h] = o;
#else
        const auto first = p + 0.5f * d;
        const auto second = p + (d + d) * 0.5f;

        if (! (std::isfinite (first) && std::isfinite (second)))
            return false;

        const float t5 = taps[0], t4 = taps[1], t3 = taps[2], t2 = taps[3], t1 = taps[4], t0 = taps[5];
        const float m1 = std::clamp (first, -4.0f, 4.0f), m2 = std::clamp (second, -4.0f, 4.0f);

        auto o = lowpass[h];
        o += (bandLimit (m1, t1, t2, t3, t5) - o) * 0.28f;
        o += (bandLimit (m2, t0, t1, t2, t4) - o) * 0.28f;
        lowpass[h] = o;
        taps[0] = t3, taps[1] = t2, taps[2] = t1, taps[3] = t0, taps[4] = m1, taps[5] = m2;
#endif
        return true;
    }

#if ZUV_E3_PLAYBACK_SSE2
    static __m128 pairOf (const float* two) noexcept
    {
        return _mm_castsi128_ps (_mm_loadl_epi64 (reinterpret_cast<const __m128i*> (two)));
    }

    static void storePair (float* two, __m128 v) noexcept
    {
        _mm_storel_epi64 (reinterpret_cast<__m128i*> (two), _mm_castps_si128 (v));
    }

    // roundHalfAway in lanes, bit for bit.
    static __m128 roundHalfAwayLanes (__m128 v) noexcept
    {
        const __m128 sign = _mm_set1_ps (-0.0f);
        const __m128 whole = _mm_cvtepi32_ps (_mm_cvttps_epi32 (v));
        const __m128 fraction = _mm_sub_ps (v, whole);
        const __m128 rounded = _mm_add_ps (whole, _mm_cvtepi32_ps (_mm_cvttps_epi32 (_mm_add_ps (fraction, fraction))));
        const __m128 signed_ = _mm_or_ps (_mm_andnot_ps (sign, rounded), _mm_and_ps (sign, v));
        const __m128 inRange = _mm_cmplt_ps (_mm_andnot_ps (sign, v), _mm_set1_ps (8388608.0f));
        return _mm_or_ps (_mm_and_ps (inRange, signed_), _mm_andnot_ps (inRange, v));
    }

    // The whole of processInput for both channels in lanes (each lane the scalar operations in
    // the scalar order): the two substeps of the left channel in lanes 0 and 1, the right's in 2
    // and 3. Returns false and changes nothing when any substep is not finite.
    bool pushStereoSubsteps (float& left, float& right) noexcept
    {
        const __m128 x = _mm_unpacklo_ps (_mm_set_ss (left), _mm_set_ss (right));
        const __m128 smoothing = _mm_set1_ps (smoothingCoefficient);
        const __m128 oldMix = pairOf (mix), oldGain = pairOf (gain);
        const __m128 newMix = _mm_add_ps (oldMix, _mm_mul_ps (_mm_sub_ps (_mm_set1_ps (mixTarget), oldMix), smoothing));
        const __m128 newGain = _mm_add_ps (oldGain, _mm_mul_ps (_mm_sub_ps (_mm_set1_ps (gainTarget), oldGain), smoothing));

        // std::clamp's order of tests: a NaN passes through.
        const __m128 u = _mm_mul_ps (_mm_min_ps (_mm_set1_ps (4.0f), _mm_max_ps (_mm_set1_ps (-4.0f), x)), newGain);
        const __m128 p = pairOf (previousInput);
        const __m128 d = _mm_sub_ps (u, p);

        const __m128 steps = _mm_unpacklo_ps (d, _mm_add_ps (d, d));
        const __m128 m = _mm_add_ps (_mm_mul_ps (steps, _mm_set1_ps (0.5f)), _mm_unpacklo_ps (p, p));

        const __m128 size = _mm_and_ps (m, _mm_castsi128_ps (_mm_set1_epi32 (0x7fffffff)));
        if (_mm_movemask_ps (_mm_cmple_ps (size, _mm_set1_ps (3.4028235e38f))) != 15) [[unlikely]]
            return false;

        float* const taps[2] { history[0], history[1] };
        const auto both = [&taps] (int i) { return _mm_movelh_ps (pairOf (taps[0] + i), pairOf (taps[1] + i)); };
        const __m128 newer = both (4), middle = both (3), older = both (2), oldest = both (0);

        const __m128 limitedSteps = _mm_min_ps (_mm_max_ps (m, _mm_set1_ps (-4.0f)), _mm_set1_ps (4.0f));
        const __m128 band = _mm_sub_ps (_mm_add_ps (_mm_add_ps (_mm_add_ps (_mm_mul_ps (limitedSteps, _mm_set1_ps (-0.008f)),
                                                                            _mm_mul_ps (newer, _mm_set1_ps (0.058f))),
                                                                 _mm_mul_ps (middle, _mm_set1_ps (0.9f))),
                                                      _mm_mul_ps (older, _mm_set1_ps (0.058f))),
                                           _mm_mul_ps (oldest, _mm_set1_ps (0.008f)));

        for (int h = 0; h < 2; ++h)
            _mm_storeu_ps (taps[h], _mm_loadu_ps (taps[h] + 2));

        storePair (taps[0] + 4, limitedSteps);
        storePair (taps[1] + 4, _mm_movehl_ps (limitedSteps, limitedSteps));

        const __m128 firstBand = _mm_shuffle_ps (band, band, _MM_SHUFFLE (2, 2, 2, 0));
        const __m128 secondBand = _mm_shuffle_ps (band, band, _MM_SHUFFLE (3, 3, 3, 1));
        __m128 o = pairOf (lowpass);
        o = _mm_add_ps (o, _mm_mul_ps (_mm_sub_ps (firstBand, o), _mm_set1_ps (0.28f)));
        o = _mm_add_ps (o, _mm_mul_ps (_mm_sub_ps (secondBand, o), _mm_set1_ps (0.28f)));

        storePair (lowpass, o);
        storePair (previousInput, u);
        storePair (mix, newMix);
        storePair (gain, newGain);

        // colour () in lanes; dividing by 32768 and multiplying by its inverse round the same
        // exact value, so they give the same bits.
        const __m128 quantised = _mm_mul_ps (roundHalfAwayLanes (_mm_mul_ps (o, _mm_set1_ps (32768.0f))), _mm_set1_ps (1.0f / 32768.0f));
        const __m128 z = _mm_add_ps (o, _mm_mul_ps (_mm_sub_ps (quantised, o), _mm_set1_ps (0.2f)));
        const __m128 y = _mm_add_ps (x, _mm_mul_ps (_mm_sub_ps (z, x), newMix));
        left = _mm_cvtss_f32 (y);
        right = _mm_cvtss_f32 (_mm_shuffle_ps (y, y, 1));
        return true;
    }
#endif

    void pushSubstep (float m, int h) noexcept;
    float processNonFinite (float x, float u, float first, float second, int h) noexcept;

    float history[2][6] {};   // the six latest substeps, oldest first
    float lowpass[2] {};
    float previousInput[2] {};
    float mix[2] { 1.0f, 1.0f };
    float gain[2] { 1.0f, 1.0f };
    float mixTarget = 1.0f;
    float gainTarget = 1.0f;
    float smoothingCoefficient = 1.0f;
};
