#pragma once

#include <juce_events/juce_events.h>

#include "core/PluginProcessor.h"
#include "ProcessorAccess.h"
#include "engine/voice/ZUVSamplerVoice.h"

#include <memory>

// Each character mode's own filter, the one the coupling gives it when it is chosen.
inline constexpr int ownFilterOfMode[] { 0, 4, 10, 5, 6, 7, 9, 11, 12, 13 };

// A parameter set to a plain value through the host's path, so its listeners hear of it.
inline void setParameter (ZUVBrovSamplerAudioProcessor& p, const char* id, float plain)
{
    auto* parameter = processorAccess::parameterTree (p).getParameter (id);
    parameter->setValueNotifyingHost (parameter->convertTo0to1 (plain));
}

// Zone 0 plays `audio` on every key (root key 60) with a loop over its middle half, pushed into
// the voices as a load would.
inline void installLoopedZone (ZUVBrovSamplerAudioProcessor& p, std::shared_ptr<juce::AudioBuffer<float>> audio,
                               double sourceRate)
{
    {
        const juce::ScopedLock sl (p.getProcessorLock());
        auto& zone = processorAccess::zone (p, 0);
        zone.sampleBuffer = std::move (audio);
        zone.sourceRate = sourceRate;
        zone.rootKey = 60;
        zone.inUse = true;
        zone.nativeLoopEnabled = true;
        zone.nativeLoopStart = 0.25;
        zone.nativeLoopEnd = 0.75;
    }

    p.refreshVoiceParameters();
}

inline int countActiveVoices (const ZUVBrovSamplerAudioProcessor& p)
{
    int active = 0;

    for (int i = 0; i < ZUVBrovSamplerAudioProcessor::numVoices; ++i)
        active += processorAccess::voice (p, i)->isVoiceActive() ? 1 : 0;

    return active;
}

// A processor run block by block as a host runs it, with the MIDI of the next block in `midi`.
struct RenderedProcessor
{
    explicit RenderedProcessor (int blockSize) : buffer (2, blockSize) {}

    void renderBlock()
    {
        p.processBlock (buffer, midi);
        midi.clear();
    }

    int activeVoices() const { return countActiveVoices (p); }

    const juce::ScopedJuceInitialiser_GUI juce;
    ZUVBrovSamplerAudioProcessor p;
    juce::AudioBuffer<float> buffer;
    juce::MidiBuffer midi;
};
