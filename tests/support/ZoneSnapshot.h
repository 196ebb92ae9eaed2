/*
 * Flattens each zone into a plain value, so whole snapshots compare with == by length, order and
 * fields.
 */
#pragma once

#include "core/PluginProcessor.h"

#include <vector>

// What a test compares to show that a refused load left the instrument alone.
struct ZoneSnapshot
{
    juce::String name;
    // Compared by address, not by audio: equal samples in two buffers differ. It doesn't keep the
    // sample alive.
    const juce::AudioBuffer<float>* buffer;
    bool inUse;
    int root, low, high;

    bool operator== (const ZoneSnapshot&) const = default;
};

inline std::vector<ZoneSnapshot> snapshotZones (const ZUVBrovSamplerAudioProcessor& processor)
{
    std::vector<ZoneSnapshot> result;

    for (auto* z : processor.getZones())
        result.push_back ({ z->zoneName, z->sampleBuffer.get(), z->inUse, z->rootKey, z->lowKey, z->highKey });

    return result;
}

inline int loadedZoneCount (const ZUVBrovSamplerAudioProcessor& processor)
{
    int count = 0;

    // Asks the processor about each index instead of reading inUse as the snapshot does.
    for (int z = 0; z < ZUVBrovSamplerAudioProcessor::numZones; ++z)
        count += processor.isZoneLoaded (z) ? 1 : 0;

    return count;
}
