/*
 * Aliases a recorder's own members by reference, so a test reads and changes live state rather
 * than a snapshot, and the recorder must outlive the probe. Making a probe does not take the lock;
 * a test enters it itself.
 */
#pragma once

#include "core/AudioRecorder.h"
#include "core/PluginProcessor.h"

// The recorder's capture, take, lock and write position, for tests that check them directly.
struct AudioRecorderProbe
{
    explicit AudioRecorderProbe (AudioRecorder& recorder)
        : recordingLock (recorder.recordingLock), recordingBuffer (recorder.recordingBuffer),
          recordedTake (recorder.recordedTake), recordWritePosition (recorder.recordWritePosition),
          inputPeakLeft (recorder.inputPeakLeft), inputPeakRight (recorder.inputPeakRight)
    {
    }

    juce::CriticalSection& recordingLock;
    AudioRecorder::SampleBuffer& recordingBuffer;
    AudioRecorder::SampleBuffer& recordedTake;
    std::atomic<int>& recordWritePosition;
    std::atomic<float>& inputPeakLeft;
    std::atomic<float>& inputPeakRight;
};

inline AudioRecorderProbe recorderOf (ZUVBrovSamplerAudioProcessor& p)
{
    // Copies of the returned probe still refer to the same recorder.
    return AudioRecorderProbe (p.getRecorder());
}
