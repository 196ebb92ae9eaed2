#include <benchmark/benchmark.h>
#include <juce_events/juce_events.h>

#include "core/PluginProcessor.h"
#include "support/ProcessorSetup.h"
#include "support/RealTimeFactor.h"

#include <cmath>

namespace
{
constexpr double rate = 48000.0;
constexpr int blockSize = 512;

// A looped stereo zone on every key, 128 notes held, both slots on the given effect type.
void configure (ZUVBrovSamplerAudioProcessor& p, int effectType, bool holdNotes)
{
    p.prepareToPlay (rate, blockSize);
    setParameter (p, "polyphony", 128.0f);
    setParameter (p, "sfxType", (float) effectType);
    setParameter (p, "sfxTypeB", (float) effectType);
    setParameter (p, "playbackMode", 1.0f); // LOOP FORWARD: the notes hold

    if (! holdNotes)
        return;

    auto audio = std::make_shared<juce::AudioBuffer<float>> (2, 96000);

    for (int i = 0; i < audio->getNumSamples(); ++i)
        for (int ch = 0; ch < 2; ++ch)
            audio->setSample (ch, i, 0.3f * (float) std::sin (0.01 * i * (ch + 1)));

    installLoopedZone (p, audio, rate);

    juce::AudioBuffer<float> buffer (2, blockSize);
    juce::MidiBuffer midi;

    for (int note = 0; note < 128; ++note)
        midi.addEvent (juce::MidiMessage::noteOn (1, note, 0.8f), 0);

    p.processBlock (buffer, midi);
}

void fullBlock (benchmark::State& state)
{
    const juce::ScopedJuceInitialiser_GUI juce;
    ZUVBrovSamplerAudioProcessor p;
    configure (p, (int) state.range (0), true);

    juce::AudioBuffer<float> buffer (2, blockSize);
    juce::MidiBuffer midi;

    for (auto _ : state)
        p.processBlock (buffer, midi);

    reportRealTimeFactor (state, blockSize, rate);
}
// 128 voices with both slots NONE (0), REVERB (1) and METAL ZONE (5).
BENCHMARK (fullBlock)->Arg (0)->Arg (1)->Arg (5)->Unit (benchmark::kMillisecond);

void effectSectionOnly (benchmark::State& state)
{
    const juce::ScopedJuceInitialiser_GUI juce;
    ZUVBrovSamplerAudioProcessor p;
    configure (p, (int) state.range (0), false);
    p.takeParameterSnapshot();

    juce::AudioBuffer<float> buffer (2, blockSize);

    for (auto _ : state)
    {
        for (int i = 0; i < blockSize; ++i)
            for (int ch = 0; ch < 2; ++ch)
                buffer.setSample (ch, i, 0.2f * (float) std::sin (0.03 * i + ch));

        const juce::ScopedLock sl (p.getProcessorLock());
        p.runOutputChain (buffer);
    }

    reportRealTimeFactor (state, blockSize, rate);
}
// The whole output chain after the voices, for both slots NONE, REVERB and METAL ZONE.
BENCHMARK (effectSectionOnly)->Arg (0)->Arg (1)->Arg (5)->Unit (benchmark::kMicrosecond);
} // namespace
