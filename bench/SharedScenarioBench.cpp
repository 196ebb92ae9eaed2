#include <benchmark/benchmark.h>

#include "support/RealTimeFactor.h"
#include "support/SharedScenario.h"

#include <memory>

namespace
{
using namespace sharedScenario;

constexpr int renderedBlocks = 375; // 4 s at 48 kHz

// Arguments: character mode (-1 for the default path), held voices. One iteration is a fresh
// instance (not timed) whose notes start together and sound for 4 s through `processBlock`.
void sharedScenarioRender (benchmark::State& state)
{
    const int mode = (int) state.range (0);
    const int voices = (int) state.range (1);

    for (auto _ : state)
    {
        state.PauseTiming();
        auto instance = std::make_unique<Instance> (mode, voices);
        state.ResumeTiming();

        for (int i = 0; i < renderedBlocks; ++i)
            instance->renderBlock();

        state.PauseTiming();

        if (instance->activeVoices() != voices)
            state.SkipWithError ("not every note still sounds at the end");

        instance.reset();
        state.ResumeTiming();
    }

    reportRealTimeFactor (state, renderedBlocks * blockSize, hostRate);
}

void scenarioArguments (benchmark::internal::Benchmark* b)
{
    for (const int voices : { 32, 128 })
        for (int mode = defaultPath; mode <= 9; ++mode)
            b->Args ({ mode, voices });

    b->ArgNames ({ "mode", "voices" });
}
BENCHMARK (sharedScenarioRender)->Apply (scenarioArguments)->Iterations (1)->Unit (benchmark::kMillisecond);
} // namespace
