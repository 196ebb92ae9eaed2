#pragma once

#include "engine/CmiIixKarvo.h"

// Holds a voice's character engines and runs the one of the current character mode.
class KarvoManager
{
public:
    void prepare (double sampleRate);

    double getSampleRate() const noexcept { return sampleRate; }

    CmiIixKarvo& getCmiIixKarvo() noexcept { return cmiIix; }
    const CmiIixKarvo& getCmiIixKarvo() const noexcept { return cmiIix; }

private:
    double sampleRate = 44100.0;
    CmiIixKarvo cmiIix;
};
