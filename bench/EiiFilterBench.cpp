/*
 * Compares two ways of filtering a stereo signal: one process call per channel, or one
 * processStereo call for both. Both benchmarks use the same noise, cutoff and resonances, so their
 * times per left/right pair compare directly. The filter object is kept across iterations.
 */
#include <benchmark/benchmark.h>

#include "engine/filters/EiiAnalogFilter.h"

#include <random>
#include <vector>

namespace
{
constexpr double benchRate = 48000.0;
constexpr float benchCutoff = 6000.0f;
constexpr int benchLength = 4096;

// Independent noise at 0.5 peak on each channel.
struct StereoNoise
{
    StereoNoise()
    {
        // The fixed seed gives every instance the same samples, so both benchmarks filter
        // identical input.
        std::mt19937 random (42);
        std::uniform_real_distribution<float> noise (-0.5f, 0.5f);

        for (int i = 0; i < benchLength; ++i)
        {
            left[(size_t) i] = noise (random);
            right[(size_t) i] = noise (random);
        }
    }

    // These initialisers run before the constructor body, which indexes the vectors and needs them
    // at full length.
    std::vector<float> left = std::vector<float> ((size_t) benchLength);
    std::vector<float> right = std::vector<float> ((size_t) benchLength);
};

// Time per left/right pair in ns (the library prints the inverted rate with an "s" after it).
void reportPerStereoSample (benchmark::State& state)
{
    // Counts pairs in billions, so the inverted rate is in nanoseconds: 1000 iterations in 0.4096
    // s give 0.004096 / 0.4096 = 0.01, inverted 100 ns.
    state.counters["ns_per_stereo_sample"] = benchmark::Counter ((double) state.iterations() * benchLength * 1.0e-9,
                                                             benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

// Argument: resonance in thousandths.
void eiiTwoMonoCalls (benchmark::State& state)
{
    const float resonance = (float) state.range (0) / 1000.0f;
    const StereoNoise input;
    EiiAnalogFilter filter;

    for (auto _ : state)
        for (int i = 0; i < benchLength; ++i)
        {
            float l = filter.process (input.left[(size_t) i], 0, benchRate, benchCutoff, resonance);
            float r = filter.process (input.right[(size_t) i], 1, benchRate, benchCutoff, resonance);
            benchmark::DoNotOptimize (l);
            benchmark::DoNotOptimize (r);
        }

    reportPerStereoSample (state);
}

void eiiStereoCall (benchmark::State& state)
{
    const float resonance = (float) state.range (0) / 1000.0f;
    const StereoNoise input;
    EiiAnalogFilter filter;

    for (auto _ : state)
        for (int i = 0; i < benchLength; ++i)
        {
            // processStereo writes its results over its arguments, so each pair is copied out of
            // the constant input first.
            float l = input.left[(size_t) i], r = input.right[(size_t) i];
            filter.processStereo (l, r, benchRate, benchCutoff, resonance);
            benchmark::DoNotOptimize (l);
            benchmark::DoNotOptimize (r);
        }

    reportPerStereoSample (state);
}

// The time column covers a whole pass of 4096 pairs; only the counter is per pair.
BENCHMARK (eiiTwoMonoCalls)->Arg (300)->Arg (950)->ArgName ("resonance")->Unit (benchmark::kMicrosecond);
BENCHMARK (eiiStereoCall)->Arg (300)->Arg (950)->ArgName ("resonance")->Unit (benchmark::kMicrosecond);
} // namespace
