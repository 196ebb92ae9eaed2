#pragma once

#include <cstddef>

// JUCE's VST3 wrapper ends every state it saves with a trailer of its own: a ValueTree holding the
// wrapper's bypass flag, its length and the word "JUCEPrivateData". On loading it hands the
// trailer to ValueTree::readFromData, which recurses once per nested tree and trusts every count,
// so a host state can freeze or crash the host through it. The wrapper this plug-in builds with
// (cmake/JuceVst3Wrapper.cmake) reads the trailer only when this check passes.
namespace zuvHostState
{
// JUCE writes one tree with one boolean property, about 30 bytes; these leave room for more.
constexpr std::size_t maxJuceTrailerBytes = 4096;
constexpr int maxJuceTrailerLevels = 8;

// True when the bytes are exactly one ValueTree in JUCE's binary form (ValueTree::writeToStream),
// at most maxJuceTrailerBytes long and maxJuceTrailerLevels deep, whose properties are single
// values (no arrays, no empty binary data) stated with the lengths JUCE's reader will take and
// whose names and texts are strict UTF-8 (formats/StrictUtf8.h), as JUCE writes them. Walks the
// bytes once without recursion; every count and length is checked against the bytes left.
bool isPlainJuceTrailer (const void* data, std::size_t size) noexcept;
} // namespace zuvHostState
