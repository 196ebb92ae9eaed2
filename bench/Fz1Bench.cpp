#include <benchmark/benchmark.h>
#include <juce_events/juce_events.h>

#include "core/PluginProcessor.h"
#include "engine/character/Fz1Karvo.h"
#include "engine/voice/ZUVSamplerVoice.h"
#include "support/ProcessorSetup.h"
#include "support/RealTimeFactor.h"

#include <algorithm>
#include <cmath>
#include <random>
#include <vector>

// The FZ-1 mode: its DCF alone, and the whole processor holding every key as a fresh instance
// plays it (48 kHz / 512, a looped stereo 48 kHz sample on all keys at velocity 100).
namespace
{
constexpr double hostRate = 48000.0;
constexpr int blockSize = 512;
constexpr int fz1Mode = 3;
constexpr int fz1Filter = 5;

// The DCF settings the arguments choose: a fresh instance's (18 kHz, resonance 0: four sub-steps
// at 48 kHz), inside the fade below the third sub-step point, and low at full resonance (one
// sub-step, both paths blended into the cascade).
struct Setting
{
    float cutoff, resonance;
};
constexpr Setting settings[] { { 18000.0f, 0.0f }, { 16000.0f, 0.0f }, { 1000.0f, 0.8f } };

// 16 engines at a setting, fed with noise.
struct Engines
{
    explicit Engines (const Setting& setting) : engines (16), input (2 * blockSize)
    {
        KarvoParameters p;
        p.mode = fz1Mode;
        p.fz1DcfEnabled = true;
        p.cutoffHz = setting.cutoff;
        p.resonance = setting.resonance;

        for (auto& engine : engines)
        {
            engine.prepare (hostRate);
            engine.setParameters (p);
            engine.reset();
        }

        std::mt19937 random (3);
        std::uniform_real_distribution<float> noise (-0.5f, 0.5f);

        for (auto& v : input)
            v = noise (random);
    }

    std::vector<Fz1Karvo> engines;
    std::vector<float> input;
};

// Argument: setting. Frames through processStereo, 16 engines in turn (as voices run them).
void fz1DcfStereoFrames (benchmark::State& state)
{
    Engines e (settings[state.range (0)]);

    for (auto _ : state)
        for (auto& engine : e.engines)
            for (int i = 0; i < blockSize; ++i)
            {
                float left = e.input[(size_t) (2 * i)], right = e.input[(size_t) (2 * i + 1)];
                engine.processStereo (left, right);
                benchmark::DoNotOptimize (left);
                benchmark::DoNotOptimize (right);
            }

    state.SetItemsProcessed (state.iterations() * (int64_t) e.engines.size() * blockSize);
}
BENCHMARK (fz1DcfStereoFrames)->DenseRange (0, 2)->ArgName ("setting");

// Argument: setting. The same frames through processStereoGroup, eight engines a call (as a group
// of voices runs them).
void fz1DcfGroupFrames (benchmark::State& state)
{
    Engines e (settings[state.range (0)]);
    Fz1Karvo* engines[16];

    for (size_t k = 0; k < 16; ++k)
        engines[k] = &e.engines[k];

    for (auto _ : state)
        for (int group = 0; group < 16; group += 8)
            for (int i = 0; i < blockSize; ++i)
            {
                float left[8], right[8];
                std::fill (left, left + 8, e.input[(size_t) (2 * i)]);
                std::fill (right, right + 8, e.input[(size_t) (2 * i + 1)]);
                Fz1Karvo::processStereoGroup (engines + group, left, right, 8);
                benchmark::DoNotOptimize (left);
                benchmark::DoNotOptimize (right);
            }

    state.SetItemsProcessed (state.iterations() * (int64_t) e.engines.size() * blockSize);
}
BENCHMARK (fz1DcfGroupFrames)->DenseRange (0, 2)->ArgName ("setting");

// A fresh instance; for FZ-1 its filter, then the mode, chosen as a user would (the timer settles
// the pair), and nothing else changed but the polyphony and the playback mode that holds the notes.
void setUpFreshInstance (ZUVBrovSamplerAudioProcessor& p, bool fz1, int voices)
{
    p.prepareToPlay (hostRate, blockSize);
    setParameter (p, "polyphony", (float) voices);
    setParameter (p, "playbackMode", 1.0f); // LOOP FORWARD

    if (fz1)
    {
        setParameter (p, "filterType", (float) fz1Filter);
        p.timerCallback();
        setParameter (p, "karvoMode", (float) fz1Mode);
        p.timerCallback();
    }

    // 4 s at 48 kHz, looped from 1 s to 3 s: 480 Hz with a third harmonic on the left, the same
    // 480 Hz shifted in phase on the right.
    constexpr int frames = 192000;
    auto audio = std::make_shared<juce::AudioBuffer<float>> (2, frames);

    for (int i = 0; i < frames; ++i)
    {
        const double phase = 2.0 * juce::MathConstants<double>::pi * 480.0 * i / hostRate;
        audio->setSample (0, i, (float) (0.5 * std::sin (phase) + 0.1 * std::sin (3.0 * phase)));
        audio->setSample (1, i, (float) (0.5 * std::sin (phase + 0.3)));
    }

    installLoopedZone (p, audio, hostRate);
}

// Arguments: FZ-1 (0 for the default path, the reference), keys held from key 0 up at velocity 100.
void fz1AllKeysBlock (benchmark::State& state)
{
    const bool fz1 = state.range (0) != 0;
    const int voices = (int) state.range (1);
    const juce::ScopedJuceInitialiser_GUI juce;
    ZUVBrovSamplerAudioProcessor p;
    setUpFreshInstance (p, fz1, voices);

    juce::AudioBuffer<float> buffer (2, blockSize);
    juce::MidiBuffer midi;

    for (int key = 0; key < voices; ++key)
        midi.addEvent (juce::MidiMessage::noteOn (1, key, (juce::uint8) 100), 0);

    for (int i = 0; i < 20; ++i, midi.clear())
        p.processBlock (buffer, midi);

    const auto [mode, filter] = p.getKarvoFilterPair();

    if (fz1 && (mode != fz1Mode || filter != fz1Filter))
        state.SkipWithError ("the mode and its filter did not pair");
    else if (countActiveVoices (p) != voices)
        state.SkipWithError ("not every key is held");

    for (auto _ : state)
        p.processBlock (buffer, midi);

    if (countActiveVoices (p) != voices)
        state.SkipWithError ("a key stopped sounding");

    reportRealTimeFactor (state, blockSize, hostRate);
}
BENCHMARK (fz1AllKeysBlock)->ArgsProduct ({ { 0, 1 }, { 32, 128 } })->ArgNames ({ "fz1", "keys" })->Unit (benchmark::kMillisecond);
} // namespace
