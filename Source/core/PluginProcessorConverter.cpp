// The processor's converter loads: a run of the external converter fills a bank, whose first
// program loads through the SFZ path. A failed run leaves its one message in the status text.

#include "core/PluginProcessor.h"

bool ZUVBrovSamplerAudioProcessor::prepareConvertedBank (const juce::File& source, const juce::String& family,
                                                         ConvertedBank& bank, bool allProjectSamples)
{
    setStatusText ({});

    // The processor's going stops the converter at once instead of waiting for its time limit.
    const zuvMoss::ConverterRequest request { source, family, allProjectSamples, converterTimeLimitMs.load(),
                                              [this] { return backgroundJobs.isCancelling(); } };
    auto programs = zuvMoss::runConverter (request, bank, formatManager);

    if (! programs)
    {
        setStatusText (programs.error);
        return false;
    }

    static_cast<zuvMoss::ConvertedPrograms&> (bank) = std::move (*programs.data);
    return true;
}

bool ZUVBrovSamplerAudioProcessor::loadViaConvertWithMoss (const juce::File& source, const juce::String& family)
{
    ConvertedBank bank;

    if (! prepareConvertedBank (source, family, bank, false))
        return false;

    return loadSfz (bank.files.getFirst(), bank.folder);
}

bool ZUVBrovSamplerAudioProcessor::loadConvertedInstrument (const juce::File& source, const juce::String& family)
{
    if (! loadViaConvertWithMoss (source, family))
        return false;

    forgetPresetAfterLoad();
    applyFreshSampleDefaults();
    return true;
}
