#pragma once

#include <juce_core/juce_core.h>

#include <cstddef>
#include <memory>
#include <string_view>

// The one way XML text becomes a juce::XmlElement here (host state, preset data, MPC files).
//
// JUCE's own parser loops for ever on a processing instruction followed by text inside an
// element and recurses once per nesting level, so a small file can hang or crash the host. The
// text is parsed by pugixml instead, whose parser and document use no recursion, and the element
// tree is built from it only when it stays inside the limits below: JUCE's XmlElement and
// ValueTree recurse when they are copied, written or destroyed, and pool every attribute name.
// The text must be strict UTF-8 (formats/StrictUtf8.h), and so must every name, attribute and
// text once its references are resolved: a reference to no character (&#xD800;, &#x110000;,
// &#0;) refuses the document as bytes that are not UTF-8 do.
namespace zuvXml
{
struct Limits
{
    size_t maxBytes = size_t { 16 } << 20; // the largest MPC program read is 16 MiB
    int maxDepth = 64;                     // the formats read nest below 10 levels
    size_t maxNodes = size_t { 1 } << 20;  // elements and text together
    int maxAttributesPerElement = 256;     // setting one is linear in those already set
    size_t maxAttributes = size_t { 1 } << 18;
    size_t maxNames = 4096;                // distinct tag and attribute names: JUCE pools them
};

struct Parsed
{
    std::unique_ptr<juce::XmlElement> root; // the document element; null when refused
    juce::String error;                     // why, as "<the text> ...": "is not well-formed XML (...)",
                                            // "is not valid UTF-8"
};

// Parses UTF-8 text; it ends at a zero byte, as the text of a file does for JUCE. Processing
// instructions, comments and the document type are left out, as JUCE leaves them out.
Parsed parse (std::string_view text, const Limits& limits = {});
} // namespace zuvXml
