/*
 * Lets a loaded zone answer notes within its inclusive key range, on any channel; a slice zone
 * also needs slices enabled.
 */
#include "engine/ZUVSamplerSound.h"

bool ZUVSamplerSound::appliesToNote (int midiNoteNumber)
{
    if (! isLoaded() || (sliceZone && ! sliceEnabled))
        return false;

    return midiNoteNumber >= lowKey && midiNoteNumber <= highKey;
}

bool ZUVSamplerSound::appliesToChannel (int)
{
    return true;
}
