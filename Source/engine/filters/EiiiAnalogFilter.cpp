#include "engine/filters/EiiiAnalogFilter.h"

#include "engine/kernels/LaneWidth.h"

#include <algorithm>
#include <cmath>
#include <limits>

#if defined (__SSE2__) || defined (_M_X64)
 #include <emmintrin.h>
 #define ZUV_EIII_STEREO_SSE2 1
#endif

namespace
{
constexpr double pi = 3.14159265358979323846;

// A free ring of the small-signal loop must fall by at least e^-16 (about 139 dB) per second.
constexpr double minimumDecayPerSecond = 16.0;

// The pole radius that decay gives at the substep rate (depends on the rate only, so it is kept).
double decayRadius (double substepRate) noexcept
{
    return std::exp (-minimumDecayPerSecond / substepRate);
}

// Largest loop gain K = 1.18 k for which the small-signal loop keeps every pole within radius
// rho = decayRadius (substepRate).
//
// With the tanh's linearised a substep is Y = H^4 (U - K z^-1 Y), H = G (1 + z^-1) / (1 - a z^-1)
// the trapezoidal one-pole (a = 1 - 2G): poles z (z - a)^4 + K G^4 (z + 1)^4 = 0. For rho = 1
// the phase of z^-1 H^4 falls once through -pi, where tan (theta / 2) = g (1 - s) / (1 + s), and
// the loop is stable for K < K* (g) = (2 (1 + s^2) / (1 + s)^2)^2, s = g / (1 + g + sqrt (1 + 2g)):
// 4 as g -> 0 like the analog ladder, 1.875 at 0.45 R. The feedback's one-substep delay is what
// pulls it below the 2.7 x 1.18 = 3.19 of full resonance in the top octaves.
// Mapping the circle of radius rho = 1 - e onto the unit circle turns the pole a into a / rho,
// i.e. G into G', and scales the loop gain by (1 + 3e) to first order in e, which gives
// K < K* (g') (G' / G)^4 / (1 + 3e). At low cutoffs this is the analog ladder's decay margin
// 4 (1 - decay / wc)^4; near 0.45 R the first-order mapping lands at 0.88 x the aimed decay.
double loopGainLimit (double G, double rho) noexcept
{
    const double shiftedG = 0.5 * (1.0 - (1.0 - 2.0 * G) / rho);

    if (! (shiftedG > 0.0))
        return 0.0;   // the stages alone already ring longer; no feedback is allowed

    const double g = shiftedG / (1.0 - shiftedG);
    const double s = g / (1.0 + g + std::sqrt (1.0 + 2.0 * g));
    const double limit = 2.0 * (1.0 + s * s) / ((1.0 + s) * (1.0 + s));
    const double ratio = shiftedG / G;
    return limit * limit * (ratio * ratio) * (ratio * ratio) / (1.0 + 3.0 * (1.0 - rho));
}

// Integrator state update: tiny or broken values become 0, and the state stays within +-8 so a
// runaway resonance cannot build up without bound.
double nextState (double y, double z) noexcept
{
    double next = 2.0 * y - z;

    if (! std::isfinite (next) || std::abs (next) < 1.0e-20)
        next = 0.0;

    return std::clamp (next, -8.0, 8.0);
}

// gain * rationalTanh (v), with the gain applied to the numerator so it is ready before the
// division ends: the five saturations of a substep form one dependent chain.
double scaledRationalTanh (double gain, double v) noexcept
{
    const double w = std::clamp (v, -3.0, 3.0);
    const double w2 = w * w;
    return (gain * w * (27.0 + w2)) / (27.0 + 9.0 * w2);
}

#if ZUV_EIII_STEREO_SSE2
// The same steps on two lanes (left, right). Every lane does the scalar operations in the scalar
// order, so each result is bit-identical to the one-channel path. SSE2's min/max return their
// second operand when either is NaN, which with the operand orders below makes a NaN pass
// through as it does through std::clamp.
struct StereoCoefficients
{
    __m128d pole, gainOverDrive, drive, feedback;
};

inline __m128d broadcast (double v) noexcept { return _mm_set1_pd (v); }

inline __m128d clampLanes (__m128d v, double low, double high) noexcept
{
    return _mm_min_pd (broadcast (high), _mm_max_pd (broadcast (low), v));
}

inline __m128d magnitude (__m128d v) noexcept
{
    return _mm_andnot_pd (broadcast (-0.0), v);
}

// The clamped square w * w equals min (9, v * v) bit for bit (rounding is monotonic and 3 * 3 is
// exact; a NaN stays NaN), which takes the clamp off the way to the division. (The scalar form
// keeps w * w: there the compiler turns min into a branch that costs more than it saves.)
inline __m128d scaledRationalTanh (__m128d gain, __m128d v) noexcept
{
    const __m128d w = clampLanes (v, -3.0, 3.0);
    const __m128d w2 = _mm_min_pd (broadcast (9.0), _mm_mul_pd (v, v));
    const __m128d numerator = _mm_mul_pd (_mm_mul_pd (gain, w), _mm_add_pd (broadcast (27.0), w2));
    return _mm_div_pd (numerator, _mm_add_pd (broadcast (27.0), _mm_mul_pd (broadcast (9.0), w2)));
}

// Every state and stage output stays within +-1 / 1.12: a stage gives y = G t / c + (1 - G) z
// with |t| <= 1, and the update z' = 2y - z = 2G t / c + (1 - 2G) z, so with 0 < G < 1/2 and
// c >= 1.12 neither leaves that bound (rounding adds far less than a part in a million),
// whatever the input. Only a NaN fed to a substep from outside breaks it, and a NaN passes
// through every step below as it does through the scalar ones. So the stereo path leaves out
// what cannot change a value: the clamps of every saturation but the first stage's (the later
// stages and the feedback see |v| <= 1.2 / 1.12), and the +-8 limit and finiteness test of the
// state update.

// scaledRationalTanh for |v| <= 3, where its clamps change nothing. Without them the chain from
// one stage to the next is shorter by a min.
inline __m128d boundedRationalTanh (__m128d gain, __m128d v) noexcept
{
    const __m128d v2 = _mm_mul_pd (v, v);
    const __m128d numerator = _mm_mul_pd (_mm_mul_pd (gain, v), _mm_add_pd (broadcast (27.0), v2));
    return _mm_div_pd (numerator, _mm_add_pd (broadcast (27.0), _mm_mul_pd (broadcast (9.0), v2)));
}

inline __m128d nextState (__m128d y, __m128d z) noexcept
{
    const __m128d next = _mm_sub_pd (_mm_mul_pd (broadcast (2.0), y), z);

    // Kept where |next| >= 1e-20 (false for NaN), else 0 as in the scalar update.
    return _mm_and_pd (_mm_cmpge_pd (magnitude (next), broadcast (1.0e-20)), next);
}

// One substep of N stereo filters at once: each step of the chain is taken for every filter
// before the next step, so the filters' independent chains run side by side. Each filter's lanes
// get exactly the operations they get on their own.
template <size_t N>
inline void stereoSubsteps (const __m128d (&input)[N], __m128d (&z)[N][4], __m128d (&stageFour)[N],
                            const StereoCoefficients (&k)[N], bool feedbackActive, __m128d (&out)[N]) noexcept
{
    __m128d v[N];   // each stage's input, then its output

    for (size_t i = 0; i < N; ++i)
        v[i] = input[i];

    if (feedbackActive)
        for (size_t i = 0; i < N; ++i)
            v[i] = _mm_sub_pd (v[i], boundedRationalTanh (k[i].feedback, _mm_mul_pd (broadcast (1.18), stageFour[i])));

    // Only the first stage can see more than 3 at its saturation.
    for (size_t stage = 0; stage < 4; ++stage)
        for (size_t i = 0; i < N; ++i)
        {
            const __m128d driven = _mm_mul_pd (k[i].drive, v[i]);
            const __m128d saturated = stage == 0 ? scaledRationalTanh (k[i].gainOverDrive, driven)
                                                 : boundedRationalTanh (k[i].gainOverDrive, driven);
            v[i] = _mm_add_pd (saturated, _mm_mul_pd (k[i].pole, z[i][stage]));
            z[i][stage] = nextState (v[i], z[i][stage]);
        }

    for (size_t i = 0; i < N; ++i)
        stageFour[i] = out[i] = v[i];
}

// Two filters' lanes in one AVX register. Only a function built for AVX (runQuadWithAvx) holds
// them in registers, and every helper they pass through is inlined into it, so none crosses a
// call between code built with and without AVX: the compilers' warning about that does not apply.
#if defined (__clang__)
 #pragma clang diagnostic ignored "-Wpsabi"
#elif defined (__GNUC__)
 #pragma GCC diagnostic ignored "-Wpsabi"
#endif

typedef double double4 __attribute__ ((vector_size (32)));
typedef long long long4 __attribute__ ((vector_size (32)));

// The SSE2 steps above, operand for operand: minpd (a, b) is a < b ? a : b and maxpd (a, b)
// a > b ? a : b, NaN going to the second operand as there.
struct AvxCoefficients
{
    double4 pole, gainOverDrive, drive, feedback;
};

[[gnu::always_inline]] inline double4 lanesOf (double v) noexcept { return double4 { v, v, v, v }; }

[[gnu::always_inline]] inline double4 minLanes (double4 a, double4 b) noexcept { return a < b ? a : b; }

[[gnu::always_inline]] inline double4 maxLanes (double4 a, double4 b) noexcept { return a > b ? a : b; }

[[gnu::always_inline]] inline double4 scaledRationalTanh (double4 gain, double4 v) noexcept
{
    const double4 w = minLanes (lanesOf (3.0), maxLanes (lanesOf (-3.0), v));
    const double4 w2 = minLanes (lanesOf (9.0), v * v);
    const double4 numerator = (gain * w) * (lanesOf (27.0) + w2);
    return numerator / (lanesOf (27.0) + lanesOf (9.0) * w2);
}

[[gnu::always_inline]] inline double4 boundedRationalTanh (double4 gain, double4 v) noexcept
{
    const double4 v2 = v * v;
    const double4 numerator = (gain * v) * (lanesOf (27.0) + v2);
    return numerator / (lanesOf (27.0) + lanesOf (9.0) * v2);
}

[[gnu::always_inline]] inline double4 nextState (double4 y, double4 z) noexcept
{
    const double4 next = lanesOf (2.0) * y - z;
    const double4 size = (double4) ((long4) next & ~(long4) lanesOf (-0.0));
    return (double4) ((long4) (size >= lanesOf (1.0e-20)) & (long4) next);
}

template <size_t N>
[[gnu::always_inline]] inline void avxSubsteps (const double4 (&input)[N], double4 (&z)[N][4], double4 (&stageFour)[N],
                                                const AvxCoefficients (&k)[N], bool feedbackActive) noexcept
{
    double4 v[N];

    for (size_t i = 0; i < N; ++i)
        v[i] = input[i];

    if (feedbackActive)
        for (size_t i = 0; i < N; ++i)
            v[i] = v[i] - boundedRationalTanh (k[i].feedback, lanesOf (1.18) * stageFour[i]);

    for (size_t stage = 0; stage < 4; ++stage)
        for (size_t i = 0; i < N; ++i)
        {
            const double4 driven = k[i].drive * v[i];
            const double4 saturated = stage == 0 ? scaledRationalTanh (k[i].gainOverDrive, driven)
                                                 : boundedRationalTanh (k[i].gainOverDrive, driven);
            v[i] = saturated + k[i].pole * z[i][stage];
            z[i][stage] = nextState (v[i], z[i][stage]);
        }

    for (size_t i = 0; i < N; ++i)
        stageFour[i] = v[i];
}

[[gnu::always_inline]] inline double4 joined (__m128d low, __m128d high) noexcept
{
    return double4 { low[0], low[1], high[0], high[1] };
}
#endif
} // namespace

inline bool EiiiAnalogFilter::updateCoefficients (double sampleRate, float cutoffHz, float resonance) noexcept
{
    // The same three controls as last time need none of the checks and clamps below (a NaN
    // never compares equal, so it always goes through them).
    if (sampleRate == givenSampleRate && cutoffHz == givenCutoff && resonance == givenResonance)
        return true;

    if (! std::isfinite (sampleRate) || sampleRate <= 0.0)
        return false;

    givenSampleRate = sampleRate;
    givenCutoff = cutoffHz;
    givenResonance = resonance;

    const double rate = std::max (sampleRate, 22050.0);
    const float cutoffIn = std::isfinite (cutoffHz) ? cutoffHz : 20.0f;
    const float resonanceIn = std::isfinite (resonance) ? resonance : 0.0f;
    const float f = std::clamp (cutoffIn, 20.0f, (float) (0.45 * rate));
    const float r = std::clamp (resonanceIn, 0.0f, 1.0f);

    const bool rateChanged = rate != cachedSampleRate;
    const bool cutoffChanged = rateChanged || f != cachedCutoff;
    const bool resonanceChanged = r != cachedResonance;

    if (! (cutoffChanged || resonanceChanged))
        return true;

    if (rateChanged)
    {
        cachedSampleRate = rate;
        substepDecayRadius = decayRadius (2.0 * rate);
    }

    if (cutoffChanged)
    {
        cachedCutoff = f;

        // Prewarped for the doubled rate of the two substeps.
        const double g = std::tan ((double) f * pi / (2.0 * rate));
        onePoleGain = g / (1.0 + g);
        stagePole = 1.0 - onePoleGain;

        // The feedback is taken one substep late, so near the top of the range full resonance
        // would ring on by itself; it is held just inside the loop's limit (unchanged wherever
        // the loop already decays fast enough).
        feedbackLimit = loopGainLimit (onePoleGain, substepDecayRadius) / 1.18;
    }

    if (resonanceChanged)
    {
        cachedResonance = r;
        drive = 1.12 + 0.08 * (double) r;
        wantedFeedback = 2.7 * std::pow ((double) r, 1.9);
    }

    feedback = std::min (wantedFeedback, feedbackLimit);
    feedbackActive = feedback >= 1.0e-5;
    gainOverDrive = onePoleGain / drive;
    return true;
}

// Inlined into process (); solveSubstep is the same step for callers outside.
inline double EiiiAnalogFilter::substep (double input, size_t h) noexcept
{
    const double a = stagePole;
    const double gc = gainOverDrive;
    const double c = drive;

    double u = input;

    if (feedbackActive)
        u -= scaledRationalTanh (feedback, 1.18 * lastStageFour[h]);

    const double y1 = scaledRationalTanh (gc, c * u) + a * stage[0][h];
    const double y2 = scaledRationalTanh (gc, c * y1) + a * stage[1][h];
    stage[0][h] = nextState (y1, stage[0][h]);
    stage[1][h] = nextState (y2, stage[1][h]);

    const double y3 = scaledRationalTanh (gc, c * y2) + a * stage[2][h];
    const double y4 = scaledRationalTanh (gc, c * y3) + a * stage[3][h];
    stage[2][h] = nextState (y3, stage[2][h]);
    stage[3][h] = nextState (y4, stage[3][h]);

    lastStageFour[h] = y4;
    return y4;
}

// The output of channel h: a non-finite or runaway value clears the channel and gives 0.
inline float EiiiAnalogFilter::guardOutput (double y, size_t h) noexcept
{
    float output = 0.0f;

    if (! std::isfinite (y) || std::abs (y) > 2.0)
    {
        for (auto& s : stage)
            s[h] = 0.0;

        lastStageFour[h] = 0.0;
    }
    else
    {
        output = (float) y;
    }

    lastOutput[h] = output;
    return output;
}

double EiiiAnalogFilter::solveSubstep (double input, size_t channel) noexcept
{
    return substep (input, channel > 0 ? 1 : 0);
}

float EiiiAnalogFilter::process (float x, int channel, double sampleRate, float cutoffHz, float resonance) noexcept
{
    if (! std::isfinite (x) || ! updateCoefficients (sampleRate, cutoffHz, resonance))
        return 0.0f;

    const size_t h = channel > 0 ? 1 : 0;
    const double p = previousInput[h];
    const double step = (double) x - p;

    substep (p + 0.5 * step, h);
    const double y = substep (step + p, h);
    previousInput[h] = x;

    return guardOutput (y, h);
}

#if ZUV_EIII_STEREO_SSE2
// A stereo sample on its way through a filter: what beginStereo loads, runStereo's state and
// output, what endStereo stores. runStereo takes the chains of several filters at once.
struct EiiiAnalogFilter::StereoFrame
{
    __m128d previous, step;
    __m128d z[4];
    __m128d stageFour, y;
    StereoCoefficients coefficients;
    bool active = false;
};

inline bool EiiiAnalogFilter::beginStereo (StereoFrame& frame, float left, float right, double sampleRate,
                                           float cutoffHz, float resonance) noexcept
{
    // A non-finite input leaves its channel untouched; that rare case takes the one-channel path.
    if (! (std::isfinite (left) && std::isfinite (right))) [[unlikely]]
        return false;

    if (! updateCoefficients (sampleRate, cutoffHz, resonance)) [[unlikely]]
        return false;

    for (size_t i = 0; i < 4; ++i)
        frame.z[i] = _mm_load_pd (stage[i]);

    frame.stageFour = _mm_load_pd (lastStageFour);
    frame.previous = _mm_set_pd ((double) previousInput[1], (double) previousInput[0]);
    frame.step = _mm_sub_pd (_mm_set_pd ((double) right, (double) left), frame.previous);

    // After a cutoff change the loop limit takes a chain of divisions and a root to derive, and
    // it holds the feedback back only at the ends of the range. Branching on it, rather than
    // taking the minimum, lets the substeps start on the resonance's feedback while the limit
    // is still being worked out.
    const bool wanted = wantedFeedback <= feedbackLimit;
    const double k = wanted ? wantedFeedback : feedback;
    frame.active = wanted ? wantedFeedback >= 1.0e-5 : feedbackActive;
    frame.coefficients = { broadcast (stagePole), broadcast (gainOverDrive), broadcast (drive), broadcast (k) };
    return true;
}

template <size_t N>
inline void EiiiAnalogFilter::runStereo (StereoFrame* const (&frames)[N]) noexcept
{
    __m128d y[N], input[N], z[N][4], stageFour[N];
    StereoCoefficients k[N];

    for (size_t i = 0; i < N; ++i)
    {
        for (size_t j = 0; j < 4; ++j)
            z[i][j] = frames[i]->z[j];

        stageFour[i] = frames[i]->stageFour;
        k[i] = frames[i]->coefficients;
        input[i] = _mm_add_pd (frames[i]->previous, _mm_mul_pd (broadcast (0.5), frames[i]->step));
    }

    stereoSubsteps<N> (input, z, stageFour, k, frames[0]->active, y);

    for (size_t i = 0; i < N; ++i)
        input[i] = _mm_add_pd (frames[i]->step, frames[i]->previous);

    stereoSubsteps<N> (input, z, stageFour, k, frames[0]->active, y);

    for (size_t i = 0; i < N; ++i)
    {
        for (size_t j = 0; j < 4; ++j)
            frames[i]->z[j] = z[i][j];

        frames[i]->stageFour = stageFour[i];
        frames[i]->y = y[i];
    }
}

// runStereo of four filters, two to an AVX register; only the AVX entry below holds its values
// in registers (it takes the frames by reference, so no AVX value crosses that call).
template <typename Frame>
[[gnu::always_inline]] inline void runQuadInAvxLanes (Frame* const (&frames)[4]) noexcept
{
    double4 previous[2], step[2], z[2][4], stageFour[2], input[2];
    AvxCoefficients k[2];

    for (size_t i = 0; i < 2; ++i)
    {
        const Frame& a = *frames[2 * i];
        const Frame& b = *frames[2 * i + 1];

        for (size_t j = 0; j < 4; ++j)
            z[i][j] = joined (a.z[j], b.z[j]);

        stageFour[i] = joined (a.stageFour, b.stageFour);
        previous[i] = joined (a.previous, b.previous);
        step[i] = joined (a.step, b.step);
        k[i] = { joined (a.coefficients.pole, b.coefficients.pole),
                 joined (a.coefficients.gainOverDrive, b.coefficients.gainOverDrive),
                 joined (a.coefficients.drive, b.coefficients.drive),
                 joined (a.coefficients.feedback, b.coefficients.feedback) };
        input[i] = previous[i] + lanesOf (0.5) * step[i];
    }

    avxSubsteps<2> (input, z, stageFour, k, frames[0]->active);

    for (size_t i = 0; i < 2; ++i)
        input[i] = step[i] + previous[i];

    avxSubsteps<2> (input, z, stageFour, k, frames[0]->active);

    for (size_t i = 0; i < 2; ++i)
        for (size_t half = 0; half < 2; ++half)
        {
            Frame& f = *frames[2 * i + half];
            const size_t at = 2 * half;

            for (size_t j = 0; j < 4; ++j)
                f.z[j] = __m128d { z[i][j][at], z[i][j][at + 1] };

            f.stageFour = f.y = __m128d { stageFour[i][at], stageFour[i][at + 1] };
        }
}

[[gnu::target ("avx")]] void EiiiAnalogFilter::runQuadWithAvx (StereoFrame* const (&frames)[4]) noexcept
{
    runQuadInAvxLanes (frames);
}

inline void EiiiAnalogFilter::endStereo (const StereoFrame& frame, float& left, float& right) noexcept
{
    const __m128d y = frame.y;
    for (size_t i = 0; i < 4; ++i)
        _mm_store_pd (stage[i], frame.z[i]);

    _mm_store_pd (lastStageFour, frame.stageFour);
    previousInput[0] = left;
    previousInput[1] = right;

    // |y| <= 2 fails for NaN too, so one test covers both reasons to clear a channel. The branch
    // is almost never taken, which keeps the clearing off the loop's dependency chain.
    if (_mm_movemask_pd (_mm_cmpnle_pd (magnitude (y), broadcast (2.0))) != 0) [[unlikely]]
    {
        left = guardOutput (_mm_cvtsd_f64 (y), 0);
        right = guardOutput (_mm_cvtsd_f64 (_mm_unpackhi_pd (y, y)), 1);
        return;
    }

    left = lastOutput[0] = (float) _mm_cvtsd_f64 (y);
    right = lastOutput[1] = (float) _mm_cvtsd_f64 (_mm_unpackhi_pd (y, y));
}

// The rare non-finite input or unusable rate: each channel on its own.
void EiiiAnalogFilter::processStereoSlowly (float& left, float& right, double sampleRate, float cutoffHz, float resonance) noexcept
{
    if (! (std::isfinite (left) && std::isfinite (right)))
    {
        left = process (left, 0, sampleRate, cutoffHz, resonance);
        right = process (right, 1, sampleRate, cutoffHz, resonance);
        return;
    }

    left = right = 0.0f;
}
#endif

void EiiiAnalogFilter::processStereo (float& left, float& right, double sampleRate, float cutoffHz, float resonance) noexcept
{
#if ZUV_EIII_STEREO_SSE2
    StereoFrame frame;

    if (! beginStereo (frame, left, right, sampleRate, cutoffHz, resonance)) [[unlikely]]
    {
        processStereoSlowly (left, right, sampleRate, cutoffHz, resonance);
        return;
    }

    StereoFrame* const frames[] { &frame };
    runStereo (frames);
    endStereo (frame, left, right);
#else
    left = process (left, 0, sampleRate, cutoffHz, resonance);
    right = process (right, 1, sampleRate, cutoffHz, resonance);
#endif
}

void EiiiAnalogFilter::processStereoPair (EiiiAnalogFilter& a, float& leftA, float& rightA, float cutoffA, float resonanceA,
                                          EiiiAnalogFilter& b, float& leftB, float& rightB, float cutoffB, float resonanceB,
                                          double sampleRate) noexcept
{
#if ZUV_EIII_STEREO_SSE2
    StereoFrame frameA, frameB;

    if (a.beginStereo (frameA, leftA, rightA, sampleRate, cutoffA, resonanceA)
        && b.beginStereo (frameB, leftB, rightB, sampleRate, cutoffB, resonanceB)
        && frameA.active == frameB.active) [[likely]]
    {
        StereoFrame* const frames[] { &frameA, &frameB };
        runStereo (frames);
        a.endStereo (frameA, leftA, rightA);
        b.endStereo (frameB, leftB, rightB);
        return;
    }
#endif

    // One after the other: a filter's begin changes nothing but its control cache.
    a.processStereo (leftA, rightA, sampleRate, cutoffA, resonanceA);
    b.processStereo (leftB, rightB, sampleRate, cutoffB, resonanceB);
}

void EiiiAnalogFilter::processStereoQuad (EiiiAnalogFilter* const (&filters)[4], float (&left)[4], float (&right)[4],
                                          const float (&cutoffs)[4], const float (&resonances)[4], double sampleRate,
                                          LaneWidth width) noexcept
{
#if ZUV_EIII_STEREO_SSE2
    StereoFrame frames[4];
    bool together = true;

    for (size_t f = 0; f < 4 && together; ++f)
        together = filters[f]->beginStereo (frames[f], left[f], right[f], sampleRate, cutoffs[f], resonances[f])
                && frames[f].active == frames[0].active;

    if (together) [[likely]]
    {
        StereoFrame* const framePointers[] { &frames[0], &frames[1], &frames[2], &frames[3] };

        if (width == LaneWidth::widest && avxAvailable())
            runQuadWithAvx (framePointers);
        else
            runStereo (framePointers);

        for (size_t f = 0; f < 4; ++f)
            filters[f]->endStereo (frames[f], left[f], right[f]);

        return;
    }
#endif

    for (size_t f = 0; f < 4; f += 2)
        processStereoPair (*filters[f], left[f], right[f], cutoffs[f], resonances[f], *filters[f + 1], left[f + 1],
                           right[f + 1], cutoffs[f + 1], resonances[f + 1], sampleRate);
}
