#pragma once

#include <juce_dsp/juce_dsp.h>

#include <memory>

// Last stage of the output: gain ramp and a stereo-linked look-ahead limiter at four times the
// sample rate.
class ZUVOutputStage
{
public:
    ZUVOutputStage() = default;

    void prepare (double sampleRate, int maximumBlockSize, float initialGain);

    // Base-rate samples by which the stage delays its input.
    int getLatencySamples() const noexcept;

    double getSampleRate() const noexcept { return sampleRate; }
    int getMaximumBlockSize() const noexcept { return maximumBlockSize; }

private:
    std::unique_ptr<juce::dsp::Oversampling<float>> oversampler;
    double sampleRate = 44100.0;
    int maximumBlockSize = 1;
    int lookAhead = 1;
    float gain = 1.0f;
};
