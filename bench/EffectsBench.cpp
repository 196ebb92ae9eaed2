/*
 * Times two stereo effects on 512-sample blocks at 48 kHz: METAL ZONE with held and with moving
 * controls, and the chorus. Each benchmark prepares one effect outside the timed loop, then
 * refills the buffer and processes it in place on every iteration. The refill is timed too, so its
 * cost is part of each figure.
 */
#include <benchmark/benchmark.h>

#include "engine/effects/MetalZoneEffect.h"
#include "engine/effects/ZUVStereoChorus.h"
#include "support/RealTimeFactor.h"

#include <cmath>

namespace
{
constexpr double benchRate = 48000.0;
constexpr int benchBlock = 512;

// A sine of about 456 Hz at 48 kHz (0.0597 x 48000 / 2 pi), the second channel one radian ahead.
// Processing overwrites the buffer, so without a refill the effect would be fed its own output.
// The phase restarts at n = 0, which makes every block identical.
void fillTestSignal (juce::AudioBuffer<float>& buffer)
{
    for (int ch = 0; ch < buffer.getNumChannels(); ++ch)
        for (int n = 0; n < buffer.getNumSamples(); ++n)
            buffer.setSample (ch, n, 0.5f * std::sin (0.0597f * (float) n + (float) ch));
}

// One METAL ZONE slot on a stereo 512-sample block at 48 kHz, with the controls settled.
void metalZoneStereo48k (benchmark::State& state)
{
    MetalZoneEffect effect;
    effect.prepare (benchRate, benchBlock);
    juce::AudioBuffer<float> buffer (2, benchBlock);
    MetalZoneEffect::Controls controls;
    controls.dist = 1.0f;

    for (auto _ : state)
    {
        fillTestSignal (buffer);
        effect.process (buffer, benchBlock, controls);
        benchmark::DoNotOptimize (buffer.getReadPointer (0));
    }

    reportRealTimeFactor (state, benchBlock, benchRate);
}
BENCHMARK (metalZoneStereo48k);

// The same with every control ramping, the costlier path.
void metalZoneStereo48kRamping (benchmark::State& state)
{
    MetalZoneEffect effect;
    effect.prepare (benchRate, benchBlock);
    juce::AudioBuffer<float> buffer (2, benchBlock);
    MetalZoneEffect::Controls controls;
    int block = 0;

    for (auto _ : state)
    {
        // The targets flip every four blocks: blocks 1 to 3 are up, 4 to 7 down, 8 to 11 up again.
        const bool up = (++block / 4) % 2 == 0;
        controls.dist = up ? 1.0f : 0.2f;
        controls.midFreq = up ? 4000.0f : 300.0f;
        controls.mix = up ? 1.0f : 0.6f;
        controls.input = up ? 6.0f : -6.0f;
        fillTestSignal (buffer);
        effect.process (buffer, benchBlock, controls);
        benchmark::DoNotOptimize (buffer.getReadPointer (0));
    }

    reportRealTimeFactor (state, benchBlock, benchRate);
}
BENCHMARK (metalZoneStereo48kRamping);

void stereoChorus48k (benchmark::State& state)
{
    ZUVStereoChorus chorus;
    chorus.prepare (benchRate, benchBlock);
    chorus.setActive (true);
    juce::AudioBuffer<float> buffer (2, benchBlock);

    for (auto _ : state)
    {
        fillTestSignal (buffer);
        chorus.process (buffer, benchBlock, 0.7f, 0.5f);
        benchmark::DoNotOptimize (buffer.getReadPointer (0));
    }

    reportRealTimeFactor (state, benchBlock, benchRate);
}
BENCHMARK (stereoChorus48k);
} // namespace
