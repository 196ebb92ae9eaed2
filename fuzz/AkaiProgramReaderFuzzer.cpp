// Feeds arbitrary bytes to the Akai S1000/S3000 program reader with both record sizes, as a plain
// program and as one taken from a disk image. It must refuse or return keygroups and zones inside
// their ranges, and never read outside the input.

#include "formats/AkaiS1000Program.h"

#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput (const uint8_t* data, size_t size)
{
    // Keygroup links are 16-bit: nothing past this is ever read, and the shared samples in the
    // seed folder would only slow the run.
    if (size > 66000)
        return 0;

    const struct
    {
        size_t record;
        bool disk;
    } layouts[] = { { 150, false }, { 150, true }, { 192, true } };

    for (const auto& layout : layouts)
    {
        const auto result = AkaiS1000Program::read (data, size, layout.record, layout.disk);

        if (! result)
            continue;

        const auto& program = *result.data;

        // A plain program whose first record is no keygroup reads as empty; its load then fails.
        if ((layout.disk && program.keygroups.empty()) || (int) program.keygroups.size() > program.keygroupCount
            || (layout.disk && (program.zoneCount() < 1 || program.zoneCount() > AkaiS1000Program::maxDiskZones)))
            std::abort();

        for (const auto& keygroup : program.keygroups)
        {
            if (keygroup.zones.size() > 4 || keygroup.lowKey < 0 || keygroup.highKey > 127
                || (! keygroup.zones.empty() && keygroup.lowKey > keygroup.highKey))
                std::abort();

            for (const auto& zone : keygroup.zones)
                if (zone.sampleName.isEmpty() || zone.lowVelocity > zone.highVelocity || zone.highVelocity > 127
                    || (layout.disk && zone.playbackType > 4))
                    std::abort();
        }
    }

    return 0;
}
