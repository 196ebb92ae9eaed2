#include <gtest/gtest.h>

#include "core/PluginProcessor.h"
#include "formats/AkaiDiskImage.h"
#include "formats/MdxImage.h"
#include "support/AkaiImageBuilder.h"
#include "support/MdxImageBuilder.h"
#include "support/ScopedEnvironment.h"
#include "support/ScopedTempFolder.h"

#include <sys/stat.h>

#include <cstdlib>

namespace
{
using mdxFixture::Bytes;

const juce::File sharedData (ZUV_SHARED_DATA);

Bytes fileBytes (const juce::File& file)
{
    juce::MemoryBlock block;
    file.loadFileAsData (block);
    const auto* p = static_cast<const uint8_t*> (block.getData());
    return { p, p + block.getSize() };
}

Bytes pattern (size_t bytes, uint8_t seed)
{
    Bytes b (bytes);

    for (size_t i = 0; i < bytes; ++i)
        b[i] = (uint8_t) ((i * 31 + seed) ^ (i >> 7));

    return b;
}

// An Akai CD-ROM image (one type-7 volume with a program and its sample).
Bytes akaiCdImage()
{
    using namespace akaiFixture;
    Volume volume { "CD VOLUME", 7, {} };
    volume.files.push_back ({ "STRINGS", 0xF0, makeProgram ("STRINGS", { { 0, 127, { { "STRINGS A" } } } }) });
    volume.files.push_back ({ "STRINGS A", 0xF3, makeSample ("STRINGS A", 6000) });
    return buildImage ({ { 0, { volume } } }).bytes;
}

mdxFixture::Track dataTrack (const Bytes& sectors, uint16_t sectorBytes = 2048, bool compressed = false, uint32_t group = 16)
{
    return { 2, 2, sectorBytes, sectors, compressed, group };
}

mdxFixture::Track audioTrack (size_t sectors)
{
    return { 1, 1, 2352, pattern (sectors * 2352, 9), false, 16 };
}

juce::String pathString (const juce::File& f) { return f.getFullPathName(); }

} // namespace

TEST (MdxImage, TheRealImageDecodesToExactlyItsReferenceIso)
{
    ScopedTempFolder temp ("zuv-mdx-test");
    const auto target = temp.folder.getChildFile ("out.iso");
    MdxImage image;
    const auto decoded = image.decode (sharedData.getChildFile ("mdx/test.mdx"), target, {});
    ASSERT_TRUE (decoded) << decoded.error;
    EXPECT_EQ (*decoded.data, 362496u);
    EXPECT_EQ (fileBytes (target), fileBytes (sharedData.getChildFile ("mdx/mdxtest.iso")));
    // Nothing is left beside the target.
    EXPECT_EQ (temp.folder.getNumberOfChildFiles (juce::File::findFilesAndDirectories), 1);
}

TEST (MdxImage, TheRealPasswordImageIsRefusedAndLeavesTheTargetAlone)
{
    ScopedTempFolder temp ("zuv-mdx-test");
    const auto target = temp.write ({ 'o', 'l', 'd' }, "out.iso");
    MdxImage image;
    const auto decoded = image.decode (sharedData.getChildFile ("mdx/test_pass.mdx"), target, {});
    EXPECT_FALSE (decoded);
    EXPECT_EQ (decoded.error, "MDX requires a single CD session without encrypted track data");
    EXPECT_EQ (fileBytes (target), Bytes ({ 'o', 'l', 'd' }));
    EXPECT_EQ (temp.folder.getNumberOfChildFiles (juce::File::findFilesAndDirectories), 1);
}

TEST (MdxImage, GroupedTracksOfEveryKindDecodeToTheirDataSectors)
{
    const auto cd = akaiCdImage();

    struct Case
    {
        const char* what;
        std::vector<mdxFixture::Track> tracks;
        Bytes expected;
    };

    // 37 sectors in groups of 16: the last group holds 5.
    const auto plain = pattern (37 * 2048, 1);
    const std::vector<Case> cases {
        { "stored sectors, last group short", { dataTrack (plain) }, plain },
        { "compressed 2144-byte sectors", { dataTrack (mdxFixture::widenSectors (cd), 2144, true, 4) }, cd },
        { "audio track before the data track",
          { audioTrack (20), dataTrack (mdxFixture::widenSectors (cd), 2144, true, 16) }, cd },
        { "compressed audio beside stored data",
          { dataTrack (plain), { 1, 2, 2352, pattern (3 * 2352, 4), true, 2 } }, plain },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        ScopedTempFolder temp ("zuv-mdx-test");
        const auto built = mdxFixture::build ({ c.tracks });
        const auto source = temp.write (built.bytes, "image.mdx");
        const auto target = temp.folder.getChildFile ("out.iso");
        MdxImage image;
        const auto decoded = image.decode (source, target, {});
        ASSERT_TRUE (decoded) << decoded.error;
        EXPECT_EQ (*decoded.data, c.expected.size());
        EXPECT_TRUE (fileBytes (target) == c.expected);
        EXPECT_EQ (temp.folder.getNumberOfChildFiles (juce::File::findFilesAndDirectories), 2);
    }

    // The compressed image used every kind of group.
    const auto built = mdxFixture::build ({ { dataTrack (mdxFixture::widenSectors (cd), 2144, true, 4) } });
    EXPECT_GT (built.filledGroups, 0);
    EXPECT_GT (built.storedGroups, 0);
    EXPECT_GT (built.deflatedGroups, 0);
}

TEST (MdxImage, AkaiCdRomImagesInsideMdxOpenLikeAnyImage)
{
    ScopedTempFolder temp ("zuv-mdx-test");
    const auto decodedFolder = temp.folder.getChildFile ("decoded");
    ASSERT_TRUE (decodedFolder.createDirectory().wasOk());
    const ScopedEnvironment environment ("ZUV_MDX_TEMP_DIRECTORY", decodedFolder.getFullPathName());
    const auto source = temp.write (mdxFixture::build ({ { audioTrack (3),
                                                           dataTrack (mdxFixture::widenSectors (akaiCdImage()), 2144, true) } })
                                        .bytes,
                                    "disc.mdx");
    EXPECT_TRUE (AkaiDiskImage::recognises (source));

    juce::File decoded;
    {
        auto opened = AkaiDiskImage::open (source);
        ASSERT_TRUE (opened) << opened.error;
        auto& image = *opened.data;
        ASSERT_EQ (image.programs.size(), 1u);
        EXPECT_EQ (image.programs[0].label, "1 / CD VOLUME / STRINGS");
        ASSERT_NE (image.mdxImage, nullptr);
        decoded = image.imagePath;
        EXPECT_EQ (decoded.getParentDirectory(), decodedFolder);
        EXPECT_TRUE (decoded.getFileName().startsWith ("zuv-mdx") && decoded.getFileName().endsWith (".iso"));

        struct stat info {};
        ASSERT_EQ (::stat (decoded.getFullPathName().toRawUTF8(), &info), 0);
        EXPECT_EQ (info.st_mode & 0777, 0600u);

        const auto extracted = image.extract (0, temp.folder.getChildFile ("out"), false);
        ASSERT_TRUE (extracted) << extracted.error;
        const auto programFile = *extracted.data;
        EXPECT_EQ (programFile.getFileName(), "STRINGS.p3");
        EXPECT_TRUE (programFile.getSiblingFile ("STRINGS A.s3").existsAsFile());

        // Reopening lets the first decoded image go.
        auto reopened = AkaiDiskImage::open (source);
        ASSERT_TRUE (reopened) << reopened.error;
        image = std::move (*reopened.data);
        EXPECT_EQ (decodedFolder.getNumberOfChildFiles (juce::File::findFilesAndDirectories), 1);
        decoded = image.imagePath;
    }

    EXPECT_FALSE (decoded.exists());
    EXPECT_EQ (decodedFolder.getNumberOfChildFiles (juce::File::findFilesAndDirectories), 0);

    // A damaged MDX image fails the open with the decoder's reason and leaves nothing behind.
    auto damaged = fileBytes (source);
    damaged.push_back (0);
    const auto image = AkaiDiskImage::open (temp.write (damaged, "damaged.mdx"));
    EXPECT_FALSE (image);
    EXPECT_EQ (image.error, "Invalid MDX descriptor bounds");
    EXPECT_EQ (decodedFolder.getNumberOfChildFiles (juce::File::findFilesAndDirectories), 0);

    // A processor that is going away does not wait for a decoding.
    ZUVBrovSamplerAudioProcessor closing;
    closing.getBackgroundJobs().cancelAndJoin();
    juce::String error;
    EXPECT_FALSE (closing.loadAkaiDiskProgram (source, 0, error, false, nullptr));
    EXPECT_EQ (error, "MDX import cancelled");
    EXPECT_EQ (decodedFolder.getNumberOfChildFiles (juce::File::findFilesAndDirectories), 0);
}

TEST (MdxImage, DamagedImagesAreRefusedWithTheirReasonAndLeaveTheTargetAlone)
{
    using mdxFixture::put16;
    using mdxFixture::put32;
    using mdxFixture::put64;

    const auto cd = akaiCdImage();
    const auto compressed = dataTrack (mdxFixture::widenSectors (cd), 2144, true, 8);
    const auto plain = dataTrack (pattern (20 * 2048, 2));

    struct Case
    {
        const char* what;
        mdxFixture::Options options;
        std::function<void (Bytes&)> damageFile;
        const char* message;
        zuvMdxCrypto::KeySettings key = {};
    };

    const auto descriptor = [] (std::function<void (Bytes&)> edit) {
        mdxFixture::Options o;
        o.editDescriptor = std::move (edit);
        return o;
    };
    const auto header = [] (std::function<void (Bytes&)> edit) {
        mdxFixture::Options o;
        o.editHeader = std::move (edit);
        return o;
    };

    zuvMdxCrypto::KeySettings otherIterations;
    otherIterations.iterations = 1999;
    zuvMdxCrypto::KeySettings otherPolynomial;
    otherPolynomial.polynomial = 0xEDB88320;

    mdxFixture::Options minorTwo;
    minorTwo.minor = 2;
    mdxFixture::Options gap;
    gap.gapBeforeTable = 3;
    mdxFixture::Options overlap;
    overlap.editGroupTable = [] (size_t, std::vector<uint16_t>& table) { table.back() = 0x7FFF; };

    const auto entry0 = mdxFixture::trackEntryAt (0);
    const std::vector<Case> cases {
        { "one byte too many", {}, [] (Bytes& b) { b.push_back (0); }, "Invalid MDX descriptor bounds" },
        { "one byte too few", {}, [] (Bytes& b) { b.pop_back(); }, "Invalid MDX descriptor bounds" },
        { "descriptor offset below the header", {}, [] (Bytes& b) { put64 (b, 48, 63); }, "Invalid MDX descriptor bounds" },
        { "descriptor span of 79", {}, [] (Bytes& b) { put64 (b, 56, 79); }, "Invalid MDX descriptor bounds" },
        { "descriptor offset that wraps", {}, [] (Bytes& b) { put64 (b, 48, ~0ull - 100); }, "Invalid MDX descriptor bounds" },
        { "minor version 2", minorTwo, {}, "Unsupported MDX version (expected MDX 2.0 or 2.1)" },
        { "major version 3", {}, [] (Bytes& b) { b[16] = 3; }, "Unsupported MDX version (expected MDX 2.0 or 2.1)" },
        { "field at 44 not all ones", {}, [] (Bytes& b) { b[44] = 0; }, "Unsupported MDX version (expected MDX 2.0 or 2.1)" },
        { "shorter than its header", {}, [] (Bytes& b) { b.resize (40); }, "MDX offset or length out of bounds" },
        { "another iteration count", {}, {}, "MDX descriptor checksum mismatch", otherIterations },
        { "another polynomial", {}, {}, "MDX descriptor checksum mismatch", otherPolynomial },
        { "wrong check value", header ([] (Bytes& h) { h[5] ^= 1; }), {}, "MDX descriptor checksum mismatch" },
        { "byte 11 not 1", header ([] (Bytes& h) { h[11] = 0; }), {}, "MDX descriptor checksum mismatch" },
        { "CRC range changed", header ([] (Bytes& h) { h[200] ^= 1; }), {}, "MDX descriptor checksum mismatch" },
        { "compressed length 0", header ([] (Bytes& h) { put32 (h, 272, 0); }), {}, "Invalid MDX descriptor size" },
        { "compressed length beyond the body", header ([] (Bytes& h) { put32 (h, 272, 10000); }), {},
          "Invalid MDX descriptor size" },
        { "descriptor length 77", header ([] (Bytes& h) { put32 (h, 276, 77); }), {}, "Invalid MDX descriptor size" },
        { "descriptor length too long", header ([] (Bytes& h) { put32 (h, 276, 5000); }), {},
          "Invalid or truncated MDX compressed block" },
        { "medium 2", descriptor ([] (Bytes& d) { put16 (d, 18, 2); }), {},
          "MDX requires a single CD session without encrypted track data" },
        { "two sessions", descriptor ([] (Bytes& d) { put16 (d, 20, 2); }), {},
          "MDX requires a single CD session without encrypted track data" },
        { "encrypted tracks", descriptor ([] (Bytes& d) { put32 (d, 88, 100); }), {},
          "MDX requires a single CD session without encrypted track data" },
        { "session beyond the descriptor", descriptor ([] (Bytes& d) { put32 (d, 80, (uint32_t) d.size() - 31); }), {},
          "Invalid MDX descriptor reference" },
        { "track table beyond the descriptor",
          descriptor ([] (Bytes& d) { d[mdxFixture::sessionAt + 10] = 200; }), {}, "Invalid MDX descriptor reference" },
        { "no data track", descriptor ([=] (Bytes& d) { d[entry0 + 4] = 0; }), {},
          "MDX must contain exactly one Akai data track" },
        { "unknown kind", descriptor ([=] (Bytes& d) { d[entry0] = 4; }), {}, "Unsupported MDX sector layout" },
        { "data sectors of 2352", descriptor ([=] (Bytes& d) { put16 (d, entry0 + 16, 2352); }), {},
          "Unsupported MDX sector size" },
        { "two pieces", descriptor ([=] (Bytes& d) { put32 (d, entry0 + 48, 2); }), {}, "Unsupported split MDX track" },
        { "data block outside", descriptor ([=] (Bytes& d) { put32 (d, entry0 + 52, 100000); }), {},
          "Unsupported split MDX track" },
        { "sector counts disagree",
          descriptor ([] (Bytes& d) { put64 (d, mdxFixture::dataBlockAt (1, 0) + 16, 9); }), {}, "Invalid or encrypted MDX track" },
        { "compression 2", descriptor ([] (Bytes& d) { d[mdxFixture::dataBlockAt (1, 0) + 4] = 2; }), {},
          "Invalid or encrypted MDX track" },
        { "data offset in the header", descriptor ([=] (Bytes& d) { put64 (d, entry0 + 40, 63); }), {},
          "Invalid or encrypted MDX track" },
        { "no sectors", descriptor ([] (Bytes& d) {
              put32 (d, mdxFixture::extraAt (1, 0) + 4, 0);
              put64 (d, mdxFixture::dataBlockAt (1, 0) + 16, 0); }), {}, "Invalid or encrypted MDX track" },
        { "groups of no sector", descriptor ([] (Bytes& d) { put32 (d, mdxFixture::dataBlockAt (1, 0) + 12, 0); }), {},
          "Invalid MDX compression group" },
        { "groups over 1 MiB", descriptor ([] (Bytes& d) { put32 (d, mdxFixture::dataBlockAt (1, 0) + 12, 490); }), {},
          "Invalid MDX compression group" },
        { "table beyond the descriptor",
          descriptor ([] (Bytes& d) { put64 (d, mdxFixture::dataBlockAt (1, 0) + 24, 1ull << 40); }), {},
          "Invalid MDX compression table offset" },
        { "group running into the table", overlap, {}, "MDX data overlaps compression table" },
        { "bytes between groups and table", gap, {}, "MDX block table does not cover track exactly" },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        auto options = c.options;
        options.tracks = { compressed };
        auto bytes = mdxFixture::build (options).bytes;

        if (c.damageFile)
            c.damageFile (bytes);

        ScopedTempFolder temp ("zuv-mdx-test");
        const auto source = temp.write (bytes, "image.mdx");
        const auto target = temp.write ({ 'o', 'l', 'd' }, "out.iso");
        MdxImage image;
        image.keySettings = c.key;
        const auto decoded = image.decode (source, target, {});
        EXPECT_FALSE (decoded);
        EXPECT_EQ (decoded.error, c.message);
        EXPECT_EQ (fileBytes (target), Bytes ({ 'o', 'l', 'd' }));
        EXPECT_EQ (temp.folder.getNumberOfChildFiles (juce::File::findFilesAndDirectories), 2);
    }

    // Track-level refusals that need more than one track.
    struct TrackCase
    {
        const char* what;
        std::vector<mdxFixture::Track> tracks;
        std::function<void (Bytes&)> edit;
        const char* message;
    };

    const std::vector<TrackCase> trackCases {
        { "two data tracks", { plain, plain }, {}, "MDX must contain exactly one Akai data track" },
        { "audio sectors of 2048", { { 1, 1, 2048, pattern (2048, 3), false, 16 }, plain }, {}, "Unsupported MDX sector size" },
        { "tracks sharing their data", { audioTrack (2), plain },
          [] (Bytes& d) { put64 (d, mdxFixture::trackEntryAt (1) + 40, 64); }, "Overlapping MDX tracks" },
    };

    for (const auto& c : trackCases)
    {
        SCOPED_TRACE (c.what);
        mdxFixture::Options options;
        options.tracks = c.tracks;
        options.editDescriptor = c.edit;
        ScopedTempFolder temp ("zuv-mdx-test");
        MdxImage image;
        const auto decoded = image.decode (temp.write (mdxFixture::build (options).bytes, "image.mdx"),
                                           temp.folder.getChildFile ("out.iso"), {});
        EXPECT_FALSE (decoded);
        EXPECT_EQ (decoded.error, c.message);
        EXPECT_EQ (temp.folder.getNumberOfChildFiles (juce::File::findFilesAndDirectories), 1);
    }
}

// A compressed data track of `sectors` 2048-byte sectors, every group filled with `fill`: two bytes
// of group table a group, so about a kilobyte of file can claim gigabytes. `audioSectors` puts a
// stored audio track in front.
Bytes filledTrackImage (uint32_t sectors, uint8_t fill, size_t audioSectors = 0)
{
    mdxFixture::Options options;

    if (audioSectors > 0)
        options.tracks.push_back (audioTrack (audioSectors));

    options.tracks.push_back (dataTrack (Bytes (16 * 2048, fill), 2048, true, 16));
    const auto n = options.tracks.size();
    options.editGroupTable = [=] (size_t t, std::vector<uint16_t>& table)
    {
        if (t == n - 1)
            table.assign ((sectors + 15) / 16, (uint16_t) (0x8000 | fill));
    };
    options.editDescriptor = [=] (Bytes& d)
    {
        mdxFixture::put32 (d, mdxFixture::extraAt (n, n - 1) + 4, sectors);
        mdxFixture::put64 (d, mdxFixture::dataBlockAt (n, n - 1) + 16, sectors);
    };
    return mdxFixture::build (options).bytes;
}

TEST (MdxImage, TracksBeyondWhatACdHoldsOrTheFileCarriesAreRefusedBeforeAnythingIsWritten)
{
    const auto cdSectors = (uint32_t) MdxImage::maxDiscSectors;

    // 21 stored sectors declared where the file carries 20.
    mdxFixture::Options storedPastData;
    storedPastData.tracks = { dataTrack (pattern (20 * 2048, 2)) };
    storedPastData.editDescriptor = [] (Bytes& d)
    {
        mdxFixture::put32 (d, mdxFixture::extraAt (1, 0) + 4, 21);
        mdxFixture::put64 (d, mdxFixture::dataBlockAt (1, 0) + 16, 21);
    };

    struct Case
    {
        const char* what;
        Bytes image;
        const char* message;
    };

    const std::vector<Case> cases {
        { "8 GiB of filled groups", filledTrackImage (4 * 1024 * 1024, 0), "MDX tracks exceed the capacity of a CD" },
        { "one sector more than a CD", filledTrackImage (cdSectors + 1, 0), "MDX tracks exceed the capacity of a CD" },
        { "a CD of data after an audio sector", filledTrackImage (cdSectors, 0, 1), "MDX tracks exceed the capacity of a CD" },
        { "stored sectors past the track data", mdxFixture::build (storedPastData).bytes, "MDX data overlaps compression table" },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        ScopedTempFolder temp ("zuv-mdx-test");
        const auto source = temp.write (c.image, "image.mdx");
        MdxImage image;
        int groupsStarted = 0;
        const auto decoded = image.decode (source, temp.folder.getChildFile ("out.iso"),
                                           [&] { return ++groupsStarted < 0; });
        EXPECT_FALSE (decoded);
        EXPECT_EQ (decoded.error, c.message);
        EXPECT_EQ (groupsStarted, 0) << "refused before the first group was decoded";
        EXPECT_EQ (temp.folder.getNumberOfChildFiles (juce::File::findFilesAndDirectories), 1);
    }

    // The 8 GiB claim is a file of about a kilobyte; opened as a disk image it fails with the
    // decoder's reason and leaves nothing behind.
    const auto claim = filledTrackImage (4 * 1024 * 1024, 0);
    EXPECT_LT (claim.size(), 2048u);
    ScopedTempFolder temp ("zuv-mdx-test");
    const auto decodedFolder = temp.folder.getChildFile ("decoded");
    ASSERT_TRUE (decodedFolder.createDirectory());
    const ScopedEnvironment environment ("ZUV_MDX_TEMP_DIRECTORY", decodedFolder.getFullPathName());
    const auto disk = AkaiDiskImage::open (temp.write (claim, "claim.mdx"));
    EXPECT_FALSE (disk);
    EXPECT_EQ (disk.error, "MDX tracks exceed the capacity of a CD");
    EXPECT_EQ (decodedFolder.getNumberOfChildFiles (juce::File::findFilesAndDirectories), 0);

    // Filled groups within a CD decode to their byte.
    ScopedTempFolder within ("zuv-mdx-test");
    MdxImage image;
    const auto decoded = image.decode (within.write (filledTrackImage (1000, 0x41), "image.mdx"),
                                       within.folder.getChildFile ("out.iso"), {});
    ASSERT_TRUE (decoded) << decoded.error;
    EXPECT_TRUE (fileBytes (within.folder.getChildFile ("out.iso")) == Bytes (1000 * 2048, 0x41));
}

TEST (MdxImage, DecodingStopsWhenCancelledAndNeverOverwritesItsSource)
{
    ScopedTempFolder temp ("zuv-mdx-test");
    const auto source = temp.write (mdxFixture::build ({ { dataTrack (pattern (40 * 2048, 5)) } }).bytes, "image.mdx");
    const auto original = fileBytes (source);
    MdxImage image;

    int asked = 0;
    const auto cancelled = image.decode (source, temp.folder.getChildFile ("out.iso"), [&] { return ++asked == 2; });
    EXPECT_FALSE (cancelled);
    EXPECT_EQ (cancelled.error, "MDX import cancelled");
    EXPECT_EQ (asked, 2);
    EXPECT_FALSE (temp.folder.getChildFile ("out.iso").exists());

    EXPECT_EQ (image.decode (source, source, {}).error, "MDX source must not be overwritten");
    EXPECT_EQ (image.decode (temp.folder.getChildFile ("missing.mdx"), temp.folder.getChildFile ("out.iso"), {}).error,
               "Cannot open MDX image");
    EXPECT_EQ (fileBytes (source), original);
    EXPECT_EQ (temp.folder.getNumberOfChildFiles (juce::File::findFilesAndDirectories), 1);
}

TEST (MdxImage, InflatingGivesExactlyTheLengthAskedFor)
{
    const auto raw = pattern (5000, 7);
    const auto stream = mdxFixture::zlibCompress (raw);
    auto withTrailer = stream;
    withTrailer.push_back (0);

    struct Case
    {
        const char* what;
        Bytes input;
        size_t length;
        bool wantConsumed;
        bool ok;
        const char* message;
    };

    const Case cases[] {
        { "exact", stream, raw.size(), false, true, "" },
        { "asks for one byte fewer", stream, raw.size() - 1, false, false, "Invalid or truncated MDX compressed block" },
        { "asks for one byte more", stream, raw.size() + 1, false, false, "Invalid or truncated MDX compressed block" },
        { "trailing byte", withTrailer, raw.size(), false, false, "Invalid or truncated MDX compressed block" },
        { "trailing byte counted", withTrailer, raw.size(), true, true, "" },
        { "truncated", Bytes (stream.begin(), stream.end() - 3), raw.size(), true, false,
          "Invalid or truncated MDX compressed block" },
        { "over the limit", stream, (size_t) MdxImage::maxReadBytes + 1, false, false, "MDX decompression limit exceeded" },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        MdxImage image;
        size_t consumed = 0;
        const auto out = image.inflateBytes (c.input.data(), c.input.size(), c.length, 15,
                                             c.wantConsumed ? &consumed : nullptr);
        EXPECT_EQ ((bool) out, c.ok);
        EXPECT_EQ (out.error, c.message);

        if (c.ok)
        {
            EXPECT_EQ (*out.data, raw);

            if (c.wantConsumed)
                EXPECT_EQ (consumed, stream.size());
        }
    }

    // Raw deflate takes window bits -15.
    MdxImage image;
    const auto deflated = mdxFixture::rawDeflate (raw);
    const auto out = image.inflateBytes (deflated.data(), deflated.size(), raw.size(), -15, nullptr);
    ASSERT_TRUE (out) << out.error;
    EXPECT_EQ (*out.data, raw);
}
