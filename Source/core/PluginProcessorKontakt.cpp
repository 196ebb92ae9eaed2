// The processor's Kontakt loads: the reader decodes the whole instrument first, then the installer
// puts it in the zones; a refusal is kept as the Kontakt message.

#include "core/PluginProcessor.h"

#include "core/InstrumentInstaller.h"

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

    // The Kontakt reader explains itself in a message of its own, not in the status line.
    if (! read)
    {
        const juce::ScopedLock sl (processorLock);
        kontaktImportMessage = read.error;
        return false;
    }

    return InstrumentInstaller (*this).replaceInstrument (std::move (*read.data));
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
