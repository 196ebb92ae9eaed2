// Feeds arbitrary bytes to the Akai disk-image reader as an image file, then extracts every program
// it lists (partners included) and reads every file it lists. Bad input must be refused with a
// message; extraction must write only inside its folder.

#include "formats/AkaiDiskImage.h"
#include "FuzzSupport.h"

#include <cstdlib>

namespace
{
const juce::File& workFolder()
{
    return fuzzWorkFolder ("zuv-akai-fuzz");
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput (const uint8_t* data, size_t size)
{
    const auto imageFile = workFolder().getChildFile ("input.img");
    const auto out = workFolder().getChildFile ("out");
    check (imageFile.replaceWithData (data, size));

    auto opened = AkaiDiskImage::open (imageFile);

    if (! opened)
    {
        check (opened.error.isNotEmpty());
        return 0;
    }

    auto& image = *opened.data;
    check (opened.error.isEmpty() && ! image.programs.empty() && image.partitions.size() <= AkaiDiskImage::maxPartitions);

    for (size_t p = 0; p < image.programs.size() && p < 8; ++p)
    {
        out.deleteRecursively();
        const auto extracted = image.extract (p, out, true);

        if (extracted)
            check (extracted.data->existsAsFile() && extracted.data->getParentDirectory() == out);
        else
            check (extracted.error.isNotEmpty());

        // Everything written lies directly in the folder.
        for (const auto& written : workFolder().findChildFiles (juce::File::findFilesAndDirectories, true))
            check (written == imageFile || written == out || written.getParentDirectory() == out);
    }

    for (size_t v = 0; v < image.volumes.size(); ++v)
        for (size_t f = 0; f < image.volumes[v].files.size() && f < 16; ++f)
        {
            const auto bytes = image.readFile (v, f);

            if (bytes)
                check ((int64_t) bytes.data->getSize() == image.volumes[v].files[f].size);
        }

    out.deleteRecursively();
    return 0;
}
