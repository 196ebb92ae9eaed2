/*
 * Checks how Akai S1000/S3000 disk images are opened, listed and extracted, and how the processor
 * loads a program from one. Most tests build an image in memory, change single bytes or allocation
 * entries, write it to a temporary folder and open it from there. Opening finds partitions,
 * volumes and programs; reading a file or extracting a program then works on that opened image, so
 * each test shows at which of these stages a fault is refused and with which message. A real image
 * and the loose files it holds serve as the reference for unchanged bytes.
 */
#include <gtest/gtest.h>

#include "core/PluginProcessor.h"
#include "formats/AkaiDiskImage.h"
#include "formats/AkaiImportFolder.h"
#include "support/AkaiImageBuilder.h"
#include "support/ScopedEnvironment.h"
#include "support/ScopedTempFolder.h"

#include <cstdlib>

namespace
{
using namespace akaiFixture;

// Holds the real image under akai/img and, under akai/s3000, the loose files its extracted
// contents are compared with.
const juce::File sharedData (ZUV_SHARED_DATA);

// A temporary folder whose files are called image.img unless a test names them. Tests that loop
// over cases in one folder write to the same name each time, so they rely on a write replacing the
// file before it.
struct TempFolder : ScopedTempFolder
{
    TempFolder() : ScopedTempFolder ("zuv-akai-disk") {}
    juce::File write (const Bytes& bytes, const juce::String& name = "image.img") const { return ScopedTempFolder::write (bytes, name); }
};

// The whole file as bytes, so that EXPECT_EQ compares length and content at once. A missing file
// leaves the block empty and gives an empty vector.
Bytes fileBytes (const juce::File& file)
{
    juce::MemoryBlock block;
    file.loadFileAsData (block);
    const auto* p = static_cast<const uint8_t*> (block.getData());
    return { p, p + block.getSize() };
}

// One S3000 volume holding a program PAD that plays the given zones, and the given samples.
Image padImage (const std::vector<Zone>& zones, const std::vector<File>& samples)
{
    // The program goes in first and the samples after it, so PAD is file 0 of the volume and the
    // first sample is file 1. Tests that call readFile (0, 1) depend on this order.
    Volume volume;
    volume.files.push_back ({ "PAD", 0xF0, makeProgram ("PAD", { { 0, 127, zones } }) });
    volume.files.insert (volume.files.end(), samples.begin(), samples.end());
    return buildImage ({ { 0, { volume } } });
}

// The names of the files directly in the folder; subfolders are neither listed nor entered. They
// are sorted because the search promises no order, and with case respected, so the expected lists
// must be written in that order.
juce::StringArray namesIn (const juce::File& folder)
{
    juce::StringArray names;

    for (const auto& f : folder.findChildFiles (juce::File::findFiles, false))
        names.add (f.getFileName());

    names.sort (false);
    return names;
}
} // namespace

TEST (AkaiDiskImage, TheRealImageListsItsVolumeAndProgramsAndExtractsTheirFilesUnchanged)
{
    const auto file = sharedData.getChildFile ("akai/img/akai.img");
    EXPECT_TRUE (AkaiDiskImage::recognises (file));

    // The result is tested before it is dereferenced: ASSERT ends the test with the reader's
    // message, where EXPECT would go on to use missing data.
    auto opened = AkaiDiskImage::open (file);
    ASSERT_TRUE (opened) << opened.error;
    auto& image = *opened.data;

    // One S3000 partition of 128 blocks; the 2048 trailing bytes hold no further partition.
    ASSERT_EQ (image.partitions.size(), 1u);
    EXPECT_EQ (image.partitions[0].blocks, 128);
    ASSERT_EQ (image.volumes.size(), 1u);
    EXPECT_EQ (image.volumes[0].name, "VOLUME 1");
    ASSERT_EQ (image.volumes[0].files.size(), 5u);
    ASSERT_EQ (image.programs.size(), 2u);
    // A label is the partition counted from 1, the volume name and the program name. Its place in
    // this list is the number that extract takes.
    EXPECT_EQ (image.programs[0].label, "1 / VOLUME 1 / TEST PROGRAM");
    EXPECT_EQ (image.programs[1].label, "1 / VOLUME 1 / SAW");

    TempFolder temp;
    // The last argument asks for stereo partners to be written as well; false keeps to the samples
    // the program plays.
    const auto extracted = image.extract (0, temp.folder, false);
    ASSERT_TRUE (extracted) << extracted.error;
    const auto programFile = *extracted.data;
    EXPECT_EQ (programFile, temp.folder.getChildFile ("TEST PROGRAM.p3"));
    EXPECT_EQ (fileBytes (programFile), fileBytes (sharedData.getChildFile ("akai/s3000/test_program.a3p")));

    // Every sample written is the image's file byte for byte, named as the volume names it.
    const std::map<juce::String, juce::String> originals { { "SAWTOOTH.s3", "sawtooth.a3s" },
                                                           { "SQUARE.s3", "square.a3s" },
                                                           { "SINE.s3", "sine.a3s" } };
    // The program was compared above, so it is taken out and only samples remain. At least one
    // must be left, or the loop below would pass without checking a file.
    auto written = namesIn (temp.folder);
    written.removeString ("TEST PROGRAM.p3");
    EXPECT_FALSE (written.isEmpty());

    for (const auto& name : written)
    {
        SCOPED_TRACE (name);
        // Has to be an ASSERT placed before the lookup, since at() throws for a name that is not
        // in the map.
        ASSERT_TRUE (originals.count (name) == 1);
        EXPECT_EQ (fileBytes (temp.folder.getChildFile (name)),
                   fileBytes (sharedData.getChildFile ("akai/s3000/" + originals.at (name))));
    }
}

TEST (AkaiDiskImage, DamagedImagesAreRefusedWithTheirReason)
{
    // The intact image each case starts from. Its startBlocks gives the first block of a file by
    // name, and that of a volume's directory under "volume:" and the name.
    const auto good = padImage ({ { "PIANO" } }, { { "PIANO", 0xF3, makeSample ("PIANO") } });
    const auto pianoStart = good.startBlocks.at ("PIANO");
    const auto directoryStart = good.startBlocks.at ("volume:VOLUME 1");

    // One kind of damage: a label for the trace, the edit made to a copy of the intact image, and
    // the exact message that open must give.
    struct Case
    {
        const char* what;
        std::function<void (Bytes&)> damage;
        const char* message;
    };

    // The header takes 0x6000 bytes, three blocks, so 0x5FFF is one byte short and a chain that
    // leads to block 2 runs into the header. The first two bytes of a partition are its block
    // count. Each block has a 16-bit allocation entry naming the next one; an entry holding its
    // own number makes a cycle. A directory chain ends with 0x8000 and a file chain with 0xC000,
    // and neither is taken for the other. The last case clears byte 16 of the first 24-byte
    // directory entry, so PAD no longer counts as a program.
    const std::vector<Case> cases {
        { "shorter than a partition header", [] (Bytes& b) { b.resize (0x5FFF); }, "No S1000/S3000 programs found in image" },
        { "wrong signature", [] (Bytes& b) { b[2 + 2 * 50] ^= 1; }, "Not a supported Akai S1000/S3000 disk image" },
        { "partition of 2 blocks", [] (Bytes& b) { put16 (b, 0, 2); }, "Invalid or truncated Akai partition" },
        { "partition of 7681 blocks", [] (Bytes& b) { put16 (b, 0, 7681); }, "Invalid or truncated Akai partition" },
        { "allocated block beyond the end", [] (Bytes& b) { b.resize (b.size() - blockBytes); },
          "Truncated allocated Akai partition" },
        { "directory chain into the header",
          [&] (Bytes& b) { put16 (b, allocationOffset + 2 * directoryStart, 2); }, "Invalid/cyclic Akai block chain" },
        { "cyclic directory chain",
          [&] (Bytes& b) { put16 (b, allocationOffset + 2 * directoryStart, directoryStart); },
          "Invalid/cyclic Akai block chain" },
        { "directory ended like a file",
          [&] (Bytes& b) { put16 (b, allocationOffset + 2 * (directoryStart + 1), 0xC000); }, "Invalid Akai chain terminator" },
        { "no program", [&] (Bytes& b) { b[0x6000 + 24 * 0 + 16 + (directoryStart - 3) * blockBytes] = 0; },
          "No S1000/S3000 programs found in image" },
    };

    TempFolder temp;
    juce::ignoreUnused (pianoStart);

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        // A fresh copy for each case, so that damage does not add up.
        auto bytes = good.bytes;
        c.damage (bytes);
        const auto image = AkaiDiskImage::open (temp.write (bytes));
        EXPECT_FALSE (image);
        EXPECT_EQ (image.error, c.message);
    }
}

// Three partitions are built and the third is spoiled. That must not fail the image: the first two
// are still listed, and volumes and programs are numbered on across partitions.
TEST (AkaiDiskImage, PartitionsAreWalkedUntilOneEndsTheImageOrLacksTheSignature)
{
    // The number after the volume's name is its type. Types 3, 1 and 7 are listed as volumes here
    // and type 2 is passed over, though it occupies a slot. KIT has file type 0x70 instead of 0xF0
    // and must be found as a program all the same.
    Volume first { "SYNTHS", 3, { { "BASS 1", 0xF0, makeProgram ("BASS 1", { { 0, 127, { { "B" } } } }) } } };
    Volume ignored { "SLOT TWO", 2, {} };
    Volume second { "DRUMS", 1, { { "KIT", 0x70, makeProgram ("KIT", { { 0, 127, { { "K" } } } }, true) } } };
    Volume cd { "CD", 7, { { "LEAD", 0xF0, makeProgram ("LEAD", { { 0, 127, { { "L" } } } }) } } };
    auto image = buildImage ({ { 0, { first, ignored } }, { 0, { second, cd } }, { 0, { first } } });
    // The third partition's header lacks the signature: the walk stops before it.
    image.bytes[image.partitionOffsets[2] + 2 + 2 * 97] ^= 0xFF;

    TempFolder temp;
    auto opened = AkaiDiskImage::open (temp.write (image.bytes));
    ASSERT_TRUE (opened) << opened.error;
    auto& disk = *opened.data;

    ASSERT_EQ (disk.partitions.size(), 2u);
    EXPECT_EQ (disk.partitions[1].offset, (int64_t) image.partitionOffsets[1]);
    ASSERT_EQ (disk.volumes.size(), 3u); // the type-2 slot is not a volume
    EXPECT_EQ (disk.volumes[1].name, "DRUMS");
    // The stored partition number counts from 0 while the labels count from 1, so DRUMS is in
    // partition 1 here and its label below starts with 2.
    EXPECT_EQ (disk.volumes[1].partition, 1u);
    ASSERT_EQ (disk.programs.size(), 3u);
    EXPECT_EQ (disk.programs[0].label, "1 / SYNTHS / BASS 1");
    EXPECT_EQ (disk.programs[1].label, "2 / DRUMS / KIT");
    EXPECT_EQ (disk.programs[2].label, "2 / CD / LEAD");
}

TEST (AkaiDiskImage, APartitionCutShortIsKeptWhenNothingAllocatedLiesInTheMissingBlocks)
{
    auto image = padImage ({ { "PIANO" } }, { { "PIANO", 0xF3, makeSample ("PIANO") } });
    // The builder's image ends with its last block, so this is the number of blocks really
    // present.
    const auto used = image.bytes.size() / blockBytes;
    put16 (image.bytes, 0, (uint32_t) used + 10); // declared beyond the end, nothing allocated there

    TempFolder temp;
    auto opened = AkaiDiskImage::open (temp.write (image.bytes));
    ASSERT_TRUE (opened) << opened.error;
    auto& disk = *opened.data;
    // The block count is cut down to what the file holds, but the allocation table keeps an entry
    // for each declared block. That is how a chain into the missing part can be told from one
    // outside the partition.
    EXPECT_EQ (disk.partitions[0].blocks, used);
    EXPECT_EQ (disk.partitions[0].allocation.size(), used + 10);

    // A chain pointing into the missing blocks is refused.
    put16 (image.bytes, image.allocationEntry (0, image.startBlocks.at ("PIANO")), (uint32_t) used + 2);
    // The new value, two past the blocks present, is still within the ten that were declared in
    // addition. Open itself refuses it, before any file is read.
    const auto truncated = AkaiDiskImage::open (temp.write (image.bytes));
    EXPECT_FALSE (truncated);
    EXPECT_EQ (truncated.error, "Truncated allocated Akai partition");
}

// The damage here lies in a sample's own chain, not in the directory's. Opening must therefore
// succeed each time, and only reading that sample reports the fault.
TEST (AkaiDiskImage, FileChainsAreFollowedOnlyWhileTheyStayInsideThePartition)
{
    const auto good = padImage ({ { "PIANO" } }, { { "PIANO", 0xF3, makeSample ("PIANO", 8000) } }); // two blocks
    const auto start = good.startBlocks.at ("PIANO");

    // Writes value into the allocation entry of block. Block 0 means that nothing is changed, and
    // an empty message means that the read must succeed.
    struct Case
    {
        const char* what;
        uint16_t block, value;
        const char* message;
    };

    // The sample's 192 header bytes and 16000 bytes of audio fill the blocks start and start + 1.
    // An entry at start thus breaks the link between them, and one at start + 1 replaces the end
    // mark. 0x1000 is block 4096, far past the end of this small image.
    const Case cases[] {
        { "intact", 0, 0, "" },
        { "back to its first block", start, start, "Invalid/cyclic Akai block chain" },
        { "into block 0", start, 0, "Invalid/cyclic Akai block chain" },
        { "beyond the partition", start, 0x1000, "Invalid/cyclic Akai block chain" },
        { "ended like a directory", (uint16_t) (start + 1), 0x8000, "Invalid Akai chain terminator" },
    };

    TempFolder temp;

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        auto bytes = good.bytes;

        if (c.block != 0)
            put16 (bytes, good.allocationEntry (0, c.block), c.value);

        auto opened = AkaiDiskImage::open (temp.write (bytes));
        ASSERT_TRUE (opened) << opened.error;
        auto& disk = *opened.data;
        // File 1 of volume 0 is PIANO; file 0 is the program.
        const auto data = disk.readFile (0, 1);
        EXPECT_EQ ((bool) data, juce::String (c.message).isEmpty());
        EXPECT_EQ (data.error, c.message);

        // The size is the file's own length, 192 header bytes and 8000 frames of two bytes, not
        // the full length of the two blocks it occupies.
        if (data)
            EXPECT_EQ (data.data->getSize(), 192u + 16000u);
    }

    auto opened = AkaiDiskImage::open (temp.write (good.bytes));
    ASSERT_TRUE (opened) << opened.error;
    auto& disk = *opened.data;
    // The volume holds files 0 and 1, so 2 is the first index past the end.
    EXPECT_EQ (disk.readFile (0, 2).error, "Invalid file index");
    // Only the opened image in memory is changed, not the file on disk: readFile takes the size
    // from this list.
    disk.volumes[0].files[1].size = 0;
    EXPECT_EQ (disk.readFile (0, 1).error, "Invalid Akai file size");
    // A size no chain of this partition could hold is refused before anything is allocated.
    disk.volumes[0].files[1].size = 16'777'215;
    EXPECT_EQ (disk.readFile (0, 1).error, "Invalid/cyclic Akai block chain");
}

TEST (AkaiDiskImage, NamesDecodeFromTheAkaiAlphabetAndPartnersSwapTheirSide)
{
    // Codes 0 to 9 are digits, 10 is a space and 11 is A; 37, 38 and 39 give the point, plus and
    // minus. The codes 40 and 255 come out as spaces. Those two stay because 0 and 9 follow them,
    // while the four spaces at the end are trimmed.
    const uint8_t raw[12] { 11, 37, 38, 39, 40, 255, 0, 9, 10, 10, 10, 10 };
    EXPECT_EQ (AkaiDiskImage::name (raw), "A.+-  09");

    struct Case
    {
        const char* name;
        const char* partner;
    };

    // A side is an L or R at the end, after a hyphen or a space, with a name in front of it. The
    // letter may be small, but the partner's is written as a capital: "Pad r" gives "Pad L". An
    // empty result means the name has no partner.
    const Case cases[] { { "PAD-L", "PAD-R" }, { "PAD-R", "PAD-L" }, { "Pad r", "Pad L" }, { "BASS L", "BASS R" },
                         { "-L", "" }, { "PADL", "" }, { "PAD-X", "" }, { "", "" } };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        EXPECT_EQ (AkaiDiskImage::partnerName (c.name), c.partner);
    }
}

// A partner is offered only if the program plays one side, plays it centred, and the volume holds
// exactly one other side that agrees in root, loop and layout. Each case after the matching one
// breaks a single condition.
TEST (AkaiDiskImage, ExtractionPairsOnlyMatchingUnusedPartnersOfCentredSamples)
{
    // The two lists are the files expected in the folder, sorted as namesIn sorts them, when
    // partners are left out and when they are asked for.
    struct Case
    {
        const char* what;
        std::vector<Zone> zones;
        std::vector<File> samples;
        bool paired;
        juce::StringArray withoutPartners, withPartners;
    };

    // Each of the two differs from a plain BASS-R in one header byte: byte 2 for the root and byte
    // 30 for the loop.
    auto rightWithOtherRoot = makeSample ("BASS-R");
    rightWithOtherRoot[2] = 61;
    auto rightWithOtherLoop = makeSample ("BASS-R");
    rightWithOtherLoop[30] = 7;

    // Zones without numbers are the centred ones; -50 and 50 are panned to a side. File type 0x73
    // against 0xF3 makes the layouts differ, two files called BASS-R leave no single partner to
    // choose, and 191 bytes are one short of a sample header.
    const std::vector<Case> cases {
        { "both sides panned and used", { { "BASS-L", 0, 127, -50 }, { "BASS-R", 0, 127, 50 } },
          { { "BASS-L", 0xF3, makeSample ("BASS-L") }, { "BASS-R", 0xF3, makeSample ("BASS-R") } }, false,
          { "BASS-L.s3", "BASS-R.s3", "PAD.p3" }, { "BASS-L.s3", "BASS-R.s3", "PAD.p3" } },
        { "centred side with a matching partner", { { "BASS-L" } },
          { { "BASS-L", 0xF3, makeSample ("BASS-L") }, { "BASS-R", 0xF3, makeSample ("BASS-R", 80) } }, true,
          { "BASS-L.s3", "PAD.p3" }, { "BASS-L.s3", "BASS-R.s3", "PAD.p3" } },
        { "panned side keeps its partner out", { { "BASS-L", 0, 127, -50 } },
          { { "BASS-L", 0xF3, makeSample ("BASS-L") }, { "BASS-R", 0xF3, makeSample ("BASS-R") } }, false,
          { "BASS-L.s3", "PAD.p3" }, { "BASS-L.s3", "PAD.p3" } },
        { "partner with another root", { { "BASS-L" } },
          { { "BASS-L", 0xF3, makeSample ("BASS-L") }, { "BASS-R", 0xF3, rightWithOtherRoot } }, false,
          { "BASS-L.s3", "PAD.p3" }, { "BASS-L.s3", "PAD.p3" } },
        { "partner with another loop", { { "BASS-L" } },
          { { "BASS-L", 0xF3, makeSample ("BASS-L") }, { "BASS-R", 0xF3, rightWithOtherLoop } }, false,
          { "BASS-L.s3", "PAD.p3" }, { "BASS-L.s3", "PAD.p3" } },
        { "partner of another layout", { { "BASS-L" } },
          { { "BASS-L", 0xF3, makeSample ("BASS-L") }, { "BASS-R", 0x73, makeSample ("BASS-R") } }, false,
          { "BASS-L.s3", "PAD.p3" }, { "BASS-L.s3", "PAD.p3" } },
        { "two partners of that name", { { "BASS-L" } },
          { { "BASS-L", 0xF3, makeSample ("BASS-L") }, { "BASS-R", 0xF3, makeSample ("BASS-R") },
            { "BASS-R", 0xF3, makeSample ("BASS-R") } }, false,
          { "BASS-L.s3", "PAD.p3" }, { "BASS-L.s3", "PAD.p3" } },
        { "partner too short for a header", { { "BASS-L" } },
          { { "BASS-L", 0xF3, makeSample ("BASS-L") }, { "BASS-R", 0xF3, Bytes (191, 3) } }, false,
          { "BASS-L.s3", "PAD.p3" }, { "BASS-L.s3", "PAD.p3" } },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        const auto image = padImage (c.zones, c.samples);

        // The pair must be found and reported whatever the flag says. The flag decides only
        // whether the partner is written.
        for (const auto addPartners : { false, true })
        {
            TempFolder temp;
            auto opened = AkaiDiskImage::open (temp.write (image.bytes));
            ASSERT_TRUE (opened) << opened.error;
            auto& disk = *opened.data;
            // A subfolder, so that image.img in the temporary folder does not appear among the
            // extracted names.
            const auto out = temp.folder.getChildFile ("out");
            const auto extracted = disk.extract (0, out, addPartners);
            ASSERT_TRUE (extracted) << extracted.error;
            const auto programFile = *extracted.data;
            EXPECT_TRUE (extracted.error.isEmpty());
            EXPECT_EQ (disk.stereoPartners.size(), c.paired ? 1u : 0u);

            if (c.paired)
                EXPECT_EQ (disk.stereoPartners.at ("BASS-L"), "BASS-R");

            EXPECT_EQ (namesIn (out), addPartners ? c.withPartners : c.withoutPartners);
        }
    }
}

// Opening does not look into the program, so every image here opens and the fault shows only when
// the program is extracted.
TEST (AkaiDiskImage, ProgramsThatCannotBeExtractedSayWhy)
{
    const auto piano = File { "PIANO", 0xF3, makeSample ("PIANO") };
    // Forty-one keygroups of four zones make 164, four more than the limit of 160; forty keygroups
    // would just fit.
    std::vector<Keygroup> tooMany (41, Keygroup { 0, 127, { { "PIANO" }, { "PIANO" }, { "PIANO" }, { "PIANO" } } });
    auto layout = makeProgram ("PAD", { { 0, 127, { { "PIANO" } } } });
    // Byte 42 is the keygroup count. The record holds one keygroup but now claims two, so the
    // count and the size disagree.
    layout[42] = 2;
    auto wrongKind = makeProgram ("PAD", { { 0, 127, { { "PIANO" } } } });
    wrongKind[0] = 2;

    struct Case
    {
        const char* what;
        Bytes program;
        std::vector<File> samples;
        const char* message;
    };

    // Reversed keys refuse the whole program, but a zone with reversed velocities, with no name or
    // with the twelve V's is merely skipped. It takes all three together, with nothing else to
    // play, to give "Empty program". The sample is looked up by name among samples alone, so a
    // zone naming PAD does not find the program of that name.
    const std::vector<Case> cases {
        { "keygroup count against the size", layout, { piano }, "Unsupported Akai program layout" },
        { "not a program record", wrongKind, { piano }, "Unsupported Akai program layout" },
        { "keys upside down", makeProgram ("PAD", { { 70, 60, { { "PIANO" } } } }), { piano }, "Invalid keygroup" },
        { "key above 127", makeProgram ("PAD", { { 0, 128, { { "PIANO" } } } }), { piano }, "Invalid keygroup" },
        { "velocity above 127", makeProgram ("PAD", { { 0, 127, { { "PIANO", 0, 128 } } } }), { piano },
          "Invalid velocity range" },
        { "161 zones", makeProgram ("PAD", tooMany), { piano }, "Program exceeds ZUV's 160-zone limit" },
        { "only empty zones", makeProgram ("PAD", { { 0, 127, { { "" }, { "VVVVVVVVVVVV" }, { "PIANO", 90, 10 } } } }),
          { piano }, "Empty program" },
        { "missing sample", makeProgram ("PAD", { { 0, 127, { { "ORGAN" } } } }), { piano },
          "Missing or unsupported sample: ORGAN" },
        { "a program is no sample", makeProgram ("PAD", { { 0, 127, { { "PAD" } } } }), { piano },
          "Missing or unsupported sample: PAD" },
        { "two samples of that name", makeProgram ("PAD", { { 0, 127, { { "PIANO" } } } }), { piano, piano },
          "Ambiguous sample: PIANO" },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        Volume volume;
        volume.files.push_back ({ "PAD", 0xF0, c.program });
        volume.files.insert (volume.files.end(), c.samples.begin(), c.samples.end());
        TempFolder temp;
        auto opened = AkaiDiskImage::open (temp.write (buildImage ({ { 0, { volume } } }).bytes));
        ASSERT_TRUE (opened) << opened.error;
        auto& disk = *opened.data;
        const auto out = temp.folder.getChildFile ("out");
        const auto extracted = disk.extract (0, out, true);
        EXPECT_FALSE (extracted);
        EXPECT_EQ (extracted.error, c.message);
        // All of these checks come before the first write, so a refused program does not even
        // leave an empty folder.
        EXPECT_FALSE (out.exists());
    }

    TempFolder temp;
    auto opened = AkaiDiskImage::open (temp.write (padImage ({ { "PIANO" } }, { piano }).bytes));
    ASSERT_TRUE (opened) << opened.error;
    auto& disk = *opened.data;
    // The image holds one program, number 0, so 1 is the first invalid choice.
    const auto extracted = disk.extract (1, temp.folder, false);
    EXPECT_FALSE (extracted);
    EXPECT_EQ (extracted.error, "Invalid program selection");
}

// Names come from the image and become file names, so a name such as ".." could lead out of the
// target folder. Extraction must refuse it.
TEST (AkaiDiskImage, NamesThatAreNoFileNameAreNeverWritten)
{
    struct Case
    {
        const char* program;
        const char* sample;
        const char* message;
    };

    const Case cases[] { { ".", "PIANO", "Cannot write extracted program" },
                         { "..", "PIANO", "Cannot write extracted program" },
                         { "PAD", "..", "Cannot write extracted sample" } };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (juce::String (c.program) + " / " + c.sample);
        Volume volume;
        volume.files.push_back ({ c.program, 0xF0, makeProgram (c.program, { { 0, 127, { { c.sample } } } }) });
        volume.files.push_back ({ c.sample, 0xF3, makeSample (c.sample) });
        TempFolder temp;
        auto opened = AkaiDiskImage::open (temp.write (buildImage ({ { 0, { volume } } }).bytes));
        ASSERT_TRUE (opened) << opened.error;
        auto& disk = *opened.data;
        // Two levels below the temporary folder, so a file that escaped by one or by two levels
        // would show up in one of the lists checked below.
        const auto out = temp.folder.getChildFile ("deep").getChildFile ("out");
        const auto extracted = disk.extract (0, out, false);
        EXPECT_FALSE (extracted);
        EXPECT_EQ (extracted.error, c.message);
        // Nothing landed beside the folder or above it.
        EXPECT_EQ (namesIn (temp.folder), juce::StringArray ("image.img"));
        // Only files are listed, so the folder "out" itself would not count if it had been made.
        EXPECT_EQ (namesIn (out.getParentDirectory()), juce::StringArray());
    }
}

// The folder's name depends on the image's path, size and modification time. A changed image
// therefore gets a new folder and never meets files extracted from its earlier state.
TEST (AkaiDiskImage, EachImageVersionGetsItsOwnImportFolder)
{
    TempFolder temp;
    // Sends the import root to the temporary folder, so the test does not touch the user's own
    // imports.
    const ScopedEnvironment root ("ZUV_AKAI_IMPORT_DIRECTORY", temp.folder.getFullPathName());
    // The content does not matter, since only the size enters the key; 100 zero bytes are no valid
    // image.
    const auto image = temp.write (Bytes (100, 0));
    ASSERT_TRUE (image.setLastModificationTime (juce::Time (1'700'000'000'000)));

    // The hash of "<path>:<size>:<ms>", each code point added after multiplying by 101.
    const auto key = image.getFullPathName() + ":100:1700000000000";
    // Computed here independently of the code under test. For "ab" it would be 97 * 101 + 98 =
    // 9895. Longer keys overflow, and the unsigned type then wraps modulo 2 to the power of 64,
    // which is part of the expected result.
    uint64_t hash = 0;

    for (auto p = key.getCharPointer(); ! p.isEmpty();)
        hash = hash * 101 + (uint64_t) p.getAndAdvance();

    char expected[32];
    // Lower-case hexadecimal without leading zeros: at most 16 digits after "CD-", so 32
    // characters are enough.
    std::snprintf (expected, sizeof (expected), "CD-%llx", (unsigned long long) hash);
    EXPECT_EQ (akaiImportRoot(), temp.folder);
    EXPECT_EQ (akaiDiskImageFolder (image), temp.folder.getChildFile (expected));

    // One second later with the same path and size: the time alone must change the folder.
    ASSERT_TRUE (image.setLastModificationTime (juce::Time (1'700'000'001'000)));
    EXPECT_NE (akaiDiskImageFolder (image), temp.folder.getChildFile (expected));
}

TEST (AkaiDiskProgram, AnUnusedStereoPartnerAsksFirstAndTheAnswerDecidesWhatIsExtracted)
{
    TempFolder temp;
    const ScopedEnvironment root ("ZUV_AKAI_IMPORT_DIRECTORY", temp.folder.getChildFile ("imports").getFullPathName());
    const auto image = temp.write (padImage ({ { "BASS-L" } }, { { "BASS-L", 0xF3, makeSample ("BASS-L") },
                                                                 { "BASS-R", 0xF3, makeSample ("BASS-R") } }).bytes);
    // Each program of an image has its own subfolder, named by its number counted from 0.
    const auto programFolder = akaiDiskImageFolder (image).getChildFile ("Program-0");

    ZUVBrovSamplerAudioProcessor processor;
    juce::String error;
    bool needsChoice = false;
    // False with needsChoice set is a question and not a failure: error then carries the text to
    // show the user. The caller must ask and call again, passing true to rebuild the pairs. The
    // program and its own sample have already been extracted by then.
    EXPECT_FALSE (processor.loadAkaiDiskProgram (image, 0, error, false, &needsChoice));
    EXPECT_TRUE (needsChoice);
    EXPECT_EQ (error, "1 compatible stereo pair(s) found, but this program references only one side.\n\n"
                      "This may be an intentional mono variation. Keep the original program or rebuild the stereo "
                      "pairs? Existing left/right zones will remain unchanged.");
    EXPECT_EQ (namesIn (programFolder), juce::StringArray ("BASS-L.s3", "PAD.p3"));

    // Rebuilding writes the partner beside the program before the program loader runs.
    processor.loadAkaiDiskProgram (image, 0, error, true, nullptr);
    EXPECT_EQ (namesIn (programFolder), juce::StringArray ("BASS-L.s3", "BASS-R.s3", "PAD.p3"));

    struct Case
    {
        size_t program;
        juce::File image;
        const char* message;
    };

    // The first image has only program 0, and the second, at 10 bytes, is shorter than a partition
    // header.
    const Case refusals[] { { 1, image, "Invalid program selection" },
                            { 0, temp.write (Bytes (10, 0), "small.img"), "No S1000/S3000 programs found in image" } };

    for (const auto& c : refusals)
    {
        SCOPED_TRACE (c.message);
        // Set beforehand, so the check below proves that the call clears it: a real error must not
        // look like a question.
        needsChoice = true;
        EXPECT_FALSE (processor.loadAkaiDiskProgram (c.image, c.program, error, false, &needsChoice));
        EXPECT_FALSE (needsChoice);
        EXPECT_EQ (error, c.message);
    }
}

TEST (AkaiDiskProgram, TheRealImagesProgramsLoadTheirZonesAndAreRemembered)
{
    TempFolder temp;
    const ScopedEnvironment root ("ZUV_AKAI_IMPORT_DIRECTORY", temp.folder.getFullPathName());
    const auto image = sharedData.getChildFile ("akai/img/akai.img");

    struct Case
    {
        size_t program;
        const char* programFile;
        const char* zoneName;
    };

    // Each program holds one keygroup over keys 24..127 playing one 256-frame sample at 44.1 kHz, root 60.
    const Case cases[] { { 0, "TEST PROGRAM.p3", "SINE" }, { 1, "SAW.p3", "SAWTOOTH" } };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.zoneName);
        // A new processor for each program, so zones from the case before cannot be counted again.
        ZUVBrovSamplerAudioProcessor processor;
        juce::String error;
        // Starts as true so that a successful load, too, is seen to clear it.
        bool needsChoice = true;
        ASSERT_TRUE (processor.loadAkaiDiskProgram (image, c.program, error, false, &needsChoice)) << error;
        EXPECT_FALSE (needsChoice);
        EXPECT_TRUE (error.isEmpty());

        // Counts over all zones rather than looking at zone 0 alone, which would miss extra ones.
        // The ASSERT on the count also protects the use of zone 0 below.
        int loaded = 0;

        for (int z = 0; z < ZUVBrovSamplerAudioProcessor::numZones; ++z)
            loaded += processor.isZoneLoaded (z) ? 1 : 0;

        ASSERT_EQ (loaded, 1);
        // The zone is named after its sample, not after the program: the first case loads TEST
        // PROGRAM and shows SINE.
        EXPECT_EQ (processor.getZoneName (0), c.zoneName);
        EXPECT_EQ (processor.getZoneLowNote (0), 24);
        EXPECT_EQ (processor.getZoneHighNote (0), 127);
        EXPECT_EQ (processor.getZoneRootNote (0), 60);
        EXPECT_EQ (processor.getZoneSampleLength (0), 256);
        EXPECT_EQ (processor.getZoneSourceRate (0), 44100.0);
        EXPECT_TRUE (processor.getZone (0)->akaiPcm);

        // The load goes by way of the import folder, so the extracted program must still be there
        // afterwards, under its number.
        const auto folder = akaiDiskImageFolder (image).getChildFile ("Program-" + juce::String ((int) c.program));
        EXPECT_TRUE (folder.getChildFile (c.programFile).existsAsFile());
        // The state names the disk image and the program's number in it, not the extracted copy.
        EXPECT_EQ (processor.getValueTreeState().state.getProperty ("akaiImagePath").toString(), image.getFullPathName());
        EXPECT_EQ ((int) processor.getValueTreeState().state.getProperty ("akaiImageProgram"), (int) c.program);
    }
}
