#pragma once

#include "formats/StrictUtf8.h"

#include <juce_core/juce_core.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <optional>
#include <utility>

// Reads little-endian fields from a byte range it never leaves. A read that would run past the end
// returns 0, reads nothing and marks the cursor failed for good, so a reader can take a whole
// record and check once.
class ByteCursor
{
public:
    ByteCursor() noexcept = default;
    ByteCursor (const uint8_t* data, size_t size) noexcept : start (data), length (data != nullptr ? size : 0) {}

    size_t size() const noexcept { return length; }
    size_t position() const noexcept { return offset; }
    size_t remaining() const noexcept { return length - offset; }
    bool failed() const noexcept { return hasFailed; }

    // A cursor over `bytes` bytes from `from`; an empty, failed one when they do not fit.
    ByteCursor range (uint64_t from, uint64_t bytes) const noexcept
    {
        if (from > length || bytes > length - from)
            return failedCursor();

        return { start + from, (size_t) bytes };
    }

    // A cursor over record `index` of a table of `recordSize`-byte records.
    ByteCursor record (uint64_t index, uint64_t recordSize) const noexcept
    {
        if (recordSize == 0 || index >= length / recordSize)
            return failedCursor();

        return range (index * recordSize, recordSize);
    }

    bool seek (uint64_t newPosition) noexcept
    {
        if (newPosition > length)
            return fail();

        offset = (size_t) newPosition;
        return true;
    }

    bool skip (uint64_t bytes) noexcept { return bytes <= remaining() ? seek (offset + bytes) : fail(); }

    // The next `bytes` bytes, or null when fewer remain.
    const uint8_t* take (size_t bytes) noexcept
    {
        if (hasFailed || bytes > remaining())
        {
            fail();
            return nullptr;
        }

        const auto* here = start + offset;
        offset += bytes;
        return here;
    }

    uint8_t readU8() noexcept
    {
        const auto* p = take (1);
        return p != nullptr ? p[0] : 0;
    }

    uint16_t readU16() noexcept
    {
        const auto* p = take (2);
        return p != nullptr ? (uint16_t) (p[0] | (p[1] << 8)) : 0;
    }

    uint32_t readU32() noexcept
    {
        const auto* p = take (4);
        return p != nullptr ? (uint32_t) p[0] | ((uint32_t) p[1] << 8) | ((uint32_t) p[2] << 16) | ((uint32_t) p[3] << 24)
                            : 0;
    }

    uint64_t readU64() noexcept
    {
        const uint64_t low = readU32();
        return low | ((uint64_t) readU32() << 32);
    }

    int32_t readI32() noexcept { return (int32_t) readU32(); }
    int64_t readI64() noexcept { return (int64_t) readU64(); }
    float readF32() noexcept { return fromBits<float> (readU32()); }
    double readF64() noexcept { return fromBits<double> (readU64()); }

    // One byte; any value but 0 is true.
    bool readBool() noexcept { return readU8() != 0; }

    // UTF-8 text up to a zero byte, which the cursor moves past. Without a zero byte, or for text
    // that is not strict UTF-8 (formats/StrictUtf8.h), the cursor fails and the text is empty.
    juce::String readString()
    {
        const auto* here = start + offset;
        const auto* zero = hasFailed ? nullptr : static_cast<const uint8_t*> (std::memchr (here, 0, remaining()));
        auto text = zero != nullptr ? zuvText::stringFromUtf8 (reinterpret_cast<const char*> (here), (size_t) (zero - here))
                                    : std::nullopt;

        if (! text)
        {
            fail();
            return {};
        }

        offset += (size_t) (zero - here) + 1;
        return std::move (*text);
    }

    // count little-endian float32 values; false, with the cursor failed, when they are not all there.
    bool readFloats (float* destination, size_t count) noexcept
    {
        if (count > remaining() / sizeof (float))
            return fail();

        const auto* bytes = take (count * sizeof (float));

        if (bytes == nullptr)
            return false;

       #if JUCE_LITTLE_ENDIAN
        std::memcpy (destination, bytes, count * sizeof (float));
       #else
        for (size_t i = 0; i < count; ++i)
            destination[i] = fromBits<float> ((uint32_t) juce::ByteOrder::littleEndianInt (bytes + 4 * i));
       #endif
        return true;
    }

    // True when the next four bytes are `tag`; consumes them either way.
    bool readTag (const char (&tag)[5]) noexcept
    {
        const auto* p = take (4);
        return p != nullptr && p[0] == (uint8_t) tag[0] && p[1] == (uint8_t) tag[1] && p[2] == (uint8_t) tag[2]
            && p[3] == (uint8_t) tag[3];
    }

private:
    template <typename Value, typename Bits>
    static Value fromBits (Bits bits) noexcept
    {
        Value value;
        std::memcpy (&value, &bits, sizeof (Value));
        return value;
    }

    static ByteCursor failedCursor() noexcept
    {
        ByteCursor cursor;
        cursor.hasFailed = true;
        return cursor;
    }

    bool fail() noexcept
    {
        hasFailed = true;
        return false;
    }

    const uint8_t* start = nullptr;
    size_t length = 0;
    size_t offset = 0;
    bool hasFailed = false;
};
