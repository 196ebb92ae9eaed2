#include "engine/kernels/AntiAliasKernel.h"

#include <algorithm>
#include <cmath>
#include <array>
#include <memory>
#include <vector>

namespace
{
constexpr double pi = 3.14159265358979323846;
constexpr double maxCutoff = 0.48;
constexpr double minCutoff = 0.08;
constexpr int numTaps = AntiAliasKernel::numTaps;

// The kernel's raw weights, pre-computed over a grid of fractional positions (phases) and cutoffs,
// so building a kernel costs a bilinear interpolation of table rows instead of sines, cosines and
// divisions. The weights are smooth in both the phase and the cutoff; with these grid steps the
// interpolation error of a weight stays near 1e-5 (about −100 dB), well below what a listener or
// the kernel's own stop band could show. Floats keep the table at about 2 MB; one voice at a fixed
// pitch touches only two cutoff slices (32 kB) of it.
struct WeightTable
{
    static constexpr int phases = AntiAliasKernel::tablePhases;
    static constexpr int cutoffSteps = 128;   // cutoff steps over minCutoff .. maxCutoff
    static constexpr double cutoffStep = (maxCutoff - minCutoff) / cutoffSteps;
    static constexpr int rowsPerCutoff = phases + 1;

    struct Row
    {
        alignas (32) float w[numTaps];
    };

    // Rows hold weights already divided by their sum, so interpolated weights keep a unit sum
    // without a division per kernel; the raw sums are kept beside them.
    std::unique_ptr<Row[]> rows { new Row[(size_t) (cutoffSteps + 1) * rowsPerCutoff] };
    std::unique_ptr<float[]> rawSums { new float[(size_t) (cutoffSteps + 1) * rowsPerCutoff] };

    WeightTable()
    {
        // The window depends only on the tap distance, the sinc on the distance and the cutoff.
        std::vector<std::array<double, numTaps>> windows (rowsPerCutoff), distances (rowsPerCutoff);

        for (int p = 0; p <= phases; ++p)
            for (int j = 0; j < numTaps; ++j)
            {
                const double d = (j - 3) - static_cast<double> (p) / phases;
                const double u = (d + 4.0) / 8.0;
                distances[(size_t) p][(size_t) j] = d;
                windows[(size_t) p][(size_t) j] = std::abs (d) >= 4.0 ? 0.0 : 0.42 - 0.5 * std::cos (2.0 * pi * u) + 0.08 * std::cos (4.0 * pi * u);
            }

        for (int c = 0; c <= cutoffSteps; ++c)
        {
            const double cutoff = c == cutoffSteps ? maxCutoff : minCutoff + c * cutoffStep;

            for (int p = 0; p <= phases; ++p)
            {
                double raw[numTaps];
                double sum = 0.0;

                for (int j = 0; j < numTaps; ++j)
                {
                    const double d = distances[(size_t) p][(size_t) j];
                    const double sinc = d == 0.0 ? 2.0 * cutoff : std::sin (2.0 * pi * cutoff * d) / (pi * d);
                    raw[j] = sinc * windows[(size_t) p][(size_t) j];
                    sum += raw[j];
                }

                // Over this cutoff range the sum stays far from 0 (the kernel's DC gain before
                // normalising), so the division is safe.
                const auto index = (size_t) (c * rowsPerCutoff + p);
                rawSums[index] = static_cast<float> (sum);

                for (int j = 0; j < numTaps; ++j)
                    rows[index].w[j] = static_cast<float> (raw[j] / sum);
            }
        }
    }

    const Row* slice (int cutoffIndex) const noexcept { return rows.get() + (size_t) cutoffIndex * rowsPerCutoff; }
    const float* sumSlice (int cutoffIndex) const noexcept { return rawSums.get() + (size_t) cutoffIndex * rowsPerCutoff; }

    static const WeightTable& get()
    {
        static const WeightTable table;  // thread-safe initialisation
        return table;
    }
};

// Build the table while the library loads, never on the audio thread.
[[maybe_unused]] const WeightTable& weightTableAtStartUp = WeightTable::get();
} // namespace

double AntiAliasKernel::cutoffForRatio (double ratio) noexcept
{
    // Written so that a non-finite ratio cannot produce a non-finite cutoff: NaN keeps the full
    // band, an infinite speed takes the lowest cutoff.
    const double speed = std::abs (ratio);
    const double cutoff = speed > 1.0 ? maxCutoff / speed : maxCutoff;
    return std::clamp (cutoff, minCutoff, maxCutoff);
}

AntiAliasKernel::Slices::Slices (double ratio) noexcept
{
    const auto& table = WeightTable::get();
    const double cutoff = cutoffForRatio (ratio);
    unitRatio = std::abs (ratio - 1.0) < 1e-10;

    if (cutoff >= maxCutoff)
    {
        lower = table.slice (WeightTable::cutoffSteps)->w;
        return;
    }

    const double scaled = (cutoff - minCutoff) * (1.0 / WeightTable::cutoffStep);
    const int cutoffIndex = std::min (static_cast<int> (scaled), WeightTable::cutoffSteps - 1);
    lower = table.slice (cutoffIndex)->w;
    upper = table.slice (cutoffIndex + 1)->w;
    blend = static_cast<float> (scaled - cutoffIndex);
    blended = true;
}

AntiAliasKernel::AntiAliasKernel (int length, double position, double ratio, int lowBound, int highBound) noexcept
{
    lowFrame = std::max (lowBound, 0);
    const int end = (highBound >= 0 && highBound < length) ? highBound : length;
    lastFrame = end - 1;

    if (lowFrame >= end || ! std::isfinite (position))
        return;

    valid = true;
    readPosition = position < lowFrame ? static_cast<double> (lowFrame) : std::min (position, static_cast<double> (lastFrame));
    baseFrame = static_cast<int> (readPosition);  // readPosition >= lowFrame >= 0: truncation is floor
    const double frac = readPosition - baseFrame;

    exact = frac < 1e-9 && std::abs (ratio - 1.0) < 1e-10;

    if (exact)
        return;

    for (int j = 0; j < numTaps; ++j)
    {
        taps[j] = std::clamp (baseFrame + j - 3, lowFrame, lastFrame);
        tapUsed[j] = true;
    }

    // frac is in 0..1 and the phase count a power of two, so phase < phases and row + 1 exists.
    const auto& table = WeightTable::get();
    const double phase = frac * WeightTable::phases;
    const int row = static_cast<int> (phase);
    const float t = static_cast<float> (phase - row);

    const double cutoff = cutoffForRatio (ratio);

    if (cutoff >= maxCutoff)
    {
        // Every ratio up to 1: one cutoff slice, interpolated between two phases.
        const auto* rows = table.slice (WeightTable::cutoffSteps) + row;
        const auto* sums = table.sumSlice (WeightTable::cutoffSteps) + row;

        for (int j = 0; j < numTaps; ++j)
            weights[j] = rows[0].w[j] + (rows[1].w[j] - rows[0].w[j]) * t;

        weightSum = sums[0] + (sums[1] - sums[0]) * t;
    }
    else
    {
        const double scaled = (cutoff - minCutoff) * (1.0 / WeightTable::cutoffStep);
        const int cutoffIndex = std::min (static_cast<int> (scaled), WeightTable::cutoffSteps - 1);
        const float s = static_cast<float> (scaled - cutoffIndex);
        const auto* lower = table.slice (cutoffIndex) + row;
        const auto* upper = table.slice (cutoffIndex + 1) + row;

        for (int j = 0; j < numTaps; ++j)
        {
            const float a = lower[0].w[j] + (lower[1].w[j] - lower[0].w[j]) * t;
            const float b = upper[0].w[j] + (upper[1].w[j] - upper[0].w[j]) * t;
            weights[j] = a + (b - a) * s;
        }

        const auto* lowerSums = table.sumSlice (cutoffIndex) + row;
        const auto* upperSums = table.sumSlice (cutoffIndex + 1) + row;
        const float a = lowerSums[0] + (lowerSums[1] - lowerSums[0]) * t;
        const float b = upperSums[0] + (upperSums[1] - upperSums[0]) * t;
        weightSum = a + (b - a) * s;
    }

    // With frac in 0..1 only the last tap can reach distance 4, on a whole frame (the table's
    // weight there is already 0).
    if (frac <= 0.0)
        tapUsed[numTaps - 1] = false;

    // Unreachable with the table's cutoffs, kept as the guard against a vanishing weight sum.
    linear = std::abs (weightSum) < 1e-9;
}

float AntiAliasKernel::read (const juce::AudioBuffer<float>& buffer, int channel) const noexcept
{
    if (! valid || channel < 0 || channel >= buffer.getNumChannels())
        return 0.0f;

    return readSamples (buffer.getReadPointer (channel), buffer.getNumSamples());
}

float AntiAliasKernel::readSamples (const float* samples, int numFrames) const noexcept
{
    // The kernel's bounds come from the caller's length; a shorter buffer limits them further.
    const int limit = std::min (lastFrame, numFrames - 1);

    if (limit < lowFrame)
        return 0.0f;

    if (linear)
        return readLinear (samples, numFrames);

    if (exact)
        return samples[std::min (baseFrame, limit)];

    double x[numTaps];

    if (limit == lastFrame)
    {
        for (int j = 0; j < numTaps; ++j)
            x[j] = samples[taps[j]];

        if (! tapUsed[numTaps - 1])
            x[numTaps - 1] = 0.0;
    }
    else
    {
        for (int j = 0; j < numTaps; ++j)
            x[j] = tapUsed[j] ? samples[std::min (taps[j], limit)] : 0.0;
    }

    // Summed as a tree rather than a chain: a chain of dependent adds dominates the read.
    const double sum = ((weights[0] * x[0] + weights[4] * x[4]) + (weights[1] * x[1] + weights[5] * x[5]))
                     + ((weights[2] * x[2] + weights[6] * x[6]) + (weights[3] * x[3] + weights[7] * x[7]));
    return static_cast<float> (sum);
}

float AntiAliasKernel::readLinear (const float* samples, int numFrames) const noexcept
{
    const int limit = std::min (lastFrame + 1, numFrames) - 1;

    if (limit < lowFrame)
        return 0.0f;

    const int first = std::clamp (baseFrame, lowFrame, limit);
    const int second = std::clamp (baseFrame + 1, lowFrame, limit);
    const double frac = readPosition - baseFrame;
    return static_cast<float> (samples[first] + (samples[second] - samples[first]) * frac);
}
