#include "formats/ConverterInstaller.h"

namespace zuvMoss
{
namespace
{
constexpr int cancellingTimeOutMs = 30'000;
}

Installer::Installer (Completion onComplete)
    : juce::ThreadWithProgressWindow ("ConvertWithMoss", true, true, cancellingTimeOutMs, {}, nullptr),
      completion (std::move (onComplete))
{
    setProgress (-1.0);
    installation.cancelled = [this] { return threadShouldExit(); };
    installation.status = [this] (juce::String text) { setStatusMessage (text); };
}

void Installer::run()
{
    installation.run();
}

void Installer::threadComplete (bool userPressedCancel)
{
    const auto text = userPressedCancel && ! installation.installed ? juce::String ("Installation cancelled.")
                                                                    : installation.message;

    if (completion)
        completion (installation.installed, text);

    delete this;
}
} // namespace zuvMoss
