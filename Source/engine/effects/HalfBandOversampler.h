#pragma once

#include <juce_dsp/juce_dsp.h>

#include <array>
#include <vector>

// Two channels at four times the rate through two 2x half-band equiripple FIR stages: bit for
// bit what juce::dsp::Oversampling<float> (2 channels, order 2, filterHalfBandFIREquiripple,
// maximum quality, no integer latency) gives, with the same filters. The work is laid out
// differently: each stage keeps its delay lines as windows into a longer buffer instead of
// moving them every sample, and works out four outputs at once in vector lanes, each lane
// summing its taps in the original order.
class HalfBandOversampler
{
public:
    static constexpr int factor = 4;

    // Designs the filters and sizes every buffer for blocks of up to maximumBlockSize base-rate
    // samples; clears the state. Allocates: not for the audio thread.
    void prepare (int maximumBlockSize);

    void reset() noexcept;

    // Base-rate samples of delay, up and down together.
    float getLatencyInSamples() const noexcept { return latency; }

    // Upsamples numSamples (at most the prepared block size) of both channels. The result, four
    // times as long, is in getUpsampled (0) and getUpsampled (1) and may be changed in place
    // before processDown.
    void processUp (const float* left, const float* right, int numSamples) noexcept;
    float* getUpsampled (int channel) noexcept { return stages[1].output[(size_t) channel].data(); }

    // Downsamples the 4 numSamples upsampled samples into left and right.
    void processDown (float* left, float* right, int numSamples) noexcept;

private:
    struct Stage
    {
        void design (float transitionUp, float stopbandUp, float transitionDown, float stopbandDown);
        void allocate (int maximumInputSamples);
        void clear() noexcept;

        // input: numSamples at the stage's lower rate; writes 2 numSamples into output.
        void up (int channel, const float* input, int numSamples) noexcept;
        // Reads 2 numSamples of output, writes numSamples at the lower rate.
        void down (int channel, float* result, int numSamples) noexcept;

        std::vector<float> firUp, firDown;   // the even taps 0, 2, ... below the centre, then the centre tap
        int lengthUp = 0, lengthDown = 0;    // filter lengths N
        int centreUp = 0;                    // index into the up window of the odd outputs' sample
        int oddDelay = 0;                    // samples the down filter's centre tap lags its odd inputs

        // Per channel: the delay lines' windows and the stage's 2x output.
        std::array<std::vector<float>, 2> upWindow, downWindow, oddWindow, output;
    };

    std::array<Stage, 2> stages;
    float latency = 0.0f;
};
