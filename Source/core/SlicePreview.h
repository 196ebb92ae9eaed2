#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

#include <memory>

// The slice the editor is auditioning; the audio callback mixes it into the output.
struct SlicePreview
{
    std::shared_ptr<juce::AudioBuffer<float>> buffer;
    double step = 1.0;      // source frames per output sample, negative when reversed
    double position = 0.0;  // next source frame
    int32_t startFrame = 0;
    int32_t endFrame = 0;
    bool edgeFade = true;
};
