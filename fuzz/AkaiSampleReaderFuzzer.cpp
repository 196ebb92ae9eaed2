// Feeds arbitrary bytes to the Akai sample reader in both header layouts. It must refuse or
// return a sample whose frames, rate, root and loop lie inside their ranges, and never read
// outside the input.

#include "formats/AkaiS1000Sample.h"

#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput (const uint8_t* data, size_t size)
{
    // The shared samples run to hundreds of kilobytes; that much decoding finds nothing a small
    // header does not, and slows the run to a crawl.
    if (size > 65536)
        return 0;

    const struct
    {
        bool disk;
        size_t header;
    } layouts[] = { { false, 150 }, { true, 150 }, { true, 192 } };

    for (const auto& layout : layouts)
    {
        const auto result = AkaiS1000SampleReader::read (data, size, layout.disk, layout.header, "FUZZ");

        if (! result)
            continue;

        const auto& s = *result.data;
        const int frames = s.audio != nullptr ? s.audio->getNumSamples() : 0;
        const bool valid = frames >= 1 && (size_t) frames * 2 + layout.header <= size && s.audio->getNumChannels() == 1
                        && s.sampleRate >= 1000.0 && s.sampleRate <= 192000.0 && s.rootNote >= 0 && s.rootNote <= 127
                        && (! s.loopEnabled || (s.loopStart >= 0 && s.loopStart < s.loopEnd && s.loopEnd <= frames));

        if (! valid)
            std::abort();
    }

    return 0;
}
