#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>

// The preset-name label: a single click acts after a short delay, so that a double click can
// cancel it and act instead.
class PresetNameLabel : public juce::Label,
                        private juce::Timer
{
public:
    static constexpr int clickDelayMs = 220;

    ~PresetNameLabel() override;

    void mouseUp (const juce::MouseEvent&) override;
    void mouseDoubleClick (const juce::MouseEvent&) override;

    std::function<void()> onSingleClick, onDoubleClick;

private:
    void timerCallback() override;
};
