#pragma once

#include "formats/ConverterInstaller.h"

#include <functional>

// How the window starts the converter installation: the installer behind its own progress window,
// which reports on the message thread and then deletes itself. Tests put a stand-in in place, as
// they do for the window's dialogs.
namespace converterInstallLaunch
{
using Launch = std::function<void (zuvMoss::Installer::Completion)>;

// Message thread only.
void start (zuvMoss::Installer::Completion onComplete);

// Puts `replacement` in place for the lifetime of this object (message thread only).
class ScopedOverride
{
public:
    explicit ScopedOverride (Launch replacement);
    ~ScopedOverride();

private:
    Launch previous;
    JUCE_DECLARE_NON_COPYABLE (ScopedOverride)
};
} // namespace converterInstallLaunch
