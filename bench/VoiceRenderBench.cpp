#include <benchmark/benchmark.h>

#include "engine/character/KarvoParameters.h"
#include "engine/voice/ZUVLayeredSynthesiser.h"
#include "engine/voice/ZUVSamplerSound.h"
#include "engine/voice/ZUVSamplerVoice.h"
#include "support/RealTimeFactor.h"

#include <cmath>
#include <memory>

namespace
{
constexpr double hostRate = 48000.0;
constexpr int blockSize = 512;

// Voices held on a looped stereo sample (a 44.1 kHz zone, so every read interpolates), rendered
// through one character mode and its paired filter.
struct HeldVoices
{
    HeldVoices (int numVoices, int karvoMode, int filterType, bool everythingMoving = false)
    {
        constexpr int frames = 88200;
        auto sample = std::make_shared<juce::AudioBuffer<float>> (2, frames);

        for (int ch = 0; ch < 2; ++ch)
            for (int i = 0; i < frames; ++i)
                sample->setSample (ch, i, 0.4f * (float) std::sin (i * (0.031 + 0.002 * ch)) + 0.1f * (float) std::sin (i * 0.37));

        auto* zone = new ZUVSamplerSound();
        zone->sampleBuffer = sample;
        zone->sourceRate = 44100.0;
        zone->rootKey = 60;
        zone->inUse = true;
        synth.addSound (zone);

        KarvoParameters parameters;
        parameters.mode = karvoMode;
        parameters.sampleRate = hostRate;

        for (int i = 0; i < 128; ++i)
        {
            auto* voice = new ZUVSamplerVoice();
            voice->setVoiceIndex (i);
            synth.addVoice (voice);
        }

        synth.setCurrentPlaybackSampleRate (hostRate);

        for (int i = 0; i < synth.getNumVoices(); ++i)
        {
            auto* voice = static_cast<ZUVSamplerVoice*> (synth.getVoice (i));
            voice->prepareKarvo (hostRate);
            voice->setKarvo (parameters);
            voice->setFilter (hostRate, 6000.0f, 0.3f, filterType);
            voice->setEnvelope (0.005f, 0.1f, 1.0f, 0.2f);
            voice->setPlaybackMode (1);
            voice->setLoopRange (0.25f, 0.75f);
            voice->setNoteEnabled (i < numVoices);

            // Every per-frame path at once: LFOs on the cutoff and the pitch and the mod wheel's
            // vibrato (a filter design and kernel cutoffs every frame), a filter envelope, noise.
            if (everythingMoving)
            {
                voice->setFilterEnvelope (0.2f, 0.3f, 0.5f, 0.2f);
                voice->setNoiseLevel (0.2f);
                constexpr float modWheel = 0.4f;
                voice->setModulation ({ { LfoDestination::cutoff, LfoDestination::pitch }, modWheel });
                voice->setFilterControls ({ hostRate, 6000.0f * std::exp2 ((modWheel - 0.5f) * 3.0f), 0.6f,
                                            choiceAt<FilterType> (filterType) });
                voice->setLfoOscillators ({ { { LfoWave::sine, 0.0, 0.002, 0.5f, false, 0.0 },
                                              { LfoWave::triangle, 1.0, 0.0007, 0.2f, false, 0.0 } } });
            }
        }

        // One voice per (channel, key), spread over four octaves.
        for (int i = 0; i < numVoices; ++i)
            synth.noteOn (1 + i / 48, 36 + i % 48, 0.8f);

        for (int i = 0; i < 20; ++i)
            renderBlock();
    }

    void renderBlock()
    {
        output.clear();
        synth.renderNextBlock (output, midi, 0, blockSize);
    }

    ZUVLayeredSynthesiser synth;
    juce::AudioBuffer<float> output { 2, blockSize };
    juce::MidiBuffer midi;
};

// The heaviest combination: the EII engine and filter with every per-frame control moving.
// Argument: voices.
void heaviestVoiceRender (benchmark::State& state)
{
    HeldVoices voices ((int) state.range (0), 7, 11, true);

    for (auto _ : state)
    {
        voices.renderBlock();
        benchmark::DoNotOptimize (voices.output.getReadPointer (0));
    }

    reportRealTimeFactor (state, blockSize, hostRate);
}
BENCHMARK (heaviestVoiceRender)->Arg (32)->Arg (128)->ArgName ("voices")->Unit (benchmark::kMillisecond);
} // namespace
