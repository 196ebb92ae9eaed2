#pragma once

#include <juce_dsp/juce_dsp.h>

#include <array>
#include <type_traits>

#if defined (__SSE2__)
 #include <emmintrin.h>
#endif

/** The voice's resonant low-pass: up to four identical biquads in series per channel, for the
    catalog's cascade types. Keeps state for two channels: channel 0 uses the first, every
    higher index the second. All stages of both channels run one design.

    Processing, coefficient updates and resets allocate nothing.

    Voice wiring:
      setFilter                  -> setStageCount (catalog stages), markDirty(), and on a change
                                    of type or stage count resetStages (new stage count)
      updateFilterCoefficients   -> updateCoefficients (appliedCutoff, appliedResonance, R)
      note start                 -> reset()
      per frame, cascade types   -> processStereo (left, right), or processSample (x, 0) for one
                                    output channel; frames with settled controls in runs through
                                    processStereo (left, right, n, input)
*/
class BiquadCascade
{
public:
    static constexpr int maxStages = 4;

    /** Prepared for 44100 Hz with no stages in use. */
    BiquadCascade();

    /** Gives the stages JUCE's 0.707-Q low-pass at min (0.45 R, 18 kHz) and clears all state.
        R is the rate floored at 22050 Hz, 44100 Hz when not a positive finite number. Allocates
        (JUCE's design): call from the set-up thread, never while rendering. The next
        `updateCoefficients` designs anew whatever it is given. */
    void prepare (double sampleRate);

    /** Number of stages `processSample` runs, clamped to 0..4. Leaves the filter state alone. */
    void setStageCount (int stages) noexcept;
    int getStageCount() const noexcept { return stageCount; }

    /** Forces the next `updateCoefficients` to design even when its values equal the last design. */
    void markDirty() noexcept { coefficientsDirty = true; }
    bool isDirty() const noexcept { return coefficientsDirty; }

    /** Clears the state of stages 0 .. count - 1 of both channels (count clamped to 0..4). */
    void resetStages (int count) noexcept;

    /** Clears the state of all four stages of both channels. */
    void reset() noexcept { resetStages (maxStages); }

    /** Designs the stages in use for the given cutoff and resonance, unless no stage is in use or
        the values equal the last design and nothing marked the design dirty. Returns true when it
        designed. `sampleRate` is the voice's filter rate. */
    bool updateCoefficients (float cutoffHz, float resonance, double sampleRate) noexcept;

    float getDesignedCutoff() const noexcept { return designedCutoff; }
    float getDesignedResonance() const noexcept { return designedResonance; }

    /** Runs one sample through the stages in use of the channel's state. */
    float processSample (float x, int channel) noexcept
    {
        auto& stages = state[channel > 0 ? 1 : 0];

        for (int i = 0; i < stageCount; ++i)
            x = processStage (stages[(size_t) i], x);

        return x;
    }

    /** numSamples frames of both channels, the same as processStereo on each pair in turn, with
        the inputs made frame by frame: input (n, l, r) writes frame n's two inputs just before
        they are filtered, and the outputs go to left[n] and right[n]. The work that makes the
        next frame's input can run while a frame is still being filtered. */
    template <typename Input>
    void processStereo (float* left, float* right, int numSamples, Input&& input) noexcept
    {
        withStageCount ([&] (auto stages) { runStereo<stages()> (left, right, numSamples, input); });
    }

#if defined (__SSE2__)
    /** processStereo (left, right, numSamples, input) with each frame's inputs in lanes: input (n)
        returns { left, any, right, any }. Both channels run side by side in the lanes, with the
        same float operations per lane as processStage. */
    template <typename Input>
    [[gnu::always_inline]] void processStereoLanes (float* left, float* right, int numSamples, Input&& input) noexcept
    {
        withStageCount ([&] (auto stages) __attribute__ ((always_inline))
        {
            runStereoLanes<stages()> (left, right, numSamples, input);
        });
    }
#endif

    /** Both channels' states, one sample each: the same as processSample (left, 0) and then
        processSample (right, 1). */
    void processStereo (float& left, float& right) noexcept
    {
        for (int i = 0; i < stageCount; ++i)
        {
            left = processStage (state[0][(size_t) i], left);
            right = processStage (state[1][(size_t) i], right);
        }
    }

    /** Writes the resonant low-pass biquad for cutoffHz and resonance 0..1 into an existing
        coefficient object, in single precision: Q = 0.707 + 1.143 resonance (capped at 1.85),
        b0 = b2 = (1 - cos w) / 2a0, b1 = (1 - cos w) / a0, a1 = -2 cos w / a0,
        a2 = (1 - alpha) / a0 with alpha = sin w / 2Q. The rate is floored at 22050 Hz, the
        cutoff clamped to 20 .. 0.45 R and the resonance to 0..1 (a non-finite cutoff counts as
        20 Hz, a non-finite resonance as 0). Allocates nothing once the object has held a
        second-order design. */
    static void designLowPass (juce::dsp::IIR::Coefficients<float>& target,
                               float cutoffHz, float resonance, double sampleRate) noexcept;

private:
    using Coefficients = juce::dsp::IIR::Coefficients<float>;

    // Normalised b0, b1, b2, a1, a2 of the design every stage runs.
    struct Design
    {
        float b0 = 0.0f, b1 = 0.0f, b2 = 0.0f, a1 = 0.0f, a2 = 0.0f;
    };

    using StageState = std::array<float, 2>;

    // Transposed direct form II, with the operations in the order JUCE's IIR filter uses, so
    // results match a juce::dsp::IIR::Filter running the same design.
    float processStage (StageState& s, float x) const noexcept
    {
        const float y = (design.b0 * x) + s[0];
        s[0] = (design.b1 * x) - (design.a1 * y) + s[1];
        s[1] = (design.b2 * x) - (design.a2 * y);
        return y;
    }

    static Design makeLowPass (float cutoffHz, float resonance, double sampleRate) noexcept;

    // run (std::integral_constant<int, n>) for the stage count n in use, so runs can keep
    // their stages in registers.
    template <typename Run>
    [[gnu::always_inline]] void withStageCount (Run&& run) const
    {
        switch (stageCount)
        {
            case 0:  run (std::integral_constant<int, 0>()); break;
            case 1:  run (std::integral_constant<int, 1>()); break;
            case 2:  run (std::integral_constant<int, 2>()); break;
            case 3:  run (std::integral_constant<int, 3>()); break;
            default: run (std::integral_constant<int, 4>()); break;
        }
    }

    // The states held in locals (registers) over the run.
    template <int stages, typename Input>
    void runStereo (float* left, float* right, int numSamples, Input& input) noexcept
    {
        std::array<StageState, (size_t) std::max (stages, 1)> l {}, r {};

        for (size_t i = 0; i < (size_t) stages; ++i)
        {
            l[i] = state[0][i];
            r[i] = state[1][i];
        }

        for (int n = 0; n < numSamples; ++n)
        {
            float x0, x1;
            input (n, x0, x1);

            for (size_t i = 0; i < (size_t) stages; ++i)
            {
                x0 = processStage (l[i], x0);
                x1 = processStage (r[i], x1);
            }

            left[n] = x0;
            right[n] = x1;
        }

        for (size_t i = 0; i < (size_t) stages; ++i)
        {
            state[0][i] = l[i];
            state[1][i] = r[i];
        }
    }

#if defined (__SSE2__)
    template <int stages, typename Input>
    [[gnu::always_inline]] void runStereoLanes (float* left, float* right, int numSamples, Input& input) noexcept
    {
        // Lanes 0 and 2 carry the left and right channel; 1 and 3 repeat them.
        struct Lanes
        {
            __m128 s0, s1;
        };

        std::array<Lanes, (size_t) std::max (stages, 1)> lanes {};

        for (size_t i = 0; i < (size_t) stages; ++i)
            lanes[i] = { _mm_set_ps (state[1][i][0], state[1][i][0], state[0][i][0], state[0][i][0]),
                         _mm_set_ps (state[1][i][1], state[1][i][1], state[0][i][1], state[0][i][1]) };

        const __m128 b0 = _mm_set1_ps (design.b0), b1 = _mm_set1_ps (design.b1), b2 = _mm_set1_ps (design.b2);
        const __m128 a1 = _mm_set1_ps (design.a1), a2 = _mm_set1_ps (design.a2);

        for (int n = 0; n < numSamples; ++n)
        {
            __m128 x = input (n);

            for (size_t i = 0; i < (size_t) stages; ++i)
            {
                auto& s = lanes[i];
                const __m128 y = _mm_add_ps (_mm_mul_ps (b0, x), s.s0);
                s.s0 = _mm_add_ps (_mm_sub_ps (_mm_mul_ps (b1, x), _mm_mul_ps (a1, y)), s.s1);
                s.s1 = _mm_sub_ps (_mm_mul_ps (b2, x), _mm_mul_ps (a2, y));
                x = y;
            }

            left[n] = _mm_cvtss_f32 (x);
            right[n] = _mm_cvtss_f32 (_mm_movehl_ps (x, x));
        }

        for (size_t i = 0; i < (size_t) stages; ++i)
        {
            state[0][i] = { _mm_cvtss_f32 (lanes[i].s0), _mm_cvtss_f32 (lanes[i].s1) };
            state[1][i] = { _mm_cvtss_f32 (_mm_movehl_ps (lanes[i].s0, lanes[i].s0)),
                            _mm_cvtss_f32 (_mm_movehl_ps (lanes[i].s1, lanes[i].s1)) };
        }
    }
#endif

    std::array<std::array<StageState, maxStages>, 2> state {};
    Design design;
    int stageCount = 0;
    bool coefficientsDirty = true;
    float designedCutoff = 0.0f;
    float designedResonance = 0.0f;

    JUCE_DECLARE_NON_COPYABLE (BiquadCascade)
};
