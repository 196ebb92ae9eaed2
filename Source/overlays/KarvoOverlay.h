#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include "editor/HardwareLookAndFeel.h"

#include <functional>
#include <memory>

class ZUVBrovSamplerAudioProcessor;

// The "KARVO" panel: picks the voices' character model, with a line about each, and edits its
// amount, drive, S950 rate, authentic flag and FZ-1 DCF switch through attachments. A pick also
// sets the model's filter. A 30 Hz tick follows models chosen elsewhere. Message thread only.
class KarvoOverlay : public juce::Component,
                     public juce::Timer
{
public:
    KarvoOverlay (ZUVBrovSamplerAudioProcessor&, std::function<void()> onClose);
    ~KarvoOverlay() override;

    // The model's description; shows the S950 rate row only for AKAI S950 and the FZ-1 DCF switch
    // only for CASIO FZ-1.
    void refreshModeDescription();

    void paint (juce::Graphics&) override;
    void resized() override;
    void timerCallback() override;

private:
    using SliderAttachment = juce::AudioProcessorValueTreeState::SliderAttachment;
    using ButtonAttachment = juce::AudioProcessorValueTreeState::ButtonAttachment;

    ZUVBrovSamplerAudioProcessor& processor;
    HardwareLookAndFeel hardwareLookAndFeel;

    juce::TextButton backButton { "BACK" };
    juce::ComboBox modeBox { "MODE" };
    juce::Slider amountSlider { "AMOUNT" }, driveSlider { "DRIVE" }, s950RateSlider { "S950 VIRTUAL RATE" };
    juce::ToggleButton authenticToggle { "AUTHENTIC" }, fz1DcfToggle { "FZ-1 DCF" };
    juce::Label descriptionLabel { "DESCRIPTION" };
    juce::Label amountLabel { "AMOUNT LABEL", "AMOUNT" }, driveLabel { "DRIVE LABEL", "DRIVE" },
        s950RateLabel { "S950 VIRTUAL RATE LABEL", "S950 VIRTUAL RATE" };

    // Declared after the controls: they go first.
    std::unique_ptr<SliderAttachment> amountAttachment, driveAttachment, s950RateAttachment;
    std::unique_ptr<ButtonAttachment> authenticAttachment, fz1DcfAttachment;

    std::function<void()> onClose;

    int modeItemIdOfParameter() const;
    void modeChosen();
    void writeParameter (const juce::String& id, float plainValue);

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (KarvoOverlay)
};
