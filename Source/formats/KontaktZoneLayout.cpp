#include "formats/KontaktZoneLayout.h"

#include <algorithm>
#include <string>

namespace
{
constexpr int maxOctaveDigits = 3;

bool continuesWord (juce::juce_wchar c)
{
    return juce::CharacterFunctions::isLetterOrDigit (c) || c == '_';
}

int pitchClass (juce::juce_wchar letter)
{
    switch (letter)
    {
        case 'c': return 0;
        case 'd': return 2;
        case 'e': return 4;
        case 'f': return 5;
        case 'g': return 7;
        case 'a': return 9;
        case 'b': return 11;
        default:  return -1;
    }
}
} // namespace

int kontaktRootFromFileName (const juce::String& nameWithoutExtension, bool underscoresAsSpaces)
{
    auto lowered = nameWithoutExtension.toLowerCase();

    if (underscoresAsSpaces)
        lowered = lowered.replaceCharacter ('_', ' ');

    // Characters by index; 0 past the end.
    std::u32string name;

    for (auto c = lowered.getCharPointer(); ! c.isEmpty();)
        name.push_back ((char32_t) c.getAndAdvance());

    const int length = (int) name.size();
    const auto at = [&] (int i) { return i < length ? (juce::juce_wchar) name[(size_t) i] : 0; };

    for (int start = 0; start < length; ++start)
    {
        int pitch = pitchClass (at (start));

        if (pitch < 0 || (start > 0 && continuesWord (at (start - 1))))
            continue;

        int i = start + 1;

        if (at (i) == '#' || at (i) == 's')
            ++pitch, ++i;
        else if (at (i) == 'b')
            --pitch, ++i;

        const bool below = at (i) == '-';

        if (below)
            ++i;

        int octave = 0;
        int digits = 0;

        // More digits than an octave has make no note name (and no overflow).
        while (at (i) >= '0' && at (i) <= '9' && digits <= maxOctaveDigits)
            octave = octave * 10 + (int) (at (i++) - '0'), ++digits;

        if (digits == 0 || digits > maxOctaveDigits || continuesWord (at (i)))
            continue;

        // The octave stays as written when the accidental wraps the letter: cb4 is 71, b#3 is 48.
        const int note = (pitch + 12) % 12 + 12 * (below ? -octave : octave) + 12;
        return juce::jlimit (0, 127, note);
    }

    return -1;
}

std::vector<KontaktZoneKeys> layoutKontaktZones (const std::vector<KontaktZoneKeys>& zones, bool mappingRead)
{
    std::vector<int32_t> known;

    for (const auto& zone : zones)
        if (zone.root >= 0)
            known.push_back (zone.root);

    std::sort (known.begin(), known.end());
    known.erase (std::unique (known.begin(), known.end()), known.end());

    const auto count = (int) zones.size();
    const auto knownCount = (int) known.size();
    std::vector<KontaktZoneKeys> placed;
    placed.reserve (zones.size());

    for (int i = 0; i < count; ++i)
    {
        const auto r = zones[(size_t) i].root;

        if (r >= 0 && mappingRead)
        {
            placed.push_back (zones[(size_t) i]);
            continue;
        }

        KontaktZoneKeys keys;
        keys.root = r >= 0 || knownCount == 0 ? r : known[(size_t) std::min (i, knownCount - 1)];

        if (count < 2)
        {
            keys.lowKey = 0;
            keys.highKey = 127;
        }
        else if (r < 0 || knownCount == 0)
        {
            keys.lowKey = std::min (24 + 12 * i, 127);
            keys.highKey = i == count - 1 ? 127 : std::min (keys.lowKey + 11, 127);
        }
        else
        {
            const auto k = (int) (std::lower_bound (known.begin(), known.end(), r) - known.begin());
            keys.lowKey = k == 0 ? 0 : (known[(size_t) k - 1] + r) / 2 + 1;
            keys.highKey = k == knownCount - 1 ? 127 : (known[(size_t) k + 1] + r) / 2;
        }

        if (r < 0 && knownCount == 0)
            keys.root = (keys.lowKey + keys.highKey) / 2;

        placed.push_back (keys);
    }

    return placed;
}
