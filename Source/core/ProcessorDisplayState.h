#pragma once

#include <atomic>

// Values the audio thread publishes once per block for the editor to poll.
struct ProcessorDisplayState
{
    std::atomic<float> outputPeakLeft { 0.0f };
    std::atomic<float> outputPeakRight { 0.0f };
    std::atomic<float> pitchWheelDisplay { 0.0f };
    std::atomic<float> modWheelDisplay { 0.0f };
    std::atomic<float> playheadPosition { -1.0f };
    std::atomic<float> cpuLoad { 0.0f };
    std::atomic<int> activeVoiceCount { 0 };
    std::atomic<float> panDisplay { 0.0f };
    std::atomic<bool> midiActivity { false };
};
