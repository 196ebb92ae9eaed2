#include "engine/character/E2PlaybackEngine.h"
#include "engine/character/KarvoParameters.h"
#include "engine/kernels/SampleSourceReader.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <vector>

namespace
{
constexpr double e2HostRate = 48000.0;
constexpr double e2ZoneRate = 44100.0;
constexpr int e2Frames = 88200;

// A looped stereo 44.1 kHz zone, read the way the voice reads it in forward-loop mode: loop over
// the middle half with a 128-frame crossfade.
struct E2Zone
{
    E2Zone()
    {
        for (int ch = 0; ch < 2; ++ch)
            for (int i = 0; i < e2Frames; ++i)
                buffer.setSample (ch, i, 0.4f * (float) std::sin (i * (0.031 + 0.002 * ch)) + 0.1f * (float) std::sin (i * 0.37));

        bounds = { 0.0, (double) e2Frames, 0, e2Frames, 0.25 * e2Frames, 0.75 * e2Frames, 128.0 };
    }

    juce::AudioBuffer<float> buffer { 2, e2Frames };
    SourceReadBounds bounds;
};

E2Karvo makeEngine()
{
    KarvoParameters parameters;
    parameters.mode = 7;
    parameters.sampleRate = e2HostRate;

    E2Karvo engine;
    engine.prepare (e2HostRate);
    engine.setParameters (parameters);
    return engine;
}

// Plays the zone through the E2 source, one stereo output sample per call of `renderSample`
// (position, transposition) until the benchmark stops.
template <typename RenderSample>
void playLooped (benchmark::State& state, const E2Zone& zone, RenderSample&& renderSample)
{
    const double transposition = (double) state.range (0) / 1000.0;
    const double ratio = transposition * e2ZoneRate / e2HostRate; // frames per output sample
    const double loopLength = zone.bounds.loopEnd - zone.bounds.loopStart;
    double position = 1000.0;

    for (auto _ : state)
    {
        benchmark::DoNotOptimize (renderSample (position, e2HostRate * ratio / e2ZoneRate));
        position += ratio;

        if (position >= zone.bounds.loopEnd)
            position -= loopLength;
    }

    state.SetItemsProcessed (state.iterations());
}

// The voice's one-channel form: a reader per channel and output sample, then the E2 source of
// that channel. Argument: the transposition x 1000 (1000 plays the zone at pitch).
void e2SourceStereoSample (benchmark::State& state)
{
    const E2Zone zone;
    auto engine = makeEngine();

    playLooped (state, zone, [&] (double position, double transposition)
    {
        float sum = 0.0f;

        for (int ch = 0; ch < 2; ++ch)
        {
            const SampleSourceReader reader (zone.buffer, ch, zone.bounds);
            sum += E2PlaybackEngine::render (engine, ch, 0.1f, position, transposition, e2ZoneRate, reader);
        }

        return sum;
    });
}

// Both channels in one call, with readers made once (the bounds hold for a whole block).
void e2SourcePairedStereoSample (benchmark::State& state)
{
    const E2Zone zone;
    auto engine = makeEngine();
    const SampleSourceReader left (zone.buffer, 0, zone.bounds);
    const SampleSourceReader right (zone.buffer, 1, zone.bounds);

    playLooped (state, zone, [&] (double position, double transposition)
    {
        const auto y = E2PlaybackEngine::renderPair (engine, 0.1f, 0.1f, position, transposition, e2ZoneRate, left, right);
        return y[0] + y[1];
    });
}

// The machine is shared: the fastest repetition is the steadiest figure.
double fastest (const std::vector<double>& v) { return *std::min_element (v.begin(), v.end()); }

void transpositions (benchmark::internal::Benchmark* b)
{
    b->ArgName ("transposition_x1000")->Arg (1000)->Arg (707)->Arg (1500)->Arg (2000)->ComputeStatistics ("min", fastest);
}

BENCHMARK (e2SourceStereoSample)->Apply (transpositions);
BENCHMARK (e2SourcePairedStereoSample)->Apply (transpositions);
} // namespace
