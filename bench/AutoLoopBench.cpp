#include "overlays/AutoLoopAnalyzer.h"

#include <benchmark/benchmark.h>

#include <cmath>

namespace
{
// AUTO LOOP runs on the message thread; a 10 s region at 44.1 kHz must be analysed in under 0.5 s.
// The audio is a decaying two-partial tone with a little noise, so no pair scores zero and the
// refinement works through every candidate. Argument: channels.
void analyseTenSecondRegion (benchmark::State& state)
{
    constexpr double rate = 44100.0;
    constexpr int frames = 441000;
    const int channels = (int) state.range (0);

    juce::AudioBuffer<float> buffer (channels, frames);
    juce::Random random (5);

    for (int ch = 0; ch < channels; ++ch)
        for (int i = 0; i < frames; ++i)
        {
            const double t = i / rate;
            const double tone = std::sin (2.0 * 3.14159265358979 * 220.0 * t + ch) + 0.3 * std::sin (2.0 * 3.14159265358979 * 331.0 * t);
            buffer.setSample (ch, i, (float) (0.5 * std::exp (-0.2 * t) * tone + 0.01 * (random.nextFloat() - 0.5f)));
        }

    for (auto _ : state)
    {
        auto result = zuv::autoLoop::Analyzer (buffer, rate, 0, frames).run();
        benchmark::DoNotOptimize (result);
    }
}
} // namespace

BENCHMARK (analyseTenSecondRegion)->ArgName ("channels")->Arg (1)->Arg (2)->Unit (benchmark::kMillisecond);
