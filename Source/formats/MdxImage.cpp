#include "formats/MdxImage.h"

#include "formats/PrivateFile.h"
#include "formats/RegularFile.h"
#include "formats/ByteCursor.h"

#include <zlib.h>

#include <algorithm>
#include <cstring>
#include <limits>
#include <memory>

namespace
{
constexpr size_t fileHeaderBytes = 64;
constexpr size_t descriptorHeaderBytes = 448;
constexpr size_t bodyPieceBytes = 512;
constexpr size_t descriptorPrefixBytes = 18; // of the file header, in front of the descriptor
constexpr size_t trackEntryBytes = 80;
constexpr uint64_t outputSectorBytes = 2048;

const char* const versionMessage = "Unsupported MDX version (expected MDX 2.0 or 2.1)";
const char* const boundsMessage = "Invalid MDX descriptor bounds";
const char* const referenceMessage = "Invalid MDX descriptor reference";
const char* const invalidTrackMessage = "Invalid or encrypted MDX track";

uint64_t readU64 (ByteCursor& cursor) noexcept
{
    const uint64_t low = cursor.readU32();
    return low | ((uint64_t) cursor.readU32() << 32);
}

// Reads every source byte through one bounded routine.
class SourceReader
{
public:
    SourceReader (juce::InputStream& s, uint64_t size) : stream (s), fileSize (size) {}

    bool read (uint64_t offset, uint64_t length, std::vector<uint8_t>& out, juce::String& error)
    {
        if (offset > fileSize || length > fileSize - offset || length > MdxImage::maxReadBytes)
        {
            error = "MDX offset or length out of bounds";
            return false;
        }

        out.resize ((size_t) length);

        if (length == 0)
            return true;

        if (! stream.setPosition ((juce::int64) offset) || stream.read (out.data(), (int) length) != (int) length)
        {
            error = "Truncated MDX image";
            return false;
        }

        return true;
    }

private:
    juce::InputStream& stream;
    uint64_t fileSize;
};

struct TrackEntry
{
    bool data = false;
    uint32_t sectors = 0;       // N
    uint32_t sectorBytes = 0;
    uint64_t dataOffset = 0;
    bool compressed = false;
    uint32_t groupSectors = 0;  // G
    uint64_t tableOffset = 0;   // of the group table from the data offset
    bool splitOrBadReference = false;
    uint64_t blockSectors = 0;  // the data block's own sector count
    uint8_t compression = 0;
};

// A track whose group table has been read and checked, ready to decode.
struct TrackPlan
{
    const TrackEntry* track = nullptr;
    uint64_t groups = 0;
    uint64_t limit = 0;                // where the track's groups must end: its table, or the descriptor
    std::vector<uint8_t> groupTable;   // 2 bytes a group; empty for an uncompressed track

    uint16_t entry (uint64_t g) const noexcept
    {
        return groupTable.empty() ? (uint16_t) 0 : (uint16_t) (groupTable[2 * g] | (groupTable[2 * g + 1] << 8));
    }

    uint64_t rawLength (uint64_t g) const noexcept
    {
        const uint64_t groupSectors = track->groupSectors;
        return std::min ((uint64_t) track->sectors - g * groupSectors, groupSectors) * track->sectorBytes;
    }
};

struct Span
{
    uint64_t start = 0, end = 0;
};

// Removes the temporary output unless it was committed.
struct TemporaryOutput
{
    juce::File file;
    bool committed = false;

    ~TemporaryOutput()
    {
        if (! committed && file != juce::File())
            file.deleteFile();
    }
};
} // namespace

bool MdxImage::fail (const juce::String& message)
{
    error = message;
    return false;
}

ReadResult<uint64_t> MdxImage::decode (const juce::File& source, const juce::File& target,
                                       const std::function<bool()>& cancelled)
{
    if (! decodeTrack (source, target, cancelled))
        return ReadResult<uint64_t>::refused (error);

    return { decodedBytes, {} };
}

ReadResult<std::vector<uint8_t>> MdxImage::inflateBytes (const uint8_t* input, size_t inputLength, size_t outputLength,
                                                         int windowBits, size_t* consumed)
{
    std::vector<uint8_t> out;

    if (! inflateInto (input, inputLength, outputLength, windowBits, out, consumed))
        return ReadResult<std::vector<uint8_t>>::refused (error);

    return { std::move (out), {} };
}

bool MdxImage::inflateInto (const uint8_t* input, size_t inputLength, size_t outputLength, int windowBits,
                            std::vector<uint8_t>& out, size_t* consumed)
{
    if (inputLength > maxReadBytes || outputLength > maxReadBytes)
        return fail ("MDX decompression limit exceeded");

    out.assign (outputLength, 0);

    z_stream stream {};

    if (inflateInit2 (&stream, windowBits) != Z_OK)
        return fail ("Cannot initialize MDX decompression");

    stream.next_in = const_cast<Bytef*> (input);
    stream.avail_in = (uInt) inputLength;
    // One spare byte shows a stream that would produce more than expected.
    std::vector<uint8_t> spare (1);
    stream.next_out = outputLength > 0 ? out.data() : spare.data();
    stream.avail_out = (uInt) outputLength;

    auto result = inflate (&stream, Z_FINISH);

    if (result != Z_STREAM_END && outputLength > 0 && stream.avail_out == 0)
    {
        stream.next_out = spare.data();
        stream.avail_out = 1;
        result = inflate (&stream, Z_FINISH);
    }

    const auto produced = (size_t) stream.total_out;
    const auto used = (size_t) stream.total_in;
    inflateEnd (&stream);

    if (result != Z_STREAM_END || produced != outputLength || (consumed == nullptr && used != inputLength))
        return fail ("Invalid or truncated MDX compressed block");

    if (consumed != nullptr)
        *consumed = used;

    return true;
}

bool MdxImage::decodeTrack (const juce::File& source, const juce::File& target,
                            const std::function<bool()>& cancelled)
{
    error.clear();
    decodedBytes = 0;

    if (source == target)
        return fail ("MDX source must not be overwritten");

    auto opened = openRegularFile (source);

    if (! opened)
        return fail (readFailureMessage (opened.error, "Cannot open MDX image"));

    auto& input = **opened.data;
    const auto fileSize = (uint64_t) input.getTotalLength();
    SourceReader reader (input, fileSize);

    std::vector<uint8_t> header;

    if (! reader.read (0, fileHeaderBytes, header, error))
        return false;

    ByteCursor headerCursor (header.data(), header.size());

    if (std::memcmp (header.data(), "MEDIA DESCRIPTOR", 16) != 0 || header[16] != 2 || header[17] > 1
        || headerCursor.range (44, 4).readU32() != 0xFFFFFFFFu)
        return fail (versionMessage);

    auto sizes = headerCursor.range (48, 16);
    const auto descriptorOffset = readU64 (sizes);   // D
    const auto descriptorSpan = readU64 (sizes);     // S: body and salt

    if (descriptorOffset < fileHeaderBytes || descriptorSpan < 80 || descriptorSpan > maxDescriptorBytes
        || descriptorOffset > fileSize || fileSize - descriptorOffset != descriptorSpan + descriptorHeaderBytes)
        return fail (boundsMessage);

    // The salt and the encrypted descriptor header close the file; the body precedes them.
    std::vector<uint8_t> saltAndHeader, body;

    if (! reader.read (descriptorOffset + descriptorSpan - zuvMdxCrypto::saltBytes,
                       zuvMdxCrypto::saltBytes + descriptorHeaderBytes, saltAndHeader, error)
        || ! reader.read (descriptorOffset, descriptorSpan - zuvMdxCrypto::saltBytes, body, error))
        return false;

    const auto headerKey = zuvMdxCrypto::derive (saltAndHeader.data(), keySettings);
    std::vector<uint8_t> descriptorHeader (descriptorHeaderBytes);

    if (! zuvMdxCrypto::decrypt (saltAndHeader.data() + zuvMdxCrypto::saltBytes, descriptorHeaderBytes,
                                 headerKey.data(), descriptorHeader.data()))
        return fail ("MDX descriptor AES decoding unavailable or failed");

    ByteCursor decrypted (descriptorHeader.data(), descriptorHeader.size());
    const auto storedCrc = decrypted.range (0, 4).readU32();
    const auto computedCrc = (uint32_t) crc32 (0L, descriptorHeader.data() + 16, 256);

    if (! std::equal (keySettings.checkValue.begin(), keySettings.checkValue.end(), descriptorHeader.begin() + 4)
        || descriptorHeader[10] != 0 || descriptorHeader[11] != 1 || storedCrc != computedCrc)
        return fail ("MDX descriptor checksum mismatch");

    auto lengths = decrypted.range (272, 8);
    const uint64_t compressedLength = lengths.readU32();   // U
    const uint64_t inflatedLength = lengths.readU32();     // V

    if (compressedLength == 0 || ((compressedLength + 15) & ~(uint64_t) 15) != descriptorSpan - zuvMdxCrypto::saltBytes
        || inflatedLength < 78 || inflatedLength > maxDescriptorBytes)
        return fail ("Invalid MDX descriptor size");

    // Every piece of the body starts again from the same initialisation vector.
    const auto* bodyKey = descriptorHeader.data() + 16;

    for (size_t piece = 0; piece < body.size(); piece += bodyPieceBytes)
    {
        const auto length = std::min (bodyPieceBytes, body.size() - piece);

        if (! zuvMdxCrypto::decrypt (body.data() + piece, length, bodyKey, body.data() + piece))
            return fail ("Cannot decode MDX descriptor");
    }

    std::vector<uint8_t> inflated;

    if (! inflateInto (body.data(), (size_t) compressedLength, (size_t) inflatedLength, 15, inflated, nullptr))
        return false;

    // Descriptor offsets count from the start of the file.
    std::vector<uint8_t> descriptor (header.begin(), header.begin() + descriptorPrefixBytes);
    descriptor.insert (descriptor.end(), inflated.begin(), inflated.end());
    ByteCursor desc (descriptor.data(), descriptor.size());

    auto top = desc.range (18, 4);
    const auto medium = top.readU16();
    const auto sessions = top.readU16();
    const auto sessionOffset = desc.range (80, 4).readU32();
    const auto encryptionOffset = desc.range (88, 4).readU32();

    if (medium > 1 || sessions != 1 || encryptionOffset != 0)
        return fail ("MDX requires a single CD session without encrypted track data");

    auto session = desc.range (sessionOffset, 32);

    if (session.failed())
        return fail (referenceMessage);

    const auto trackCount = session.range (10, 1).readU8();
    const auto trackTableOffset = session.range (20, 4).readU32();
    const auto trackTable = desc.range (trackTableOffset, (uint64_t) trackCount * trackEntryBytes);

    if (trackTable.failed())
        return fail (referenceMessage);

    std::vector<TrackEntry> tracks;
    int dataTracks = 0;

    for (uint64_t t = 0; t < trackCount; ++t)
    {
        auto entry = trackTable.record (t, trackEntryBytes);
        const auto kind = entry.range (0, 1).readU8();
        const auto point = entry.range (4, 1).readU8();

        if (point < 1 || point > 99)
            continue;

        TrackEntry track;

        if (kind == 2)
        {
            track.data = true;
            ++dataTracks;
        }
        else if ((kind & 7) != 1)
        {
            return fail ("Unsupported MDX sector layout");
        }

        track.sectorBytes = entry.range (16, 2).readU16();
        auto offsetField = entry.range (40, 8);
        track.dataOffset = readU64 (offsetField);
        const auto pieces = entry.range (48, 4).readU32();
        auto extra = desc.range (entry.range (12, 4).readU32(), 8);
        auto block = desc.range (entry.range (52, 4).readU32(), 32);
        track.splitOrBadReference = pieces != 1 || extra.failed() || block.failed();

        if (! track.splitOrBadReference)
        {
            track.sectors = extra.range (4, 4).readU32();
            track.compression = block.range (4, 1).readU8();
            track.compressed = track.compression == 1;
            track.groupSectors = track.compressed ? block.range (12, 4).readU32() : 16;
            auto counts = block.range (16, 16);
            track.blockSectors = readU64 (counts);
            track.tableOffset = readU64 (counts);
        }

        tracks.push_back (track);
    }

    if (dataTracks != 1)
        return fail ("MDX must contain exactly one Akai data track");

    // Everything the descriptor and the group tables declare is checked before the first byte is
    // written: a few hundred bytes of filled groups must not claim gigabytes of output.
    std::vector<TrackPlan> plans;
    std::vector<Span> spans;
    uint64_t discSectors = 0;

    for (const auto& track : tracks)
    {
        const auto sectorSizeOk = track.data ? (track.sectorBytes == 2048 || track.sectorBytes == 2144)
                                             : track.sectorBytes == 2352;
        if (! sectorSizeOk)
            return fail ("Unsupported MDX sector size");

        if (track.splitOrBadReference)
            return fail ("Unsupported split MDX track");

        const uint64_t sectors = track.sectors;

        if (sectors == 0 || sectors * track.sectorBytes > maxTrackBytes || track.blockSectors != sectors
            || track.dataOffset < fileHeaderBytes || track.dataOffset >= descriptorOffset || track.compression > 1)
            return fail (invalidTrackMessage);

        discSectors += sectors;

        if (discSectors > maxDiscSectors)
            return fail ("MDX tracks exceed the capacity of a CD");

        const uint64_t groupSectors = track.groupSectors;

        if (groupSectors == 0 || groupSectors * track.sectorBytes > maxGroupBytes)
            return fail ("Invalid MDX compression group");

        TrackPlan plan { &track, (sectors + groupSectors - 1) / groupSectors, descriptorOffset, {} };
        uint64_t tableEnd = 0;

        if (track.compressed)
        {
            if (track.tableOffset > descriptorOffset - track.dataOffset)
                return fail ("Invalid MDX compression table offset");

            const auto tablePosition = track.dataOffset + track.tableOffset;
            std::vector<uint8_t> packedTable;
            size_t used = 0;

            if (! reader.read (tablePosition, std::min (2 * plan.groups + 4096, descriptorOffset - tablePosition), packedTable, error)
                || ! inflateInto (packedTable.data(), packedTable.size(), (size_t) (2 * plan.groups), 15, plan.groupTable, &used))
                return false;

            plan.limit = tablePosition;
            tableEnd = tablePosition + used;
        }

        auto position = track.dataOffset;

        for (uint64_t g = 0; g < plan.groups; ++g)
        {
            const auto entry = plan.entry (g);

            if ((entry & 0x8000) != 0)
                continue;

            const uint64_t length = entry != 0 ? entry : plan.rawLength (g);

            if (length > plan.limit - position)
                return fail ("MDX data overlaps compression table");

            position += length;
        }

        if (track.compressed && position != plan.limit)
            return fail ("MDX block table does not cover track exactly");

        spans.push_back ({ track.dataOffset, track.compressed ? tableEnd : position });
        plans.push_back (std::move (plan));
    }

    std::sort (spans.begin(), spans.end(), [] (const Span& a, const Span& b) { return a.start < b.start; });

    for (size_t i = 1; i < spans.size(); ++i)
        if (spans[i].start < spans[i - 1].end)
            return fail ("Overlapping MDX tracks");

    TemporaryOutput temporary;
    temporary.file = target.getParentDirectory().getNonexistentChildFile (target.getFileNameWithoutExtension() + "-partial",
                                                                          ".tmp", false);

    if (! createPrivateFile (temporary.file))
    {
        temporary.file = juce::File();
        return fail ("Cannot create temporary MDX image: cannot create a file in "
                     + target.getParentDirectory().getFullPathName());
    }

    auto output = std::make_unique<juce::FileOutputStream> (temporary.file);

    if (! output->openedOk())
        return fail ("Cannot create temporary MDX image: " + output->getStatus().getErrorMessage());

    std::vector<uint8_t> stored, raw;

    for (const auto& plan : plans)
    {
        const auto& track = *plan.track;
        auto position = track.dataOffset;

        for (uint64_t g = 0; g < plan.groups; ++g)
        {
            if (cancelled && cancelled())
                return fail ("MDX import cancelled");

            const auto rawLength = plan.rawLength (g);
            const auto entry = plan.entry (g);

            if ((entry & 0x8000) != 0)
            {
                raw.assign ((size_t) rawLength, (uint8_t) (entry & 0xFF));
            }
            else
            {
                const uint64_t length = entry != 0 ? entry : rawLength;

                if (! reader.read (position, length, entry != 0 ? stored : raw, error))
                    return false;

                if (entry != 0 && ! inflateInto (stored.data(), stored.size(), (size_t) rawLength, -15, raw, nullptr))
                    return false;

                position += length;
            }

            if (! track.data)
                continue;

            for (uint64_t s = 0; s < rawLength / track.sectorBytes; ++s)
                if (! output->write (raw.data() + s * track.sectorBytes, (size_t) outputSectorBytes))
                    return fail ("Cannot write temporary MDX image (disk full?)");
        }

        if (track.data)
            decodedBytes = (uint64_t) track.sectors * outputSectorBytes;
    }

    output->flush();

    if (output->getStatus().failed() || (uint64_t) output->getPosition() != decodedBytes)
        return fail ("Incomplete temporary MDX image");

    output.reset();

    if (! temporary.file.replaceFileIn (target))
        return fail ("Cannot commit decoded MDX image");

    temporary.committed = true;
    return true;
}
