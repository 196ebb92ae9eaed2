#pragma once

// Akai floppy images built in memory, file by file, for the floppy reader and the window's import tests.

#include "formats/AkaiFloppyImage.h"
#include "support/AkaiBuilder.h"

#include <algorithm>
#include <string>
#include <vector>

namespace akaiBuilder
{
// A floppy image built entry by entry: each file takes the next free blocks, chained in order.
struct Floppy
{
    explicit Floppy (size_t bytes = AkaiFloppyImage::doubleDensityBytes)
        : image (bytes, 0), nextBlock (bytes == AkaiFloppyImage::highDensityBytes ? 5 : 4)
    {
    }

    // Returns the blocks used, so a test can break the chain.
    std::vector<size_t> add (const std::string& name, uint8_t type, const Bytes& data)
    {
        const auto entry = 24 * entries++;
        putName (image, entry, name);
        image[entry + 16] = type;
        putU16 (image, entry + 17, (uint32_t) (data.size() & 0xffff));
        image[entry + 19] = (uint8_t) (data.size() >> 16);
        putU16 (image, entry + 20, (uint32_t) nextBlock);

        std::vector<size_t> blocks;

        for (size_t done = 0; done < data.size(); done += 1024)
        {
            const auto block = nextBlock++;
            blocks.push_back (block);
            std::copy_n (data.begin() + (long) done, std::min<size_t> (1024, data.size() - done), image.begin() + (long) (block * 1024));
            link (block, done + 1024 >= data.size() ? 0xC000 : (uint32_t) nextBlock);
        }

        return blocks;
    }

    void link (size_t block, uint32_t next) { putU16 (image, 0x600 + 2 * block, next); }

    Bytes image;
    size_t nextBlock;
    size_t entries = 0;
};
} // namespace akaiBuilder
