#pragma once

#include <juce_core/juce_core.h>

#include <memory>

namespace zuvMpc
{
// Parses the bytes of an MPC XML file (project or program); null when they are no XML document.
// Text that JUCE's parser cannot read safely counts as no document.
std::unique_ptr<juce::XmlElement> parseXml (const juce::MemoryBlock& bytes);

// Whether a file named by a project's file list lies inside the project folder, judged by its
// full path. juce::File::isAChildOf never returns for a path JUCE cannot make absolute (an entry
// such as "~name/Kit.xpm" for an unknown user is its own parent).
bool isInsideFolder (const juce::File& file, const juce::File& folder);
} // namespace zuvMpc
