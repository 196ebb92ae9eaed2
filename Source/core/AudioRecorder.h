#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

#include <atomic>
#include <memory>

// The recorder: input meters, a 120-second capture filled by the audio thread, and the finished
// take.
//
// Locking: the message thread alone allocates, copies and frees the capture and the take, outside
// the recording lock; it holds the lock only to swap pointers and to wait out a block the audio
// thread is writing. The audio thread only tries the lock and skips a block it cannot have, so it
// never waits, allocates or drops the last reference to a buffer. The flags, meters and lengths
// are atomics the overlays poll without the lock.
class AudioRecorder
{
public:
    using SampleBuffer = std::shared_ptr<juce::AudioBuffer<float>>;

    AudioRecorder() = default;
    // Stops the recording and waits out a block the audio thread may be writing.
    ~AudioRecorder();

    // Audio thread, before the processor lock: input meters and the armed recording.
    void push (const float* const* channels, int numChannels, int numSamples);

    // Message thread. `hostRate` is the rate the input arrives at (0 when unknown: 44100).
    void start (double hostRate, float thresholdDb);
    void stop();
    void clear();
    void setGainDb (float dB);
    void copyWaveform (float* out, int count, double minimumSeconds) const;

    // The finished take and its rate, when it holds at least one frame. A take is never written
    // once made, so the caller may read it without the lock.
    struct Take
    {
        SampleBuffer audio;
        double sampleRate = 44100.0;
    };

    Take getTake() const;

    // Any thread, no lock.
    double getDurationSeconds() const;
    bool isActive() const noexcept { return recordingActive.load(); }
    bool isTriggered() const noexcept { return recordingTriggered.load(); }
    bool isTakeReady() const noexcept { return takeReady.load(); }
    float getInputPeakLeft() const noexcept { return inputPeakLeft.load(); }
    float getInputPeakRight() const noexcept { return inputPeakRight.load(); }
    int getRecordedLength() const noexcept { return recordedLength.load(); }
    double getRate() const noexcept { return recordingRate.load(); }
    float getGainDb() const noexcept { return recordingGainDb.load(); }

    // Message thread (the only writer).
    float getThresholdDb() const noexcept { return recordingThresholdDb; }

private:
    juce::CriticalSection recordingLock;
    SampleBuffer recordingBuffer;
    SampleBuffer recordedTake;
    std::atomic<bool> recordingActive { false };
    std::atomic<bool> recordingTriggered { false };
    std::atomic<bool> takeReady { false };
    std::atomic<float> inputPeakLeft { 0.0f };
    std::atomic<float> inputPeakRight { 0.0f };
    std::atomic<int> recordedLength { 0 };
    std::atomic<double> recordingRate { 44100.0 };
    std::atomic<int> recordWritePosition { 0 };
    float recordingThresholdDb = -36.0f;
    std::atomic<float> recordingGainDb { 0.0f };

    // Tests look at the capture, the lock and the write position.
    friend struct AudioRecorderProbe;

    JUCE_DECLARE_NON_COPYABLE (AudioRecorder)
};
