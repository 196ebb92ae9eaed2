#pragma once

#include <juce_core/juce_core.h>

#include <memory>

namespace zuvMpc
{
// Parses the bytes of an MPC XML file (project or program); null when they are no XML document.
// Text that JUCE's parser cannot read safely counts as no document.
std::unique_ptr<juce::XmlElement> parseXml (const juce::MemoryBlock& bytes);
} // namespace zuvMpc
