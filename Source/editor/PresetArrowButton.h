#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

// The previous- or next-preset button: a white triangle pointing left or right.
class PresetArrowButton : public juce::TextButton
{
public:
    explicit PresetArrowButton (bool pointsRight);
    ~PresetArrowButton() override;

    void paintButton (juce::Graphics&, bool shouldDrawButtonAsHighlighted, bool shouldDrawButtonAsDown) override;

private:
    const bool pointsRight;
};
