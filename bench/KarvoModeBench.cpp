#include <benchmark/benchmark.h>

#include "core/PluginProcessor.h"
#include "support/ProcessorSetup.h"
#include "support/RealTimeFactor.h"

#include <cmath>

namespace
{
constexpr double hostRate = 48000.0;
constexpr int blockSize = 512;
constexpr int defaultPath = -1;

void chooseMode (ZUVBrovSamplerAudioProcessor& p, int mode)
{
    setParameter (p, "karvoMode", (float) mode);
    p.timerCallback(); // the message thread's coupling of mode and filter
}

// The whole processor as a host runs it: a looped stereo 44.1 kHz zone (so every read
// interpolates), `voices` notes held with the polyphony set to match, and the character mode
// chosen through its parameter and the processor's own coupling.
struct HeldNotes : RenderedProcessor
{
    HeldNotes (int karvoMode, int voices) : RenderedProcessor (blockSize)
    {
        p.prepareToPlay (hostRate, blockSize);
        setParameter (p, "polyphony", (float) voices);
        setParameter (p, "playbackMode", 1.0f); // LOOP FORWARD: the notes hold

        if (karvoMode != defaultPath)
        {
            setParameter (p, "cutoff", 6000.0f);
            setParameter (p, "resonance", 0.3f);
            // Leaving the locked EIII pair, a mode takes its own filter with it.
            chooseMode (p, 8);
            chooseMode (p, karvoMode);
        }

        constexpr int frames = 88200;
        auto audio = std::make_shared<juce::AudioBuffer<float>> (2, frames);

        for (int ch = 0; ch < 2; ++ch)
            for (int i = 0; i < frames; ++i)
                audio->setSample (ch, i, 0.4f * (float) std::sin (i * (0.031 + 0.002 * ch)) + 0.1f * (float) std::sin (i * 0.37));

        installLoopedZone (p, audio, 44100.0);

        // One note per (channel, key), spread over four octaves.
        for (int i = 0; i < voices; ++i)
            midi.addEvent (juce::MidiMessage::noteOn (1 + i / 48, 36 + i % 48, 0.8f), 0);

        for (int i = 0; i < 20; ++i)
            renderBlock();
    }
};

// Arguments: character mode (-1 for the default path: every parameter as a fresh instance has
// it), held voices.
void karvoModeBlock (benchmark::State& state)
{
    const int mode = (int) state.range (0);
    const int voices = (int) state.range (1);
    HeldNotes notes (mode, voices);

    const auto [pairMode, filterType] = notes.p.getKarvoFilterPair();

    if (mode != defaultPath && (pairMode != mode || filterType != ownFilterOfMode[mode]))
        state.SkipWithError ("the coupling did not pair the mode with its own filter");
    else if (notes.activeVoices() != voices)
        state.SkipWithError ("not every note is held");

    for (auto _ : state)
        notes.renderBlock();

    state.SetLabel ("filter " + std::to_string (filterType));
    reportRealTimeFactor (state, blockSize, hostRate);
}

void modeArguments (benchmark::internal::Benchmark* b)
{
    for (const int voices : { 32, 128 })
        for (int mode = defaultPath; mode <= 9; ++mode)
            b->Args ({ mode, voices });

    b->ArgNames ({ "mode", "voices" });
}
BENCHMARK (karvoModeBlock)->Apply (modeArguments)->Unit (benchmark::kMillisecond);
} // namespace
