#pragma once

// A processor prepared at 44.1 kHz with zones filled the way loaders fill them, for tests of the
// processor's zone, slice and sample-edit operations.

#include "core/PluginProcessor.h"

#include <functional>
#include <memory>

namespace processortest
{
using Buffer = juce::AudioBuffer<float>;
using SharedBuffer = std::shared_ptr<Buffer>;

inline SharedBuffer makeAudio (int frames, const std::function<float (int channel, int frame)>& valueAt, int channels = 1)
{
    auto buffer = std::make_shared<Buffer> (channels, frames);

    for (int ch = 0; ch < channels; ++ch)
        for (int i = 0; i < frames; ++i)
            buffer->setSample (ch, i, valueAt (ch, i));

    return buffer;
}

struct ProcessorRig
{
    static constexpr double rate = 44100.0;
    static constexpr int blockSize = 512;

    ZUVBrovSamplerAudioProcessor p;

    ProcessorRig() { p.prepareToPlay (rate, blockSize); }

    // Installs audio into a zone through the loaders' path; the zone becomes the selected one.
    SharedBuffer install (int zone, SharedBuffer audio, const juce::String& name = "SOURCE", double sourceRate = rate)
    {
        if (! p.installSampleInZone (zone, audio, sourceRate, {}, name))
            return nullptr;

        return audio;
    }

    // Marks zones as taken without giving them audio, so searches for empty zones skip them.
    void occupy (int first, int last)
    {
        const juce::ScopedLock sl (p.getProcessorLock());

        for (int z = first; z <= last; ++z)
            p.getZone (z)->inUse = true;
    }

    void setParameter (const char* id, float plain)
    {
        auto* parameter = p.getValueTreeState().getParameter (id);
        parameter->setValueNotifyingHost (parameter->convertTo0to1 (plain));
    }

    float parameter (const char* id) { return p.getValueTreeState().getRawParameterValue (id)->load(); }

    // The block is the rig's own, so rendering inside an allocation count allocates nothing itself.
    void render (int blocks = 1)
    {
        for (int b = 0; b < blocks; ++b)
        {
            renderMidi.clear();
            p.processBlock (renderBlock, renderMidi);
        }
    }

    const Buffer* zoneBuffer (int zone) const { return p.getZone (zone)->sampleBuffer.get(); }

    juce::AudioBuffer<float> renderBlock { 2, blockSize };
    juce::MidiBuffer renderMidi;
};
} // namespace processortest
