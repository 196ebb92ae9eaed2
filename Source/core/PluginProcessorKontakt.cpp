// The processor's Kontakt loads: the reader decodes the whole instrument first, so the zones
// change only once it has all read; a refusal is kept as the Kontakt message.

#include "core/PluginProcessor.h"
#include "core/ZoneReplacement.h"

#include "formats/KontaktInstrumentReader.h"

static_assert (maxKontaktZones == ZUVBrovSamplerAudioProcessor::numZones);
static_assert (maxKontaktSampleFrames == ZUVBrovSamplerAudioProcessor::maxSampleFrames);

bool ZUVBrovSamplerAudioProcessor::loadKontaktInstrument (const juce::File& instrument, const juce::String& group,
                                                          const juce::File& samplesFolder, bool recovery)
{
    {
        const juce::ScopedLock sl (processorLock);
        kontaktImportMessage.clear();
    }

    // The mapping tool is not asked about an instrument that is not there.
    const auto mapping = instrument.existsAsFile() ? readKontaktMapping (getKontaktMappingTool(), instrument)
                                                   : ReadResult<KontaktMapping>::refused ({});
    auto read = readKontaktInstrument ({ instrument, group, samplesFolder, recovery }, mapping, formatManager);

    if (! read)
    {
        const juce::ScopedLock sl (processorLock);
        kontaktImportMessage = read.error;
        return false;
    }

    const auto& description = *read.data;

    // The instrument's old audio is let go of after unlocking.
    std::vector<std::shared_ptr<juce::AudioBuffer<float>>> previous;
    int rootNote = 60;

    {
        const juce::ScopedLock sl (processorLock);
        previous = clearZonesKeepingAudio (*this);

        for (size_t i = 0; i < description.zones.size(); ++i)
        {
            const auto& zone = description.zones[i];

            if (! installSampleInZone ((int) i, zone.audio, zone.sampleRate, zone.source, zone.name))
                return false;

            auto& z = *zones[i];
            z.rootKey = zone.rootKey;
            z.lowKey = zone.lowKey;
            z.highKey = zone.highKey;
            z.lowVelocity = zone.lowVelocity;
            z.highVelocity = zone.highVelocity;
            z.zoneGain = 1.0f;
        }

        selectZone (0);
        presetName = description.name;
        rootNote = zones[0]->rootKey;
    }

    refreshVoiceParameters();
    writeParameter ("rootNote", (float) rootNote);
    return true;
}

bool ZUVBrovSamplerAudioProcessor::loadKontaktInstrumentGroup (const juce::File& instrument, const juce::String& group,
                                                               const juce::File& samplesFolder, bool recovery)
{
    return loadKontaktInstrument (instrument, group, samplesFolder, recovery);
}

juce::Array<juce::File> ZUVBrovSamplerAudioProcessor::getKontaktMappedSampleFiles (const juce::File& instrument,
                                                                                   bool* legacy) const
{
    return kontaktMappedSampleFiles (getKontaktMappingTool(), instrument, legacy);
}

juce::StringArray ZUVBrovSamplerAudioProcessor::getKontaktMappedSampleNames (const juce::File& instrument, bool* legacy) const
{
    juce::StringArray names;

    for (const auto& file : getKontaktMappedSampleFiles (instrument, legacy))
        if (const auto name = file.getFileName().toLowerCase(); name.isNotEmpty())
            names.addIfNotAlreadyThere (name);

    return names;
}

void ZUVBrovSamplerAudioProcessor::setKontaktMappingTool (const KontaktMappingTool& tool)
{
    const juce::ScopedLock sl (processorLock);
    kontaktMappingTool = tool;
}

KontaktMappingTool ZUVBrovSamplerAudioProcessor::getKontaktMappingTool() const
{
    const juce::ScopedLock sl (processorLock);
    auto tool = kontaktMappingTool;
    // The processor's going stops a run at once instead of waiting out its limit.
    tool.cancelled = [this] { return backgroundJobs.isCancelling(); };
    return tool;
}
