#pragma once

// Texts that hung or crashed JUCE's XML parser, and the wrapping a host state gives them; made
// here so the tests and the benchmarks use the same ones.

#include <juce_core/juce_core.h>

#include <string>

namespace hostileXml
{
// A processing instruction followed by text inside the root: JUCE's parser never returned.
inline const std::string instructionInsideRoot =
    R"(<?xml version="1.0" encoding="UTF-8"?><PARAMETERS presetName="PI"><?pi x?>text<PARAM id="cutoff" value="555"/></PARAMETERS>)";

// `levels` elements, each inside the one before, around `inner`.
inline std::string nested (int levels, const std::string& inner = {})
{
    std::string text;
    text.reserve ((size_t) levels * 7 + inner.size());

    for (int i = 0; i < levels; ++i)
        text += "<E>";

    text += inner;

    for (int i = 0; i < levels; ++i)
        text += "</E>";

    return text;
}

// JUCE's binary XML state (copyXmlToBinary): its magic, the text's length, the text and a zero byte.
inline juce::MemoryBlock xmlOnlyState (const std::string& text)
{
    juce::MemoryOutputStream out;
    out.writeInt (0x21324356);
    out.writeInt ((int) text.size());
    out.write (text.data(), text.size());
    out.writeByte (0);
    return out.getMemoryBlock();
}
} // namespace hostileXml
