#include "formats/AkaiFloppyImage.h"

#include "formats/AkaiNames.h"
#include "formats/ByteCursor.h"

#include <set>

namespace
{
constexpr size_t blockSize = 1024;
constexpr size_t directoryEntries = 64;
constexpr size_t entrySize = 24;
constexpr size_t allocationTable = 0x600;
constexpr uint8_t emptyEntry = 0;
constexpr uint8_t programType = 0x70;
constexpr uint8_t sampleType = 0x73;
constexpr uint16_t lastBlock = 0xC000;

using Result = ReadResult<AkaiFloppyImage>;
} // namespace

ReadResult<AkaiFloppyImage> AkaiFloppyImage::read (const uint8_t* data, size_t size)
{
    if (data == nullptr || (size != doubleDensityBytes && size != highDensityBytes))
        return Result::refused ("An Akai floppy image holds exactly 819,200 or 1,638,400 bytes.");

    const ByteCursor image (data, size);
    const size_t blocks = size / blockSize;
    const size_t firstDataBlock = size == highDensityBytes ? 5 : 4;
    std::vector<bool> used (blocks, false);
    std::set<juce::String> names;
    AkaiFloppyImage result;

    for (size_t e = 0; e < directoryEntries; ++e)
    {
        auto entry = image.record (e, entrySize);
        const auto* name = entry.take (12);
        entry.skip (4);
        const uint8_t type = entry.readU8();
        const uint32_t low = entry.readU16();
        const uint32_t fileSize = low | ((uint32_t) entry.readU8() << 16);
        size_t block = entry.readU16();

        if (type == emptyEntry)
            continue;

        if (type != programType && type != sampleType)
            return Result::refused ("The Akai floppy image's directory holds an unknown file type.");

        if (fileSize < 1 || fileSize > size)
            return Result::refused ("The Akai floppy image's directory holds an invalid file size.");

        const auto decoded = decodeAkaiS1000Name (name, 12);

        // The alphabet has no separators, but a name of dots alone would still leave the folder.
        if (decoded.isEmpty() || decoded.containsAnyOf ("/\\") || decoded == "." || decoded == "..")
            return Result::refused ("The Akai floppy image holds a file without a usable name.");

        File file { decoded + (type == programType ? ".P1" : ".S1"), type == programType, {} };
        file.data.setSize (fileSize);
        auto* out = static_cast<uint8_t*> (file.data.getData());

        for (size_t done = 0;;)
        {
            if (block < firstDataBlock || block >= blocks || used[block])
                return Result::refused ("The Akai floppy image holds a broken or shared block chain.");

            const size_t take = std::min<size_t> (blockSize, fileSize - done);
            std::memcpy (out + done, data + block * blockSize, take);
            used[block] = true;
            done += take;

            auto link = image.range (allocationTable + 2 * block, 2);
            const size_t next = link.readU16();

            if (done == fileSize)
            {
                if (next != lastBlock)
                    return Result::refused ("The Akai floppy image holds a file chain without its end mark.");

                break;
            }

            block = next;
        }

        if (! names.insert (file.name.toUpperCase()).second)
            return Result::refused ("The Akai floppy image holds two files named \"" + file.name + "\".");

        result.files.push_back (std::move (file));
    }

    if (result.files.empty())
        return Result::refused ("The Akai floppy image holds no program or sample.");

    return { std::move (result), {} };
}
