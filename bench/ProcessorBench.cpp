#include <benchmark/benchmark.h>
#include <juce_events/juce_events.h>

#include "core/PluginProcessor.h"

namespace
{
// Hosts construct plug-ins while scanning, so construction and activation must stay cheap.
void constructAndDestroy (benchmark::State& state)
{
    const juce::ScopedJuceInitialiser_GUI juce;

    for (auto _ : state)
    {
        auto processor = std::make_unique<ZUVBrovSamplerAudioProcessor>();
        benchmark::DoNotOptimize (processor.get());
        processor.reset();
    }
}
BENCHMARK (constructAndDestroy)->Unit (benchmark::kMillisecond);

void prepareToPlay48k512 (benchmark::State& state)
{
    const juce::ScopedJuceInitialiser_GUI juce;
    ZUVBrovSamplerAudioProcessor processor;

    for (auto _ : state)
    {
        // Alternate rates so every iteration really resizes and rebuilds.
        state.PauseTiming();
        processor.prepareToPlay (44100.0, 256);
        state.ResumeTiming();
        processor.prepareToPlay (48000.0, 512);
    }
}
BENCHMARK (prepareToPlay48k512)->Unit (benchmark::kMillisecond);
} // namespace

BENCHMARK_MAIN();
