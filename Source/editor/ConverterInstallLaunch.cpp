/*
 * Keeps one replaceable launch function: start() calls it when set and otherwise runs a real
 * installer thread. Each ScopedOverride stores the function it displaces and puts it back, so
 * nested overrides must end in reverse order.
 */
#include "editor/ConverterInstallLaunch.h"

namespace converterInstallLaunch
{
namespace
{
Launch replacementLaunch;
}

void start (zuvMoss::Installer::Completion onComplete)
{
    JUCE_ASSERT_MESSAGE_THREAD

    if (replacementLaunch != nullptr)
    {
        replacementLaunch (std::move (onComplete));
        return;
    }

    auto* installer = new zuvMoss::Installer (std::move (onComplete));
    installer->launchThread (juce::Thread::Priority::normal);
}

ScopedOverride::ScopedOverride (Launch replacement) : previous (std::move (replacementLaunch))
{
    JUCE_ASSERT_MESSAGE_THREAD
    replacementLaunch = std::move (replacement);
}

ScopedOverride::~ScopedOverride()
{
    replacementLaunch = std::move (previous);
}
} // namespace converterInstallLaunch
