#include "overlays/ZUVSliceSoundPlan.h"
#include "support/RealTimeFactor.h"

#include <benchmark/benchmark.h>

#include <cmath>

namespace
{
constexpr double rate = 44100.0;

// A minute of stereo audio with a decaying noise hit every 250 ms on a faint floor: what the
// slicing overlay's worker reads when a drum loop is cut at its transients.
juce::AudioBuffer<float> drumLoop (int frames)
{
    juce::AudioBuffer<float> audio (2, frames);
    juce::Random random (99);

    for (int i = 0; i < frames; ++i)
    {
        const auto t = (i % 11025) / rate;
        const auto level = 0.001f + 0.8f * (float) std::exp (-t * 30.0);

        for (int ch = 0; ch < 2; ++ch)
            audio.setSample (ch, i, level * (random.nextFloat() * 2.0f - 1.0f));
    }

    return audio;
}

// Arg: sensitivity in percent (more candidates pass at higher values).
void transientDetection (benchmark::State& state)
{
    const int frames = (int) (60 * rate);
    const auto audio = drumLoop (frames);
    const auto sensitivity = (float) state.range (0) / 100.0f;

    for (auto _ : state)
    {
        ZUVSliceSoundPlan plan;
        plan.reset (frames, rate);
        benchmark::DoNotOptimize (plan.detectTransients (audio, rate, sensitivity, {}, {}));
    }

    reportRealTimeFactor (state, frames, rate);
}
} // namespace

BENCHMARK (transientDetection)->ArgName ("sensitivity")->Arg (50)->Arg (100)->Unit (benchmark::kMillisecond);
