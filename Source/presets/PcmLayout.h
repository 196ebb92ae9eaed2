#pragma once

#include <cstdint>

// Where a WAV or AIFF holds its audio and how its samples are laid out: interleaved frames of
// `channels` samples, each `bytesPerSample` bytes. Every field has been checked against the file
// by the chunk walk that made it, so a reader may compute from them without further checks.
struct PcmLayout
{
    enum class Encoding
    {
        unsignedInteger, // 8-bit WAV
        signedInteger,   // 8-, 16-, 24- or 32-bit
        floatingPoint    // 32- or 64-bit IEEE
    };

    Encoding encoding = Encoding::signedInteger;
    bool bigEndian = false;
    int channels = 0;       // 1 to 65,535
    int bytesPerSample = 0; // 1, 2, 3, 4 or 8
    double sampleRate = 0.0;
    int64_t dataStart = 0; // the first byte of the first frame
    int64_t frames = 0;    // whole frames the file holds there, at least one

    int frameBytes() const noexcept { return channels * bytesPerSample; }
};
