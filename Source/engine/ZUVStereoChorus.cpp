/*
 * Clamps and stores the audio settings that the class's getters report.
 */
#include "engine/ZUVStereoChorus.h"

#include <algorithm>

void ZUVStereoChorus::prepare (double newSampleRate, int newMaximumBlockSize)
{
    sampleRate = std::max (newSampleRate, 22050.0);
    maximumBlockSize = std::max (0, newMaximumBlockSize);
}
