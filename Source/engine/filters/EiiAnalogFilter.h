#pragma once

#include "engine/kernels/LaneWidth.h"

#include <limits>

/** Four-pole ladder of saturating one-pole low-passes with resonant feedback, run at twice the
    sample rate (the input is interpolated linearly between samples). The feedback path is solved
    implicitly: a linear estimate of the fourth stage, refined by at most three passes through the
    non-linear stages. The signal runs at 1/32 scale inside so the saturation only bites on
    strong peaks.

    Keeps state for two channels: channel 0 uses the first, every higher index the second.
    Coefficients are derived only when rate, cutoff or resonance change. Real-time safe.
*/
class EiiAnalogFilter
{
public:
    /** Filters one sample. The rate is floored at 22050 Hz, the cutoff clamped to 20 .. 0.22 R
        and the resonance to 0..1 (feedback 3.45 r, steeper above r = 0.86 up to 3.625, held
        where a free ring of the small-signal loop still falls by 139 dB per second; that limit
        only bites at high resonance below about 200 Hz).
        A non-finite input gives 0 and leaves the state alone; a non-finite cutoff counts as
        20 Hz and a non-finite resonance as 0. */
    float process (float x, int channel, double sampleRate, float cutoffHz, float resonance) noexcept;

    /** Filters one sample of each channel with the same controls: left and right (in place) and
        the state afterwards are bit for bit what process (left, 0, ...) followed by
        process (right, 1, ...) would give, so both forms can be mixed on one object. The two
        channels run side by side in SIMD lanes, which nearly halves the time of two calls. */
    void processStereo (float& left, float& right, double sampleRate, float cutoffHz, float resonance) noexcept;

    /** processStereo of two filters, a's then b's, with the same results; both run in the four
        lanes at once, their chains of dependent steps side by side. */
    static void processStereoPair (EiiAnalogFilter& a, float& leftA, float& rightA, float cutoffA, float resonanceA,
                                   EiiAnalogFilter& b, float& leftB, float& rightB, float cutoffB, float resonanceB,
                                   double sampleRate) noexcept;

    /** The registers a group of filters runs in. */
    using LaneWidth = ::LaneWidth;

    /** processStereoPair of four filters, filters[0]'s results first; all four run in eight
        lanes at once (one AVX register or two SSE registers), their chains side by side. */
    static void processStereoQuad (EiiAnalogFilter* const (&filters)[4], float (&left)[4], float (&right)[4],
                                   const float (&cutoffs)[4], const float (&resonances)[4], double sampleRate,
                                   LaneWidth = LaneWidth::widest) noexcept;

    /** processStereoQuad of eight filters, filters[0]'s results first: sixteen lanes in two AVX
        registers, or two quads one after the other where there is no AVX. */
    static void processStereoOctet (EiiAnalogFilter* const (&filters)[8], float (&left)[8], float (&right)[8],
                                    const float (&cutoffs)[8], const float (&resonances)[8], double sampleRate,
                                    LaneWidth = LaneWidth::widest) noexcept;

    /** Four or eight filters run side by side over many samples: process gives, sample after
        sample, what processStereoQuad or processStereoOctet gives, while the filters' states and
        coefficients stay in lanes between samples. The filters' own states are brought up to
        date when the group ends; until then they must not run on their own. */
    template <int numFilters>
    class Group
    {
        static_assert (numFilters == 4 || numFilters == 8);

    public:
        explicit Group (EiiAnalogFilter* const (&filters)[numFilters], LaneWidth = LaneWidth::widest) noexcept;
        ~Group() noexcept;

        void process (float (&left)[numFilters], float (&right)[numFilters], const float (&cutoffs)[numFilters],
                      const float (&resonances)[numFilters], double sampleRate) noexcept;

        // The same with filter f's left sample in samples[2f] and its right in samples[2f + 1].
        void process (float (&samples)[2 * numFilters], const float (&cutoffs)[numFilters],
                      const float (&resonances)[numFilters], double sampleRate) noexcept;

        Group (const Group&) = delete;
        Group& operator= (const Group&) = delete;

    private:
        static constexpr int numLanes = 2 * numFilters;

        // Coefficients and states, filter f's in lanes 2f and 2f + 1.
        struct alignas (32) Lanes
        {
            float G[numLanes], oneMinusG[numLanes], gainSquared[numLanes], gainCubed[numLanes], gainToTheFourth[numLanes];
            float drive[numLanes], quarterFeedback[numLanes], feedbackNormaliser[numLanes];
            float outputAttenuation[numLanes], outputShape[numLanes], outputDivisor[numLanes];
            float withoutFeedback[numLanes];
            float stage[4][numLanes], previousInput[numLanes];
        };

        void placeCoefficients (int f) noexcept;
        void placeStates() noexcept;
        void returnStates() noexcept;
        void run (float (&samples)[numLanes]) noexcept;
        [[gnu::target ("avx")]] void runWithAvx (float (&samples)[numLanes]) noexcept;
        template <typename V>
        void runIn (float (&samples)[numLanes]) noexcept;

        EiiAnalogFilter* filters[numFilters];
        unsigned placedVersions[numFilters] {};
        bool avx = false;
        bool noneWithFeedback = true;
        Lanes lanes;
    };

    /** Clears both channels and the coefficient cache, so the next call derives anew. */
    void reset() noexcept { *this = EiiAnalogFilter(); }

    /** Values derived from rate, cutoff and resonance (internal; public only so the ladder's
        helper functions can take them). */
    struct Coefficients
    {
        float G = 0.0f;                  // one-pole gain
        float oneMinusG = 1.0f;          // 1 - G
        float gainSquared = 0.0f;        // G^2
        float gainCubed = 0.0f;          // G^3
        float gainToTheFourth = 0.0f;    // G^4
        float drive = 1.0f;              // c, the saturation drive of each stage
        float gainOverDrive = 0.0f;      // G / c
        float quarterFeedback = 0.0f;    // k / 4, exact, with k the feedback in use after the decay limit
        float feedbackNormaliser = 1.0f; // 1 / (1 + k G^4)
        bool noFeedback = true;          // k == 0
        float outputAttenuation = 1.0f;  // 1 - 0.18 r
        float outputShape = 1.0f;        // 1 + 0.04 r
        float outputDivisor = 0.03125f;  // internal scale (1 + 0.04 r)
    };

    /** The coefficients the two-lane path multiplies by, each repeated in four lanes so that
        every use is one aligned load straight into the arithmetic (internal). */
    struct alignas (16) LaneCoefficients
    {
        float G[4] {}, oneMinusG[4] {}, gainSquared[4] {}, gainCubed[4] {}, gainToTheFourth[4] {};
        float drive[4] {}, quarterFeedback[4] {}, feedbackNormaliser[4] {};
        float outputAttenuation[4] {}, outputShape[4] {}, outputDivisor[4] {};
        float withoutFeedback[4] {};     // every bit set where k == 0 (a mask, not a number)
    };

private:
    // Derives anew if the controls changed. The controls exactly as the last call passed them
    // clamp to what is cached already, so that case costs three comparisons.
    void prepareControls (double sampleRate, float cutoffHz, float resonance) noexcept
    {
        if (sampleRate != passedSampleRate || cutoffHz != passedCutoff || resonance != passedResonance)
            clampControls (sampleRate, cutoffHz, resonance);
    }

    // Clamps the controls and derives anew if the clamped values changed.
    void clampControls (double sampleRate, float cutoffHz, float resonance) noexcept;
    void updateCoefficients (double rate, float cutoff, float resonance) noexcept;

    // [stage][channel]: the two channels of a stage sit side by side, so the two-lane path moves
    // each pair with one 8-byte load or store.
    alignas (8) float stage[4][2] {};
    alignas (8) float previousInput[2] {};

    double cachedSampleRate = 0.0;   // never a valid rate, so the first call derives
    float cachedCutoff = 0.0f;
    float cachedResonance = 0.0f;

    // The controls as last passed, before clamping; NaN until the first call.
    double passedSampleRate = std::numeric_limits<double>::quiet_NaN();
    float passedCutoff = std::numeric_limits<float>::quiet_NaN();
    float passedResonance = std::numeric_limits<float>::quiet_NaN();

    // exp (-2 minimumDecayPerSecond / substep rate) for the rate in decayRate (0: none yet).
    double decayRate = 0.0;
    double rhoSquared = 1.0;

    Coefficients coefficients;
    LaneCoefficients lanes;
    unsigned coefficientVersion = 0;   // counts derivations, so a group knows when to place them anew
};
