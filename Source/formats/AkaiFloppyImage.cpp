/*
 * Reads an Akai floppy image into named files in memory and writes them into a new folder. The
 * parser walks the directory, follows each file's block chain through the allocation table and
 * copies its data, refusing the whole image at the first broken rule. Extraction loads the image
 * file, runs the parser over its bytes and only then creates a folder, so a refused image leaves
 * nothing on disk. The folder's name comes from the image's file name, and a lock shared by all
 * extractions guards its creation.
 */
#include "formats/AkaiFloppyImage.h"

#include "formats/AkaiNames.h"
#include "formats/ByteCursor.h"
#include "formats/FolderContainment.h"
#include "formats/RegularFile.h"
#include "formats/WholeFileWrite.h"

#include <mutex>
#include <set>

namespace
{
constexpr size_t blockSize = 1024;
// 64 entries of 24 bytes fill 0x600 bytes, so the directory ends exactly where the allocation
// table begins.
constexpr size_t directoryEntries = 64;
constexpr size_t entrySize = 24;
constexpr size_t allocationTable = 0x600;
constexpr uint8_t emptyEntry = 0;
constexpr uint8_t programType = 0x70;
constexpr uint8_t sampleType = 0x73;
constexpr uint16_t lastBlock = 0xC000;

using Result = ReadResult<AkaiFloppyImage>;

// Two imports of images with one name would otherwise both take the same new folder.
std::mutex folderCreationLock;
} // namespace

ReadResult<AkaiFloppyImage> AkaiFloppyImage::read (const uint8_t* data, size_t size)
{
    if (data == nullptr || (size != doubleDensityBytes && size != highDensityBytes))
        return Result::refused ("An Akai floppy image holds exactly 819,200 or 1,638,400 bytes.");

    const ByteCursor image (data, size);
    const size_t blocks = size / blockSize;
    // The table holds two bytes per block after 0x600. For 800 blocks it ends at byte 3136, within
    // the first 4 blocks; for 1600 it ends at 4736 and needs a fifth.
    const size_t firstDataBlock = size == highDensityBytes ? 5 : 4;
    // Shared by all files of the image, so a block can belong to one file only. It also ends a
    // chain that loops back on itself.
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
        // The size has 24 bits: a low part of 0x0400 and a third byte of 1 give 0x10400, or 66,560
        // bytes.
        const uint32_t fileSize = low | ((uint32_t) entry.readU8() << 16);
        size_t block = entry.readU16();

        if (type == emptyEntry)
            continue;

        if (type != programType && type != sampleType)
            return Result::refused ("The Akai floppy image's directory holds an unknown file type.");

        // Checked before the buffer is allocated, so a damaged entry cannot ask for more memory
        // than the image's own size. At least one byte means that each file owns at least one
        // block.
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
            // The range tests must come before the lookup in `used` and the copy below. They keep
            // a chain out of the directory and table and inside the image; an end mark met too
            // early, 0xC000, is also refused here as a block number beyond the image.
            if (block < firstDataBlock || block >= blocks || used[block])
                return Result::refused ("The Akai floppy image holds a broken or shared block chain.");

            // A file of 2,500 bytes takes 1,024, 1,024 and then 452 bytes from its third block.
            const size_t take = std::min<size_t> (blockSize, fileSize - done);
            std::memcpy (out + done, data + block * blockSize, take);
            used[block] = true;
            done += take;

            auto link = image.range (allocationTable + 2 * block, 2);
            const size_t next = link.readU16();

            if (done == fileSize)
            {
                // The size and the chain must agree: the block that completes the file has to
                // carry the end mark.
                if (next != lastBlock)
                    return Result::refused ("The Akai floppy image holds a file chain without its end mark.");

                break;
            }

            block = next;
        }

        // Compared without case, since both names could otherwise lead to one file on disk. A
        // program and a sample may share a name, as their suffixes differ.
        if (! names.insert (file.name.toUpperCase()).second)
            return Result::refused ("The Akai floppy image holds two files named \"" + file.name + "\".");

        result.files.push_back (std::move (file));
    }

    if (result.files.empty())
        return Result::refused ("The Akai floppy image holds no program or sample.");

    return { std::move (result), {} };
}

ReadResult<AkaiFloppyImage::Extraction> AkaiFloppyImage::extract (const juce::File& image, const juce::File& root)
{
    using Extracted = ReadResult<Extraction>;
    const auto wrongSize = [] (juce::int64 size)
    { return size != (juce::int64) doubleDensityBytes && size != (juce::int64) highDensityBytes; };
    const juce::String sizeMessage ("An Akai floppy image holds exactly 819,200 or 1,638,400 bytes.");
    const auto loaded = readRegularFile (image, (int64_t) highDensityBytes);

    // When loading fails, the file's size on disk decides which fallback text is offered, so a
    // file of the wrong size is reported as such.
    if (! loaded)
        return Extracted::refused (readFailureMessage (loaded.error, wrongSize (image.getSize())
                                                                         ? sizeMessage
                                                                         : "The Akai floppy image could not be read."));

    const auto& bytes = *loaded.data;

    if (wrongSize ((juce::int64) bytes.getSize()))
        return Extracted::refused (sizeMessage);

    const auto read = AkaiFloppyImage::read (static_cast<const uint8_t*> (bytes.getData()), bytes.getSize());

    if (! read)
        return Extracted::refused (read.error);

    auto folderName = juce::File::createLegalFileName (image.getFileNameWithoutExtension());

    // A leading "~" would name a home folder; a name of dots alone the root or its parent.
    folderName = folderName.trimCharactersAtStart ("~");

    // Runs after the "~" is trimmed, so a name such as "~.." is caught here as well.
    if (folderName.trimCharactersAtStart (".").isEmpty())
        folderName = "Floppy";

    juce::File folder;

    {
        // Held from the choice of a free name until the folder exists, because choosing a name
        // does not reserve it. The files are written after the lock is released, in a folder that
        // belongs to this call alone.
        const std::lock_guard<std::mutex> creating (folderCreationLock);
        folder = root.getNonexistentChildFile (folderName, {}, false);

        // The containment test comes first, so a folder outside the root is refused before it is
        // created.
        if (! isInsideFolder (folder, root) || ! folder.createDirectory())
            return Extracted::refused ("The Akai import folder could not be created.");
    }

    Extraction extraction;

    for (const auto& file : read.data->files)
    {
        const auto target = folder.getChildFile (file.name);

        // A name that resolved to another folder would change the target's parent, so this is
        // tested before anything is written.
        if (target.getParentDirectory() != folder || ! writeWholeFile (target, file.data))
            return Extracted::refused ("The file \"" + file.name + "\" could not be written to the Akai import folder.");

        (file.program ? extraction.programs : extraction.samples).add (target);
    }

    return { std::move (extraction), {} };
}
