#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

namespace zuvRoland { class Model; }

// The processor's synthesiser: owns the voices and the zone sounds and decides which zones a
// note starts.
class ZUVLayeredSynthesiser : public juce::Synthesiser
{
public:
    ZUVLayeredSynthesiser() = default;

    void setRolandModel (zuvRoland::Model* model) noexcept { rolandModel = model; }
    zuvRoland::Model* getRolandModel() const noexcept { return rolandModel; }

private:
    zuvRoland::Model* rolandModel = nullptr;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (ZUVLayeredSynthesiser)
};
