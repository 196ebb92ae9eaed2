#pragma once

#include <juce_core/juce_core.h>

#include "formats/ReadResult.h"

#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <vector>

// An Akai S1000/S3000 hard-disk or CD-ROM image (or the data track of an MDX image, decoded into a
// private temporary file): its partitions, volumes, files and programs. It extracts one program and
// the samples it plays into a folder as ordinary ".p1"/".p3" and ".s1"/".s3" files, finding stereo
// partners on the way. Every block number, size and count is checked against the image before it is
// read; every read opens its own stream on `imagePath` through openRegularFile, so a path swapped
// for a pipe since is refused. Used by one thread at a time.
class AkaiDiskImage
{
public:
    static constexpr int64_t headerBytes = 0x6000;
    static constexpr int64_t blockBytes = 8192;
    static constexpr size_t maxPartitions = 64;

    struct Partition
    {
        int64_t offset = 0;               // of the partition in the image, in bytes
        uint16_t blocks = 0;              // usable: the declared size, or fewer when the image ends early
        std::vector<uint16_t> allocation; // one entry per declared block
    };

    struct FileEntry
    {
        juce::String name;
        uint8_t type = 0;
        int32_t size = 0; // 24-bit
        uint16_t startBlock = 0;
    };

    struct Volume
    {
        juce::String name;
        size_t partition = 0; // into `partitions`
        std::vector<FileEntry> files;
    };

    struct ProgramEntry
    {
        size_t volume = 0; // into `volumes`
        size_t file = 0;   // into that volume's files
        juce::String label; // "1 / SYNTHS / BASS 1"
    };

    // A temporary file removed with its owner.
    struct TemporaryImage
    {
        explicit TemporaryImage (juce::File f) : file (std::move (f)) {}
        ~TemporaryImage() { file.deleteFile(); }
        const juce::File file;
        JUCE_DECLARE_NON_COPYABLE (TemporaryImage)
    };

    AkaiDiskImage() = default;
    AkaiDiskImage (AkaiDiskImage&&) = default;
    AkaiDiskImage& operator= (AkaiDiskImage&&) = default;

    // The quick header test: an MDX image, or a first partition header with the Akai signature.
    static bool recognises (const juce::File& file);

    // Reads `file` into a new image. `cancelled`, when set, can stop the decoding of an MDX image
    // between its groups.
    static ReadResult<AkaiDiskImage> open (const juce::File& file, const std::function<bool()>& cancelled = {});

    // Writes program `program` and the samples it plays into `folder` and gives the program file;
    // with `addPartners`, the stereo partners found are written too.
    ReadResult<juce::File> extract (size_t program, const juce::File& folder, bool addPartners);

    ReadResult<juce::MemoryBlock> readFile (size_t volume, size_t file);
    ReadResult<juce::MemoryBlock> readChain (size_t partition, uint16_t startBlock, uint32_t bytes, bool directory);
    ReadResult<std::array<uint8_t, 150>> readSampleHeader (size_t volume, size_t file);

    // A 12-byte name in the Akai alphabet, trimmed.
    static juce::String name (const unsigned char* bytes);

    // The expected name of a stereo partner ("PAD-L" gives "PAD-R"), empty when `sample` has no side
    // suffix.
    static juce::String partnerName (const juce::String& sample);

    std::vector<Volume> volumes;
    std::vector<ProgramEntry> programs;
    std::map<juce::String, juce::String> stereoPartners; // upper-case sample name -> partner's name
    std::vector<Partition> partitions;
    juce::File imagePath;
    std::unique_ptr<TemporaryImage> mdxImage;

private:
    // The reading steps stop at the first failure and leave its text here for the result.
    juce::String error;

    bool fail (const juce::String& message);
    bool load (const juce::File& file, const std::function<bool()>& cancelled);
    bool extractInto (size_t program, const juce::File& folder, juce::File& programFile, bool addPartners);
    bool readFileInto (size_t volume, size_t file, juce::MemoryBlock& out);
    bool readChainInto (size_t partition, uint16_t startBlock, uint32_t bytes, juce::MemoryBlock& out, bool directory);
    bool readHeaderInto (size_t volume, size_t file, std::array<uint8_t, 150>& header);
    bool readPartition (juce::InputStream& stream, int64_t position, int64_t imageSize, bool& stop, int64_t& next);
    // From a stream of its own on the image; fails with `failure` when the bytes are not there.
    bool readAt (int64_t position, void* destination, size_t bytes, const juce::String& failure);
    // Writes folder / fileName whole; false for a name that is no file name or would leave the folder.
    bool writeInside (const juce::File& folder, const juce::String& fileName, const juce::MemoryBlock& data);
    std::vector<size_t> findSamples (const Volume& volume, const juce::String& sampleName) const;

    JUCE_DECLARE_NON_COPYABLE (AkaiDiskImage)
};
