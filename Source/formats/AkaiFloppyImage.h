#pragma once

#include <juce_core/juce_core.h>

#include "formats/ReadResult.h"

#include <cstdint>
#include <vector>

// A raw Akai S1000/S3000 floppy image: a 64-entry directory, a block allocation table and
// 1024-byte blocks. Reading gives every program and sample file it holds, in directory order.
struct AkaiFloppyImage
{
    static constexpr size_t doubleDensityBytes = 819'200;
    static constexpr size_t highDensityBytes = 1'638'400;

    struct File
    {
        juce::String name;       // decoded name with ".P1" or ".S1"
        bool program = false;
        juce::MemoryBlock data;
    };

    std::vector<File> files;

    static ReadResult<AkaiFloppyImage> read (const uint8_t* data, size_t size);
};
