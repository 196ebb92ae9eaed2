#include <benchmark/benchmark.h>
#include <juce_events/juce_events.h>

#include "core/PluginProcessor.h"

#include <array>
#include <cmath>
#include <vector>

namespace
{
constexpr double rate = 48000.0;
constexpr int blockSize = 512;

std::vector<float> tone (int frames)
{
    std::vector<float> samples ((size_t) frames);

    for (int i = 0; i < frames; ++i)
        samples[(size_t) i] = 0.5f * (float) std::sin (0.05 * i);

    return samples;
}

// The audio thread's share: meters, trigger, copy and gain of one stereo block. Restarted before
// the capture fills so every block is written.
void recordingHandOff (benchmark::State& state)
{
    const juce::ScopedJuceInitialiser_GUI juce;
    ZUVBrovSamplerAudioProcessor processor;
    processor.prepareToPlay (rate, blockSize);
    processor.startAudioRecording (-36.0f);

    const auto left = tone (blockSize), right = tone (blockSize);
    const std::array<const float*, 2> channels { left.data(), right.data() };

    for (auto _ : state)
    {
        if (! processor.getRecorder().isActive())
        {
            state.PauseTiming();
            processor.startAudioRecording (-36.0f);
            state.ResumeTiming();
        }

        processor.pushAudioInputForRecording (channels.data(), 2, blockSize);
    }

    state.SetItemsProcessed (state.iterations() * blockSize); // frames per second
}
BENCHMARK (recordingHandOff);

// One display refresh of 360 columns over a 10-second window: the cost should not grow with the
// length of the capture (argument: seconds recorded).
void recordingWaveform (benchmark::State& state)
{
    const juce::ScopedJuceInitialiser_GUI juce;
    ZUVBrovSamplerAudioProcessor processor;
    processor.prepareToPlay (rate, blockSize);
    processor.startAudioRecording (-60.0f);

    const auto block = tone (48000);
    const std::array<const float*, 2> channels { block.data(), block.data() };

    for (int second = 0; second < state.range (0); ++second)
        processor.pushAudioInputForRecording (channels.data(), 2, 48000);

    std::vector<float> columns (360);

    for (auto _ : state)
    {
        processor.copyRecordingWaveform (columns.data(), 360, 10.0);
        benchmark::DoNotOptimize (columns.data());
    }
}
BENCHMARK (recordingWaveform)->ArgName ("seconds")->Arg (2)->Arg (10)->Arg (120)->Unit (benchmark::kMicrosecond);
} // namespace
