/*
 * Times the output stage on a stereo block whose two sines can add up to 1.8, well over full
 * scale. The stage is prepared once and keeps its state from one iteration to the next, as it
 * would in a running stream.
 */
#include "engine/effects/ZUVOutputStage.h"
#include "support/RealTimeFactor.h"

#include <benchmark/benchmark.h>

#include <cmath>

namespace
{
// One 512-sample stereo block at 48 kHz per iteration, loud enough to keep the limiter working.
void outputStageStereoBlock (benchmark::State& state)
{
    constexpr double rate = 48000.0;
    constexpr int blockSize = 512;

    ZUVOutputStage stage;
    stage.prepare (rate, blockSize, 1.0f);
    juce::AudioBuffer<float> source (2, blockSize), block (2, blockSize);

    for (int ch = 0; ch < 2; ++ch)
        for (int n = 0; n < blockSize; ++n)
            source.setSample (ch, n, (float) (1.5 * std::sin (0.07 * n + ch) + 0.3 * std::sin (0.9 * n)));

    for (auto _ : state)
    {
        // Refills the block so that every pass gets the same loud input, not the previous pass's
        // output. This copy is part of the measured time.
        block.makeCopyOf (source, true);
        stage.process (block, 1.0f);
        benchmark::DoNotOptimize (block.getReadPointer (0));
        benchmark::ClobberMemory();
    }

    reportRealTimeFactor (state, blockSize, rate);
    state.SetItemsProcessed (state.iterations() * blockSize);
}
} // namespace

BENCHMARK (outputStageStereoBlock);
