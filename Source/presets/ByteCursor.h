#pragma once

#include <cstddef>
#include <cstdint>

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

    // True when the next four bytes are `tag`; consumes them either way.
    bool readTag (const char (&tag)[5]) noexcept
    {
        const auto* p = take (4);
        return p != nullptr && p[0] == (uint8_t) tag[0] && p[1] == (uint8_t) tag[1] && p[2] == (uint8_t) tag[2]
            && p[3] == (uint8_t) tag[3];
    }

private:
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
