#pragma once

#include <cstdint>

// The loop a zone's source file carried, in frames.
struct ZUVNativeLoop
{
    bool enabled = false;
    int64_t start = 0;
    int64_t end = 0;

    bool operator== (const ZUVNativeLoop&) const = default;
};
