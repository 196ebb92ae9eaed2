#pragma once

#include <algorithm>
#include <cmath>

/** Exponential one-pole glide toward a target, used for the voice's filter controls. In the log
    domain it glides the logarithm of the value, so a cutoff sweep moves evenly in pitch.
    A plain record: the owner sets `coefficient` and `logDomain` directly. Real-time safe.
*/
struct OnePoleSmoother
{
    float current = 0.0f;
    float target = 0.0f;
    float coefficient = 1.0f;   // fraction of the remaining distance covered per step
    bool logDomain = false;
    bool initialised = false;

    /** Coefficient for a time constant of `seconds` at `sampleRate`: 1 - exp (-1 / max (1, T R)).
        Anything up to one sample long gives 1 - 1/e. */
    static float coefficientForTime (double seconds, double sampleRate) noexcept
    {
        const double samples = seconds * sampleRate;
        // Written as a negated comparison so a non-finite product also falls back to one sample.
        const double length = ! (samples > 1.0) ? 1.0 : samples;
        return (float) (1.0 - std::exp (-1.0 / length));
    }

    void setTime (double seconds, double sampleRate) noexcept
    {
        coefficient = coefficientForTime (seconds, sampleRate);
    }

    /** Sets the value to glide to. A non-finite value counts as 0; the log domain floors the
        value at 1 before taking its logarithm. The first target after a reset is also taken as
        the current value, so a fresh smoother starts where it is aimed. */
    void setTarget (float value) noexcept
    {
        if (! std::isfinite (value))
            value = 0.0f;

        target = logDomain ? std::log (std::max (value, 1.0f)) : value;

        if (! initialised)
        {
            current = target;
            initialised = true;
        }
    }

    /** Jumps to a value at once: target and current both become it. */
    void snapTo (float value) noexcept
    {
        setTarget (value);
        current = target;
    }

    /** Advances one step and returns the smoothed value. */
    float step() noexcept
    {
        const float distance = target - current;

        // Within 1e-7 it lands on the target, so a settled glide stops moving (and never creeps
        // through denormals).
        if (std::abs (distance) <= 1.0e-7f)
            current = target;
        else
            current += distance * coefficient;

        return getValue();
    }

    /** True when a step would leave the value as it is: on the target, or stalled short of it,
        where the step rounds away (a float glide stalls a few roundings from its target, outside
        the distance at which it lands; there it stays until the target moves). */
    bool isSettled() const noexcept
    {
        const float distance = target - current;
        return current == target || (! (std::abs (distance) <= 1.0e-7f) && current + distance * coefficient == current);
    }

    /** The smoothed value without advancing. */
    float getValue() const noexcept { return logDomain ? std::exp (current) : current; }
};
