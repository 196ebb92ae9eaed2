#pragma once

#include "core/ParameterChoices.h"

#include <array>

/** One row of the filter catalog. Only `stages` drives behaviour: the number of identical
    low-pass biquads the voice runs for the type (0 means the voice's biquad stage passes the
    signal, either because a dedicated filter or the paired character engine filters instead). */
struct ZUVFilterCatalogEntry
{
    const char* name;
    int family;
    int stages;
    int reservedOne;    // 1 in every row; kept for the table's layout, nothing reads it
    int reservedZero;   // 0 in every row; likewise unread
};

/** The fourteen filter types, indexed by the `filterType` parameter value. */
inline constexpr std::array<ZUVFilterCatalogEntry, choiceCount<FilterType>> zuvFilterCatalog { {
    { "12 dB",                   0, 1, 1, 0 },
    { "24 dB",                   0, 2, 1, 0 },
    { "36 dB",                   0, 3, 1, 0 },
    { "4 POLES",                 0, 2, 1, 0 },
    { "S-950",                   1, 0, 1, 0 },
    { "FZ-1 DCF",                2, 0, 1, 0 },
    { "ASR10",                   3, 0, 1, 0 },
    { "S760",                    4, 0, 1, 0 },
    { "NORTH POLE",              5, 2, 1, 0 },
    { "KORG DSS-1",              6, 0, 1, 0 },
    { "S1000",                   7, 3, 1, 0 },
    { "EII Analog LP",           8, 0, 1, 0 },
    { "EIII Analog LP",          8, 0, 1, 0 },
    { "CMI IIx Tracking Filter", 9, 0, 1, 0 },
} };

/** Filter types with a dedicated filter instead of the biquad cascade. */
namespace zuvFilterTypes
{
inline constexpr int eiiAnalog = indexOf (FilterType::eiiAnalog);
inline constexpr int eiiiAnalog = indexOf (FilterType::eiiiAnalog);
inline constexpr int cmiTracking = indexOf (FilterType::cmiTracking);
inline constexpr int count = (int) zuvFilterCatalog.size();
} // namespace zuvFilterTypes

/** Biquad stages the voice runs for a filter type; 0 for a type outside the table. */
constexpr int zuvFilterStageCount (int filterType) noexcept
{
    if (filterType < 0 || filterType >= zuvFilterTypes::count)
        return 0;

    return zuvFilterCatalog[(size_t) filterType].stages;
}
