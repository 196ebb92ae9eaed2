#pragma once

#include <cstdint>

// Round-robin membership and velocity crossfade widths of one zone.
struct ZUVZoneVariant
{
    int32_t group = 0;    // 0: no round-robin group, else 1..31
    int32_t variant = 0;  // member number within the group, 0..127
    int32_t fadeLow = 0;  // crossfade width at the low velocity edge, 0..127
    int32_t fadeHigh = 0; // crossfade width at the high velocity edge, 0..127

    bool operator== (const ZUVZoneVariant&) const = default;
};
