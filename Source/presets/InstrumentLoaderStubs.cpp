#include "core/PluginProcessor.h"

// Instrument readers that are not in place yet. Each refuses with a message the editor can show
// and changes nothing.

bool ZUVBrovSamplerAudioProcessor::loadSfz (const juce::File&)
{
    setStatusText ("SFZ import is not available in this version.");
    return false;
}
