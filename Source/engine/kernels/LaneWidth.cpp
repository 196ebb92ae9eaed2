/*
 * Caches one AVX check for later queries.
 */
#include "engine/kernels/LaneWidth.h"

namespace
{
const bool avx = []
{
#if defined (__x86_64__) || defined (__i386__)
    // Fills the feature data the test reads.
    __builtin_cpu_init();
    return __builtin_cpu_supports ("avx") != 0;
#else
    return false;
#endif
}();
} // namespace

bool avxAvailable() noexcept
{
    return avx;
}
