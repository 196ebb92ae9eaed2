#pragma once

#include <juce_core/juce_core.h>

#include <cstdint>
#include <cstring>
#include <limits>
#include <optional>

// Reads little-endian fields from a block of bytes it never leaves: every read first checks that
// the bytes are there, and a read that does not fit returns nothing and leaves the position as it
// was.
class ByteCursor
{
public:
    ByteCursor (const void* data, size_t size) noexcept
        : bytes (static_cast<const uint8_t*> (data)), total (size) {}

    size_t remaining() const noexcept { return total - position; }
    size_t getPosition() const noexcept { return position; }

    std::optional<int32_t> readInt32() noexcept { return readLittleEndian<int32_t, uint32_t>(); }
    std::optional<int64_t> readInt64() noexcept { return readLittleEndian<int64_t, uint64_t>(); }
    std::optional<float> readFloat32() noexcept { return readLittleEndian<float, uint32_t>(); }
    std::optional<double> readFloat64() noexcept { return readLittleEndian<double, uint64_t>(); }

    // Any non-zero byte is true.
    std::optional<bool> readBool() noexcept
    {
        if (remaining() < 1)
            return std::nullopt;

        return bytes[position++] != 0;
    }

    // UTF-8 text up to a zero byte, which must lie inside the block; the position moves past it.
    // Text that is not valid UTF-8 gives nothing: JUCE's text handling may read past the end of
    // a cut multi-byte sequence.
    std::optional<juce::String> readString()
    {
        const auto* start = bytes + position;
        const auto* end = static_cast<const uint8_t*> (std::memchr (start, 0, remaining()));

        if (end == nullptr)
            return std::nullopt;

        const auto length = (size_t) (end - start);

        if (length > (size_t) std::numeric_limits<int>::max()
            || ! juce::CharPointer_UTF8::isValidString (reinterpret_cast<const char*> (start), (int) length))
            return std::nullopt;

        position += length + 1;
        return juce::String::fromUTF8 (reinterpret_cast<const char*> (start), (int) length);
    }

    // count little-endian float32 values into destination, or nothing when they are not all there.
    bool readFloats (float* destination, size_t count) noexcept
    {
        if (count > remaining() / sizeof (float))
            return false;

       #if JUCE_LITTLE_ENDIAN
        std::memcpy (destination, bytes + position, count * sizeof (float));
        position += count * sizeof (float);
       #else
        for (size_t i = 0; i < count; ++i)
            destination[i] = *readFloat32();
       #endif
        return true;
    }

private:
    template <typename Value, typename Bits>
    std::optional<Value> readLittleEndian() noexcept
    {
        if (remaining() < sizeof (Bits))
            return std::nullopt;

        Bits bits = 0;

        for (size_t i = 0; i < sizeof (Bits); ++i)
            bits |= (Bits) bytes[position + i] << (8 * i);

        position += sizeof (Bits);
        Value value;
        std::memcpy (&value, &bits, sizeof (Value));
        return value;
    }

    const uint8_t* bytes;
    size_t total;
    size_t position = 0;
};
