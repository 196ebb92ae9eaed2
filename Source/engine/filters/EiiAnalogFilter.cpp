#include "engine/filters/EiiAnalogFilter.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <iterator>
#include <limits>
#include <type_traits>
#include <utility>

#include <xmmintrin.h>

namespace
{
constexpr float internalScale = 0.03125f;   // 1/32

// A mask lane held as a float: every bit set.
const float allLaneBits = std::bit_cast<float> (~0u);

// A free ring of the small-signal loop must fall by at least e^-16 (about 139 dB) per second.
constexpr double minimumDecayPerSecond = 16.0;

// Largest feedback k for which the small-signal loop keeps every pole within radius
// rho = exp (-minimumDecayPerSecond / substepRate), given rho^2.
//
// With the tanh's linearised each stage is y = (1 - G) s + G v and the feedback is solved
// without delay, so the poles satisfy (1 - (1 - G) z^-1)^4 + k G^4 = 0; the slowest pair is
// z = (1 - G) / (1 - x e^(+-j pi/4)) with x = G k^(1/4), |z|^2 = (1 - G)^2 / (1 - sqrt2 x + x^2).
// That is inside the unit circle for every k < 4, so the filter never rings on by itself, but at
// full resonance in the lowest octave it decays only a few dB per second. |z| <= rho means
// x^2 - sqrt2 x + C >= 0 with C = 1 - (1 - G)^2 / rho^2, i.e. x <= 2C / (sqrt2 + sqrt (2 - 4C))
// (the other root needs x near sqrt2, far beyond reach).
double feedbackLimit (double G, double rhoSquared) noexcept
{
    const double C = 1.0 - (1.0 - G) * (1.0 - G) / rhoSquared;

    if (! (C > 0.0))
        return 0.0;   // the stages alone already ring longer; no feedback is allowed

    const double discriminant = 2.0 - 4.0 * C;

    if (discriminant <= 0.0)
        return std::numeric_limits<double>::max();   // every feedback decays fast enough

    const double x = 2.0 * C / (std::sqrt (2.0) + std::sqrt (discriminant));
    const double root = x / G;
    return (root * root) * (root * root);
}

using Coefficients = EiiAnalogFilter::Coefficients;
using LaneCoefficients = EiiAnalogFilter::LaneCoefficients;

//==============================================================================
// The general form, one channel: tanh by its Taylor polynomial v - v^3/3 + 2v^5/15 for
// |v| < 0.125 (regrouped so the linear term runs alongside the higher ones), std::tanh beyond.
// The ladder runs it only when some argument leaves the polynomial's range; for arguments inside
// it computes exactly what the lane code below computes.

// u - 4 tanh (k e / 4)
float feedbackInput (float u, float e, const Coefficients& k) noexcept
{
    const float q = k.quarterFeedback * e;

    if (std::abs (q) < 0.125f)
    {
        const float q2 = q * q;
        const float ke = 4.0f * q;
        return (u - ke) - (ke * q2) * (-0.33333334f + 0.13333334f * q2);
    }

    return u - 4.0f * std::tanh (q);
}

// One saturating stage, s + G (tanh (c in) / c - s), given G s. The state is added last and alone,
// as in that plain form: at low cutoffs the increment is tiny against it.
float stageOutput (float s, float Gs, float in, const Coefficients& k) noexcept
{
    const float v = k.drive * in;

    if (std::abs (v) < 0.125f)
    {
        const float v2 = v * v;
        const float linear = k.G * in;
        return s + ((linear - Gs) + (linear * v2) * (-0.33333334f + 0.13333334f * v2));
    }

    return s + (k.gainOverDrive * std::tanh (v) - Gs);
}

// Up to three fixed-point passes through the stages from the estimate e; the new stage outputs go
// to y. A pass ends the loop once the fourth stage agrees with the estimate it started from.
void solvePasses (const float* s, const float* Gs, float u, float e, const Coefficients& k, float* y) noexcept
{
    float y1 = 0.0f, y2 = 0.0f, y3 = 0.0f, y4 = s[3];

    for (int pass = 0; pass < 3; ++pass)
    {
        const float w = feedbackInput (u, e, k);
        y1 = stageOutput (s[0], Gs[0], w, k);
        y2 = stageOutput (s[1], Gs[1], y1, k);
        y3 = stageOutput (s[2], Gs[2], y2, k);
        y4 = stageOutput (s[3], Gs[3], y3, k);

        if (std::abs (e - y4) < 1.0e-7f || k.noFeedback)
            break;

        e = y4;
    }

    y[0] = y1;
    y[1] = y2;
    y[2] = y3;
    y[3] = y4;
}

//==============================================================================
// The usual form: channels side by side in SIMD lanes (lane 0 left or the only channel, lane 1
// right; unused lanes carry zeros, which stay zero, in range and converged). Each lane performs
// exactly the scalar operations in the scalar order, and SSE arithmetic is IEEE single precision
// per lane like scalar code (x86-64 has no fused multiply-add unless a build asks for it), so a
// lane's bits match the general form above. Polynomial only:
// nothing calls out (a call would push every live value to the stack); the up to 31 saturations
// per sample form one dependent chain, so latency is what counts, and a second channel in the
// other lane comes almost free.
typedef float float4 __attribute__ ((vector_size (16)));
typedef int int4 __attribute__ ((vector_size (16)));

// Eight lanes in one AVX register. Only functions built for AVX (Group::runWithAvx) hold them in
// registers; elsewhere the compiler splits them into SSE halves. Every helper such a value passes
// through is inlined, and the out-of-line ones take it by reference, so none crosses a call
// between code built with and without AVX: the compilers' warning about that does not apply.
#if defined (__clang__)
 #pragma clang diagnostic ignored "-Wpsabi"
#elif defined (__GNUC__)
 #pragma GCC diagnostic ignored "-Wpsabi"
#endif

typedef float float8 __attribute__ ((vector_size (32)));
typedef int int8 __attribute__ ((vector_size (32)));

// Several registers, each operation done on every one: several filters at once, the registers'
// chains side by side.
template <typename Part, int numParts>
struct LaneGroup
{
    LaneGroup() = default;

    // Register by register: GCC copies the whole as a block 16 bytes at a time, and a register
    // read back from two such halves waits until both stores have gone through.
    [[gnu::always_inline]] LaneGroup (const LaneGroup& other) noexcept
    {
        for (int i = 0; i < numParts; ++i)
            part[i] = other.part[i];
    }

    [[gnu::always_inline]] LaneGroup& operator= (const LaneGroup& other) noexcept
    {
        for (int i = 0; i < numParts; ++i)
            part[i] = other.part[i];

        return *this;
    }

    Part part[numParts];
};

// No lambdas here: every helper an AVX value passes through is inlined (see float8).
#define ZUV_LANE_GROUP_OPERATOR(op)                                                                         \
    template <typename P, int n>                                                                            \
    [[gnu::always_inline]] inline LaneGroup<P, n> operator op (const LaneGroup<P, n>& a, const LaneGroup<P, n>& b) noexcept \
    {                                                                                                       \
        LaneGroup<P, n> r;                                                                                  \
        for (int i = 0; i < n; ++i)                                                                         \
            r.part[i] = a.part[i] op b.part[i];                                                             \
        return r;                                                                                           \
    }

ZUV_LANE_GROUP_OPERATOR (+)
ZUV_LANE_GROUP_OPERATOR (-)
ZUV_LANE_GROUP_OPERATOR (*)
ZUV_LANE_GROUP_OPERATOR (/)
#undef ZUV_LANE_GROUP_OPERATOR

template <typename P, int n> [[gnu::always_inline]] inline LaneGroup<P, n> operator+ (float a, LaneGroup<P, n> b) noexcept { for (auto& x : b.part) x = a + x; return b; }
template <typename P, int n> [[gnu::always_inline]] inline LaneGroup<P, n> operator* (float a, LaneGroup<P, n> b) noexcept { for (auto& x : b.part) x = a * x; return b; }

template <typename P, int n>
[[gnu::always_inline]] inline auto operator< (const LaneGroup<P, n>& a, float b) noexcept
{
    LaneGroup<decltype (P {} < 0.0f), n> r;

    for (int i = 0; i < n; ++i)
        r.part[i] = a.part[i] < b;

    return r;
}

template <typename P, int n>
[[gnu::always_inline]] inline LaneGroup<P, n> operator~ (LaneGroup<P, n> m) noexcept
{
    for (auto& x : m.part)
        x = ~x;

    return m;
}

template <typename P, int n>
[[gnu::always_inline]] inline LaneGroup<P, n>& operator|= (LaneGroup<P, n>& m, const LaneGroup<P, n>& other) noexcept
{
    for (int i = 0; i < n; ++i)
        m.part[i] |= other.part[i];

    return m;
}

// Four filters in two SSE registers, without AVX.
using float4x2 = LaneGroup<float4, 2>;

// Lanes per register of a lane group.
template <typename V>
constexpr int partWidth = (int) (sizeof (std::declval<V>().part[0]) / sizeof (float));

// Lane h of a lane group, read and written.
template <typename V>
[[gnu::always_inline]] inline float laneAt (const V& v, int h) noexcept
{
    if constexpr (requires { v.part; })
        return v.part[h / partWidth<V>][h % partWidth<V>];
    else
        return v[h];
}

template <typename V>
[[gnu::always_inline]] inline void setLane (V& v, int h, float x) noexcept
{
    if constexpr (requires { v.part; })
        v.part[h / partWidth<V>][h % partWidth<V>] = x;
    else
        v[h] = x;
}

// The comparison result of a lane type.
template <typename V>
using IntLanes = decltype (V {} < 0.0f);

template <typename V>
[[gnu::always_inline]] inline V absLanes (const V& v) noexcept
{
    if constexpr (requires { v.part; })
    {
        V r;

        for (int i = 0; i < (int) std::size (v.part); ++i)
            r.part[i] = absLanes (v.part[i]);

        return r;
    }
    else
    {
        return (V) ((IntLanes<V>) v & 0x7fffffff);
    }
}

// a where the mask is set, else b.
template <typename M, typename V>
[[gnu::always_inline]] inline V select (const M& mask, const V& a, const V& b) noexcept
{
    if constexpr (requires { a.part; })
    {
        V r;

        for (int i = 0; i < (int) std::size (a.part); ++i)
            r.part[i] = select (mask.part[i], a.part[i], b.part[i]);

        return r;
    }
    else
    {
        return mask ? a : b;
    }
}

// The lanes of a mask held as floats (all bits set or none) as a comparison result.
template <typename V>
[[gnu::always_inline]] inline IntLanes<V> maskOf (const V& v) noexcept
{
    if constexpr (requires { v.part; })
    {
        IntLanes<V> r;

        for (int i = 0; i < (int) std::size (v.part); ++i)
            r.part[i] = maskOf (v.part[i]);

        return r;
    }
    else
    {
        return (IntLanes<V>) v;
    }
}

template <typename V>
[[gnu::always_inline]] inline V load (const float* lanes) noexcept
{
    if constexpr (std::is_same_v<V, float4>)
        return _mm_load_ps (lanes);
    else if constexpr (std::is_same_v<V, float8>)
    {
        V v;
        __builtin_memcpy (&v, lanes, sizeof (v));
        return v;
    }
    else
    {
        V v;

        for (int i = 0; i < (int) std::size (v.part); ++i)
            v.part[i] = load<std::remove_cvref_t<decltype (v.part[0])>> (lanes + i * partWidth<V>);

        return v;
    }
}

template <typename V>
[[gnu::always_inline]] inline void store (float* lanes, const V& v) noexcept
{
    if constexpr (requires { v.part; })
    {
        for (int i = 0; i < (int) std::size (v.part); ++i)
            store (lanes + i * partWidth<V>, v.part[i]);
    }
    else
    {
        __builtin_memcpy (lanes, &v, sizeof (v));
    }
}

// Lanes where |v| < 0.125 does not hold (NaN included, as in the scalar test), given v2 = v * v:
// squaring is monotonic in |v| and 0.125^2 is exact, so the rounded square is below 1/64 exactly
// when |v| is below 0.125 (a NaN or an overflow fails both).
template <typename V>
[[gnu::always_inline]] inline IntLanes<V> outsidePolynomial (const V& v2) noexcept
{
    return ~(v2 < 0.015625f);
}

// One bit per lane.
[[gnu::always_inline]] inline int laneBits (int4 mask) noexcept { return _mm_movemask_ps ((__m128) mask); }

[[gnu::always_inline]] inline int laneBits (const int8& mask) noexcept
{
    return laneBits (int4 { mask[0], mask[1], mask[2], mask[3] }) | (laneBits (int4 { mask[4], mask[5], mask[6], mask[7] }) << 4);
}

template <typename P, int n>
[[gnu::always_inline]] inline int laneBits (const LaneGroup<P, n>& mask) noexcept
{
    int bits = 0;

    for (int i = 0; i < n; ++i)
        bits |= laneBits (mask.part[i]) << (partWidth<LaneGroup<P, n>> * i);

    return bits;
}

template <int numLanes, typename M>
[[gnu::always_inline]] inline bool anyLane (const M& mask) noexcept
{
    static_assert (numLanes < 32);
    return (laneBits (mask) & ((1 << numLanes) - 1)) != 0;
}

template <typename V, typename L>
[[gnu::always_inline]] inline V feedbackInputLanes (const V& u, const V& e, const L& k, IntLanes<V>& outOfRange) noexcept
{
    const V q = load<V> (k.quarterFeedback) * e;
    const V q2 = q * q;
    outOfRange |= outsidePolynomial (q2);

    const V ke = 4.0f * q;
    return (u - ke) - (ke * q2) * (-0.33333334f + 0.13333334f * q2);
}

template <typename V, typename L>
[[gnu::always_inline]] inline V stageOutputLanes (const V& s, const V& Gs, const V& in, const L& k, IntLanes<V>& outOfRange) noexcept
{
    const V v = load<V> (k.drive) * in;
    const V v2 = v * v;
    outOfRange |= outsidePolynomial (v2);

    const V linear = load<V> (k.G) * in;
    return s + ((linear - Gs) + (linear * v2) * (-0.33333334f + 0.13333334f * v2));
}

// The general form for lanes first .. first + count - 1 of one substep, used when some argument
// left the polynomial's range (within it both forms give the same bits). Out of line so the
// usual path keeps its values in registers.
template <typename V>
[[gnu::noinline]] void solvePassesOnLanes (V (&y)[4], const V (&s)[4], const V& u, const V& e, const Coefficients& k,
                                           int first, int count) noexcept
{
    for (int h = first; h < first + count; ++h)
    {
        const float sh[4] = { laneAt (s[0], h), laneAt (s[1], h), laneAt (s[2], h), laneAt (s[3], h) };
        const float Gsh[4] = { k.G * sh[0], k.G * sh[1], k.G * sh[2], k.G * sh[3] };
        float yh[4];
        solvePasses (sh, Gsh, laneAt (u, h), laneAt (e, h), k, yh);

        for (int i = 0; i < 4; ++i)
            setLane (y[i], h, yh[i]);
    }
}

// One pass through the stages on the lanes from the estimate e; the new stage outputs go to y.
template <typename V, typename L>
[[gnu::always_inline]] inline void passLanes (V (&y)[4], const V (&s)[4], const V (&Gs)[4], const V& u, const V& e, const L& k,
                                              IntLanes<V>& outOfRange) noexcept
{
    const V w = feedbackInputLanes (u, e, k, outOfRange);
    y[0] = stageOutputLanes (s[0], Gs[0], w, k, outOfRange);
    y[1] = stageOutputLanes (s[1], Gs[1], y[0], k, outOfRange);
    y[2] = stageOutputLanes (s[2], Gs[2], y[1], k, outOfRange);
    y[3] = stageOutputLanes (s[3], Gs[3], y[2], k, outOfRange);
}

// Lanes whose fourth stage agrees with the estimate the pass started from.
template <typename V>
[[gnu::always_inline]] inline IntLanes<V> convergedLanes (const V& e, const V& y4) noexcept
{
    return absLanes (e - y4) < 1.0e-7f;
}

// The second and third passes for lanes that the first left unconverged. Lanes without feedback
// count as converged, as the general form stops them after one pass.
template <int numLanes, typename V, typename L>
[[gnu::always_inline]] inline void passesOnLanes (V (&y)[4], const V (&s)[4], const V& u, const V& firstEstimate,
                                                  const IntLanes<V>& firstConverged, const IntLanes<V>& withoutFeedback,
                                                  const L& k, IntLanes<V>& outOfRange) noexcept
{
    V e = firstEstimate;
    IntLanes<V> converged = firstConverged;
    const V G = load<V> (k.G);
    const V Gs[4] = { G * s[0], G * s[1], G * s[2], G * s[3] };

    for (int pass = 1; pass < 3; ++pass)
    {
        e = select (converged, e, y[3]);
        passLanes (y, s, Gs, u, e, k, outOfRange);
        converged = convergedLanes (e, y[3]);
        converged |= withoutFeedback;

        if (! anyLane<numLanes> (~converged))
            break;
    }
}

// The coefficients of one register of a lane group, as passLanes reads them.
struct PartCoefficients
{
    const float* G;
    const float* drive;
    const float* quarterFeedback;
};

// passesOnLanes of the lanes not yet converged, register by register.
template <int numLanes, typename V, typename L>
[[gnu::always_inline]] inline void furtherPassesIn (V (&y)[4], const V (&s)[4], const V& u, const V& firstEstimate,
                                                    const IntLanes<V>& firstConverged, const IntLanes<V>& withoutFeedback,
                                                    const L& k, IntLanes<V>& outOfRange) noexcept
{
    if constexpr (requires { y[0].part; })
    {
        // Register by register: one whose lanes have all converged would get its first pass's
        // bits again, so it is left as it is.
        constexpr int width = partWidth<V>;
        using Part = std::remove_cvref_t<decltype (y[0].part[0])>;

        for (int i = 0; i < (int) std::size (y[0].part); ++i)
        {
            if (! anyLane<width> (~firstConverged.part[i]))
                continue;

            Part yi[4] = { y[0].part[i], y[1].part[i], y[2].part[i], y[3].part[i] };
            const Part si[4] = { s[0].part[i], s[1].part[i], s[2].part[i], s[3].part[i] };
            const PartCoefficients ki { k.G + i * width, k.drive + i * width, k.quarterFeedback + i * width };
            passesOnLanes<width> (yi, si, u.part[i], firstEstimate.part[i], firstConverged.part[i], withoutFeedback.part[i],
                                  ki, outOfRange.part[i]);

            for (int j = 0; j < 4; ++j)
                y[j].part[i] = yi[j];
        }
    }
    else
    {
        passesOnLanes<numLanes> (y, s, u, firstEstimate, firstConverged, withoutFeedback, k, outOfRange);
    }
}

// furtherPassesIn out of line, so the first pass keeps its values in registers; the AVX lanes'
// copy is built for AVX, which holds them in registers (elsewhere they would be split in halves).
template <int numLanes, typename V, typename L>
[[gnu::noinline]] void furtherPasses (V (&y)[4], const V (&s)[4], const V& u, const V& firstEstimate,
                                      const IntLanes<V>& firstConverged, const IntLanes<V>& withoutFeedback, const L& k,
                                      IntLanes<V>& outOfRange) noexcept
{
    furtherPassesIn<numLanes> (y, s, u, firstEstimate, firstConverged, withoutFeedback, k, outOfRange);
}

template <int numLanes, typename V, typename L>
[[gnu::noinline, gnu::target ("avx")]] void furtherPassesWithAvx (V (&y)[4], const V (&s)[4], const V& u, const V& firstEstimate,
                                                                const IntLanes<V>& firstConverged,
                                                                const IntLanes<V>& withoutFeedback, const L& k,
                                                                IntLanes<V>& outOfRange) noexcept
{
    furtherPassesIn<numLanes> (y, s, u, firstEstimate, firstConverged, withoutFeedback, k, outOfRange);
}

// Whether V's lanes are AVX registers.
template <typename V>
constexpr bool inAvxLanes = std::is_same_v<V, float8> || std::is_same_v<V, LaneGroup<float8, 2>>;

// One substep on the lanes: the states s move on in place. k serves the lanes; generalForm (y, s,
// u, e) redoes the lanes in the general form when some argument left the polynomial's range.
//
// solvePasses for every lane at once. A lane that has converged keeps its estimate, so the passes
// another lane still needs recompute exactly its result (and its range flags): it ends with the
// bits of its own last pass. The lanes may mix filters with and without feedback; noFeedback says
// that none has any.
template <int numLanes, typename V, typename L, typename GeneralForm>
[[gnu::always_inline]] inline void substep (V (&s)[4], const V& u, bool noFeedback, const L& k, GeneralForm& generalForm) noexcept
{
    const V G = load<V> (k.G);

    // Linear estimate of the fourth stage's output, feedback included.
    const V S = load<V> (k.oneMinusG) * (load<V> (k.gainCubed) * s[0] + load<V> (k.gainSquared) * s[1] + G * s[2] + s[3]);
    const V e = (load<V> (k.gainToTheFourth) * u + S) * load<V> (k.feedbackNormaliser);

    // The states stay fixed over the passes, so G s is taken once per substep.
    const V Gs[4] = { G * s[0], G * s[1], G * s[2], G * s[3] };

    IntLanes<V> outOfRange {};
    V y[4];
    passLanes (y, s, Gs, u, e, k, outOfRange);

    if (! noFeedback)
    {
        const auto withoutFeedback = maskOf (load<V> (k.withoutFeedback));
        auto converged = convergedLanes (e, y[3]);
        converged |= withoutFeedback;

        if (anyLane<numLanes> (~converged))
        {
            if constexpr (inAvxLanes<V>)
                furtherPassesWithAvx<numLanes> (y, s, u, e, converged, withoutFeedback, k, outOfRange);
            else
                furtherPasses<numLanes> (y, s, u, e, converged, withoutFeedback, k, outOfRange);
        }
    }

    if (anyLane<numLanes> (outOfRange))
        generalForm (y, s, u, e);

    for (int i = 0; i < 4; ++i)
        s[i] = y[i];
}

// One sample on the lanes: previous input p, input x, states s (moved on in place). Returns the
// shaped output of each lane.
template <int numLanes, typename V, typename L, typename GeneralForm>
[[gnu::always_inline]] inline V runLadder (V (&s)[4], const V& p, const V& x, bool noFeedback, const L& k, GeneralForm&& generalForm) noexcept
{
    // The input is interpolated linearly to the substep between samples.
    substep<numLanes> (s, internalScale * p + 0.5f * (internalScale * x - internalScale * p), noFeedback, k, generalForm);
    substep<numLanes> (s, internalScale * x, noFeedback, k, generalForm);

    // Output shaping by the same polynomial, std::tanh only for a lane outside its range.
    const V v = s[3] * load<V> (k.outputAttenuation) * load<V> (k.outputShape);
    const V v2 = v * v;
    V shaped = v * (1.0f + v2 * (-0.33333334f + 0.13333334f * v2));
    const auto outside = outsidePolynomial (v2);

    if (anyLane<numLanes> (outside))
        for (int h = 0, bits = laneBits (outside); h < numLanes; ++h)
            if ((bits >> h) & 1)
                setLane (shaped, h, std::tanh (laneAt (v, h)));

    return shaped / load<V> (k.outputDivisor);
}
} // namespace

void EiiAnalogFilter::updateCoefficients (double rate, float cutoff, float resonance) noexcept
{
    ++coefficientVersion;
    cachedSampleRate = rate;
    cachedCutoff = cutoff;
    cachedResonance = resonance;

    auto& c = coefficients;

    // Prewarped for the doubled rate of the two substeps.
    const float g = std::tan (3.1415927f * cutoff / (float) (2.0 * rate));
    const float G = g / (1.0f + g);

    c.G = G;
    c.oneMinusG = 1.0f - G;
    c.gainSquared = G * G;
    c.gainCubed = c.gainSquared * G;
    c.gainToTheFourth = c.gainCubed * G;

    // Held just inside the decay limit, which only bites at high resonance in the lowest octaves
    // (where the ladder would otherwise ring for seconds); elsewhere k is exactly as wanted.
    const float wanted = resonance <= 0.86f ? 3.45f * resonance : 2.967f + 4.7f * (resonance - 0.86f);
    if (rate != decayRate)
    {
        const double rho = std::exp (-minimumDecayPerSecond / (2.0 * rate));
        rhoSquared = rho * rho;
        decayRate = rate;
    }

    const float feedback = (float) std::min ((double) wanted, feedbackLimit ((double) G, rhoSquared));

    c.drive = 1.0f + 0.22f * resonance;
    c.gainOverDrive = G * (1.0f / c.drive);
    c.quarterFeedback = feedback * 0.25f;
    c.feedbackNormaliser = 1.0f / (1.0f + feedback * c.gainToTheFourth);
    c.noFeedback = feedback == 0.0f;
    std::fill (std::begin (lanes.withoutFeedback), std::end (lanes.withoutFeedback), c.noFeedback ? allLaneBits : 0.0f);

    c.outputAttenuation = 1.0f - 0.18f * resonance;
    c.outputShape = 1.0f + 0.04f * resonance;
    c.outputDivisor = internalScale * c.outputShape;

    const auto fill = [] (float (&lanes)[4], float value) { std::fill (std::begin (lanes), std::end (lanes), value); };
    fill (lanes.G, c.G);
    fill (lanes.oneMinusG, c.oneMinusG);
    fill (lanes.gainSquared, c.gainSquared);
    fill (lanes.gainCubed, c.gainCubed);
    fill (lanes.gainToTheFourth, c.gainToTheFourth);
    fill (lanes.drive, c.drive);
    fill (lanes.quarterFeedback, c.quarterFeedback);
    fill (lanes.feedbackNormaliser, c.feedbackNormaliser);
    fill (lanes.outputAttenuation, c.outputAttenuation);
    fill (lanes.outputShape, c.outputShape);
    fill (lanes.outputDivisor, c.outputDivisor);
}

void EiiAnalogFilter::clampControls (double sampleRate, float cutoffHz, float resonance) noexcept
{
    passedSampleRate = sampleRate;
    passedCutoff = cutoffHz;
    passedResonance = resonance;

    const double rate = sampleRate > 22050.0 ? sampleRate : 22050.0;
    const float f = std::isfinite (cutoffHz) ? std::clamp (cutoffHz, 20.0f, (float) (0.22 * rate)) : 20.0f;
    const float r = std::isfinite (resonance) ? std::clamp (resonance, 0.0f, 1.0f) : 0.0f;

    if (rate != cachedSampleRate || f != cachedCutoff || r != cachedResonance)
        updateCoefficients (rate, f, r);
}

float EiiAnalogFilter::process (float x, int channel, double sampleRate, float cutoffHz, float resonance) noexcept
{
    // A NaN in the state would silence the channel for the rest of the note.
    if (! std::isfinite (x))
        return 0.0f;

    const int h = channel > 0 ? 1 : 0;
    prepareControls (sampleRate, cutoffHz, resonance);

    // The lane code with this channel alone in lane 0: the chain is as long as in scalar code.
    float4 s[4];

    for (int i = 0; i < 4; ++i)
        s[i] = float4 { stage[i][h] };

    const float4 y = runLadder<1> (s, float4 { previousInput[h] }, float4 { x }, coefficients.noFeedback, lanes,
                                   [this] (auto& ys, const auto& ss, const auto& u, const auto& e) { solvePassesOnLanes (ys, ss, u, e, coefficients, 0, 1); });

    for (int i = 0; i < 4; ++i)
        stage[i][h] = s[i][0];

    previousInput[h] = x;
    return y[0];
}

void EiiAnalogFilter::processStereo (float& left, float& right, double sampleRate, float cutoffHz, float resonance) noexcept
{
    // A non-finite sample leaves only its own channel alone: the rare case goes channel by channel.
    if (! (std::isfinite (left) && std::isfinite (right)))
    {
        left = process (left, 0, sampleRate, cutoffHz, resonance);
        right = process (right, 1, sampleRate, cutoffHz, resonance);
        return;
    }

    prepareControls (sampleRate, cutoffHz, resonance);

    // Two floats per load and store: the channels of a stage sit side by side.
    float4 s[4];

    for (int i = 0; i < 4; ++i)
        s[i] = _mm_loadl_pi (_mm_setzero_ps(), reinterpret_cast<const __m64*> (stage[i]));

    const float4 p = _mm_loadl_pi (_mm_setzero_ps(), reinterpret_cast<const __m64*> (previousInput));
    const float4 x { left, right };
    const float4 y = runLadder<2> (s, p, x, coefficients.noFeedback, lanes,
                                   [this] (auto& ys, const auto& ss, const auto& u, const auto& e) { solvePassesOnLanes (ys, ss, u, e, coefficients, 0, 2); });

    for (int i = 0; i < 4; ++i)
        _mm_storel_pi (reinterpret_cast<__m64*> (stage[i]), s[i]);

    _mm_storel_pi (reinterpret_cast<__m64*> (previousInput), x);
    left = y[0];
    right = y[1];
}

void EiiAnalogFilter::processStereoPair (EiiAnalogFilter& a, float& leftA, float& rightA, float cutoffA, float resonanceA,
                                         EiiAnalogFilter& b, float& leftB, float& rightB, float cutoffB, float resonanceB,
                                         double sampleRate) noexcept
{
    const bool finite = std::isfinite (leftA) && std::isfinite (rightA) && std::isfinite (leftB) && std::isfinite (rightB);

    if (finite)
    {
        a.prepareControls (sampleRate, cutoffA, resonanceA);
        b.prepareControls (sampleRate, cutoffB, resonanceB);
    }

    if (! finite) [[unlikely]]
    {
        a.processStereo (leftA, rightA, sampleRate, cutoffA, resonanceA);
        b.processStereo (leftB, rightB, sampleRate, cutoffB, resonanceB);
        return;
    }

    // a in lanes 0 and 1, b in lanes 2 and 3.
    LaneCoefficients L;
    const auto join = [] (float (&to)[4], const float (&first)[4], const float (&second)[4])
    {
        _mm_store_ps (to, _mm_movelh_ps (_mm_load_ps (first), _mm_load_ps (second)));
    };

    join (L.G, a.lanes.G, b.lanes.G);
    join (L.oneMinusG, a.lanes.oneMinusG, b.lanes.oneMinusG);
    join (L.gainSquared, a.lanes.gainSquared, b.lanes.gainSquared);
    join (L.gainCubed, a.lanes.gainCubed, b.lanes.gainCubed);
    join (L.gainToTheFourth, a.lanes.gainToTheFourth, b.lanes.gainToTheFourth);
    join (L.drive, a.lanes.drive, b.lanes.drive);
    join (L.quarterFeedback, a.lanes.quarterFeedback, b.lanes.quarterFeedback);
    join (L.feedbackNormaliser, a.lanes.feedbackNormaliser, b.lanes.feedbackNormaliser);
    join (L.outputAttenuation, a.lanes.outputAttenuation, b.lanes.outputAttenuation);
    join (L.outputShape, a.lanes.outputShape, b.lanes.outputShape);
    join (L.outputDivisor, a.lanes.outputDivisor, b.lanes.outputDivisor);
    join (L.withoutFeedback, a.lanes.withoutFeedback, b.lanes.withoutFeedback);

    float4 s[4];

    for (int i = 0; i < 4; ++i)
        s[i] = float4 { a.stage[i][0], a.stage[i][1], b.stage[i][0], b.stage[i][1] };

    const float4 p { a.previousInput[0], a.previousInput[1], b.previousInput[0], b.previousInput[1] };
    const float4 x { leftA, rightA, leftB, rightB };
    const float4 y = runLadder<4> (s, p, x, a.coefficients.noFeedback && b.coefficients.noFeedback, L,
                                   [&] (auto& ys, const auto& ss, const auto& u, const auto& e)
                                   {
                                       solvePassesOnLanes (ys, ss, u, e, a.coefficients, 0, 2);
                                       solvePassesOnLanes (ys, ss, u, e, b.coefficients, 2, 2);
                                   });

    for (int i = 0; i < 4; ++i)
    {
        a.stage[i][0] = s[i][0];
        a.stage[i][1] = s[i][1];
        b.stage[i][0] = s[i][2];
        b.stage[i][1] = s[i][3];
    }

    a.previousInput[0] = leftA;
    a.previousInput[1] = rightA;
    b.previousInput[0] = leftB;
    b.previousInput[1] = rightB;
    leftA = y[0];
    rightA = y[1];
    leftB = y[2];
    rightB = y[3];
}

void EiiAnalogFilter::processStereoQuad (EiiAnalogFilter* const (&filters)[4], float (&left)[4], float (&right)[4],
                                         const float (&cutoffs)[4], const float (&resonances)[4], double sampleRate,
                                         LaneWidth width) noexcept
{
    Group<4> (filters, width).process (left, right, cutoffs, resonances, sampleRate);
}

void EiiAnalogFilter::processStereoOctet (EiiAnalogFilter* const (&filters)[8], float (&left)[8], float (&right)[8],
                                          const float (&cutoffs)[8], const float (&resonances)[8], double sampleRate,
                                          LaneWidth width) noexcept
{
    Group<8> (filters, width).process (left, right, cutoffs, resonances, sampleRate);
}

//==============================================================================
template <int numFilters>
EiiAnalogFilter::Group<numFilters>::Group (EiiAnalogFilter* const (&filtersToRun)[numFilters], LaneWidth width) noexcept
    : avx (avxAvailable() && width == LaneWidth::widest)
{
    std::copy (std::begin (filtersToRun), std::end (filtersToRun), filters);

    for (int f = 0; f < numFilters; ++f)
        placeCoefficients (f);

    placeStates();
}

template <int numFilters>
EiiAnalogFilter::Group<numFilters>::~Group() noexcept
{
    returnStates();
}

template <int numFilters>
void EiiAnalogFilter::Group<numFilters>::placeCoefficients (int f) noexcept
{
    const auto& from = filters[f]->lanes;
    const auto place = [f] (float (&to)[numLanes], const float (&repeated)[4]) { to[2 * f] = repeated[0]; to[2 * f + 1] = repeated[1]; };

    place (lanes.G, from.G);
    place (lanes.oneMinusG, from.oneMinusG);
    place (lanes.gainSquared, from.gainSquared);
    place (lanes.gainCubed, from.gainCubed);
    place (lanes.gainToTheFourth, from.gainToTheFourth);
    place (lanes.drive, from.drive);
    place (lanes.quarterFeedback, from.quarterFeedback);
    place (lanes.feedbackNormaliser, from.feedbackNormaliser);
    place (lanes.outputAttenuation, from.outputAttenuation);
    place (lanes.outputShape, from.outputShape);
    place (lanes.outputDivisor, from.outputDivisor);
    place (lanes.withoutFeedback, from.withoutFeedback);
    placedVersions[f] = filters[f]->coefficientVersion;
}

template <int numFilters>
void EiiAnalogFilter::Group<numFilters>::placeStates() noexcept
{
    for (int f = 0; f < numFilters; ++f)
    {
        for (int i = 0; i < 4; ++i)
            for (int ch = 0; ch < 2; ++ch)
                lanes.stage[i][2 * f + ch] = filters[f]->stage[i][ch];

        for (int ch = 0; ch < 2; ++ch)
            lanes.previousInput[2 * f + ch] = filters[f]->previousInput[ch];
    }
}

template <int numFilters>
void EiiAnalogFilter::Group<numFilters>::returnStates() noexcept
{
    for (int f = 0; f < numFilters; ++f)
    {
        for (int i = 0; i < 4; ++i)
            for (int ch = 0; ch < 2; ++ch)
                filters[f]->stage[i][ch] = lanes.stage[i][2 * f + ch];

        for (int ch = 0; ch < 2; ++ch)
            filters[f]->previousInput[ch] = lanes.previousInput[2 * f + ch];
    }
}

template <int numFilters>
void EiiAnalogFilter::Group<numFilters>::process (float (&left)[numFilters], float (&right)[numFilters],
                                                  const float (&cutoffs)[numFilters], const float (&resonances)[numFilters],
                                                  double sampleRate) noexcept
{
    float samples[numLanes];

    for (int f = 0; f < numFilters; ++f)
    {
        samples[2 * f] = left[f];
        samples[2 * f + 1] = right[f];
    }

    process (samples, cutoffs, resonances, sampleRate);

    for (int f = 0; f < numFilters; ++f)
    {
        left[f] = samples[2 * f];
        right[f] = samples[2 * f + 1];
    }
}

template <int numFilters>
void EiiAnalogFilter::Group<numFilters>::process (float (&samples)[2 * numFilters], const float (&cutoffs)[numFilters],
                                                  const float (&resonances)[numFilters], double sampleRate) noexcept
{
    // An exponent of all ones is an infinity or a NaN.
    uint32_t notFinite = 0;

    for (int i = 0; i < numLanes; ++i)
        notFinite |= (std::bit_cast<uint32_t> (samples[i]) & 0x7f800000u) == 0x7f800000u ? 1u : 0u;

    const bool finite = notFinite == 0;

    if (finite)
    {
        noneWithFeedback = true;

        for (int f = 0; f < numFilters; ++f)
        {
            filters[f]->prepareControls (sampleRate, cutoffs[f], resonances[f]);

            if (filters[f]->coefficientVersion != placedVersions[f])
                placeCoefficients (f);

            noneWithFeedback = noneWithFeedback && filters[f]->coefficients.noFeedback;
        }
    }

    // A non-finite sample leaves its own channel alone: such samples go filter by filter. Eight
    // filters in SSE registers would not fit the sixteen registers there are: they run as quads.
    if (! finite || (numFilters > 4 && ! avx)) [[unlikely]]
    {
        returnStates();

        float left[numFilters], right[numFilters];

        for (int f = 0; f < numFilters; ++f)
        {
            left[f] = samples[2 * f];
            right[f] = samples[2 * f + 1];
        }

        constexpr int half = numFilters / 2;

        for (int first = 0; first < numFilters; first += half)
        {
            if constexpr (half == 2)
                processStereoPair (*filters[first], left[first], right[first], cutoffs[first], resonances[first],
                                   *filters[first + 1], left[first + 1], right[first + 1], cutoffs[first + 1],
                                   resonances[first + 1], sampleRate);
            else
            {
                EiiAnalogFilter* quad[half];
                float quadLeft[half], quadRight[half], quadCutoffs[half], quadResonances[half];

                for (int f = 0; f < half; ++f)
                {
                    quad[f] = filters[first + f];
                    quadLeft[f] = left[first + f];
                    quadRight[f] = right[first + f];
                    quadCutoffs[f] = cutoffs[first + f];
                    quadResonances[f] = resonances[first + f];
                }

                processStereoQuad (quad, quadLeft, quadRight, quadCutoffs, quadResonances, sampleRate,
                                   avx ? LaneWidth::widest : LaneWidth::sse);

                for (int f = 0; f < half; ++f)
                {
                    left[first + f] = quadLeft[f];
                    right[first + f] = quadRight[f];
                }
            }
        }

        for (int f = 0; f < numFilters; ++f)
        {
            samples[2 * f] = left[f];
            samples[2 * f + 1] = right[f];

            if (filters[f]->coefficientVersion != placedVersions[f])
                placeCoefficients (f);
        }

        placeStates();
        return;
    }

    if (avx)
        runWithAvx (samples);
    else
        run (samples);
}

template <int numFilters>
void EiiAnalogFilter::Group<numFilters>::run (float (&samples)[numLanes]) noexcept
{
    // Eight filters without AVX run as two quads (see process).
    if constexpr (numFilters == 4)
        runIn<float4x2> (samples);
}

template <int numFilters>
[[gnu::target ("avx")]] void EiiAnalogFilter::Group<numFilters>::runWithAvx (float (&samples)[numLanes]) noexcept
{
    if constexpr (numFilters == 4)
        runIn<float8> (samples);
    else
        runIn<LaneGroup<float8, numFilters / 4>> (samples);
}

// The ladder on the lanes, filters with and without feedback side by side.
template <int numFilters>
template <typename V>
[[gnu::always_inline]] inline void EiiAnalogFilter::Group<numFilters>::runIn (float (&samples)[numLanes]) noexcept
{
    alignas (32) float input[numLanes];
    std::copy (std::begin (samples), std::end (samples), input);

    V s[4];

    for (int i = 0; i < 4; ++i)
        s[i] = load<V> (lanes.stage[i]);

    const V x = load<V> (input);
    const V out = runLadder<numLanes> (s, load<V> (lanes.previousInput), x, noneWithFeedback, lanes,
                                       [this] (auto& ys, const auto& ss, const auto& u, const auto& e)
                                       {
                                           for (int f = 0; f < numFilters; ++f)
                                               solvePassesOnLanes (ys, ss, u, e, filters[f]->coefficients, 2 * f, 2);
                                       });

    for (int i = 0; i < 4; ++i)
        store (lanes.stage[i], s[i]);

    store (lanes.previousInput, x);
    store (samples, out);
}

template class EiiAnalogFilter::Group<4>;
template class EiiAnalogFilter::Group<8>;
