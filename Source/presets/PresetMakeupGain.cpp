/*
 * Works out one output gain from how loud a preset's zones can become together. samplePeak
 * measures a buffer, and the caller passes levels based on such peaks to presetMakeupGain. That
 * function tries every key at four velocities, adds up the zones that would sound, and turns the
 * loudest sum into a limited gain. Neither function keeps state between calls.
 */
#include "presets/PresetMakeupGain.h"

#include <array>
#include <cmath>
#include <limits>

namespace zuvPreset
{
namespace
{
constexpr int numGroups = 32;
constexpr int numMembers = 128;
constexpr std::array<int, 4> testVelocities { 32, 64, 96, 127 };

// The output stage is trimmed so that the loudest sum, at half level and three quarters of the
// master, reaches 0.6.
constexpr float targetLevel = 0.6f;
constexpr float sumScale = 0.5f * 0.75f;
constexpr float maxGain = 3.0f;

// The weight is 0 outside the velocity range and rises linearly over fadeLow steps from its low
// end: with a low end of 40 and a fade of 20, velocity 50 gives 0.5. Where both fades apply, the
// smaller weight counts.
float velocityWeight (const MakeupZone& zone, int velocity) noexcept
{
    if (velocity < zone.lowVelocity || velocity > zone.highVelocity)
        return 0.0f;

    float weight = 1.0f;

    if (zone.variant.fadeLow > 0)
        weight = std::min (1.0f, (float) (velocity - zone.lowVelocity) / (float) zone.variant.fadeLow);

    if (zone.variant.fadeHigh > 0)
        weight = std::min (weight, (float) (zone.highVelocity - velocity) / (float) zone.variant.fadeHigh);

    return juce::jlimit (0.0f, 1.0f, weight);
}
} // namespace

float samplePeak (const juce::AudioBuffer<float>& audio) noexcept
{
    if (audio.hasBeenCleared())
        return 0.0f;

    // Eight independent lanes, so the compiler can keep them in vector registers. x - x is 0 for
    // every finite sample and NaN otherwise, which the check lanes collect.
    constexpr int lanes = 8;
    std::array<float, lanes> peaks {}, checks {};

    for (int c = 0; c < audio.getNumChannels(); ++c)
    {
        const auto* samples = audio.getReadPointer (c);
        const int frames = audio.getNumSamples();
        // The remainder goes to lane 0: of 20 frames, 16 run through the lanes and 4 through the
        // second loop.
        const int whole = frames - frames % lanes;

        for (int i = 0; i < whole; i += lanes)
        {
            for (int l = 0; l < lanes; ++l)
            {
                const float x = samples[i + l];
                const float magnitude = std::abs (x);
                // A comparison with NaN is false, so NaN never enters a peak; only the check lanes
                // reveal it.
                peaks[(size_t) l] = magnitude > peaks[(size_t) l] ? magnitude : peaks[(size_t) l];
                checks[(size_t) l] += x - x;
            }
        }

        for (int i = whole; i < frames; ++i)
        {
            const float x = samples[i];
            peaks[0] = std::max (peaks[0], std::abs (x));
            checks[0] += x - x;
        }
    }

    float peak = 0.0f, check = 0.0f;

    for (int l = 0; l < lanes; ++l)
    {
        peak = std::max (peak, peaks[(size_t) l]);
        check += checks[(size_t) l];
    }

    // A NaN check is not equal to 0, so one bad sample in any lane turns the result into infinity.
    return check == 0.0f ? peak : std::numeric_limits<float>::infinity();
}

float presetMakeupGain (const std::vector<MakeupZone>& zones, float velocityAmount)
{
    const float a = velocityAmount;
    float loudest = 0.0f;
    std::array<std::array<float, numMembers>, numGroups> cells {};

    for (int key = 0; key <= 127; ++key)
    {
        for (const int velocity : testVelocities)
        {
            const float v = (float) velocity / 127.0f;
            // The amount blends two curves: 0 gives v and 1 gives v squared. At velocity 64 that
            // is about 0.504 or 0.254.
            const float t = (v * a + (1.0f - a)) * v;
            float sum = 0.0f;

            // The cells hold sums for one key and velocity only, so they are cleared before the
            // zones are added.
            for (auto& row : cells)
                row.fill (0.0f);

            for (const auto& zone : zones)
            {
                if (zone.level <= 0.0f || key < zone.lowKey || key > zone.highKey)
                    continue;

                const float contribution = zone.level * t * velocityWeight (zone, velocity);
                // Zones in group 0 all sound together and add up. In another group only the
                // loudest variant counts: if variant 0 sums to 0.5 and variant 1 to 0.4, the group
                // adds 0.5.
                const int group = juce::jlimit (0, numGroups - 1, (int) zone.variant.group);

                if (group == 0)
                    sum += contribution;
                else
                    cells[(size_t) group][(size_t) juce::jlimit (0, numMembers - 1, (int) zone.variant.variant)] += contribution;
            }

            for (int group = 1; group < numGroups; ++group)
                sum += *std::max_element (cells[(size_t) group].begin(), cells[(size_t) group].end());

            loudest = std::max (loudest, sum);
        }
    }

    // A loudest sum of 0.8 gives 0.3 and a gain of 2; a sum of 0.4 would give 4 and is held at 3;
    // a sum of 2 would give 0.8 and is raised to 1. Silence keeps a gain of 1.
    const float x = loudest * sumScale;
    return x > 0.0f ? juce::jlimit (1.0f, maxGain, targetLevel / x) : 1.0f;
}
} // namespace zuvPreset
