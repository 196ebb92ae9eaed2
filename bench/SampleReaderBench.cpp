/*
 * Times reading a sine buffer at fractional positions in three ways: through the anti-alias
 * kernel, through the source reader with a crossfaded loop, and through the CMI engine on top of
 * that reader. Each loop moves its position on by a fixed step and wraps it before the buffer
 * ends, so it can run for any number of iterations. The kernels and readers are built inside the
 * loop, so their construction is part of the cost.
 */
#include "engine/kernels/AntiAliasKernel.h"
#include "engine/character/CmiIixKarvo.h"
#include "engine/kernels/SampleSourceReader.h"

#include <benchmark/benchmark.h>

#include <cmath>

namespace
{
constexpr int benchFrames = 1 << 16;

juce::AudioBuffer<float> makeStereoSine()
{
    juce::AudioBuffer<float> buffer (2, benchFrames);

    for (int ch = 0; ch < 2; ++ch)
        for (int n = 0; n < benchFrames; ++n)
            buffer.setSample (ch, n, static_cast<float> (std::sin (0.01 * n + ch)));

    return buffer;
}

// The loop runs from frame 1000 to frame 64,536, leaving 1000 frames of real audio on either side
// of it.
SourceReadBounds loopBounds()
{
    SourceReadBounds bounds;
    bounds.rangeEnd = benchFrames;
    bounds.kernelHigh = benchFrames;
    bounds.loopStart = 1000.0;
    bounds.loopEnd = benchFrames - 1000.0;
    bounds.crossfadeLength = 128.0;
    return bounds;
}

// One kernel per rendered frame, read for both channels, as the voice does.
void kernelStereoFrame (benchmark::State& state)
{
    const auto buffer = makeStereoSine();
    // Benchmark arguments are whole numbers, so the ratio is passed in thousandths: 1370 means
    // 1.37 source frames per output frame.
    const double ratio = static_cast<double> (state.range (0)) / 1000.0;
    double position = 100.0;

    for (auto _ : state)
    {
        const AntiAliasKernel kernel (benchFrames, position, ratio, 0, benchFrames);
        benchmark::DoNotOptimize (kernel.read (buffer, 0) + kernel.read (buffer, 1));
        position += ratio;

        // Turning back 100 frames before the end, and starting 100 frames in, leaves audio on both
        // sides of the read position.
        if (position > benchFrames - 100)
            position = 100.0;
    }

    state.SetItemsProcessed (state.iterations());
}
BENCHMARK (kernelStereoFrame)->Arg (1000)->Arg (1370)->Arg (740);

void sourceReaderWithCrossfade (benchmark::State& state)
{
    const auto buffer = makeStereoSine();
    const auto bounds = loopBounds();
    double position = bounds.loopEnd - 200.0;

    for (auto _ : state)
    {
        const SampleSourceReader reader (buffer, 0, bounds);
        benchmark::DoNotOptimize (reader (position));
        position += 0.73;

        // Subtracts the loop length instead of jumping to loopStart, which keeps the fractional
        // part. From its start at 64,336 the position passes the loop end after 274 steps, at
        // 64,536.02, and continues at 1000.02. A full lap then takes about 87,000 reads.
        if (position >= bounds.loopEnd)
            position -= bounds.loopEnd - bounds.loopStart;
    }

    state.SetItemsProcessed (state.iterations());
}
BENCHMARK (sourceReaderWithCrossfade);

void cmiSourceStereoFrame (benchmark::State& state)
{
    const auto buffer = makeStereoSine();
    const auto bounds = loopBounds();
    CmiIixKarvo engine;
    engine.prepare (48000.0);
    engine.mixTarget = 1.0f;
    engine.mixCoefficient = 0.005f;
    double position = 100.0;

    for (auto _ : state)
    {
        for (int ch = 0; ch < 2; ++ch)
        {
            const SampleSourceReader reader (buffer, ch, bounds);
            benchmark::DoNotOptimize (processCmiIixSource (engine, reader, 0.1f, ch, position, 1.19, 44100.0, 48000.0));
        }

        // Moves on only after both channels have read the same position, so one item is one stereo
        // frame.
        position += 1.19;

        if (position > benchFrames - 100)
            position = 100.0;
    }

    state.SetItemsProcessed (state.iterations());
}
BENCHMARK (cmiSourceStereoFrame);
} // namespace
