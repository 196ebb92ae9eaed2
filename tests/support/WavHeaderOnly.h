#pragma once

#include <juce_core/juce_core.h>

#include <cstdint>
#include <filesystem>

// A 16-bit PCM WAV whose header announces `frames` frames but whose data stops after `heldBytes`
// bytes of zeros, as a file cut short: it holds heldBytes / (2 × channels) whole frames.
inline void writeWavHeaderOnly (const juce::File& file, int channels, uint32_t frames, int heldBytes = 64)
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
    out.writeRepeatedByte (0, (size_t) heldBytes);
    file.replaceWithData (out.getData(), out.getDataSize());
}

// The same header followed by every frame it announces, as silence: a sparse file, so even one too
// long to load takes no room on the disk.
inline bool writeLongSilentWav (const juce::File& file, int channels, uint32_t frames)
{
    writeWavHeaderOnly (file, channels, frames, 0);
    std::error_code error;
    std::filesystem::resize_file (file.getFullPathName().toStdString(), 44 + frames * (uint64_t) channels * 2, error);
    return ! error;
}
