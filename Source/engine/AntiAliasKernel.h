#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

// 8-tap Blackman-windowed sinc reader for one fractional frame position. Its cutoff falls below
// 0.48 of the sample rate when the sample plays faster than its own rate (ratio > 1), so the
// transposed sound does not alias.
//
// A kernel is a small value built once per rendered sample and read once per channel; it keeps
// no reference to the buffer. Building it interpolates rows of a weight table made once at
// start-up (no sines, no allocation); reading it costs eight multiply-adds.
class AntiAliasKernel
{
public:
    static constexpr int numTaps = 8;

    // length: frames of the sample. position: the read position in frames. ratio: playback
    // speed relative to the sample's own rate. lowFrame / highFrame: the frames the kernel may
    // touch are max(lowFrame, 0) .. end − 1, where end is highFrame when 0 <= highFrame < length,
    // else length. Taps beyond those bounds repeat the edge frame.
    AntiAliasKernel (int length, double position, double ratio, int lowFrame, int highFrame) noexcept;

    // One channel of buffer through the kernel; 0 when the kernel is not valid or the channel
    // does not exist. Taps beyond the buffer's own frames repeat its last frame.
    float read (const juce::AudioBuffer<float>& buffer, int channel) const noexcept;

    // Channels 0 and 1 in one call, each as read() gives it (0 for a missing channel).
    void readStereo (const juce::AudioBuffer<float>& buffer, float& left, float& right) const noexcept;

    bool isValid() const noexcept { return valid; }
    bool isExact() const noexcept { return exact; }
    int getBaseFrame() const noexcept { return baseFrame; }
    double getReadPosition() const noexcept { return readPosition; }
    int getTap (int index) const noexcept { return taps[index]; }
    bool isTapUsed (int index) const noexcept { return tapUsed[index]; }

    // Cutoff as a fraction of the sample rate for a playback ratio: 0.48 / max(|ratio|, 1),
    // kept within 0.08..0.48.
    static double cutoffForRatio (double ratio) noexcept;

private:
    float readSamples (const float* samples, int numFrames) const noexcept;
    float readLinear (const float* samples, int numFrames) const noexcept;

    double weights[numTaps] {};   // normalised to a unit sum (the kernel passes DC unchanged)
    int taps[numTaps] {};         // frame index of each tap, clamped into lowFrame..lastFrame
    bool tapUsed[numTaps] {};     // only the tap at distance 4 (a whole-frame position) is unused
    double readPosition = 0.0;    // the position clamped into lowFrame..lastFrame
    double weightSum = 0.0;       // sum of the raw weights
    int baseFrame = 0;            // floor (readPosition)
    bool valid = false;
    bool exact = false;           // a whole frame at ratio 1: read that frame directly
    bool linear = false;          // the weights cancel out: interpolate linearly instead
    int lowFrame = 0;
    int lastFrame = 0;
};
