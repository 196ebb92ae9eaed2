/*
 * Turns an Akai S1000/S3000 disk image into a list of programs and writes a chosen one, with its
 * samples, to a folder. Loading comes first: it decodes an image that starts with "MEDIA
 * DESCRIPTOR" to a temporary file, then walks the partitions and fills the partition, volume and
 * program tables that later calls look up by index. File contents are not kept; each read reopens
 * the image and follows the partition's allocation table from block to block. The internal steps
 * return false and leave their message in a shared error string, which the public calls wrap in a
 * ReadResult.
 */
#include "formats/AkaiDiskImage.h"

#include "formats/AkaiNames.h"
#include "formats/MdxImage.h"
#include "formats/PrivateFile.h"
#include "formats/RegularFile.h"
#include "formats/WholeFileWrite.h"

#include <cstring>
#include <set>

namespace
{
constexpr int signatureWords = 98;
constexpr int volumeSlots = 100;
constexpr int volumeTableOffset = 0xCA;
// The table starts right after the volume slots: 0xCA + 100 slots * 16 bytes = 0x70A.
constexpr int allocationTableOffset = 0x70A;
// 7680 is 0x1E00, below 0x4000, so the chain end markers 0x4000, 0x8000 and 0xC000 can never be
// mistaken for a block number.
constexpr int maxDeclaredBlocks = 7680;
constexpr int directoryEntryBytes = 24;
constexpr uint16_t fileTerminator = 0xC000;
constexpr size_t programZones = 4;
constexpr int maxZones = 160;
// The largest value the three size bytes of a directory entry can hold.
constexpr uint32_t maxFileBytes = 16'777'215;

const char* const chainMessage = "Invalid/cyclic Akai block chain";

uint16_t u16 (const uint8_t* p) noexcept { return (uint16_t) (p[0] | (p[1] << 8)); }

bool isVolumeType (uint8_t type) noexcept { return type == 1 || type == 3 || type == 7; }
bool isProgramType (uint8_t type) noexcept { return (type & 0x7F) == 0x70; }
bool isSampleType (uint8_t type) noexcept { return type == 0x73 || type == 0xF3; }

// Expects 98 little-endian words from byte 2 on, word i holding i * 3333 cut to 16 bits: word 2 is
// 6666, and word 20 is 66660 - 65536 = 1124. The caller must supply at least 198 bytes.
bool signatureMatches (const uint8_t* header) noexcept
{
    for (int i = 0; i < signatureWords; ++i)
        if (u16 (header + 2 + 2 * i) != (uint16_t) (i * 3333))
            return false;

    return true;
}

// Names come from the Akai alphabet, which holds no separator; "." and ".." are still no file name.
bool isSafeFileStem (const juce::String& stem)
{
    return stem.isNotEmpty() && stem != "." && stem != ".." && ! stem.containsAnyOf ("/\\:");
}
} // namespace

// Returns false so that a failing step can store its message and leave in one statement.
bool AkaiDiskImage::fail (const juce::String& message)
{
    error = message;
    return false;
}

juce::String AkaiDiskImage::name (const unsigned char* bytes)
{
    return decodeAkaiS1000Name (bytes, 12);
}

// Swaps the side letter and keeps the separator: "PIANO-L" gives "PIANO-R" and "PIANO R" gives
// "PIANO L". The new letter is a capital even for "piano-l", which does no harm because
// findSamples ignores case. An empty result means the name has no side, or nothing in front of it.
juce::String AkaiDiskImage::partnerName (const juce::String& sample)
{
    if (sample.length() <= 2)
        return {};

    const auto suffix = sample.getLastCharacters (2).toUpperCase();

    if (suffix != "-L" && suffix != "-R" && suffix != " L" && suffix != " R")
        return {};

    return sample.dropLastCharacters (1) + (suffix.endsWithChar ('L') ? "R" : "L");
}

bool AkaiDiskImage::recognises (const juce::File& file)
{
    auto opened = openRegularFile (file);

    if (! opened)
        return false;

    uint8_t header[2 + 2 * signatureWords] {};
    const auto got = (*opened.data)->read (header, (int) sizeof (header));

    // The descriptor needs only 16 bytes, so it is tested before the full 198 that the signature
    // check requires.
    if (got >= 16 && std::memcmp (header, "MEDIA DESCRIPTOR", 16) == 0)
        return true;

    return got == (int) sizeof (header) && signatureMatches (header);
}

ReadResult<AkaiDiskImage> AkaiDiskImage::open (const juce::File& file, const std::function<bool()>& cancelled)
{
    AkaiDiskImage image;

    if (! image.load (file, cancelled))
        return ReadResult<AkaiDiskImage>::refused (image.error);

    return { std::move (image), {} };
}

ReadResult<juce::File> AkaiDiskImage::extract (size_t program, const juce::File& folder, bool addPartners)
{
    juce::File programFile;

    if (! extractInto (program, folder, programFile, addPartners))
        return ReadResult<juce::File>::refused (error);

    return { programFile, {} };
}

ReadResult<juce::MemoryBlock> AkaiDiskImage::readFile (size_t volume, size_t file)
{
    juce::MemoryBlock bytes;

    if (! readFileInto (volume, file, bytes))
        return ReadResult<juce::MemoryBlock>::refused (error);

    return { std::move (bytes), {} };
}

ReadResult<juce::MemoryBlock> AkaiDiskImage::readChain (size_t partition, uint16_t startBlock, uint32_t bytes,
                                                        bool directory)
{
    juce::MemoryBlock out;

    if (! readChainInto (partition, startBlock, bytes, out, directory))
        return ReadResult<juce::MemoryBlock>::refused (error);

    return { std::move (out), {} };
}

ReadResult<std::array<uint8_t, 150>> AkaiDiskImage::readSampleHeader (size_t volume, size_t file)
{
    std::array<uint8_t, 150> header {};

    if (! readHeaderInto (volume, file, header))
        return ReadResult<std::array<uint8_t, 150>>::refused (error);

    return { header, {} };
}

// Starts from empty tables, then fills them partition by partition. An image shorter than one
// header skips the walk and ends at the "no programs" refusal.
bool AkaiDiskImage::load (const juce::File& file, const std::function<bool()>& cancelled)
{
    imagePath = file;
    mdxImage.reset();
    partitions.clear();
    volumes.clear();
    programs.clear();
    error.clear();

    {
        auto probe = openRegularFile (file);

        if (! probe)
            return fail (probe.error);

        char magic[16] {};

        if ((*probe.data)->read (magic, 16) == 16 && std::memcmp (magic, "MEDIA DESCRIPTOR", 16) == 0)
        {
            const auto chosen = juce::SystemStats::getEnvironmentVariable ("ZUV_MDX_TEMP_DIRECTORY", {});
            // A relative folder from the environment variable is resolved against the current
            // working directory; without the variable the system's temporary folder is used.
            const auto folder = chosen.isNotEmpty() ? juce::File::getCurrentWorkingDirectory().getChildFile (chosen)
                                                    : juce::File::getSpecialLocation (juce::File::tempDirectory);
            const auto decodedFile = folder.getNonexistentChildFile ("zuv-mdx", ".iso", false);

            if (! createPrivateFile (decodedFile))
                return fail ("Cannot create temporary MDX image: cannot create a file in " + folder.getFullPathName());

            // The member holds the temporary image from before decoding starts, so a failed or
            // cancelled decode only has to reset it.
            mdxImage = std::make_unique<TemporaryImage> (decodedFile);
            MdxImage decoder;

            const auto decoded = decoder.decode (file, decodedFile, cancelled);

            if (! decoded)
            {
                mdxImage.reset();
                return fail (decoded.error);
            }

            // Later reads reopen imagePath, so the decoded file must stay in place for as long as
            // this object is used.
            imagePath = decodedFile;
        }
    }

    auto opened = openRegularFile (imagePath);

    if (! opened)
        return fail (opened.error);

    auto& stream = **opened.data;
    const auto imageSize = stream.getTotalLength();

    if (imageSize >= headerBytes)
    {
        int64_t position = 0;

        while (partitions.size() < maxPartitions)
        {
            bool stop = false;
            int64_t next = 0;

            if (! readPartition (stream, position, imageSize, stop, next))
                return false;

            // After a partition cut short, next lies beyond the end of the image and the
            // difference is negative, which also ends the walk.
            if (stop || imageSize - next < headerBytes)
                break;

            position = next;
        }
    }

    if (programs.empty())
        return fail ("No S1000/S3000 programs found in image");

    return true;
}

// Reads one partition header, its allocation table and its volume directories. On success either
// stop is set, or next holds the offset where the following partition would begin.
bool AkaiDiskImage::readPartition (juce::InputStream& stream, int64_t position, int64_t imageSize, bool& stop,
                                   int64_t& next)
{
    std::vector<uint8_t> header ((size_t) headerBytes);

    if (! stream.setPosition (position) || stream.read (header.data(), (int) headerBytes) != (int) headerBytes)
        return fail ("Partition header truncated");

    if (! signatureMatches (header.data()))
    {
        // A wrong signature is an error only at the start of the image; after a good partition it
        // just marks the end of the list.
        if (partitions.empty())
            return fail ("Not a supported Akai S1000/S3000 disk image");

        stop = true;
        return true;
    }

    const auto declared = u16 (header.data());

    if (declared < 3 || declared > maxDeclaredBlocks)
        return fail ("Invalid or truncated Akai partition");

    Partition partition;
    partition.offset = position;
    partition.blocks = declared;
    partition.allocation.resize (declared);

    for (int b = 0; b < declared; ++b)
        partition.allocation[(size_t) b] = u16 (header.data() + allocationTableOffset + 2 * b);

    const auto bytesLeft = imageSize - position;

    if (bytesLeft < (int64_t) declared * blockBytes)
    {
        // A partition cut short is kept when nothing allocated lies in or points into the missing part.
        const auto present = (int) (bytesLeft / blockBytes);

        // With 1000 declared and 600 present blocks, a nonzero entry 700 or an entry 50 holding
        // 650 is refused, while entry 50 holding 0xC000 passes because end markers lie above the
        // declared range.
        for (int b = 0; b < declared; ++b)
        {
            const auto entry = partition.allocation[(size_t) b];

            if ((b >= present && entry != 0) || (entry >= present && entry < declared))
                return fail ("Truncated allocated Akai partition");
        }

        // From here on blocks is the readable count and bounds every chain, while the allocation
        // vector keeps its declared length.
        partition.blocks = (uint16_t) present;
    }

    // The partition must be in the list before the directories are read, because readChainInto
    // finds it by index.
    partitions.push_back (std::move (partition));
    const auto partitionIndex = partitions.size() - 1;

    for (int v = 0; v < volumeSlots; ++v)
    {
        const auto* slot = header.data() + volumeTableOffset + 16 * v;
        const auto type = slot[12];

        if (! isVolumeType (type))
            continue;

        // Type 1 has a one-block directory, the other two types a two-block one. The 510 entries
        // of 24 bytes take 12240 bytes, so both blocks must be read before the loop below.
        const auto entries = type == 1 ? 126 : 510;
        juce::MemoryBlock directory;

        if (! readChainInto (partitionIndex, u16 (slot + 14), type == 1 ? (uint32_t) blockBytes : (uint32_t) (2 * blockBytes),
                         directory, true))
            return false;

        Volume volume;
        volume.name = name (slot);
        volume.partition = partitionIndex;
        const auto* bytes = static_cast<const uint8_t*> (directory.getData());

        for (int e = 0; e < entries; ++e)
        {
            const auto* entry = bytes + e * directoryEntryBytes;
            FileEntry file;
            file.name = name (entry);
            file.type = entry[16];

            if (file.type == 0 || file.name.isEmpty())
                continue;

            // A 24-bit little-endian size: bytes 0x10, 0x27, 0x00 give 10000.
            file.size = (int32_t) (entry[17] | (entry[18] << 8) | (entry[19] << 16));
            file.startBlock = u16 (entry + 20);

            // The file and its volume are not stored yet, so the current list sizes are the
            // indexes they are about to get. Pushing either one earlier would make the program
            // point at the wrong entry.
            if (isProgramType (file.type))
                programs.push_back ({ volumes.size(), volume.files.size(),
                                      juce::String ((int) partitionIndex + 1) + " / " + volume.name + " / " + file.name });

            volume.files.push_back (std::move (file));
        }

        volumes.push_back (std::move (volume));
    }

    // Uses the declared count, not the shortened one, since that is the partition's full extent.
    next = position + (int64_t) declared * blockBytes;
    return true;
}

bool AkaiDiskImage::readAt (int64_t position, void* destination, size_t bytes, const juce::String& failure)
{
    auto opened = openRegularFile (imagePath);

    if (! opened)
        return fail (readFailureMessage (opened.error, failure));

    auto& stream = **opened.data;
    return (stream.setPosition (position) && stream.read (destination, (int) bytes) == (int) bytes) || fail (failure);
}

// Copies bytes from a linked list of blocks: each block's allocation entry names the next one. The
// length is checked against the partition before the buffer is allocated, so a 10-block partition
// allows at most 7 blocks of data. On failure out may already be resized and partly filled.
bool AkaiDiskImage::readChainInto (size_t partitionIndex, uint16_t startBlock, uint32_t bytes, juce::MemoryBlock& out,
                                   bool directory)
{
    if (partitionIndex >= partitions.size())
        return fail (chainMessage);

    const auto& partition = partitions[partitionIndex];

    // A chain visits each data block once, so a length beyond them all cannot be read.
    if ((int64_t) bytes > (int64_t) std::max (0, partition.blocks - 3) * blockBytes)
        return fail (chainMessage);

    auto opened = openRegularFile (imagePath);

    if (! opened)
        return fail (opened.error);

    auto& stream = **opened.data;
    out.setSize (bytes, true);
    std::vector<bool> visited (partition.blocks, false);
    auto block = startBlock;
    uint32_t done = 0;

    while (done < bytes)
    {
        // Blocks 0 to 2 never hold chain data. The range test has to come before the lookup in
        // visited, and a block seen twice means a loop.
        if (block <= 2 || block >= partition.blocks || visited[block])
            return fail (chainMessage);

        visited[block] = true;
        const auto piece = (int) std::min<uint32_t> (bytes - done, (uint32_t) blockBytes);

        if (! stream.setPosition (partition.offset + (int64_t) block * blockBytes)
            || stream.read (static_cast<char*> (out.getData()) + done, piece) != piece)
            return fail ("Truncated Akai data");

        done += (uint32_t) piece;
        block = partition.allocation[block];
    }

    // block now holds the last block's allocation entry. For 2.5 blocks of data starting at 5, the
    // path 5, 9, 6 must end with entry 6 holding a marker; a further block number there means that
    // size and chain disagree.
    const auto terminated = directory ? (block == 0x4000 || block == 0x8000) : block == fileTerminator;

    if (! terminated)
        return fail ("Invalid Akai chain terminator");

    return true;
}

bool AkaiDiskImage::readFileInto (size_t volume, size_t file, juce::MemoryBlock& out)
{
    if (volume >= volumes.size() || file >= volumes[volume].files.size())
        return fail ("Invalid file index");

    const auto& entry = volumes[volume].files[file];

    if (entry.size < 1 || (uint32_t) entry.size > maxFileBytes)
        return fail ("Invalid Akai file size");

    return readChainInto (volumes[volume].partition, entry.startBlock, (uint32_t) entry.size, out, false);
}

// Fetches the first 150 bytes straight from the start block without following the chain, so
// success here says nothing about the rest of the sample.
bool AkaiDiskImage::readHeaderInto (size_t volume, size_t file, std::array<uint8_t, 150>& header)
{
    if (volume >= volumes.size() || file >= volumes[volume].files.size())
        return fail ("Invalid file index");

    const auto& entry = volumes[volume].files[file];
    const auto& partition = partitions[volumes[volume].partition];
    const auto minimum = entry.type == 0xF3 ? 192 : 150;

    if (entry.size < minimum || entry.startBlock <= 2 || entry.startBlock >= partition.blocks)
        return fail ("Invalid stereo sample header");

    return readAt (partition.offset + (int64_t) entry.startBlock * blockBytes, header.data(), header.size(),
                   "Truncated stereo sample header");
}

// Returns every match rather than the first, so that the caller can tell a missing sample from an
// ambiguous one.
std::vector<size_t> AkaiDiskImage::findSamples (const Volume& volume, const juce::String& sampleName) const
{
    std::vector<size_t> found;

    for (size_t i = 0; i < volume.files.size(); ++i)
        if (isSampleType (volume.files[i].type) && volume.files[i].name.equalsIgnoreCase (sampleName))
            found.push_back (i);

    return found;
}

// Refuses a name whose stem is unsafe or whose path would not land directly in folder. It returns
// plain false and leaves error alone, so the caller has to supply the message.
bool AkaiDiskImage::writeInside (const juce::File& folder, const juce::String& fileName, const juce::MemoryBlock& data)
{
    const auto target = folder.getChildFile (fileName);

    if (! isSafeFileStem (fileName.upToLastOccurrenceOf (".", false, false)) || target.getParentDirectory() != folder
        || ! target.isAChildOf (folder))
        return false;

    return writeWholeFile (target, data);
}

// Validates the program, collects the samples its zones use, looks for missing stereo halves, and
// only then writes. Refusals before the writing stage leave the folder untouched.
bool AkaiDiskImage::extractInto (size_t program, const juce::File& folder, juce::File& programFile,
                                 bool addPartners)
{
    stereoPartners.clear();

    if (program >= programs.size())
        return fail ("Invalid program selection");

    const auto& chosen = programs[program];
    const auto& volume = volumes[chosen.volume];
    const auto& programEntry = volume.files[chosen.file];
    juce::MemoryBlock programData;

    if (! readFileInto (chosen.volume, chosen.file, programData))
        return false;

    const size_t recordBytes = programEntry.type == 0xF0 ? 192 : 150;
    const auto* bytes = static_cast<const uint8_t*> (programData.getData());
    const auto size = programData.getSize();

    // Byte 42 is the keygroup count, and one program record precedes the keygroups: 2 keygroups of
    // 150 bytes need exactly 450 bytes. This check keeps the keygroup loop within the data.
    if (size < recordBytes || bytes[0] != 1 || bytes[42] == 0 || size != (size_t) (bytes[42] + 1) * recordBytes)
        return fail ("Unsupported Akai program layout");

    const size_t keygroups = bytes[42];
    std::set<size_t> programSamples, oneSided;
    int zones = 0;

    for (size_t k = 1; k <= keygroups; ++k)
    {
        const auto* keygroup = bytes + k * recordBytes;

        if (keygroup[0] != 2 || keygroup[3] > keygroup[4] || keygroup[4] > 127)
            return fail ("Invalid keygroup");

        for (size_t z = 0; z < programZones; ++z)
        {
            const auto* zone = keygroup + 34 + 24 * z;
            const auto sampleName = name (zone);

            // A zone with no name, the filler name or a reversed velocity range is skipped and
            // does not count towards the limit. What remains has low <= high, so testing the high
            // velocity against 127 covers both.
            if (sampleName.isEmpty() || sampleName == "VVVVVVVVVVVV" || zone[12] > zone[13])
                continue;

            if (zone[13] > 127)
                return fail ("Invalid velocity range");

            // Tested before counting, so 160 zones pass and the next one is refused. Zones are
            // counted, not distinct samples.
            if (zones == maxZones)
                return fail ("Program exceeds ZUV's 160-zone limit");

            ++zones;
            const auto found = findSamples (volume, sampleName);

            if (found.empty())
                return fail ("Missing or unsupported sample: " + sampleName);

            if (found.size() > 1)
                return fail ("Ambiguous sample: " + sampleName);

            programSamples.insert (found.front());
            // Pan is a signed byte: 0xCE reads as -50. One zone panned 50 or more to either side
            // is enough to keep its sample out of the partner search below.
            const auto pan = (int8_t) zone[18];

            if (pan >= 50 || pan <= -50)
                oneSided.insert (found.front());
        }
    }

    if (zones == 0)
        return fail ("Empty program");

    auto toWrite = programSamples;

    for (const auto sample : std::set<size_t> (programSamples))
    {
        const auto& entry = volume.files[sample];
        const auto partner = partnerName (entry.name);

        if (partner.isEmpty())
            continue;

        const auto found = findSamples (volume, partner);

        // The program does not name the partner itself, so a missing or ambiguous one is passed
        // over rather than refused. A partner the program already uses is left alone too.
        if (found.size() != 1 || programSamples.count (found.front()) != 0 || oneSided.count (sample) != 0)
            continue;

        const auto& partnerEntry = volume.files[found.front()];
        std::array<uint8_t, 150> own {}, other {};

        if (! readHeaderInto (chosen.volume, sample, own))
            return false;

        if (! readHeaderInto (chosen.volume, found.front(), other))
        {
            // An unreadable partner header only costs the pairing, so its message must not linger;
            // an unreadable header of the program's own sample still fails the extraction.
            error.clear();
            continue;
        }

        // Compares the half-open range from..to at the same offsets in both headers, so same (16,
        // 22) covers bytes 16 to 21. Bytes 22 to 25 and 134 to 137 are left out and may differ
        // between the two sides.
        const auto same = [&] (size_t from, size_t to) {
            return std::equal (own.begin() + (std::ptrdiff_t) from, own.begin() + (std::ptrdiff_t) to,
                               other.begin() + (std::ptrdiff_t) from);
        };

        const auto matches = entry.type == partnerEntry.type && own[0] == 3 && other[0] == 3 && own[2] == other[2]
                          && name (own.data() + 3).equalsIgnoreCase (entry.name)
                          && name (other.data() + 3).equalsIgnoreCase (partnerEntry.name)
                          && same (16, 22) && same (26, 134) && same (138, 141);

        if (! matches)
            continue;

        // Recorded even when addPartners is false. The key is in capitals, so a lookup has to use
        // capitals as well.
        stereoPartners[entry.name.toUpperCase()] = partnerEntry.name;

        if (addPartners)
            toWrite.insert (found.front());
    }

    if (folder.createDirectory().failed())
        return fail ("Cannot create Akai import folder");

    for (const auto sample : toWrite)
    {
        const auto& entry = volume.files[sample];
        juce::MemoryBlock data;

        if (! readFileInto (chosen.volume, sample, data))
            return false;

        if (! writeInside (folder, entry.name + (entry.type == 0xF3 ? ".s3" : ".s1"), data))
            return fail ("Cannot write extracted sample");
    }

    // The program is written after all its samples, and programFile is set only once everything
    // has succeeded.
    const auto programName = programEntry.name + (programEntry.type == 0xF0 ? ".p3" : ".p1");

    if (! writeInside (folder, programName, programData))
        return fail ("Cannot write extracted program");

    programFile = folder.getChildFile (programName);
    return true;
}
