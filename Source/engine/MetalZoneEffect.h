/*
 * Holds the pedal's default controls and its prepared state; prepare must run first, since until
 * then there is no oversampler and the latency reads 0.
 */
#pragma once

#include <juce_dsp/juce_dsp.h>

#include <memory>

// High-gain distortion pedal model, eight times oversampled; offered by both effect slots.
class MetalZoneEffect
{
public:
    struct Controls
    {
        // dist and mix run from 0 to 1, midFreq is in Hz and the others are in dB.
        float dist = 0.45f;
        float low = 0.0f;
        float high = 0.0f;
        float middle = 0.0f;
        float midFreq = 1000.0f;
        float level = -6.0f;
        float mix = 1.0f;
        float input = 0.0f;
    };

    MetalZoneEffect() = default;

    void prepare (double sampleRate, int maximumBlockSize);

    int getLatencySamples() const noexcept { return latencySamples; }
    double getSampleRate() const noexcept { return sampleRate; }

private:
    double sampleRate = 44100.0;
    int latencySamples = 0;
    int maximumBlockSize = 1;
    std::unique_ptr<juce::dsp::Oversampling<float>> oversampler;
    // Delays the dry signal by latencySamples.
    juce::AudioBuffer<float> dryRing;
};
