#include "engine/filters/EiiiAnalogFilter.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <random>
#include <vector>

namespace
{
constexpr double rate = 48000.0;
constexpr float cutoff = 6000.0f;
constexpr int blockSize = 512;

// Independent noise on both channels at 0.5 peak, interleaved left/right.
const std::vector<float>& stereoNoise()
{
    static const std::vector<float> noise = [] {
        std::vector<float> samples (2 * blockSize);
        std::mt19937 random (1);
        std::uniform_real_distribution<float> uniform (-0.5f, 0.5f);

        for (auto& s : samples)
            s = uniform (random);

        return samples;
    }();

    return noise;
}

// The cutoff of sample n when it glides (a different value every sample, an octave either side
// of 6 kHz once per block), as a smoother or an LFO gives.
const std::vector<float>& glidingCutoffs()
{
    static const std::vector<float> cutoffs = [] {
        std::vector<float> values (blockSize);

        for (int n = 0; n < blockSize; ++n)
            values[(size_t) n] = cutoff * (float) std::exp2 (std::sin (2.0 * 3.14159265358979 * n / blockSize));

        return values;
    }();

    return cutoffs;
}

// "per_stereo_sample": seconds per stereo sample (the inverted rate of stereo samples; the
// console prints it with an SI prefix, e.g. 107.2ns).
void reportPerStereoSample (benchmark::State& state)
{
    state.counters["per_stereo_sample"] = benchmark::Counter ((double) state.iterations() * blockSize,
                                                              benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

// Arguments: resonance in percent; 1 for a cutoff that glides, 0 for 6 kHz.
void eiiiMonoCallTwice (benchmark::State& state)
{
    const float resonance = (float) state.range (0) / 100.0f;
    const bool glide = state.range (1) != 0;
    const auto& noise = stereoNoise();
    const auto& cutoffs = glidingCutoffs();
    EiiiAnalogFilter filter;
    float sum = 0.0f;

    for (auto _ : state)
    {
        for (int n = 0; n < blockSize; ++n)
        {
            const float f = glide ? cutoffs[(size_t) n] : cutoff;
            sum += filter.process (noise[(size_t) (2 * n)], 0, rate, f, resonance);
            sum += filter.process (noise[(size_t) (2 * n + 1)], 1, rate, f, resonance);
        }

        benchmark::DoNotOptimize (sum);
    }

    reportPerStereoSample (state);
}

void eiiiStereoCall (benchmark::State& state)
{
    const float resonance = (float) state.range (0) / 100.0f;
    const bool glide = state.range (1) != 0;
    const auto& noise = stereoNoise();
    const auto& cutoffs = glidingCutoffs();
    EiiiAnalogFilter filter;
    float sum = 0.0f;

    for (auto _ : state)
    {
        for (int n = 0; n < blockSize; ++n)
        {
            float left = noise[(size_t) (2 * n)], right = noise[(size_t) (2 * n + 1)];
            filter.processStereo (left, right, rate, glide ? cutoffs[(size_t) n] : cutoff, resonance);
            sum += left;
            sum += right;
        }

        benchmark::DoNotOptimize (sum);
    }

    reportPerStereoSample (state);
}

void controlArguments (benchmark::internal::Benchmark* b)
{
    b->ArgNames ({ "resonance%", "glide" })->Args ({ 30, 0 })->Args ({ 95, 0 })->Args ({ 30, 1 });
}

BENCHMARK (eiiiMonoCallTwice)->Apply (controlArguments);
BENCHMARK (eiiiStereoCall)->Apply (controlArguments);
} // namespace
