#pragma once

#include "engine/effects/HalfBandOversampler.h"

#include <juce_dsp/juce_dsp.h>

#include <cstdint>
#include <memory>
#include <vector>

// Last stage of the output: gain ramp and a stereo-linked look-ahead limiter at four times the
// sample rate. The limited signal never exceeds `ceiling` at the oversampled rate; only the
// downsampling filter can add a small overshoot. Below the ceiling the stage is a pure delay of
// getLatencySamples() at every frequency.
class ZUVOutputStage
{
public:
    static constexpr float ceiling = 0.8709636f; // -1.2 dBFS

    ZUVOutputStage() = default;

    // Sizes every buffer; the gain starts at initialGain without a ramp. Not real-time safe.
    void prepare (double sampleRate, int maximumBlockSize, float initialGain);

    // Applies the gain (clamped to [0, 3], ramped over 10 ms) and the limiter in place to the
    // first one or two channels of the buffer; a mono buffer drives both detector sides. Blocks
    // of any length are walked in chunks of at most getMaximumBlockSize(). Does nothing before
    // the first prepare. Allocates nothing.
    void process (juce::AudioBuffer<float>& buffer, float gain) noexcept;

    // Base-rate samples by which the stage delays its input: the look-ahead plus the
    // oversampler's latency; 0 before the first prepare.
    int getLatencySamples() const noexcept;

    double getSampleRate() const noexcept { return sampleRate; }
    int getMaximumBlockSize() const noexcept { return maximumBlockSize; }

private:
    void processChunk (juce::AudioBuffer<float>& buffer, int start, int numSamples) noexcept;
    void limitOversampled (float* left, float* right, size_t numSamples) noexcept;

    std::unique_ptr<HalfBandOversampler> oversampler;
    juce::AudioBuffer<float> scratch;
    juce::AudioBuffer<float> delayRing;
    juce::SmoothedValue<float, juce::ValueSmoothingTypes::Linear> gain;
    std::vector<float> gainRing;
    std::vector<float> peakValues;
    std::vector<std::uint64_t> peakIndices;
    int maximumBlockSize = 1;
    int windowLength = 5;
    int ringPosition = 0;
    int peakHead = 0;
    int peakTail = 0;
    std::uint64_t sampleCounter = 0;
    double gainSum = 5.0;
    float envelopeGain = 1.0f;
    float releaseCoefficient = 0.0f;

    // Oversampled-rate delay that rounds the filters' latency up to whole base-rate samples.
    juce::AudioBuffer<float> alignRing;
    int alignLength = 0;
    int alignPosition = 0;
    int oversamplerLatency = 0; // base-rate samples, filters plus alignRing
    double sampleRate = 44100.0;
};
