#include "engine/KarvoManager.h"

#include <algorithm>

void KarvoManager::prepare (double newSampleRate)
{
    // The engines model hardware that never ran below 22.05 kHz.
    sampleRate = std::max (newSampleRate, 22050.0);
    cmiIix.prepare (sampleRate);
}
