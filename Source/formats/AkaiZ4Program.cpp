/*
 * Keeps a program's letters and digits in one string, with a parallel list of their byte offsets,
 * so that a sample name is found even when other bytes separate its characters, and works out the
 * key range of each zone.
 */
#include "formats/AkaiZ4Program.h"

namespace
{
constexpr size_t minimumSize = 17;
} // namespace

bool AkaiZ4Program::recognises (const uint8_t* data, size_t size) noexcept
{
    return data != nullptr && size >= minimumSize && std::memcmp (data, "RIFF", 4) == 0
        && (std::memcmp (data + 8, "APRG", 4) == 0 || std::memcmp (data + 8, "AMUL", 4) == 0);
}

AkaiZ4Program::AkaiZ4Program (const uint8_t* data, size_t size)
{
    for (size_t i = 0; data != nullptr && i < size; ++i)
    {
        const auto c = (char) data[i];

        if ((c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'))
        {
            letters.push_back ((char) std::toupper ((unsigned char) c));
            offsets.push_back (i);
        }
    }
}

bool AkaiZ4Program::namesSample (const juce::String& key) const
{
    const auto text = key.toStdString();

    if (key.length() < minimumKeyLength || text.size() > letters.size())
        return false;

    // Starting at the byte of the first matching letter leaves the most room for the rest.
    for (auto at = letters.find (text); at != std::string::npos; at = letters.find (text, at + 1))
        if (offsets[at + text.size() - 1] - offsets[at] < searchWindow)
            return true;

    return false;
}

// Three zones get 0..11, 36..47 and 48..127. Zone 8 starts at 120, and later ones share key 127.
std::pair<int, int> AkaiZ4Program::keyRange (int zone, int zones) noexcept
{
    int low = 127, high = 127;

    if (zone == 0)
    {
        low = 0;
        high = 11;
    }
    else if (zone <= 8)
    {
        low = 12 * zone + 24;
        high = zone == 8 ? 127 : low + 11;
    }

    if (zone + 1 == zones)
        high = 127;

    return { low, high };
}
