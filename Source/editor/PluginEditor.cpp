#include "editor/PluginEditor.h"

#include "core/PluginProcessor.h"

ZUVBrovSamplerAudioProcessorEditor::ZUVBrovSamplerAudioProcessorEditor (ZUVBrovSamplerAudioProcessor& p)
    : juce::AudioProcessorEditor (p), processor (p)
{
    setResizable (false, false);
    setSize (windowWidth, windowHeight);
}

ZUVBrovSamplerAudioProcessorEditor::~ZUVBrovSamplerAudioProcessorEditor() = default;

void ZUVBrovSamplerAudioProcessorEditor::paint (juce::Graphics& g)
{
    g.fillAll (juce::Colour (0xff1b1d21));
}

void ZUVBrovSamplerAudioProcessorEditor::resized() {}
