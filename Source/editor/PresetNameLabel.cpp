/*
 * Tells single from double clicks with a timer: mouseUp starts it, mouseDoubleClick stops it, and
 * otherwise timerCallback runs the single-click action.
 */
#include "editor/PresetNameLabel.h"

PresetNameLabel::~PresetNameLabel()
{
    stopTimer();
}

void PresetNameLabel::mouseUp (const juce::MouseEvent& event)
{
    if (event.getNumberOfClicks() == 1 && onSingleClick != nullptr)
    {
        stopTimer();
        startTimer (clickDelayMs);
        return;
    }

    juce::Label::mouseUp (event);
}

void PresetNameLabel::mouseDoubleClick (const juce::MouseEvent& event)
{
    stopTimer();

    if (onDoubleClick != nullptr)
        onDoubleClick();
    else
        juce::Label::mouseDoubleClick (event);
}

void PresetNameLabel::timerCallback()
{
    // JUCE timers repeat, so without this the action would run again and again.
    stopTimer();

    if (onSingleClick != nullptr)
        onSingleClick();
}
