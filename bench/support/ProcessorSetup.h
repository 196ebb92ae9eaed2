#pragma once

#include "core/PluginProcessor.h"
#include "engine/voice/ZUVSamplerVoice.h"

#include <memory>

// A parameter set to a plain value through the host's path, so its listeners hear of it.
inline void setParameter (ZUVBrovSamplerAudioProcessor& p, const char* id, float plain)
{
    auto* parameter = p.parameters.getParameter (id);
    parameter->setValueNotifyingHost (parameter->convertTo0to1 (plain));
}

// Zone 0 plays `audio` on every key (root key 60) with a loop over its middle half, pushed into
// the voices as a load would.
inline void installLoopedZone (ZUVBrovSamplerAudioProcessor& p, std::shared_ptr<juce::AudioBuffer<float>> audio,
                               double sourceRate)
{
    {
        const juce::ScopedLock sl (p.getProcessorLock());
        auto& zone = *p.zones[0];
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

    for (auto* voice : p.voices)
        active += voice->isVoiceActive() ? 1 : 0;

    return active;
}
