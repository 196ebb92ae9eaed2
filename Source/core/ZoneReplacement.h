#pragma once

#include "core/PluginProcessor.h"

#include <memory>
#include <vector>

// Empties every zone for a loader that is about to fill them anew. The caller holds the processor
// lock and keeps the returned buffers until it has let go of it, so a large free never holds up
// the audio thread.
inline std::vector<std::shared_ptr<juce::AudioBuffer<float>>> clearZonesKeepingAudio (ZUVBrovSamplerAudioProcessor& p)
{
    std::vector<std::shared_ptr<juce::AudioBuffer<float>>> previous;
    previous.reserve (p.zones.size() + 1);

    for (auto* z : p.zones)
        previous.push_back (z->sampleBuffer);

    previous.push_back (p.currentSampleBuffer);

    for (int z = 0; z < ZUVBrovSamplerAudioProcessor::numZones; ++z)
        p.clearZone (z, true);

    return previous;
}
