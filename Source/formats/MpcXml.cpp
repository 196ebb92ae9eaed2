#include "formats/MpcXml.h"

#include <cstring>
#include <string_view>

namespace zuvMpc
{
namespace
{
// JUCE's XML parser loops for ever on a processing instruction ("<?...?>") followed by text
// inside an element; MPC files have none after the declaration.
bool hasInstructionInsideElements (std::string_view xml)
{
    for (size_t i = 0; i + 1 < xml.size(); ++i)
        if (xml[i] == '<' && xml[i + 1] != '?' && xml[i + 1] != '!')
            return xml.find ("<?", i) != std::string_view::npos;

    return false;
}
} // namespace

std::unique_ptr<juce::XmlElement> parseXml (const juce::MemoryBlock& bytes)
{
    if (bytes.isEmpty())
        return nullptr;

    // JUCE's XML parser can step past the end of text that is not valid UTF-8, so such a file is
    // refused before it is parsed. Text ends at the first zero byte, as the parser would see it.
    // Parsing the text, not the file, also keeps the parser from opening files a DTD names.
    const auto* text = static_cast<const char*> (bytes.getData());
    const auto length = (int) strnlen (text, bytes.getSize());

    if (! juce::CharPointer_UTF8::isValidString (text, length) || hasInstructionInsideElements ({ text, (size_t) length }))
        return nullptr;

    return juce::XmlDocument::parse (juce::String::fromUTF8 (text, length));
}
} // namespace zuvMpc
