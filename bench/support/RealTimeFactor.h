#pragma once

#include <benchmark/benchmark.h>

// The one real-time counter of the benchmarks, "rtf": CPU seconds spent per second of audio
// produced, the share of one core the work needs to keep up in real time (below 1 it does).
// Call it after the timed loop with the audio frames one iteration produces.
inline void reportRealTimeFactor (benchmark::State& state, double framesPerIteration, double sampleRate)
{
    state.counters["rtf"] = benchmark::Counter (framesPerIteration / sampleRate,
                                                benchmark::Counter::kIsIterationInvariantRate
                                                    | benchmark::Counter::kInvert);
}
