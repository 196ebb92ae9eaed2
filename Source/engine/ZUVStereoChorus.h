/*
 * Holds the sample rate and block size given to prepare; before that they read 44100 and 0.
 */
#pragma once

// Stereo chorus of the effect slots.
class ZUVStereoChorus
{
public:
    ZUVStereoChorus() = default;

    void prepare (double sampleRate, int maximumBlockSize);

    double getSampleRate() const noexcept { return sampleRate; }
    int getMaximumBlockSize() const noexcept { return maximumBlockSize; }

private:
    double sampleRate = 44100.0;
    int maximumBlockSize = 0;
};
