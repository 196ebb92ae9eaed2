#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

#if defined (__SSE2__)
 #include <emmintrin.h>
#endif

// 8-tap Blackman-windowed sinc reader for one fractional frame position. Its cutoff falls below
// 0.48 of the sample rate when the sample plays faster than its own rate (ratio > 1), so the
// transposed sound does not alias.
//
// A kernel is a small value built for one position and read once per channel; it keeps no
// reference to the buffer. Building it interpolates rows of a weight table made once at start-up
// (no sines, no allocation); reading it costs eight multiply-adds. Away from the edges of its
// bounds, readInterior gives the same reads without building one.
class AntiAliasKernel
{
public:
    static constexpr int numTaps = 8;
    static constexpr int tablePhases = 512;   // rows of the weight table per frame

    // length: frames of the sample. position: the read position in frames. ratio: playback
    // speed relative to the sample's own rate. lowFrame / highFrame: the frames the kernel may
    // touch are max(lowFrame, 0) .. end − 1, where end is highFrame when 0 <= highFrame < length,
    // else length. Taps beyond those bounds repeat the edge frame.
    AntiAliasKernel (int length, double position, double ratio, int lowFrame, int highFrame) noexcept;

    // One channel of buffer through the kernel; 0 when the kernel is not valid or the channel
    // does not exist. Taps beyond the buffer's own frames repeat its last frame.
    float read (const juce::AudioBuffer<float>& buffer, int channel) const noexcept;


    bool isValid() const noexcept { return valid; }
    bool isExact() const noexcept { return exact; }
    int getBaseFrame() const noexcept { return baseFrame; }
    double getReadPosition() const noexcept { return readPosition; }
    int getTap (int index) const noexcept { return taps[index]; }
    bool isTapUsed (int index) const noexcept { return tapUsed[index]; }

    // Cutoff as a fraction of the sample rate for a playback ratio: 0.48 / max(|ratio|, 1),
    // kept within 0.08..0.48.
    static double cutoffForRatio (double ratio) noexcept;

    // The part of building a kernel that depends only on the playback ratio: which cutoff rows
    // of the weight table it blends. A voice at a steady pitch chooses them once per block.
    class Slices
    {
    public:
        explicit Slices (double ratio) noexcept;

    private:
        friend class AntiAliasKernel;
        const float* lower = nullptr;   // the rows of the lower cutoff, 8 weights a row
        const float* upper = nullptr;   // the next cutoff's rows, when blended
        float blend = 0.0f;
        bool blended = false;
        bool unitRatio = false;         // a whole frame reads exactly
    };

    // The positions whose eight taps all lie inside the frames lowFrame..lastFrame, kept as the
    // doubles a read compares with.
    struct InteriorRange
    {
        InteriorRange (int lowFrame, int lastFrame) noexcept : low (lowFrame + 3.0), high (lastFrame - 4.0) {}

        // Written so that NaN fails too.
        bool contains (double position) const noexcept { return position >= low && position < high; }

        double low, high;
    };

    // Reads up to two channels at a position with the weights a kernel built for the slices'
    // ratio has (summed in single precision, within a rounding or two of the kernel's read),
    // when the range contains it (and all taps lie inside the channels' frames). Returns false
    // and reads nothing otherwise (near an edge): build a kernel then. right may be null.
    static bool readInterior (const Slices& slices, const float* left, const float* right, double position,
                              const InteriorRange& range, float& leftOut, float& rightOut) noexcept;

#if defined (__SSE2__)
    // readInterior of two channels (right not null) with the sums in the lanes
    // { left, left, right, right }, for a caller that goes on in lanes.
    static bool readInteriorLanes (const Slices& slices, const float* left, const float* right, double position,
                                   const InteriorRange& range, __m128& sums) noexcept;

    // readInteriorLanes at a position the caller knows the range contains.
    [[gnu::always_inline]] static __m128 readLanesInside (const Slices& slices, const float* left, const float* right,
                                                          double position) noexcept;
#endif

private:
#if defined (__SSE2__)
    // A position's interpolated weights: taps 0..3 and 4..7. On a whole frame the last tap lies
    // at distance 4, where the kernel reads nothing: its weight is 0, and a non-finite sample
    // there must not spoil the sum, so wholeFrame sums leave it out.
    struct LaneWeights
    {
        __m128 low, high;
        template <bool wholeFrame>
        __m128 laneSums (const float* samples, int first) const noexcept;
    };

    [[gnu::always_inline]] static LaneWeights laneWeights (const Slices& slices, double frac) noexcept;
#endif

    float readSamples (const float* samples, int numFrames) const noexcept;
    float readLinear (const float* samples, int numFrames) const noexcept;

    double weights[numTaps] {};   // normalised to a unit sum (the kernel passes DC unchanged)
    int taps[numTaps] {};         // frame index of each tap, clamped into lowFrame..lastFrame
    bool tapUsed[numTaps] {};     // only the tap at distance 4 (a whole-frame position) is unused
    double readPosition = 0.0;    // the position clamped into lowFrame..lastFrame
    double weightSum = 0.0;       // sum of the raw weights
    int baseFrame = 0;            // floor (readPosition)
    bool valid = false;
    bool exact = false;           // a whole frame at ratio 1: read that frame directly
    bool linear = false;          // the weights cancel out: interpolate linearly instead
    int lowFrame = 0;
    int lastFrame = 0;
};

#if defined (__SSE2__)
inline AntiAliasKernel::LaneWeights AntiAliasKernel::laneWeights (const Slices& slices, double frac) noexcept
{
    const double phase = frac * tablePhases;
    const auto row = static_cast<std::ptrdiff_t> (phase);   // 0 .. tablePhases - 1
    const float t = static_cast<float> (phase - static_cast<double> (row));
    const float* r0 = slices.lower + row * numTaps;
    const float* r1 = r0 + numTaps;

    // The same float operations, per tap, as the constructor's (rows are 32-byte aligned).
    const __m128 t4 = _mm_set1_ps (t);
    const auto lerp = [] (__m128 a, __m128 b, __m128 f) { return _mm_add_ps (a, _mm_mul_ps (_mm_sub_ps (b, a), f)); };
    LaneWeights w;
    w.low = lerp (_mm_load_ps (r0), _mm_load_ps (r1), t4);
    w.high = lerp (_mm_load_ps (r0 + 4), _mm_load_ps (r1 + 4), t4);

    if (slices.blended)
    {
        const float* u0 = slices.upper + row * numTaps;
        const float* u1 = u0 + numTaps;
        const __m128 s4 = _mm_set1_ps (slices.blend);
        w.low = lerp (w.low, lerp (_mm_load_ps (u0), _mm_load_ps (u1), t4), s4);
        w.high = lerp (w.high, lerp (_mm_load_ps (u0 + 4), _mm_load_ps (u1 + 4), t4), s4);
    }

    return w;
}

// Per lane j: w[j] x[j] + w[j + 4] x[j + 4], for the taps from `first` on.
template <bool wholeFrame>
inline __m128 AntiAliasKernel::LaneWeights::laneSums (const float* samples, int first) const noexcept
{
    __m128 highSamples = _mm_loadu_ps (samples + first + 4);

    if constexpr (wholeFrame)
        highSamples = _mm_and_ps (highSamples, _mm_castsi128_ps (_mm_set_epi32 (0, -1, -1, -1)));

    return _mm_add_ps (_mm_mul_ps (low, _mm_loadu_ps (samples + first)), _mm_mul_ps (high, highSamples));
}

inline bool AntiAliasKernel::readInteriorLanes (const Slices& slices, const float* left, const float* right, double position,
                                                const InteriorRange& range, __m128& sums) noexcept
{
    if (! range.contains (position))
        return false;

    sums = readLanesInside (slices, left, right, position);
    return true;
}

inline __m128 AntiAliasKernel::readLanesInside (const Slices& slices, const float* left, const float* right,
                                                double position) noexcept
{
    const int baseFrame = static_cast<int> (position);
    const double frac = position - baseFrame;

    // A whole frame at unit ratio is read as it is, as the kernel does.
    if (slices.unitRatio && frac < 1e-9)
        return _mm_set_ps (right[baseFrame], right[baseFrame], left[baseFrame], left[baseFrame]);

    // Summed in single precision: within a rounding or two of the kernel's double sum, and half
    // the work. Each channel's lanes are summed as (s0 + s2) + (s1 + s3), both in one register.
    const auto w = laneWeights (slices, frac);
    const bool wholeFrame = ! (frac > 0.0);
    const __m128 l = wholeFrame ? w.laneSums<true> (left, baseFrame - 3) : w.laneSums<false> (left, baseFrame - 3);
    const __m128 r = wholeFrame ? w.laneSums<true> (right, baseFrame - 3) : w.laneSums<false> (right, baseFrame - 3);
    const __m128 pairs = _mm_add_ps (_mm_movelh_ps (l, r), _mm_movehl_ps (r, l));   // l0+l2, l1+l3, r0+r2, r1+r3
    return _mm_add_ps (pairs, _mm_shuffle_ps (pairs, pairs, _MM_SHUFFLE (2, 3, 0, 1)));
}
#endif

inline bool AntiAliasKernel::readInterior (const Slices& slices, const float* left, const float* right, double position,
                                           const InteriorRange& range, float& leftOut, float& rightOut) noexcept
{
#if defined (__SSE2__)
    if (right != nullptr)
    {
        __m128 sums;

        if (! readInteriorLanes (slices, left, right, position, range, sums))
            return false;

        leftOut = _mm_cvtss_f32 (sums);
        rightOut = _mm_cvtss_f32 (_mm_movehl_ps (sums, sums));
        return true;
    }
#endif

    if (! range.contains (position))
        return false;

    const int baseFrame = static_cast<int> (position);
    const double frac = position - baseFrame;

    // A whole frame at unit ratio is read as it is, as the kernel does.
    if (frac < 1e-9 && slices.unitRatio)
    {
        leftOut = left[baseFrame];

        if (right != nullptr)
            rightOut = right[baseFrame];

        return true;
    }

#if defined (__SSE2__)
    const auto w = laneWeights (slices, frac);
    const __m128 sum = frac > 0.0 ? w.laneSums<false> (left, baseFrame - 3) : w.laneSums<true> (left, baseFrame - 3);
    const __m128 pairs = _mm_add_ps (sum, _mm_movehl_ps (sum, sum));
    leftOut = _mm_cvtss_f32 (_mm_add_ss (pairs, _mm_shuffle_ps (pairs, pairs, 1)));
#else
    const double phase = frac * tablePhases;
    const int row = static_cast<int> (phase);
    const float t = static_cast<float> (phase - row);
    const float* r0 = slices.lower + row * numTaps;
    const float* r1 = r0 + numTaps;

    // On a whole frame the last tap lies at distance 4, where the kernel reads nothing.
    const bool lastTapUsed = frac > 0.0;

    // The same float operations, per tap, as the constructor's.
    float w[numTaps];

    for (int j = 0; j < numTaps; ++j)
        w[j] = r0[j] + (r1[j] - r0[j]) * t;

    if (slices.blended)
    {
        const float* u0 = slices.upper + row * numTaps;
        const float* u1 = u0 + numTaps;

        for (int j = 0; j < numTaps; ++j)
        {
            const float b = u0[j] + (u1[j] - u0[j]) * t;
            w[j] = w[j] + (b - w[j]) * slices.blend;
        }
    }

    auto dot = [&] (const float* samples)
    {
        const float* x = samples + baseFrame - 3;
        const float pair0 = w[0] * x[0] + w[4] * x[4], pair1 = w[1] * x[1] + w[5] * x[5];
        const float pair2 = w[2] * x[2] + w[6] * x[6], pair3 = w[3] * x[3] + w[7] * (lastTapUsed ? x[7] : 0.0f);
        return (pair0 + pair2) + (pair1 + pair3);
    };

    leftOut = dot (left);

    if (right != nullptr)
        rightOut = dot (right);
#endif

    return true;
}
