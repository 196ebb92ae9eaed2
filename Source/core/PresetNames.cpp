// The preset name with its stereo-collapse switch, the sample name the editor shows, and the
// single-sample install of the oldest preset data.

#include "core/PluginProcessor.h"

juce::String ZUVBrovSamplerAudioProcessor::getPresetName() const
{
    const juce::ScopedLock sl (processorLock);
    return presetName;
}

void ZUVBrovSamplerAudioProcessor::setPresetName (const juce::String& name)
{
    const auto trimmed = name.trim();

    const juce::ScopedLock sl (processorLock);
    presetName = trimmed.isNotEmpty() ? trimmed : juce::String ("INIT PATCH");
    updateNovationStereoModeFromPresetName();
    parameters.state.setProperty ("presetName", presetName, nullptr);
}

juce::String ZUVBrovSamplerAudioProcessor::getSampleName() const
{
    juce::File file;

    {
        const juce::ScopedLock sl (processorLock);
        file = currentSampleFile;
    }

    // Looked up after unlocking: the editor asks on its timer, and this touches the disk.
    return file.existsAsFile() ? file.getFileNameWithoutExtension() : juce::String ("NO SAMPLE");
}

void ZUVBrovSamplerAudioProcessor::updateNovationStereoModeFromPresetName()
{
    novationStereoMode = presetName.containsIgnoreCase ("NOVATION");
}

bool ZUVBrovSamplerAudioProcessor::installPresetSample (std::shared_ptr<juce::AudioBuffer<float>> buffer, double sampleRate,
                                                        const juce::File& file, const juce::String& name, int rootKey)
{
    selectZone (0);

    if (! installSample (std::move (buffer), sampleRate, file))
        return false;

    const juce::ScopedLock sl (processorLock);
    currentZone->zoneName = name;
    currentZone->rootKey = juce::jlimit (0, 127, rootKey);
    presetName = name.isNotEmpty() ? name.toUpperCase() : juce::String ("INIT PATCH");
    updateNovationStereoModeFromPresetName();
    return true;
}
