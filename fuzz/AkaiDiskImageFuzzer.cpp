// Feeds arbitrary bytes to the Akai disk-image reader as an image file, then extracts every program
// it lists (partners included) and reads every file it lists. Bad input must be refused with a
// message; extraction must write only inside its folder.

#include "formats/AkaiDiskImage.h"

#include "FuzzWorkFolder.h"

#include <cstdlib>

namespace
{
void check (bool condition)
{
    if (! condition)
        std::abort();
}

const juce::File& workFolder()
{
    return fuzzWorkFolder ("zuv-akai-fuzz-");
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput (const uint8_t* data, size_t size)
{
    const auto imageFile = workFolder().getChildFile ("input.img");
    const auto out = workFolder().getChildFile ("out");
    check (imageFile.replaceWithData (data, size));

    AkaiDiskImage image;

    if (! image.open (imageFile))
    {
        check (image.error.isNotEmpty());
        return 0;
    }

    check (image.error.isEmpty() && ! image.programs.empty() && image.partitions.size() <= AkaiDiskImage::maxPartitions);

    for (size_t p = 0; p < image.programs.size() && p < 8; ++p)
    {
        out.deleteRecursively();
        juce::File programFile;

        if (image.extract (p, out, programFile, true))
            check (programFile.existsAsFile() && programFile.getParentDirectory() == out);
        else
            check (image.error.isNotEmpty());

        // Everything written lies directly in the folder.
        for (const auto& written : workFolder().findChildFiles (juce::File::findFilesAndDirectories, true))
            check (written == imageFile || written == out || written.getParentDirectory() == out);
    }

    for (size_t v = 0; v < image.volumes.size(); ++v)
        for (size_t f = 0; f < image.volumes[v].files.size() && f < 16; ++f)
        {
            juce::MemoryBlock bytes;

            if (image.readFile (v, f, bytes))
                check ((int64_t) bytes.getSize() == image.volumes[v].files[f].size);
        }

    out.deleteRecursively();
    return 0;
}
