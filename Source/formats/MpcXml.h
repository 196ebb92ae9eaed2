#pragma once

#include <juce_core/juce_core.h>

#include <memory>

namespace zuvMpc
{
// Parses the bytes of an MPC XML file (project or program); null when they are no XML document
// or one too large or too deeply nested to read safely.
std::unique_ptr<juce::XmlElement> parseXml (const juce::MemoryBlock& bytes);
} // namespace zuvMpc
