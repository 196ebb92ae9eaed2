#pragma once

#include <juce_core/juce_core.h>

#include <cstdint>
#include <utility>

// An Akai Z4/Z8/S5000 program or multi file, read only as far as the light importer needs: its
// RIFF header, and its bytes searched for the names of the samples it plays.
struct AkaiZ4Program
{
    static constexpr size_t searchWindow = 64;
    static constexpr int minimumKeyLength = 3;

    // "RIFF" at 0 and "APRG" or "AMUL" at 8, in a file longer than 16 bytes.
    static bool recognises (const uint8_t* data, size_t size) noexcept;

    // The program's ASCII letters and digits, upper-cased, each with its byte offset.
    explicit AkaiZ4Program (const uint8_t* data, size_t size);

    // True when, from some byte, the letters and digits among the next 64 bytes begin with key
    // (itself letters and digits, upper case); keys shorter than three characters never match.
    bool namesSample (const juce::String& key) const;

    // The key range of zone z among `zones` installed zones: octaves from key 36 after a first
    // zone on 0..11, the last zone reaching 127.
    static std::pair<int, int> keyRange (int zone, int zones) noexcept;

private:
    std::string letters;
    std::vector<size_t> offsets;
};
