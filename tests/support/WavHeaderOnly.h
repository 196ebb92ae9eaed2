#pragma once

#include <juce_core/juce_core.h>

#include <cstdint>

// A 16-bit PCM WAV whose header announces `frames` frames but whose data stops after 64 bytes.
inline void writeWavHeaderOnly (const juce::File& file, int channels, uint32_t frames)
{
    const auto dataBytes = (uint32_t) (frames * (uint64_t) channels * 2);
    juce::MemoryOutputStream out;
    out.write ("RIFF", 4);
    out.writeInt ((int) (36 + dataBytes));
    out.write ("WAVEfmt ", 8);
    out.writeInt (16);
    out.writeShort (1);
    out.writeShort ((short) channels);
    out.writeInt (44100);
    out.writeInt (44100 * channels * 2);
    out.writeShort ((short) (channels * 2));
    out.writeShort (16);
    out.write ("data", 4);
    out.writeInt ((int) dataBytes);
    out.writeRepeatedByte (0, 64);
    file.replaceWithData (out.getData(), out.getDataSize());
}
