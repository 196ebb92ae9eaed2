#include "formats/BoundedXml.h"

#include "formats/StrictUtf8.h"

#include <pugixml.hpp>

#include <algorithm>
#include <cstring>
#include <iterator>
#include <optional>
#include <string>
#include <unordered_set>
#include <utility>

namespace zuvXml
{
namespace
{
struct Refusal
{
    juce::String error;
};

constexpr const char* notUtf8 = "is not valid UTF-8";

// A character reference's value, as pugixml reads one: "&#" and decimal digits, or "&#x" and hex
// digits in either case, then ";". Values past U+10FFFF all read as one above it, where pugixml's
// would wrap around. Nothing when `text` starts no complete reference.
std::optional<char32_t> numericReference (const char* text, size_t& length)
{
    const bool hex = text[2] == 'x';
    const unsigned base = hex ? 16 : 10;
    size_t at = hex ? 3 : 2;
    char32_t value = 0;

    for (;; ++at)
    {
        const auto c = text[at];
        const auto lower = (char) (c | 0x20);
        const int digit = c >= '0' && c <= '9' ? c - '0' : hex && lower >= 'a' && lower <= 'f' ? lower - 'a' + 10 : -1;

        if (digit < 0)
            break;

        value = std::min<char32_t> (value * base + (char32_t) digit, 0x110000);
    }

    if (text[at] != ';' || at == (hex ? 3u : 2u))
        return std::nullopt;

    length = at + 1;
    return value;
}

// Text with its references resolved, as pugixml's parse_escapes resolves them: the five named
// entities and character references; any other "&" stays as it is. pugixml writes whatever a
// reference names as bytes, after the text was checked: a surrogate, a value past U+10FFFF, or a
// zero that silently cuts the text short. Here such a reference refuses the document.
std::string resolveReferences (const char* text)
{
    static constexpr std::pair<const char*, char> named[] = {
        { "&lt;", '<' }, { "&gt;", '>' }, { "&amp;", '&' }, { "&apos;", '\'' }, { "&quot;", '"' },
    };

    std::string resolved;

    for (auto* at = text; *at != 0;)
    {
        if (*at != '&')
        {
            resolved += *at++;
            continue;
        }

        if (at[1] == '#')
        {
            size_t length = 0;

            if (const auto value = numericReference (at, length))
            {
                if (*value == 0 || *value > 0x10ffff || (*value >= 0xd800 && *value <= 0xdfff))
                    throw Refusal { juce::String (notUtf8) + " (" + juce::String (at, std::min<size_t> (length, 16))
                                    + (length > 16 ? "..." : "") + " names no character)" };

                zuvText::appendUtf8 (resolved, *value);
                at += length;
                continue;
            }
        }

        const auto* entity = std::find_if (std::begin (named), std::end (named),
                                           [at] (const auto& e) { return std::strncmp (at, e.first, std::strlen (e.first)) == 0; });

        if (entity != std::end (named))
        {
            resolved += entity->second;
            at += std::strlen (entity->first);
        }
        else
        {
            resolved += *at++;
        }
    }

    return resolved;
}

// Builds the JUCE tree from the parsed document, counting against the limits as it goes. The
// recursion is as deep as the document, which the depth limit keeps small.
class TreeBuilder
{
public:
    explicit TreeBuilder (const Limits& l) : limits (l) {}

    std::unique_ptr<juce::XmlElement> build (const pugi::xml_node& node, int depth)
    {
        if (depth > limits.maxDepth)
            throw Refusal { "nests elements more than " + juce::String (limits.maxDepth) + " deep" };

        countNode();
        auto element = std::make_unique<juce::XmlElement> (nameOf (node.name()));
        int attributes = 0;

        for (const auto& attribute : node.attributes())
        {
            if (++attributes > limits.maxAttributesPerElement || ++attributesSeen > limits.maxAttributes)
                throw Refusal { "holds more attributes than the "
                                + juce::String (attributes > limits.maxAttributesPerElement ? limits.maxAttributesPerElement
                                                                                            : (int) limits.maxAttributes)
                                + (attributes > limits.maxAttributesPerElement ? " an element may have" : " a document may have") };

            // The first of two attributes with one name counts, as with JUCE's own parser.
            if (namesHere.insert (attribute.name()).second)
                element->setAttribute (nameOf (attribute.name()), textOf (attribute.value(), true));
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
                const auto text = textOf (child.value(), child.type() == pugi::node_pcdata);
                element->insertChildElement (juce::XmlElement::createTextElement (text), 0);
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
            throw Refusal { "holds more than " + juce::String ((juce::int64) limits.maxNodes) + " elements and texts" };
    }

    juce::String nameOf (const char* name)
    {
        if (names.insert (name).second && names.size() > limits.maxNames)
            throw Refusal { "uses more than " + juce::String ((juce::int64) limits.maxNames) + " different names" };

        return textOf (name, false);
    }

    // Every name, attribute and text passes the strict check as it will be stored, references
    // resolved; CDATA keeps its "&" as written.
    static juce::String textOf (const char* text, bool withReferences)
    {
        const bool resolve = withReferences && std::strchr (text, '&') != nullptr;
        const auto resolved = resolve ? resolveReferences (text) : std::string();
        auto checked = resolve ? zuvText::stringFromUtf8 (resolved.data(), resolved.size())
                               : zuvText::stringFromUtf8 (text, std::strlen (text));

        if (! checked)
            throw Refusal { notUtf8 };

        return std::move (*checked);
    }
};

juce::String megabytes (size_t bytes) { return juce::String ((double) bytes / (1 << 20), 0) + " MiB"; }
} // namespace

Parsed parse (std::string_view text, const Limits& limits)
{
    text = text.substr (0, (size_t) (std::find (text.begin(), text.end(), '\0') - text.begin()));

    if (text.size() > limits.maxBytes)
        return { nullptr, "is larger than " + megabytes (limits.maxBytes) };

    if (! zuvText::isStrictUtf8 (text))
        return { nullptr, notUtf8 };

    // No DTD is read, so no entity or file it names is either. References are resolved while the
    // tree is built, where what they name can be checked.
    pugi::xml_document document;
    const auto result = document.load_buffer (text.data(), text.size(), pugi::parse_cdata | pugi::parse_eol,
                                              pugi::encoding_utf8);

    if (! result)
        return { nullptr, "is not well-formed XML (" + juce::String (result.description()).toLowerCase() + " at byte "
                              + juce::String ((juce::int64) result.offset) + ")" };

    try
    {
        TreeBuilder builder (limits);
        return { builder.build (document.document_element(), 1), {} };
    }
    catch (const Refusal& refusal)
    {
        return { nullptr, refusal.error };
    }
    catch (const std::bad_alloc&)
    {
        return { nullptr, "is too large to read into memory" };
    }
}
} // namespace zuvXml
