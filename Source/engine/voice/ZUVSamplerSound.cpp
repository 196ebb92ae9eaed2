/*
 * Answers whether a zone may play a key and how loud its velocity window lets it be, and returns
 * groups of its fields to their empty values. The synthesiser uses the answers to choose zones,
 * and the voice uses windowGain() again for its level. makeEmpty() chains the partial resets.
 */
#include "engine/voice/ZUVSamplerSound.h"

#include <cmath>

int velocityToMidi (float velocity) noexcept
{
    const float scaled = 127.0f * velocity;

    // Converting NaN or infinity to int is undefined, so they are settled here: positive infinity
    // gives 127, NaN and negative infinity give 0.
    if (! std::isfinite (scaled))
        return scaled > 0.0f ? 127 : 0;

    return juce::jlimit (0, 127, (int) std::nearbyint (scaled));
}

bool ZUVSamplerSound::appliesToNote (int midiNoteNumber)
{
    return inUse && (! sliceZone || sliceEnabled) && sampleBuffer != nullptr
        && lowKey <= midiNoteNumber && midiNoteNumber <= highKey;
}

float ZUVSamplerSound::windowGain (int velocityNumber) const noexcept
{
    float gain = 1.0f;

    // The fade is 0 at the edge itself: a low velocity of 40 with a fade of 10 gives 0 at 40, 0.5
    // at 45 and 1 from 50 up.
    if (zoneVariant.fadeLow > 0)
        gain = std::min ((float) (velocityNumber - lowVelocity) / (float) zoneVariant.fadeLow, 1.0f);

    if (zoneVariant.fadeHigh > 0)
        gain = std::min ((float) (highVelocity - velocityNumber) / (float) zoneVariant.fadeHigh, gain);

    // Without fades the result is 1 even outside the window, so callers must test
    // containsVelocity() as well.
    return juce::jlimit (0.0f, 1.0f, gain);
}

bool ZUVSamplerSound::appliesToChannel (int)
{
    return true;
}

void ZUVSamplerSound::clearImportedSettings() noexcept
{
    akaiPcm = false;
    zonePlaybackMode = -1;
    akaiEnvelope = {};
    nativeLoopEnabled = false;
    nativeLoopStart = 0.0;
    nativeLoopEnd = 1.0;
}

void ZUVSamplerSound::clearWorkingLoop() noexcept
{
    workingLoopEnabled = false;
    workingLoopStart = 0;
    workingLoopEnd = 0;
    workingLoopMode = 1;
}

void ZUVSamplerSound::clearSliceRange() noexcept
{
    sliceZone = false;
    sliceStart = 0;
    sliceEnd = 0;
    sliceEdgeFade = true;
}

void ZUVSamplerSound::resetSlicePlayback() noexcept
{
    sliceEnabled = true;
    sliceMode = 0;
    sliceDirection = 0;
}

void ZUVSamplerSound::makeEmpty (int index)
{
    zoneName = "ZONE " + juce::String (index + 1);
    sourceFile = juce::File();
    rootKey = 60;
    lowKey = 0;
    highKey = 127;
    lowVelocity = 0;
    highVelocity = 127;
    zoneVariant = {};
    zoneGain = 1.0f;
    zonePan = 0.0f;
    zoneTune = 0.0f;
    fixedPitch = false;
    clearImportedSettings();
    clearWorkingLoop();
    clearSliceRange();
    resetSlicePlayback();
    // The sample buffer stays in place; this flag is what makes appliesToNote() and isLoaded()
    // refuse the zone.
    inUse = false;
}
