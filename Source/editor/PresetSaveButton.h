#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

// The save-preset button, drawn as a floppy disk.
class PresetSaveButton : public juce::TextButton
{
public:
    using juce::TextButton::TextButton;
    ~PresetSaveButton() override;

    void paintButton (juce::Graphics&, bool shouldDrawButtonAsHighlighted, bool shouldDrawButtonAsDown) override;
};
