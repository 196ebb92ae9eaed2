#include "core/PluginProcessor.h"

// Hardware-format imports and the converter. Each refuses with a message the editor can show
// until its reader is in place; none may report success without loading anything.

bool ZUVBrovSamplerAudioProcessor::loadViaConvertWithMoss (const juce::File&, const juce::String&)
{
    presetMakeupGain.store (1.0f);
    setStatusText ("The external converter is not available in this version.");
    return false;
}
