#pragma once

#include "core/InstrumentInstaller.h"

// For loaders that still fill the zones themselves; InstrumentInstaller::replaceInstrument does
// all of it for a described instrument.
inline std::vector<std::shared_ptr<juce::AudioBuffer<float>>> clearZonesKeepingAudio (ZUVBrovSamplerAudioProcessor& p)
{
    return InstrumentInstaller (p).clearZonesKeepingAudio();
}
