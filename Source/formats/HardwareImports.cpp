#include "core/PluginProcessor.h"

// Hardware-format imports and the converter. Each refuses with a message the editor can show
// until its reader is in place; none may report success without loading anything.

bool ZUVBrovSamplerAudioProcessor::loadKontaktInstrument (const juce::File&, const juce::String&,
                                                          const juce::File&, bool)
{
    const juce::ScopedLock sl (getProcessorLock());
    kontaktImportMessage = "Kontakt instrument import is not available in this version.";
    return false;
}
