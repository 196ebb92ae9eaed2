/*
 * Orders loop candidates, settling NaN scores before comparing numbers, since NaN compares false
 * with everything and would break the strict weak ordering std::sort needs.
 */
#include "overlays/AutoLoopCandidate.h"

#include <cmath>

namespace zuv::autoLoop
{
bool candidateOrder (const LoopCandidate& a, const LoopCandidate& b)
{
    const bool aNaN = std::isnan (a.score), bNaN = std::isnan (b.score);

    if (aNaN != bNaN)
        return bNaN;

    if (! aNaN && a.score != b.score)
        return a.score < b.score;

    if (a.start != b.start)
        return a.start < b.start;

    return a.end < b.end;
}
} // namespace zuv::autoLoop
