#pragma once

#include <juce_dsp/juce_dsp.h>

#include <array>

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
        switch (stageCount)
        {
            case 0:  runStereo<0> (left, right, numSamples, input); break;
            case 1:  runStereo<1> (left, right, numSamples, input); break;
            case 2:  runStereo<2> (left, right, numSamples, input); break;
            case 3:  runStereo<3> (left, right, numSamples, input); break;
            default: runStereo<4> (left, right, numSamples, input); break;
        }
    }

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

    std::array<std::array<StageState, maxStages>, 2> state {};
    Design design;
    int stageCount = 0;
    bool coefficientsDirty = true;
    float designedCutoff = 0.0f;
    float designedResonance = 0.0f;

    JUCE_DECLARE_NON_COPYABLE (BiquadCascade)
};
