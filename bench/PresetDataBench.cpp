/*
 * Fills all zones of a processor with audio, then times writing that instrument to a memory block
 * and reading it back. During each timed call a second thread stands in for the audio thread: it
 * keeps taking the processor lock and records its longest wait. The main thread stops and joins it
 * before the iteration ends, so starting and joining that thread count towards the measured time.
 */
#include <benchmark/benchmark.h>
#include <juce_events/juce_events.h>

#include "core/PluginProcessor.h"

#include <atomic>
#include <chrono>
#include <thread>

// Saving and loading the host state of a full instrument: 160 stereo zones holding 1 GB of audio
// together. Bytes per second count the whole state.
namespace
{
constexpr int64_t totalAudioBytes = int64_t { 1 } << 30;
constexpr int zones = ZUVBrovSamplerAudioProcessor::numZones;
// Bytes per zone, halved for stereo and divided by the 4 bytes of a float. With 160 zones this
// rounds down to 838,860 frames, about 19 seconds at 44.1 kHz, and the total falls 1024 bytes
// short of 1 GiB.
constexpr int framesPerZone = (int) (totalAudioBytes / zones / 2 / (int64_t) sizeof (float));

void fillInstrument (ZUVBrovSamplerAudioProcessor& processor)
{
    for (int z = 0; z < zones; ++z)
    {
        auto buffer = std::make_shared<juce::AudioBuffer<float>> (2, framesPerZone);

        // Each zone gets its own constant level, from 0.001 for the first to 0.160 for the last of
        // 160, so no two hold the same audio.
        for (int c = 0; c < 2; ++c)
            juce::FloatVectorOperations::fill (buffer->getWritePointer (c), 0.001f * (float) (z + 1), framesPerZone);

        processor.installSampleInZone (z, std::move (buffer), 44100.0, juce::File(), "ZONE");
    }
}

// The processor lock is held for the snapshot and the pointer swaps only: the longest wait the
// audio thread would see is reported beside the throughput.
double longestLockWaitMs (ZUVBrovSamplerAudioProcessor& processor, std::atomic<bool>& running)
{
    double longest = 0.0;

    while (running.load())
    {
        const auto start = std::chrono::steady_clock::now();
        {
            // Taken and released at once: only the wait matters, and holding the lock longer would
            // slow the call being timed.
            const juce::ScopedLock sl (processor.getProcessorLock());
        }
        const std::chrono::duration<double, std::milli> waited = std::chrono::steady_clock::now() - start;
        longest = std::max (longest, waited.count());
        // The pause keeps this thread from crowding the lock. A hold shorter than the pause can
        // fall between two attempts and go unseen, so the result is a sampled maximum.
        std::this_thread::sleep_for (std::chrono::microseconds (200));
    }

    return longest;
}

void saveHostState1GB (benchmark::State& state)
{
    const juce::ScopedJuceInitialiser_GUI juce;
    ZUVBrovSamplerAudioProcessor processor;
    fillInstrument (processor);
    juce::MemoryBlock data;
    double lockWait = 0.0;

    for (auto _ : state)
    {
        std::atomic<bool> running { true };
        // The thread writes lockWait through a reference. That needs no atomic because the main
        // thread reads it only after join.
        std::thread audio ([&] { lockWait = std::max (lockWait, longestLockWaitMs (processor, running)); });

        data.reset();
        processor.getStateInformation (data);

        // Has to come before join: the thread loops until it sees false, so join would otherwise
        // never return.
        running = false;
        audio.join();
        benchmark::DoNotOptimize (data.getData());
    }

    state.SetBytesProcessed ((int64_t) state.iterations() * (int64_t) data.getSize());
    state.counters["lockWaitMs"] = lockWait;
}
BENCHMARK (saveHostState1GB)->Unit (benchmark::kMillisecond)->UseRealTime()->Iterations (5);

void loadHostState1GB (benchmark::State& state)
{
    const juce::ScopedJuceInitialiser_GUI juce;
    juce::MemoryBlock data;

    {
        // The source lives only in this block, so its gigabyte of audio is released before the
        // loading processor is built.
        ZUVBrovSamplerAudioProcessor source;
        fillInstrument (source);
        source.getStateInformation (data);
    }

    ZUVBrovSamplerAudioProcessor processor;
    processor.prepareToPlay (48000.0, 512);
    double lockWait = 0.0;

    for (auto _ : state)
    {
        std::atomic<bool> running { true };
        std::thread audio ([&] { lockWait = std::max (lockWait, longestLockWaitMs (processor, running)); });

        processor.setStateInformation (data.getData(), (int) data.getSize());

        running = false;
        audio.join();
    }

    state.SetBytesProcessed ((int64_t) state.iterations() * (int64_t) data.getSize());
    state.counters["lockWaitMs"] = lockWait;
}
BENCHMARK (loadHostState1GB)->Unit (benchmark::kMillisecond)->UseRealTime()->Iterations (5);
} // namespace
