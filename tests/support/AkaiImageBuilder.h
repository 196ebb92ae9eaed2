#pragma once

// Builds Akai S1000/S3000 hard-disk and CD-ROM images, programs and sample files in memory for the
// image tests and the fuzz seeds. Every block and field is placed by hand from the image layout, so
// the tests can break one of them at a time.

#include <algorithm>
#include <array>
#include <cctype>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace akaiFixture
{
using Bytes = std::vector<uint8_t>;

constexpr size_t blockBytes = 8192;
constexpr size_t allocationOffset = 0x70A;

inline void put16 (Bytes& b, size_t at, uint32_t v)
{
    b[at] = (uint8_t) v;
    b[at + 1] = (uint8_t) (v >> 8);
}

// The 12-byte Akai form of a name: digits, space, A-Z, ".", "+", "-"; padded with spaces.
inline std::array<uint8_t, 12> encodeName (const std::string& name)
{
    static const std::string alphabet = "0123456789 ABCDEFGHIJKLMNOPQRSTUVWXYZ.+-";
    std::array<uint8_t, 12> out {};
    out.fill (10);

    for (size_t i = 0; i < name.size() && i < 12; ++i)
    {
        const auto at = alphabet.find ((char) std::toupper ((unsigned char) name[i]));
        out[i] = (uint8_t) (at == std::string::npos ? 10 : at);
    }

    return out;
}

inline void putName (Bytes& b, size_t at, const std::string& name)
{
    const auto encoded = encodeName (name);
    std::copy (encoded.begin(), encoded.end(), b.begin() + (std::ptrdiff_t) at);
}

struct Zone
{
    std::string sample;
    int lowVelocity = 0, highVelocity = 127;
    int pan = 0;
};

struct Keygroup
{
    int lowKey = 0, highKey = 127;
    std::vector<Zone> zones; // up to four
};

// An S3000 program (192-byte records) or, with `s1000`, an S1000 one (150-byte records).
inline Bytes makeProgram (const std::string& name, const std::vector<Keygroup>& keygroups, bool s1000 = false)
{
    const size_t record = s1000 ? 150 : 192;
    Bytes b ((keygroups.size() + 1) * record, 0);
    b[0] = 1;
    putName (b, 3, name);
    b[42] = (uint8_t) keygroups.size();

    for (size_t k = 0; k < keygroups.size(); ++k)
    {
        const auto at = (k + 1) * record;
        b[at] = 2;
        b[at + 3] = (uint8_t) keygroups[k].lowKey;
        b[at + 4] = (uint8_t) keygroups[k].highKey;

        for (size_t z = 0; z < 4; ++z)
        {
            const auto zoneAt = at + 34 + 24 * z;
            putName (b, zoneAt, z < keygroups[k].zones.size() ? keygroups[k].zones[z].sample : std::string());

            if (z < keygroups[k].zones.size())
            {
                b[zoneAt + 12] = (uint8_t) keygroups[k].zones[z].lowVelocity;
                b[zoneAt + 13] = (uint8_t) keygroups[k].zones[z].highVelocity;
                b[zoneAt + 18] = (uint8_t) (int8_t) keygroups[k].zones[z].pan;
            }
        }
    }

    return b;
}

// An S3000 sample file: a 192-byte header (kind 3, root 60, the name) and `frames` 16-bit frames of
// a ramp, so two samples differ in their audio but not in their header.
inline Bytes makeSample (const std::string& name, int frames = 64, int root = 60)
{
    Bytes b (192 + 2 * (size_t) frames, 0);
    b[0] = 3;
    b[2] = (uint8_t) root;
    putName (b, 3, name);

    for (int i = 0; i < frames; ++i)
        put16 (b, 192 + 2 * (size_t) i, (uint32_t) (i * 97 + name.size() * 31));

    return b;
}

struct File
{
    std::string name;
    uint8_t type = 0xF3; // 0xF0 program, 0xF3 sample
    Bytes data;
};

struct Volume
{
    std::string name = "VOLUME 1";
    uint8_t type = 3; // 1 S1000, 3 S3000, 7 CD-ROM
    std::vector<File> files;
};

struct Partition
{
    uint16_t blocks = 0; // 0: just enough for its volumes and files
    std::vector<Volume> volumes;
};

struct Image
{
    Bytes bytes;
    std::vector<size_t> partitionOffsets;
    std::map<std::string, uint16_t> startBlocks; // file or "volume:" + name -> first block, last partition wins

    size_t allocationEntry (size_t partition, uint16_t block) const
    {
        return partitionOffsets[partition] + allocationOffset + 2 * (size_t) block;
    }
};

inline Image buildImage (const std::vector<Partition>& partitions)
{
    Image image;

    for (const auto& partition : partitions)
    {
        uint16_t next = 3;
        std::vector<std::pair<uint16_t, const Bytes*>> contents;
        Bytes header (0x6000, 0);

        for (int i = 0; i < 98; ++i)
            put16 (header, 2 + 2 * (size_t) i, (uint32_t) (i * 3333));

        // Each chain takes consecutive blocks.
        const auto chain = [&] (size_t bytes, uint16_t terminator) {
            const auto first = next;
            const auto count = (uint16_t) std::max<size_t> (1, (bytes + blockBytes - 1) / blockBytes);

            for (uint16_t i = 0; i < count; ++i)
                put16 (header, allocationOffset + 2 * (size_t) (first + i), i + 1 < count ? (uint32_t) (first + i + 1) : terminator);

            next = (uint16_t) (next + count);
            return first;
        };

        std::vector<Bytes> directories;
        directories.reserve (partition.volumes.size());

        for (size_t v = 0; v < partition.volumes.size(); ++v)
        {
            const auto& volume = partition.volumes[v];
            const auto dirBlocks = volume.type == 1 ? 1u : 2u;
            directories.emplace_back (dirBlocks * blockBytes, 0);
            const auto dirStart = chain (dirBlocks * blockBytes, 0x8000);
            putName (header, 0xCA + 16 * v, volume.name);
            header[0xCA + 16 * v + 12] = volume.type;
            put16 (header, 0xCA + 16 * v + 14, dirStart);
            image.startBlocks["volume:" + volume.name] = dirStart;
            contents.emplace_back (dirStart, &directories.back());

            for (size_t f = 0; f < volume.files.size(); ++f)
            {
                const auto& file = volume.files[f];
                const auto start = chain (file.data.size(), 0xC000);
                auto& dir = directories.back();
                const auto at = f * 24;
                putName (dir, at, file.name);
                dir[at + 16] = file.type;
                dir[at + 17] = (uint8_t) file.data.size();
                dir[at + 18] = (uint8_t) (file.data.size() >> 8);
                dir[at + 19] = (uint8_t) (file.data.size() >> 16);
                put16 (dir, at + 20, start);
                image.startBlocks[file.name] = start;
                contents.emplace_back (start, &file.data);
            }
        }

        const auto blocks = partition.blocks != 0 ? partition.blocks : next;
        put16 (header, 0, blocks);

        const auto offset = image.bytes.size();
        image.partitionOffsets.push_back (offset);
        image.bytes.resize (offset + (size_t) blocks * blockBytes, 0);
        std::copy (header.begin(), header.end(), image.bytes.begin() + (std::ptrdiff_t) offset);

        for (const auto& [start, data] : contents)
            std::copy (data->begin(), data->end(), image.bytes.begin() + (std::ptrdiff_t) (offset + start * blockBytes));
    }

    return image;
}
} // namespace akaiFixture
