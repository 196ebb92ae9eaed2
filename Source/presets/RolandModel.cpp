#include "presets/RolandModel.h"

#include <algorithm>

namespace zuvRoland
{
bool Model::empty() const noexcept
{
    return std::none_of (tones.begin(), tones.end(), [] (const Tone& t) { return t.inUse; })
        && std::none_of (patches.begin(), patches.end(), [] (const Patch& p) { return p.inUse; });
}
} // namespace zuvRoland
