#pragma once

#include <array>

// The EII's 8-bit mu-law (mu = 255) converter as two lookup tables: the compressor maps a
// magnitude 0..1 onto codes 0..127, the expander maps codes back. Shared by every E2 engine.
// `levels` holds the plain 8-bit steps k / 127 so the converter's linear branch needs no division.
struct E2CompandingTables
{
    static constexpr int compressorSize = 8193; // 8192 steps of the magnitude plus the end point
    static constexpr int expanderSize = 128;

    E2CompandingTables();

    // Built once on first use (thread-safe); the first character manager touches it on the
    // message thread, so the audio thread never builds it.
    static const E2CompandingTables& shared();

    std::array<float, compressorSize> compressor {};
    std::array<float, expanderSize> expander {};
    std::array<float, expanderSize> levels {};
};
