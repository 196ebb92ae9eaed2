/*
 * Turns a patch number, a key and a velocity into at most two tones, each with a gain and a
 * detune. The patch's key region for the note supplies the tone numbers, and the patch's mode
 * decides how velocity selects, blends or doubles them. A bad patch or note number, an unused
 * patch or a key outside the regions gives a count of 0.
 */
#include "engine/voice/RolandLayerSelection.h"

#include <algorithm>

namespace zuvRoland
{
LayerSelection select (const Model& model, int patchIndex, int note, int velocity)
{
    LayerSelection selection;

    if (patchIndex < 0 || patchIndex >= Model::numPatches || note < 0 || note > 127)
        return selection;

    const auto& patch = model.patches[(size_t) patchIndex];

    if (! patch.inUse)
        return selection;

    // Regions are searched in stored order, so where two overlap the earlier one wins.
    const auto region = std::find_if (patch.regions.begin(), patch.regions.end(),
                                      [note] (const KeyRegion& r) { return r.low <= note && note <= r.high; });

    if (region == patch.regions.end())
        return selection;

    // A negative tone number means no tone, so count can end below what the mode asks for. No mode
    // calls this more than twice, which is all the layers array can hold.
    auto add = [&selection] (int tone, float gain, float detune = 0.0f)
    {
        if (tone >= 0)
            selection.layers[(size_t) selection.count++] = { tone, gain, detune };
    };

    const float v = (float) std::clamp (velocity, 0, 127) / 127.0f;

    switch (patch.mode)
    {
        case 0:
            add (region->first, 1.0f);
            break;

        case 1:
            add (velocity >= patch.switchPoint ? region->second : region->first, 1.0f);
            break;

        case 2:
            // A linear crossfade: velocity 32 gives the first tone 0.748 and the second 0.252.
            // Gains of 0 are left out, so velocities 0 and 127 take one voice instead of two.
            if (1.0f - v > 0.0f)
                add (region->first, 1.0f - v);

            if (v > 0.0f)
                add (region->second, v);

            break;

        case 3:
        {
            add (region->first, 1.0f);
            const float secondGain = v * (float) patch.mix / 127.0f;

            if (secondGain > 0.0f)
                add (region->second, secondGain);

            break;
        }

        case 4:
            if (region->first >= 0)
            {
                const float halfDetune = (float) patch.detune / 2.0f;
                // Both copies play the same tone at 1/√2, half the power each; a detune of 10 puts
                // them at -5 and +5 cents.
                add (region->first, 0.70710677f, -halfDetune);
                add (region->first, 0.70710677f, halfDetune);
            }
            break;

        default:
            break;
    }

    return selection;
}
} // namespace zuvRoland
