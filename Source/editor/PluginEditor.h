#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

class ZUVBrovSamplerAudioProcessor;

// The main window. It reads the processor directly and polls its display values.
class ZUVBrovSamplerAudioProcessorEditor : public juce::AudioProcessorEditor
{
public:
    static constexpr int windowWidth = 1280;
    static constexpr int windowHeight = 731;

    explicit ZUVBrovSamplerAudioProcessorEditor (ZUVBrovSamplerAudioProcessor&);
    ~ZUVBrovSamplerAudioProcessorEditor() override;

    void paint (juce::Graphics&) override;
    void resized() override;

private:
    ZUVBrovSamplerAudioProcessor& processor;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (ZUVBrovSamplerAudioProcessorEditor)
};
