#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include "editor/GainLookAndFeel.h"
#include "editor/HardwareLookAndFeel.h"

#include <array>
#include <functional>

class ZUVBrovSamplerAudioProcessor;

// Records the plug-in's audio input into a take and loads the take into the sampler. The recorder
// itself runs in the processor: this panel arms and stops it, sets its gain and trigger threshold,
// and shows its meters, elapsed time and the take's level curve. Message thread only.
class AudioSampleRecOverlay : public juce::Component,
                              public juce::Timer
{
public:
    AudioSampleRecOverlay (ZUVBrovSamplerAudioProcessor&, std::function<void()> onClose,
                           std::function<void()> onTakeChanged, std::function<void()> onOpenEditor);
    ~AudioSampleRecOverlay() override;

    void loadRecordedTakeClicked();

    bool isRecording() const noexcept { return recording; }
    bool isTakeLoaded() const noexcept { return takeLoaded; }
    double getRecordedSeconds() const noexcept { return recordedSeconds; }
    float getInputLevel (int channel) const noexcept { return channel == 0 ? inputLevelLeft : inputLevelRight; }
    // The status line: READY, WAITING LEVEL, RECORDING or TAKE LOADED.
    juce::String getStatusText() const;

    void paint (juce::Graphics&) override;
    void resized() override;
    void timerCallback() override;

private:
    ZUVBrovSamplerAudioProcessor& processor;
    HardwareLookAndFeel hardwareLookAndFeel;
    GainLookAndFeel gainLookAndFeel;

    juce::TextButton backButton { "BACK" }, recButton { "REC" }, stopButton { "STOP" }, loadTakeButton { "LOAD TAKE" },
        clearButton { "CLEAR" }, editButton { "EDIT" };
    juce::Slider gainSlider { "GAIN" }, thresholdSlider { "THRESHOLD" };

    std::function<void()> onClose, onTakeChanged, onOpenEditor;

    float inputGainDb = 0.0f;
    float thresholdDb = -36.0f;
    float inputLevelLeft = 0.0f, inputLevelRight = 0.0f;
    double recordedSeconds = 0.0;
    bool recording = false;
    bool takeLoaded = false;
    std::array<float, 360> capturePoints {};

    void recClicked();
    void stopClicked();
    void clearClicked();
    void paintGainScale (juce::Graphics&);
    void paintCaptions (juce::Graphics&);

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (AudioSampleRecOverlay)
};
