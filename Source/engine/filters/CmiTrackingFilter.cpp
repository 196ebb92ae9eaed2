/*
 * Two cascaded one-pole low-passes track a moving cutoff, with the caller holding the per-channel
 * state, the filter rate and the glide coefficient. Each sample glides the cutoff toward a clamped
 * target, redesigns the shared pole coefficient if it has moved enough, then runs both poles. The
 * mono and stereo entry points all end in the same per-sample step, so their results agree.
 */
#include "engine/filters/CmiTrackingFilter.h"

#include <algorithm>
#include <cmath>

double cmiTrackingFilterRate (double sampleRate) noexcept
{
    // Finiteness is tested first because std::max would return a NaN first argument unchanged;
    // zero and negative rates become 22050.
    return std::isfinite (sampleRate) ? std::max (sampleRate, 22050.0) : 44100.0;
}

float cmiTrackingSmoothingCoefficient (double filterRate) noexcept
{
    // At 44100 Hz this is 1 - exp(-1 / 220.5), about 0.0045 of the remaining distance per sample.
    return (float) (1.0 - std::exp (-1.0 / (0.005 * filterRate)));
}

double cmiTrackingTarget (double filterRate, double baseHz, float ratio) noexcept
{
    const float r = std::isfinite (ratio) ? std::clamp (ratio, 0.05f, 0.75f) : 0.5f;
    const double clock = (std::isfinite (baseHz) && baseHz > 0.0) ? baseHz : 14080.0;
    // Ratio 0.75 on a 44100 Hz clock asks for 33075 Hz; at a filter rate of 44100 it is held to
    // 20286.
    return std::max (20.0, std::min ((double) r * clock, 0.46 * filterRate));
}

namespace
{

// One sample of a finite x toward the target cutoff.
inline float track (CmiTrackingState& st, float x, double target, double filterRate, float smoothingCoefficient) noexcept
{
    if (st.initialised)
    {
        st.smoothedHz += (target - st.smoothedHz) * (double) smoothingCoefficient;
    }
    else
    {
        st.smoothedHz = target;
        st.initialised = true;
    }

    // The exp is skipped while the glided cutoff stays within 0.1 Hz of the last design.
    if (std::abs (st.smoothedHz - st.designedHz) > 0.1)
    {
        constexpr double twoPi = 6.283185307179586;
        st.coefficient = (float) (1.0 - std::exp (-twoPi * st.smoothedHz / filterRate));
        // Measuring from the last design, not the last sample, lets slow glides add up until they
        // trigger a redesign.
        st.designedHz = st.smoothedHz;
    }

    st.lowpass1 += (x - st.lowpass1) * st.coefficient;
    st.lowpass2 += (st.lowpass1 - st.lowpass2) * st.coefficient;

    return std::isfinite (st.lowpass2) ? st.lowpass2 : 0.0f;
}
} // namespace

float processCmiTracking (CmiTrackingState& st, float x, double filterRate,
                          float smoothingCoefficient, double baseHz, float ratio) noexcept
{
    // A NaN reaching the poles would stay in their feedback until a reset.
    if (! std::isfinite (x))
        return 0.0f;

    return track (st, x, cmiTrackingTarget (filterRate, baseHz, ratio), filterRate, smoothingCoefficient);
}

void processCmiTrackingStereo (CmiTrackingState& leftState, CmiTrackingState& rightState, float& left, float& right,
                               double filterRate, float smoothingCoefficient, double baseHz, float ratio) noexcept
{
    processCmiTrackingStereoToward (leftState, rightState, left, right, filterRate, smoothingCoefficient,
                                    cmiTrackingTarget (filterRate, baseHz, ratio));
}

void processCmiTrackingStereoToward (CmiTrackingState& leftState, CmiTrackingState& rightState, float& left, float& right,
                                     double filterRate, float smoothingCoefficient, double target) noexcept
{
    // A non-finite input gives 0 and leaves its channel's state as it is.
    left = std::isfinite (left) ? track (leftState, left, target, filterRate, smoothingCoefficient) : 0.0f;
    right = std::isfinite (right) ? track (rightState, right, target, filterRate, smoothingCoefficient) : 0.0f;
}
