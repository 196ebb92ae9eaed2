/*
 * Fills the two mu-law curves, which are inverses of each other, and the linear steps.
 */
#include "engine/character/E2CompandingTables.h"

#include <cmath>

E2CompandingTables::E2CompandingTables()
{
    const double log256 = std::log (256.0);

    // The size includes i = 8192, the magnitude 1, where log1p (255) / log256 is 1 and the code
    // 127.
    for (int i = 0; i < compressorSize; ++i)
        compressor[(size_t) i] = (float) (127.0 * std::log1p (255.0 * i / 8192.0) / log256);

    for (int k = 0; k < expanderSize; ++k)
    {
        expander[(size_t) k] = (float) ((std::pow (256.0, k / 127.0) - 1.0) / 255.0);
        levels[(size_t) k] = (float) k / 127.0f; // the same float division the quantiser makes
    }
}

const E2CompandingTables& E2CompandingTables::shared()
{
    static const E2CompandingTables tables;
    return tables;
}
