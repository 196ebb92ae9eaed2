#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

#include <cmath>

// Sizing helpers for the buffers prepareToPlay makes.
namespace zuvBuffers
{
// Nearest integer, ties to even.
inline int roundHalfEven (double value)
{
    return (int) std::nearbyint (value);
}

// Resizes only when the size changes; a resized buffer starts zero-filled.
inline void sizeBuffer (juce::AudioBuffer<float>& buffer, int channels, int frames)
{
    if (buffer.getNumChannels() != channels || buffer.getNumSamples() != frames)
        buffer.setSize (channels, frames, false, true, false);
}

inline void sizeAndClear (juce::AudioBuffer<float>& buffer, int channels, int frames)
{
    sizeBuffer (buffer, channels, frames);
    buffer.clear();
}
} // namespace zuvBuffers
