// Feeds arbitrary directories, allocation tables and first blocks to the Akai floppy reader: the
// input is laid over the start of an otherwise empty image (high density when its length is odd).
// It must refuse or return files with usable, distinct names whose sizes add up to no more than
// the image.

#include "formats/AkaiFloppyImage.h"

#include <cstdlib>
#include <set>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput (const uint8_t* data, size_t size)
{
    // The directory, table and first blocks fit well inside this; the shared samples in the seed
    // folder would only slow the run.
    if (size > 65536)
        return 0;

    // Kept between runs and wiped where the input lay: a fresh image each run would spend most
    // of the time clearing memory.
    static std::vector<uint8_t> doubleDensity (AkaiFloppyImage::doubleDensityBytes, 0);
    static std::vector<uint8_t> highDensity (AkaiFloppyImage::highDensityBytes, 0);
    auto& image = size % 2 == 1 ? highDensity : doubleDensity;
    std::copy_n (data, size, image.begin());

    const auto result = AkaiFloppyImage::read (image.data(), image.size());
    std::fill_n (image.begin(), size, 0);

    if (! result)
        return 0;

    size_t total = 0;
    std::set<juce::String> names;

    for (const auto& file : result.data->files)
    {
        total += file.data.getSize();

        // A leading dot is an Akai character and stays inside the folder; only "." and ".."
        // (before the type suffix) and separators could leave it.
        const auto stem = file.name.upToLastOccurrenceOf (".", false, false);

        if (file.data.getSize() == 0 || file.name.containsAnyOf ("/\\") || stem.isEmpty() || stem == "." || stem == ".."
            || ! names.insert (file.name.toUpperCase()).second)
            std::abort();
    }

    if (result.data->files.empty() || total > image.size())
        std::abort();

    return 0;
}
