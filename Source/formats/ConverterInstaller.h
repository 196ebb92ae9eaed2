#pragma once

#include "formats/ConverterInstallation.h"

#include <juce_gui_basics/juce_gui_basics.h>

namespace zuvMoss
{
// The converter installation behind a modal progress window with a cancel button. Created with
// new on the message thread, then launchThread(); it reports (installed, text) to the callback on
// the message thread and deletes itself.
class Installer : public juce::ThreadWithProgressWindow
{
public:
    using Completion = std::function<void (bool installed, juce::String message)>;

    explicit Installer (Completion onComplete);

    void run() override;
    void threadComplete (bool userPressedCancel) override;

private:
    Installation installation;
    Completion completion;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (Installer)
};
} // namespace zuvMoss
