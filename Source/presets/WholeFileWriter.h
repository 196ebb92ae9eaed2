#pragma once

#include <juce_core/juce_core.h>

#include <functional>
#include <memory>

// Writes a file whole: the content goes into a temporary file beside the target, every write,
// the flush and the final size are checked, and only then does one rename put it in place of the
// target. Any failure leaves the target as it was and removes the temporary file.
using TemporaryStreamOpener = std::function<std::unique_ptr<juce::FileOutputStream> (const juce::File& temporary)>;

bool writeWholeFile (const juce::File& target, int64_t size,
                     const std::function<bool (juce::OutputStream&)>& writeContent,
                     juce::String& error, const TemporaryStreamOpener& openTemporary = {});
