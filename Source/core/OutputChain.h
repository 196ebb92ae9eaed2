#pragma once

#include <juce_audio_basics/juce_audio_basics.h>
#include <juce_dsp/juce_dsp.h>

#include "core/ParameterChoices.h"
#include "engine/effects/MetalZoneEffect.h"
#include "engine/effects/ZUVOutputStage.h"
#include "engine/effects/ZUVStereoChorus.h"

#include <array>
#include <atomic>

// The output chain after the voices: stereo collapse, jingle, the two effect slots with their
// routing, width, latency alignment with the dry/wet mix, the output stage and the hard clip.
// It owns its effects and buffers. prepare() sizes them on the message thread while the audio
// thread is kept out (the processor lock); process() runs on the audio thread and neither
// allocates nor locks. The jingle switches may be flipped from any thread.
class OutputChain
{
public:
    static constexpr int numSlots = 2;
    static constexpr int numMetalControls = 8;

    // The block's effect settings, read once per host block.
    struct Settings
    {
        std::array<EffectType, numSlots> types {};
        EffectRouting routing = EffectRouting::serialAB;
        float feedback = 0.0f;
        std::array<float, numSlots> dry {}, fx {};
        float width = 1.0f, mix = 1.0f, outputLevel = 1.0f, master = 0.8f;
        bool bypass = false;
        double delaySeconds = 0.32;
        std::array<int, numSlots> reverbModes {};
        std::array<float, numSlots> preDelayMs {}, damping {};
    };

    // Each slot's Metal Zone controls as the parameter tree holds them; looked up once.
    using MetalControlValues = std::array<std::array<std::atomic<float>*, numMetalControls>, numSlots>;

    // Message thread, before the first block.
    void setMetalControls (const MetalControlValues& values) noexcept { metalParameterValues = values; }

    // Message thread, audio thread kept out. `rate` is the processing rate (already floored),
    // `outputGain` the output stage's starting gain. Clears every ring and delay line.
    void prepare (double rate, int samplesPerBlock, float outputGain);

    // Constant whatever the slots hold, so switching effects never shifts the host's compensation.
    int getLatencySamples() const noexcept;

    // Audio thread. The output stage's gain is the settings' master times `makeupGain`, read per
    // chunk. `collapseStereo` switches the stereo-collapse stage for this block.
    void process (juce::AudioBuffer<float>& buffer, const Settings& settings, bool collapseStereo,
                  const std::atomic<float>& makeupGain);

    // Any thread: the built-in jingle starts from its first note and plays until stopped.
    void startJingle() noexcept;
    void stopJingle() noexcept;
    bool isJinglePlaying() const noexcept { return jinglePlaying.load(); }

private:
    void processChunk (juce::AudioBuffer<float>& chunk, const Settings& settings, bool collapse,
                       const std::atomic<float>& makeupGain);
    void collapseStereo (juce::AudioBuffer<float>& chunk, bool collapse);
    void addJingle (juce::AudioBuffer<float>& chunk);
    void runEffectSection (juce::AudioBuffer<float>& chunk, const Settings& settings);
    void processEffectSlot (size_t slot, juce::AudioBuffer<float>& block, const Settings& settings);
    static void delaySlotOutput (juce::AudioBuffer<float>& buffer, juce::AudioBuffer<float>& ring, int& position);

    double rate = 44100.0;

    ZUVOutputStage outputStage;
    std::array<juce::dsp::Reverb, numSlots> reverbs;
    std::array<juce::dsp::Chorus<float>, numSlots> choruses;
    std::array<juce::dsp::Phaser<float>, numSlots> phasers;
    std::array<ZUVStereoChorus, numSlots> stereoChoruses;
    std::array<MetalZoneEffect, numSlots> metalZones;
    MetalControlValues metalParameterValues {};

    juce::AudioBuffer<float> wetAlignRing, dryAlignRing;
    int wetAlignPosition = 0, dryAlignPosition = 0;
    juce::AudioBuffer<float> dryCopy;
    std::array<juce::AudioBuffer<float>, numSlots> parallelAlignRing;
    std::array<int, numSlots> parallelAlignPosition {};
    juce::AudioBuffer<float> fxChain;
    std::array<juce::AudioBuffer<float>, numSlots> fxScratch;
    std::array<juce::AudioBuffer<float>, numSlots> fxDelayLine;
    std::array<int, numSlots> fxDelayPosition {};
    std::array<juce::AudioBuffer<float>, numSlots> fxPreDelayLine;
    std::array<int, numSlots> fxPreDelayPosition {};

    juce::AudioBuffer<float> stereoCollapseRing;
    int stereoCollapseDelay = 8;
    int stereoCollapseWritePosition = 0;

    std::atomic<bool> jinglePlaying { false };
    std::atomic<bool> jingleResetRequested { false };
    double jinglePhase = 0.0;
    float jingleNoteFrequency = 440.0f;
    int jingleNoteIndex = 0;
    int jingleSamplesLeft = 0;

    // Tests look at the prepared buffers and positions.
    friend struct OutputChainProbe;
};
