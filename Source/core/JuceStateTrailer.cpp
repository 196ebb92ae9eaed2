#include "core/JuceStateTrailer.h"

#include "formats/StrictUtf8.h"

#include <array>
#include <cstdint>
#include <cstring>

namespace zuvHostState
{
namespace
{
// The tags of juce::var's binary form (var::writeToStream in juce_Variant.cpp).
enum ValueTag : std::uint8_t
{
    int32Tag = 1,
    trueTag = 2,
    falseTag = 3,
    doubleTag = 4,
    textTag = 5,
    int64Tag = 6,
    arrayTag = 7,
    binaryTag = 8,
    undefinedTag = 9
};

// The fewest bytes a property (a one-letter name and an empty value) and a tree (a one-letter type,
// no properties, no children) take.
constexpr std::size_t smallestProperty = 3;
constexpr std::size_t smallestTree = 4;

class TrailerCursor
{
public:
    TrailerCursor (const void* data, std::size_t size) noexcept
        : bytes (static_cast<const std::uint8_t*> (data)), end (size)
    {
    }

    std::size_t bytesLeft() const noexcept { return end - position; }

    bool skip (std::size_t count) noexcept
    {
        if (count > bytesLeft())
            return false;

        position += count;
        return true;
    }

    bool readByte (std::uint8_t& value) noexcept
    {
        if (position == end)
            return false;

        value = bytes[position++];
        return true;
    }

    // A type or property name: text of at least one character. JUCE's reader takes no value after
    // an empty property name, so a stream holding one falls out of step.
    bool skipName() noexcept
    {
        const auto* here = bytes + position;
        const auto* zero = static_cast<const std::uint8_t*> (std::memchr (here, 0, bytesLeft()));

        return zero != nullptr && zero != here && skipText ((std::size_t) (zero - here) + 1);
    }

    // `length` bytes of strict UTF-8 whose last is their only zero, as JUCE writes a String: JUCE's
    // reader makes a String of them, which other bytes can make it write past.
    bool skipText (std::size_t length) noexcept
    {
        if (length == 0 || length > bytesLeft())
            return false;

        const auto* here = reinterpret_cast<const char*> (bytes + position);

        if (std::memchr (here, 0, length) != here + length - 1 || ! zuvText::isStrictUtf8 (here, length - 1))
            return false;

        position += length;
        return true;
    }

    // OutputStream::writeCompressedInt: a byte holding the sign and how many little-endian bytes
    // (at most four) follow. Counts and lengths are never negative.
    bool readCount (std::size_t& count) noexcept
    {
        std::uint8_t head = 0;

        if (! readByte (head) || (head & 0x80) != 0 || head > 4 || head > bytesLeft())
            return false;

        std::uint32_t value = 0;

        for (int i = 0; i < head; ++i)
            value |= (std::uint32_t) bytes[position++] << (8 * i);

        if (value > (std::uint32_t) INT32_MAX)
            return false;

        count = value;
        return true;
    }

    // One var: its length, then its tag and payload. The length must be the one JUCE's reader
    // takes for the tag; an array would nest values within values.
    bool skipValue() noexcept
    {
        std::size_t length = 0;
        std::uint8_t tag = 0;

        if (! readCount (length))
            return false;

        if (length == 0)
            return true;

        if (! readByte (tag))
            return false;

        const auto payload = length - 1;

        switch (tag)
        {
            case int32Tag:     return payload == 4 && skip (4);
            case doubleTag:
            case int64Tag:     return payload == 8 && skip (8);
            case trueTag:
            case falseTag:
            case undefinedTag: return payload == 0;
            case textTag:      return skipText (payload);
            // JUCE's reader compares an empty block through a null pointer when a name repeats.
            case binaryTag:    return payload > 0 && skip (payload);
            case arrayTag:
            default:           return false;
        }
    }

private:
    const std::uint8_t* bytes;
    std::size_t end;
    std::size_t position = 0;
};
} // namespace

bool isPlainJuceTrailer (const void* data, std::size_t size) noexcept
{
    if (data == nullptr || size == 0 || size > maxJuceTrailerBytes)
        return false;

    TrailerCursor in (data, size);

    // Children still to come of each tree being read, outermost first; the tree read next lies
    // at level open + 1.
    std::array<std::size_t, maxJuceTrailerLevels> childrenLeft {};
    int open = 0;

    for (;;)
    {
        std::size_t numProperties = 0, numChildren = 0;

        if (! in.skipName() || ! in.readCount (numProperties) || numProperties > in.bytesLeft() / smallestProperty)
            return false;

        for (std::size_t i = 0; i < numProperties; ++i)
            if (! in.skipName() || ! in.skipValue())
                return false;

        if (! in.readCount (numChildren) || numChildren > in.bytesLeft() / smallestTree)
            return false;

        if (numChildren > 0)
        {
            if (open + 1 >= maxJuceTrailerLevels)
                return false;

            childrenLeft[(std::size_t) open++] = numChildren;
        }

        while (open > 0 && childrenLeft[(std::size_t) open - 1] == 0)
            --open;

        if (open == 0)
            break;

        --childrenLeft[(std::size_t) open - 1];
    }

    // JUCE's trailer is the tree alone.
    return in.bytesLeft() == 0;
}
} // namespace zuvHostState
