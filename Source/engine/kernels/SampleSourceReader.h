#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

#include "engine/character/CmiIixKarvo.h"

#include <algorithm>
#include <cmath>

#include <emmintrin.h>

// Gain the source readers apply to every value they return (−3 dB).
inline constexpr float sourceReadGain = 0.70794576f;

// The crossfade over the last frames of a forward loop. Near the loop end the read blends toward
// the audio one loop length earlier, i.e. the frames that lead into the loop start, so the blend
// arrives exactly at what playback continues with after the wrap. The fade is shortened to the
// audio that exists before the loop start within the playable range; a loop that starts at the
// range start has no crossfade.
struct LoopCrossfade
{
    double fadeStart = 0.0;   // first position of the fade: loopEnd − length
    double loopEnd = 0.0;
    double length = 0.0;      // 0: no crossfade
    double loopLength = 0.0;  // distance from a position to its partner

    // rangeStart s, loopStart ls and loopEnd le in frames; requestedLength X is the voice's
    // crossfade length (0 when the mode has none). A fade of one frame or less is none.
    static LoopCrossfade make (double rangeStart, double loopStart, double loopEnd, double requestedLength) noexcept
    {
        LoopCrossfade fade;

        if (! (std::isfinite (rangeStart) && std::isfinite (loopStart) && std::isfinite (loopEnd) && loopEnd > loopStart))
            return fade;

        // The partner of a position lies one loop length earlier, so the fade can only be as long as
        // the audio between the range start and the loop start.
        const double length = std::min ({ requestedLength, loopStart - rangeStart, loopEnd - loopStart });

        if (! (length > 1.0))
            return fade;

        fade.fadeStart = loopEnd - length;
        fade.loopEnd = loopEnd;
        fade.length = length;
        fade.loopLength = loopEnd - loopStart;
        return fade;
    }

    bool covers (double position) const noexcept { return length > 0.0 && position >= fadeStart && position < loopEnd; }

    // Share of the partner at a covered position: 0 at the fade start rising to 1 at the loop end.
    double weightAt (double position) const noexcept { return std::clamp ((position - fadeStart) / length, 0.0, 1.0); }

    double partnerPosition (double position) const noexcept { return position - loopLength; }
};

// Values that bound a source read for one rendered sample (all positions in frames).
struct SourceReadBounds
{
    double rangeStart = 0.0;       // s: start of the playable range
    double rangeEnd = 0.0;         // e: end of the playable range (exclusive)
    int kernelLow = 0;             // lowest frame a read may touch
    int kernelHigh = 0;            // frame after the highest one a read may touch (limited to the buffer)
    double loopStart = 0.0;        // ls
    double loopEnd = 0.0;          // le
    double crossfadeLength = 0.0;  // X: the voice's loop crossfade length, 0 when there is none
};

// Linear-interpolating reader of one channel of a zone's sample, bound to the bounds of one
// rendered sample, with the loop-end crossfade. Cheap to make (a few comparisons) and inline, so
// the voice may make one per rendered sample and channel and hand it to the E2 and CMI IIx source
// stages; bounds that stay fixed for a block allow one reader per channel for the whole block.
// It keeps a pointer into the buffer: it must not outlive the buffer or a change of its size.
class SampleSourceReader
{
public:
    SampleSourceReader (const juce::AudioBuffer<float>& buffer, int channel, const SourceReadBounds& bounds) noexcept
    {
        if (channel < 0 || channel >= buffer.getNumChannels()
            || ! std::isfinite (bounds.rangeStart) || ! std::isfinite (bounds.rangeEnd))
            return;

        low = std::max (bounds.kernelLow, 0);
        last = std::min (bounds.kernelHigh, buffer.getNumSamples()) - 1;

        if (low > last)
            return;

        samples = buffer.getReadPointer (channel);
        rangeStart = bounds.rangeStart;
        rangeLast = bounds.rangeEnd - 1.0;
        crossfade = LoopCrossfade::make (bounds.rangeStart, bounds.loopStart, bounds.loopEnd, bounds.crossfadeLength);

        // Below `last` the next frame is j + 1; before the fade the crossfade plays no part.
        plainLow = std::max (rangeStart, static_cast<double> (low));
        plainHigh = std::min (rangeLast, static_cast<double> (last));
        if (crossfade.length > 0.0)
            plainHigh = std::min (plainHigh, crossfade.fadeStart);
    }

    // The source value at a position (clamped into the playable range) times sourceReadGain;
    // 0 for a non-finite position, a missing channel or empty bounds.
    float operator() (double position) const noexcept
    {
        if (samples == nullptr || ! std::isfinite (position))
            return 0.0f;

        const double c = position < rangeStart ? rangeStart : std::min (position, rangeLast);
        double value = interpolate (c);

        if (crossfade.covers (c))
        {
            const double w = crossfade.weightAt (c);
            const double partner = crossfade.partnerPosition (c);
            const double p2 = partner < rangeStart ? rangeStart : std::min (partner, rangeLast);
            value = value * (1.0 - w) + interpolate (p2) * w;
        }

        return static_cast<float> (value * sourceReadGain);
    }

    // The values at position − half, position and position + half (half ≥ 0), each exactly as
    // operator() gives it. Where all three lie on plain audio (no clamp, no crossfade) the range
    // tests are made once for the three.
    void readAround (double position, double half, float& before, float& at, float& after) const noexcept
    {
        const double a = position - half;
        const double b = position + half;

        if (half >= 0.0 && a >= plainLow && b < plainHigh)
        {
            before = plainRead (a);
            at = plainRead (position);
            after = plainRead (b);
            return;
        }

        before = (*this) (a);
        at = (*this) (position);
        after = (*this) (b);
    }

    // Two floats side by side in SIMD lanes 0 and 1 (2 and 3 are 0).
    typedef float PairLanes __attribute__ ((vector_size (16)));

    // readAround of this reader and `other` at once, this reader's values in lane 0 and other's
    // in lane 1; each value exactly as readAround gives it. Where all three positions lie on both
    // readers' plain audio the two channels share the index arithmetic.
    void readAroundPair (const SampleSourceReader& other, double position, double half, PairLanes& before,
                         PairLanes& at, PairLanes& after) const noexcept
    {
        const double a = position - half;
        const double b = position + half;

        if (half >= 0.0 && a >= plainLow && b < plainHigh && a >= other.plainLow && b < other.plainHigh)
        {
            before = plainReadPair (other, a);
            at = plainReadPair (other, position);
            after = plainReadPair (other, b);
            return;
        }

        float value[2][3];
        readAround (position, half, value[0][0], value[0][1], value[0][2]);
        other.readAround (position, half, value[1][0], value[1][1], value[1][2]);
        before = PairLanes { value[0][0], value[1][0], 0.0f, 0.0f };
        at = PairLanes { value[0][1], value[1][1], 0.0f, 0.0f };
        after = PairLanes { value[0][2], value[1][2], 0.0f, 0.0f };
    }

    // Four doubles side by side (in AVX registers where the caller is built for AVX).
    typedef double QuadDoubles __attribute__ ((vector_size (32)));

    // readAroundPair at four positions at once, where all of them lie on both readers' plain
    // audio: lane k of [0] (this reader) and [1] (other) holds position k's values, each exactly as
    // readAroundPair gives it. False, with nothing read, where a position does not. Inlined, so a
    // caller built for AVX runs it in AVX registers.
    [[gnu::always_inline]] bool readAroundPairQuad (const SampleSourceReader& other, const double (&position)[4], double half,
                                                    PairLanes (&before)[2], PairLanes (&at)[2], PairLanes (&after)[2]) const noexcept
    {
        const QuadDoubles p { position[0], position[1], position[2], position[3] };
        const QuadDoubles a = p - half, b = p + half;

        // readAroundPair's test for every position (a NaN fails it).
        const double from = std::max (plainLow, other.plainLow), to = std::min (plainHigh, other.plainHigh);
        const auto inside = (a >= from) & (b < to);
        const auto both = __builtin_shufflevector (inside, inside, 0, 1) & __builtin_shufflevector (inside, inside, 2, 3);

        if (! (half >= 0.0 && _mm_movemask_pd ((__m128d) both) == 3))
            return false;

        plainReadQuad (other, a, before);
        plainReadQuad (other, p, at);
        plainReadQuad (other, b, after);
        return true;
    }

    // operator() of this reader and `other` at one position, this reader's value in lane 0 and
    // other's in lane 1 (2 and 3 are 0).
    PairLanes readPair (const SampleSourceReader& other, double position) const noexcept
    {
        if (position >= plainLow && position < plainHigh && position >= other.plainLow && position < other.plainHigh)
            return plainReadPair (other, position);

        return PairLanes { (*this) (position), other (position), 0.0f, 0.0f };
    }

private:
    // plainRead of both readers at four positions, in lanes 0-3 of [0] and [1]: each lane does
    // the same double operations as plainRead.
    [[gnu::always_inline]] void plainReadQuad (const SampleSourceReader& other, const QuadDoubles& p,
                                               PairLanes (&values)[2]) const noexcept
    {
        typedef int QuadInts __attribute__ ((vector_size (16)));
        const QuadInts j = __builtin_convertvector (p, QuadInts);
        QuadDoubles fraction;
        widen (j, fraction);
        fraction = p - fraction;
        const SampleSourceReader* readers[2] { this, &other };

        for (int r = 0; r < 2; ++r)
        {
            const float* channel = readers[r]->samples;
            const auto framePair = [channel] (unsigned frame)   // frames j and j + 1 (j is never negative)
            {
                return _mm_castsi128_ps (_mm_loadl_epi64 (reinterpret_cast<const __m128i*> (channel + frame)));
            };
            const __m128 first = _mm_unpacklo_ps (framePair (j[0]), framePair (j[1]));    // x0, x0, x1, x1
            const __m128 second = _mm_unpacklo_ps (framePair (j[2]), framePair (j[3]));
            QuadDoubles x0, x1;
            widen ((PairLanes) _mm_movelh_ps (first, second), x0);
            widen ((PairLanes) _mm_movehl_ps (second, first), x1);
            values[r] = __builtin_convertvector ((x0 + (x1 - x0) * fraction) * (double) sourceReadGain, PairLanes);
        }
    }

    // Four ints or floats as doubles (exact). Lane by lane, as GCC makes one AVX conversion of
    // this form but two SSE ones of __builtin_convertvector; by reference, as the value would
    // cross the function's edge in AVX registers.
    template <typename Four>
    [[gnu::always_inline]] static void widen (Four v, QuadDoubles& doubles) noexcept
    {
        doubles = QuadDoubles { (double) v[0], (double) v[1], (double) v[2], (double) v[3] };
    }

    // plainRead of both readers in lanes: the same double operations per lane.
    PairLanes plainReadPair (const SampleSourceReader& other, double position) const noexcept
    {
        const int j = static_cast<int> (position);
        const auto framePair = [j] (const float* channel)   // frames j and j + 1
        {
            return _mm_castsi128_ps (_mm_loadl_epi64 (reinterpret_cast<const __m128i*> (channel + j)));
        };
        const __m128 both = _mm_unpacklo_ps (framePair (samples), framePair (other.samples));   // x0, y0, x1, y1
        const __m128d x0 = _mm_cvtps_pd (both);
        const __m128d x1 = _mm_cvtps_pd (_mm_movehl_ps (both, both));
        const __m128d value = _mm_add_pd (x0, _mm_mul_pd (_mm_sub_pd (x1, x0), _mm_set1_pd (position - j)));
        return (PairLanes) _mm_cvtpd_ps (_mm_mul_pd (value, _mm_set1_pd (sourceReadGain)));
    }

    // operator() at a position within [plainLow, plainHigh).
    float plainRead (double position) const noexcept
    {
        const int j = static_cast<int> (position);
        const double value = samples[j] + (static_cast<double> (samples[j + 1]) - samples[j]) * (position - j);
        return static_cast<float> (value * sourceReadGain);
    }

    double interpolate (double position) const noexcept
    {
        const double t = position < low ? static_cast<double> (low) : std::min (position, static_cast<double> (last));
        const int j = static_cast<int> (t);
        const int next = std::min (j + 1, last);
        return samples[j] + (static_cast<double> (samples[next]) - samples[j]) * (t - j);
    }

    const float* samples = nullptr;  // null: every read is 0
    double rangeStart = 0.0;
    double rangeLast = 0.0;          // e − 1
    int low = 0;
    int last = -1;
    LoopCrossfade crossfade;
    double plainLow = 0.0;           // reads in [plainLow, plainHigh) need no clamp and no fade
    double plainHigh = -1.0;
};

// One read without keeping the reader.
float readSourceSample (const juce::AudioBuffer<float>& buffer, int channel, double position,
                        const SourceReadBounds& bounds) noexcept;

// The CMI IIx source stage: plays the sample through a sample clock that tracks the root key,
// holds each clock tick's value through the 8-bit transform and smooths it, and blends the result
// over the plain source by the channel's smoothed mix. Updates the engine's per-channel state and
// `effectiveClockHz`; returns 0 when the engine's revision is not 1.
//
// plainSource: the voice's plain source sample x of this channel. channel: 0 uses the first
// state, any higher index the second. reader: bound to the same channel and rendered sample.
// readPosition: rp in frames. ratio: the sample's pitch ratio. sourceRate: the zone's rate.
// voiceRate: the voice's rate (floored at 22050 here).
float processCmiIixSource (CmiIixKarvo& engine, const SampleSourceReader& reader, float plainSource, int channel,
                           double readPosition, double ratio, double sourceRate, double voiceRate) noexcept;

// processCmiIixSource of both channels of one frame, channel 0 (`left`, read by leftReader) then
// channel 1, in place: the same results and the same engine state after it. The clock, the same
// for both, is worked out once. Returns false and changes nothing where the two calls would not
// both run the whole stage (a revision other than 1, or the mix gliding to 0): there the caller
// makes them one after the other.
bool processCmiIixSourceStereo (CmiIixKarvo& engine, const SampleSourceReader& leftReader,
                                const SampleSourceReader& rightReader, float& left, float& right, double readPosition,
                                double ratio, double sourceRate, double voiceRate) noexcept;

// The CMI IIx engine's 8-bit transform of one value (round to 127 steps, a faint non-linear
// ripple and a soft cubic bend). A non-finite value gives 0.
float cmiIixEightBitTransform (float value) noexcept;
