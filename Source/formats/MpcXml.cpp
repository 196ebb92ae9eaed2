/*
 * Views the caller's bytes without copying them and returns only the root from zuvXml::parse.
 */
#include "formats/MpcXml.h"

#include "formats/BoundedXml.h"

#include <string_view>

namespace zuvMpc
{
std::unique_ptr<juce::XmlElement> parseXml (const juce::MemoryBlock& bytes)
{
    return zuvXml::parse (std::string_view (static_cast<const char*> (bytes.getData()), bytes.getSize())).root;
}
} // namespace zuvMpc
