#pragma once

/** One channel of the CMI IIx tracking filter: two identical one-pole low-passes whose cutoff
    follows the sample clock (cutoff = ratio x clock), glided over 5 ms.

    Voice wiring: the voice owns `CmiTrackingState cmiTracking[2]`, `double cmiFilterRate` and
    `float cmiSmoothingCoefficient`; prepare sets
        cmiFilterRate = cmiTrackingFilterRate (rate);
        cmiSmoothingCoefficient = cmiTrackingSmoothingCoefficient (cmiFilterRate);
    and resets both states (also at note start); per sample it calls
        processCmiTracking (cmiTracking[channel > 0 ? 1 : 0], x, cmiFilterRate,
                            cmiSmoothingCoefficient, baseHz, ratio)
    after checking the filter revision. Real-time safe.
*/
struct CmiTrackingState
{
    float lowpass1 = 0.0f;
    float lowpass2 = 0.0f;
    double smoothedHz = 0.0;
    double designedHz = -1.0;
    float coefficient = 1.0f;
    bool initialised = false;

    /** Clears outputs and glide; the next sample takes its target cutoff at once. */
    void reset() noexcept { *this = CmiTrackingState(); }
};

/** The filter's rate: the rate floored at 22050 Hz, 44100 Hz when not finite. */
double cmiTrackingFilterRate (double sampleRate) noexcept;

/** Per-sample glide coefficient of the tracked cutoff: a 5 ms time constant at filterRate. */
float cmiTrackingSmoothingCoefficient (double filterRate) noexcept;

/** Filters one sample of one channel. Returns 0 and changes nothing for a non-finite input.
    ratio (0.5 when not finite) is clamped to 0.05..0.75; a baseHz that is not a positive finite
    number counts as 14080 Hz; the target cutoff ratio x baseHz is clamped to
    20 .. 0.46 filterRate. The low-pass coefficient is recomputed only when the glided cutoff
    moved by more than 0.1 Hz since the last design. A non-finite result gives 0 (the state
    keeps it). filterRate is the value of `cmiTrackingFilterRate`. */
float processCmiTracking (CmiTrackingState& state, float x, double filterRate,
                          float smoothingCoefficient, double baseHz, float ratio) noexcept;

/** The target cutoff processCmiTracking glides toward for these controls. */
double cmiTrackingTarget (double filterRate, double baseHz, float ratio) noexcept;

/** processCmiTrackingStereo with its target cutoff already worked out by cmiTrackingTarget: a
    caller whose clock holds still over many frames works it out once. */
void processCmiTrackingStereoToward (CmiTrackingState& leftState, CmiTrackingState& rightState, float& left, float& right,
                                     double filterRate, float smoothingCoefficient, double target) noexcept;

/** processCmiTracking of both channels of a frame in place, `left` through leftState and `right`
    through rightState: the same results and states as the two calls, the target cutoff they
    share worked out once. */
void processCmiTrackingStereo (CmiTrackingState& leftState, CmiTrackingState& rightState, float& left, float& right,
                               double filterRate, float smoothingCoefficient, double baseHz, float ratio) noexcept;
