#pragma once

#include "engine/kernels/LaneWidth.h"

#include <algorithm>
#include <cstddef>
#include <limits>

/** Four trapezoidal (zero-delay) one-pole low-passes with rational saturation and a resonant
    feedback taken from the previous substep's fourth stage, run at twice the sample rate in
    double precision (the input is interpolated linearly between samples). A channel whose
    output is not finite or exceeds 2 in magnitude is cleared and restarts from silence.

    Keeps state for two channels: channel 0 uses the first, every higher index the second.
    Coefficients are derived only when rate, cutoff or resonance change. Real-time safe.
*/
class EiiiAnalogFilter
{
public:
    /** Filters one sample. Returns 0 and changes nothing for a non-finite input or a rate that is
        not a positive finite number. The rate is floored at 22050 Hz; a non-finite cutoff counts
        as 20 Hz and a non-finite resonance as 0; the cutoff is clamped to 20 .. 0.45 R and the
        resonance to 0..1 (feedback 2.7 r^1.9, held where a free ring of the small-signal loop
        still falls by 123..139 dB per second; that limit only bites at high resonance below
        about 60 Hz and in the top octaves, where the delayed feedback would otherwise ring on). */
    float process (float x, int channel, double sampleRate, float cutoffHz, float resonance) noexcept;

    /** Filters one sample of both channels in place: exactly (bit for bit, state included) what
        `process (left, 0, ...)` followed by `process (right, 1, ...)` gives, but with the two
        channels side by side in one vector so their chains of saturations run together. */
    void processStereo (float& left, float& right, double sampleRate, float cutoffHz, float resonance) noexcept;

    /** processStereo of two filters, a's then b's, with the same results; their chains of
        dependent steps run side by side, which takes little more time than one of them. */
    static void processStereoPair (EiiiAnalogFilter& a, float& leftA, float& rightA, float cutoffA, float resonanceA,
                                   EiiiAnalogFilter& b, float& leftB, float& rightB, float cutoffB, float resonanceB,
                                   double sampleRate) noexcept;

    /** processStereoPair of four filters, filters[0]'s results first: four chains side by side,
        two filters to an AVX register where the processor has AVX and `width` allows it. */
    static void processStereoQuad (EiiiAnalogFilter* const (&filters)[4], float (&left)[4], float (&right)[4],
                                   const float (&cutoffs)[4], const float (&resonances)[4], double sampleRate,
                                   LaneWidth width = LaneWidth::widest) noexcept;

    /** One substep through the four stages of channel h (0 or 1; a higher index uses 1) with the
        coefficients of the last `process` call. */
    double solveSubstep (double input, size_t channel) noexcept;

    /** Clears both channels and the coefficient cache, so the next call derives anew. */
    void reset() noexcept { *this = EiiiAnalogFilter(); }

    /** w (27 + w^2) / (27 + 9 w^2) with w = v clamped to -3..3: a tanh that reaches +-1 at +-3. */
    static double rationalTanh (double v) noexcept
    {
        const double w = std::clamp (v, -3.0, 3.0);
        const double w2 = w * w;
        return w * (27.0 + w2) / (27.0 + 9.0 * w2);
    }

private:
    struct StereoFrame;
    bool beginStereo (StereoFrame&, float left, float right, double sampleRate, float cutoffHz, float resonance) noexcept;
    template <size_t N>
    static void runStereo (StereoFrame* const (&frames)[N]) noexcept;
    [[gnu::target ("avx")]] static void runQuadWithAvx (StereoFrame* const (&frames)[4]) noexcept;
    void endStereo (const StereoFrame&, float& left, float& right) noexcept;
    void processStereoSlowly (float& left, float& right, double sampleRate, float cutoffHz, float resonance) noexcept;

    /** Derives the coefficients if the controls changed; false (and nothing changed) when the
        rate is not a positive finite number. */
    inline bool updateCoefficients (double sampleRate, float cutoffHz, float resonance) noexcept;
    inline double substep (double input, size_t h) noexcept;
    inline float guardOutput (double y, size_t h) noexcept;

    // Stage index first, channel second: both channels of a stage sit side by side, which is
    // the layout processStereo loads as one vector.
    alignas (16) double stage[4][2] {};     // trapezoidal integrator states
    alignas (16) double lastStageFour[2] {}; // the delayed feedback source
    float previousInput[2] {};
    float lastOutput[2] {};

    // The controls as last given with a usable rate, before flooring and clamping.
    double givenSampleRate = std::numeric_limits<double>::quiet_NaN();
    float givenCutoff = std::numeric_limits<float>::quiet_NaN();
    float givenResonance = std::numeric_limits<float>::quiet_NaN();

    // Cached controls, split so that a moving cutoff does not redo the resonance's pow or the
    // rate's exp, and a moving resonance not the cutoff's tan and loop limit. NaN never compares
    // equal, so the first call derives everything.
    double cachedSampleRate = 0.0;
    float cachedCutoff = std::numeric_limits<float>::quiet_NaN();
    float cachedResonance = std::numeric_limits<float>::quiet_NaN();

    double substepDecayRadius = 1.0; // pole radius of the slowest decay the loop may have
    double onePoleGain = 0.0;        // G
    double stagePole = 1.0;          // 1 - G
    double feedbackLimit = 0.0;      // largest k the delayed loop allows at this cutoff
    double wantedFeedback = 0.0;     // 2.7 r^1.9
    double feedback = 0.0;           // k in use, after the loop limit
    double drive = 1.0;              // c
    double gainOverDrive = 0.0;      // G / c, so a stage needs no division by c
    bool feedbackActive = false;     // k >= 1e-5
};
