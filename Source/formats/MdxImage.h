#pragma once

#include <juce_core/juce_core.h>

#include "formats/MdxCrypto.h"
#include "formats/ReadResult.h"

#include <cstdint>
#include <functional>
#include <vector>

// Decodes the data track of an MDX 2.0/2.1 disc image into a plain image of 2048-byte sectors.
// Every offset and length is checked against the file before it is read, memory stays bounded
// (a descriptor of at most 16 MiB, a group of at most 1 MiB), and the tracks together hold no more
// sectors than a CD can address, all checked before the first byte is written. The output goes to a
// private temporary file beside the target, which replaces the target only when the whole track is
// decoded.
class MdxImage
{
public:
    // Decodes `source` into `target`, giving the size the output reached (the data track's sectors
    // × 2048). `cancelled`, when set, is asked once per group and aborts the decoding when it
    // answers true. A failure leaves `target` untouched.
    ReadResult<uint64_t> decode (const juce::File& source, const juce::File& target,
                                 const std::function<bool()>& cancelled);

    // One-shot inflate of a zlib stream (window bits 15) or raw deflate (-15) into exactly
    // `outputLength` bytes. Without `consumed`, every input byte must be used.
    ReadResult<std::vector<uint8_t>> inflateBytes (const uint8_t* input, size_t inputLength, size_t outputLength,
                                                   int windowBits, size_t* consumed);

    // The format's built-in key; tests change it to see a wrong key refused.
    zuvMdxCrypto::KeySettings keySettings;

    static constexpr uint64_t maxReadBytes = 64ull << 20;
    static constexpr uint64_t maxTrackBytes = 8ull << 30;
    static constexpr uint64_t maxGroupBytes = 1ull << 20;
    static constexpr uint64_t maxDescriptorBytes = 16ull << 20;
    // A CD's address space (minutes 0..99 of 60 seconds of 75 sectors), over all tracks together.
    static constexpr uint64_t maxDiscSectors = 100ull * 60 * 75;

private:
    // The decoding's own steps stop at the first failure and leave its text here.
    juce::String error;
    uint64_t decodedBytes = 0;

    bool fail (const juce::String& message);
    bool decodeTrack (const juce::File& source, const juce::File& target, const std::function<bool()>& cancelled);
    bool inflateInto (const uint8_t* input, size_t inputLength, size_t outputLength, int windowBits,
                      std::vector<uint8_t>& out, size_t* consumed);
};
