#pragma once

#include <array>

// The character modes as the editor offers them: the KARVO menu, the button's captions and the
// character settings a pick resets to. Modes are `karvoMode` choice indices.
namespace zuvKarvoMenu
{
struct Item
{
    int itemId;
    const char* text;
    int mode;
};

// In menu order. The item IDs are stable and are not mode + 1 throughout: map by ID.
inline constexpr std::array<Item, 10> items { {
    { 1, "MODERN", 0 },
    { 2, "AKAI S950", 1 },
    { 3, "AKAI S1000", 2 },
    { 4, "CASIO FZ-1", 3 },
    { 8, "EII Analog", 7 },
    { 11, "EIII Analog", 8 },
    { 5, "ENSONIQ ASR10", 4 },
    { 12, "FAIRLIGHT CMI IIx", 9 },
    { 7, "KORG DSS-1", 6 },
    { 6, "ROLAND S760", 5 },
} };

// Offered with EII Analog only: they switch the E2 engine's options and leave the mode alone.
inline constexpr int e2EngineItemId = 9;
inline constexpr int e2FilterBypassItemId = 10;

inline constexpr std::array<const char*, 10> buttonCaptions {
    "Karvo", "AKAI S950", "AKAI S1000", "FZ-1", "ASR10", "S760", "KORG DSS-1", "EII Analog", "EIII Analog", "CMI IIx"
};

// The machine's word length (`characterBits` choice: 0 = 8, 1 = 12, 2 = 16 bit) and rate.
struct CharacterDefaults
{
    int bitsChoice;
    float rateHz;
};

inline constexpr std::array<CharacterDefaults, 10> characterDefaults { {
    { 2, 44100.0f }, { 1, 30000.0f }, { 2, 44100.0f }, { 2, 36000.0f }, { 2, 44100.0f },
    { 2, 44100.0f }, { 1, 16000.0f }, { 0, 27700.0f }, { 2, 44100.0f }, { 0, 16000.0f },
} };

// The mode an item picks, or -1 for the E2 items and unknown IDs.
inline constexpr int modeOfItem (int itemId)
{
    for (const auto& item : items)
        if (item.itemId == itemId)
            return item.mode;

    return -1;
}
} // namespace zuvKarvoMenu
