/*
 * Writes an empty "presetPath" at once on the message thread or when no message manager exists;
 * otherwise it posts the same write, so the old path can still be there when the call returns.
 */
#include "core/PresetPathClearing.h"

#include "core/PluginProcessor.h"

void clearPresetPath (ZUVBrovSamplerAudioProcessor& processor)
{
    auto* messageManager = juce::MessageManager::getInstanceWithoutCreating();

    if (messageManager == nullptr || messageManager->isThisTheMessageThread())
    {
        processor.getValueTreeState().state.setProperty ("presetPath", juce::String(), nullptr);
        return;
    }

    juce::MessageManager::callAsync ([weak = juce::WeakReference<ZUVBrovSamplerAudioProcessor> (&processor)]
    {
        if (auto* alive = weak.get())
            alive->getValueTreeState().state.setProperty ("presetPath", juce::String(), nullptr);
    });
}
