// Feeds arbitrary bytes to the preset data reader, as a preset file and as a host state. It must
// refuse bad input with a message and never read outside the bytes it was given.

#include "presets/PresetData.h"

extern "C" int LLVMFuzzerTestOneInput (const uint8_t* data, size_t size)
{
    for (const bool fromHostState : { false, true })
    {
        const auto result = zuvPreset::readPresetData (data, size, juce::File(), fromHostState);

        if (! result && result.error.isEmpty())
            __builtin_trap();
    }

    return 0;
}
