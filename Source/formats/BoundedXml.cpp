#include "formats/BoundedXml.h"

#include <pugixml.hpp>

#include <algorithm>
#include <limits>
#include <unordered_set>

namespace zuvXml
{
namespace
{
struct LimitBreach
{
    juce::String error;
};

// Builds the JUCE tree from the parsed document, counting against the limits as it goes. The
// recursion is as deep as the document, which the depth limit keeps small.
class TreeBuilder
{
public:
    explicit TreeBuilder (const Limits& l) : limits (l) {}

    std::unique_ptr<juce::XmlElement> build (const pugi::xml_node& node, int depth)
    {
        if (depth > limits.maxDepth)
            throw LimitBreach { "nests elements more than " + juce::String (limits.maxDepth) + " deep" };

        countNode();
        auto element = std::make_unique<juce::XmlElement> (nameOf (node.name()));
        int attributes = 0;

        for (const auto& attribute : node.attributes())
        {
            if (++attributes > limits.maxAttributesPerElement || ++attributesSeen > limits.maxAttributes)
                throw LimitBreach { "holds more attributes than the "
                                    + juce::String (attributes > limits.maxAttributesPerElement ? limits.maxAttributesPerElement
                                                                                                : (int) limits.maxAttributes)
                                    + (attributes > limits.maxAttributesPerElement ? " an element may have" : " a document may have") };

            // The first of two attributes with one name counts, as with JUCE's own parser.
            if (namesHere.insert (attribute.name()).second)
                element->setAttribute (nameOf (attribute.name()), juce::String::fromUTF8 (attribute.value()));
        }

        namesHere.clear();

        // Children go in from the last, each in front: appending walks the whole list.
        for (auto child = node.last_child(); child; child = child.previous_sibling())
        {
            if (child.type() == pugi::node_element)
            {
                element->insertChildElement (build (child, depth + 1).release(), 0);
            }
            else if (child.type() == pugi::node_pcdata || child.type() == pugi::node_cdata)
            {
                countNode();
                element->insertChildElement (juce::XmlElement::createTextElement (juce::String::fromUTF8 (child.value())), 0);
            }
        }

        return element;
    }

private:
    const Limits& limits;
    size_t nodesSeen = 0, attributesSeen = 0;
    std::unordered_set<std::string_view> names, namesHere;

    void countNode()
    {
        if (++nodesSeen > limits.maxNodes)
            throw LimitBreach { "holds more than " + juce::String ((juce::int64) limits.maxNodes) + " elements and texts" };
    }

    juce::String nameOf (const char* name)
    {
        if (names.insert (name).second && names.size() > limits.maxNames)
            throw LimitBreach { "uses more than " + juce::String ((juce::int64) limits.maxNames) + " different names" };

        return juce::String::fromUTF8 (name);
    }
};

juce::String megabytes (size_t bytes) { return juce::String ((double) bytes / (1 << 20), 0) + " MiB"; }
} // namespace

Parsed parse (std::string_view text, const Limits& limits)
{
    text = text.substr (0, (size_t) (std::find (text.begin(), text.end(), '\0') - text.begin()));

    if (text.size() > limits.maxBytes)
        return { nullptr, "is larger than " + megabytes (limits.maxBytes) };

    // JUCE's text handling may read past a cut multi-byte sequence.
    if (text.size() > (size_t) std::numeric_limits<int>::max()
        || ! juce::CharPointer_UTF8::isValidString (text.data(), (int) text.size()))
        return { nullptr, "is not valid UTF-8" };

    // No DTD is read, so no entity or file it names is either.
    pugi::xml_document document;
    const auto result = document.load_buffer (text.data(), text.size(),
                                              pugi::parse_cdata | pugi::parse_escapes | pugi::parse_eol,
                                              pugi::encoding_utf8);

    if (! result)
        return { nullptr, "is not well-formed XML (" + juce::String (result.description()).toLowerCase() + " at byte "
                              + juce::String ((juce::int64) result.offset) + ")" };

    try
    {
        TreeBuilder builder (limits);
        return { builder.build (document.document_element(), 1), {} };
    }
    catch (const LimitBreach& breach)
    {
        return { nullptr, breach.error };
    }
    catch (const std::bad_alloc&)
    {
        return { nullptr, "is too large to read into memory" };
    }
}
} // namespace zuvXml
