/*
 * Loads Akai programs and samples through the processor and checks the zones, names, loops,
 * envelopes and summaries that result. Tests write records from a builder, or copy shared S3000
 * files, into a private folder, then load them either as plain files or, with the second argument
 * true, as files taken from a disk image. The two modes differ: a plain load passes over bad parts
 * where a disk load refuses the program. Failure tests take a snapshot of the zones before the
 * load and expect the same one after it.
 */
#include <gtest/gtest.h>

#include "core/PluginProcessor.h"
#include "formats/MdxImage.h"
#include "formats/RegularFile.h"
#include "support/Pipes.h"
#include "support/AkaiBuilder.h"
#include "support/WavFiles.h"
#include "support/ZoneSnapshot.h"
#include "support/ScopedTempFolder.h"

#include <atomic>
#include <cmath>
#include <functional>
#include <thread>

using namespace akaiBuilder;

namespace
{
const juce::File sharedS3000 = juce::File (ZUV_SHARED_DATA).getChildFile ("akai").getChildFile ("s3000");

class AkaiProgramLoading : public ::testing::Test
{
protected:
    void SetUp() override
    {
        folder = makePrivateTempFolder ("zuv-akai-program");
        ASSERT_TRUE (folder.createDirectory());
    }

    void TearDown() override { folder.deleteRecursively(); }

    // Tests reuse names such as "PROG.p1", so a load sees what the latest put wrote under that
    // name.
    juce::File put (const juce::String& name, const Bytes& bytes) { return write (folder.getChildFile (name), bytes); }

    // A plain program with its samples beside it, loaded as a ".p1" file.
    bool loadPlain (const std::vector<Keygroup>& keygroups, int playLow = 0, int playHigh = 127)
    {
        return p.loadAkaiS1000Program (put ("PROG.p1", program (keygroups, playLow, playHigh)), false, nullptr);
    }

    int loadedZones() const { return loadedZoneCount (p); }

    // Parameters are stored normalised from 0 to 1, so the value is converted back to its own
    // units before a comparison. The id must exist, since the pointer is not checked.
    float parameter (const char* id)
    {
        auto* parameter = p.getValueTreeState().getParameter (id);
        return parameter->convertFrom0to1 (parameter->getValue());
    }

    ZUVBrovSamplerAudioProcessor p;
    juce::File folder;
};

// Each of the count keygroups covers keys 0 to 127 with one zone on the same sample, so count is
// also the number of zones to expect.
std::vector<Keygroup> oneZone (const std::string& sample, int count = 1)
{
    return std::vector<Keygroup> ((size_t) count, Keygroup { 0, 127, 0, 0, { Zone { sample } }, {} });
}
} // namespace

//==============================================================================
TEST_F (AkaiProgramLoading, VelocityZonesBecomeZonesWithTheirKeysTuningLevelsAndLoops)
{
    put ("BASS.s1", plainSample (1000, 32000, 40, 100, 900));
    put ("LEAD.s1", plainSample (500, 44100, 64));

    // The last list is copied from the depth byte onwards: depth 0, amplitude codes 0, 99, 99, 0,
    // four zeros, then filter codes 10, 20, 99, 30.
    Keygroup first { 10, 100, 0, 1, {}, { 0, 0, 99, 99, 0, 0, 0, 0, 0, 10, 20, 99, 30 } };
    first.zones = { { "BASS", 0, 63, -30, 0, 0, 0, 0, true }, { "LEAD", 64, 127, 0, 0, 6, 25, 0 } };
    // Keys 0 to 20 lie wholly below the program's play range of 36 to 96, so this keygroup gives
    // no zone.
    Keygroup second { 0, 20, 0, 0, { { "BASS" } }, {} };
    ASSERT_TRUE (loadPlain ({ first, second }, 36, 96));

    ASSERT_EQ (loadedZones(), 2);
    const auto& bass = *p.getZone (0);
    EXPECT_EQ (bass.zoneName, "BASS");
    EXPECT_EQ (bass.sourceRate, 32000.0);
    EXPECT_EQ (bass.rootKey, 40);
    // The keygroup's keys 10 to 100 are cut down to the play range 36 to 96.
    EXPECT_EQ (bass.lowKey, 36);
    EXPECT_EQ (bass.highKey, 96);
    EXPECT_EQ (bass.lowVelocity, 0);
    EXPECT_EQ (bass.highVelocity, 63);
    // The keygroup adds 100 cents and the zone -30, which makes 70.
    EXPECT_FLOAT_EQ (bass.zoneTune, 70.0f);
    EXPECT_FLOAT_EQ (bass.zoneGain, 1.0f);
    EXPECT_TRUE (bass.fixedPitch);
    EXPECT_TRUE (bass.nativeLoopEnabled);
    // Loop points are fractions of the sample length: 100 / 1000 and 900 / 1000.
    EXPECT_DOUBLE_EQ (bass.nativeLoopStart, 0.1);
    EXPECT_DOUBLE_EQ (bass.nativeLoopEnd, 0.9);
    // A plain load leaves this flag off and the playback mode at -1. Only the disk tests below
    // expect other values.
    EXPECT_FALSE (bass.akaiPcm);
    EXPECT_EQ (bass.zonePlaybackMode, -1);

    // Envelope codes 0, 99, 99, 0: 0 s, 5 s, full sustain, the shortest release.
    EXPECT_TRUE (bass.akaiEnvelope.amplitude);
    EXPECT_FLOAT_EQ (bass.akaiEnvelope.attack, 0.0f);
    EXPECT_NEAR (bass.akaiEnvelope.decay, 5.0f, 1.0e-4f);
    EXPECT_FLOAT_EQ (bass.akaiEnvelope.sustain, 1.0f);
    EXPECT_FLOAT_EQ (bass.akaiEnvelope.release, 0.01f);
    EXPECT_TRUE (bass.akaiEnvelope.filter);

    const auto& lead = *p.getZone (1);
    EXPECT_EQ (lead.lowVelocity, 64);
    // A level of 6 is in decibels: 10^(6/20) is about 1.995.
    EXPECT_NEAR (lead.zoneGain, std::pow (10.0f, 6.0f / 20.0f), 1.0e-5f);
    EXPECT_FLOAT_EQ (lead.zonePan, 0.5f);
    EXPECT_FALSE (lead.fixedPitch);
    EXPECT_EQ (lead.akaiEnvelope, bass.akaiEnvelope); // one keygroup, one envelope

    // A loop that is off spans the whole sample.
    EXPECT_FALSE (lead.nativeLoopEnabled);
    EXPECT_EQ (lead.nativeLoopStart, 0.0);
    EXPECT_EQ (lead.nativeLoopEnd, 1.0);

    EXPECT_EQ (p.getPresetName(), "PROG");
    EXPECT_EQ (p.getSelectedZone(), 0);
    // Zone 0 is selected after the load, so the root note parameter must show that zone's root and
    // not its old value.
    EXPECT_EQ (parameter ("rootNote"), 40.0f);

    // The keygroup outside the play range is listed with no layer.
    EXPECT_EQ (p.getAkaiKeygroupCount(), 2);
    EXPECT_EQ (p.getAkaiKeygroupFirstZone (0), 0);
    // -1 stands for a keygroup without layers as well as for an index below 0 or past the last
    // keygroup.
    EXPECT_EQ (p.getAkaiKeygroupFirstZone (1), -1);
    EXPECT_EQ (p.getAkaiKeygroupFirstZone (-1), -1);
    EXPECT_EQ (p.getAkaiKeygroupFirstZone (2), -1);
    EXPECT_EQ (p.getAkaiKeygroupSummary (0), "KEYGROUP 1    LAYERS  2\n  BASS  K36-96  V0-63  PAN 0.00  TUNE 70.0c"
                                             "\n  LEAD  K36-96  V64-127  PAN 0.50  TUNE 100.0c");
    EXPECT_EQ (p.getAkaiKeygroupSummary (2), "");
    EXPECT_EQ (p.getAkaiStructureSummary(), "AKAI PROGRAM  PROG    KEYGROUPS  2    SAMPLES  2\nKEYGROUP 1    LAYERS  2"
                                            "\n  BASS  K36-96  V0-63\n  LEAD  K36-96  V64-127\nKEYGROUP 2    LAYERS  0");
}

TEST_F (AkaiProgramLoading, ZoneGainFollowsLoudnessWithinTheZonesRange)
{
    struct Case
    {
        int loudness;
        float gain;
    };

    // From -100 down the zone is silent, while -99 still gives about 0.000011, which the tolerance
    // can tell from zero. At the top the gain stops at 4: 12 dB gives about 3.98, but 20 dB would
    // give 10.
    const Case cases[] = { { -100, 0.0f }, { -128, 0.0f }, { -99, std::pow (10.0f, -99.0f / 20.0f) }, { 0, 1.0f },
                           { 12, std::pow (10.0f, 0.6f) }, { 20, 4.0f }, { 127, 4.0f } };

    put ("TONE.s1", plainSample (100));

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.loudness);
        Keygroup kg { 0, 127, 0, 0, { Zone { "TONE" } }, {} };
        kg.zones[0].loudness = c.loudness;
        ASSERT_TRUE (loadPlain ({ kg }));
        EXPECT_NEAR (p.getZoneGain (0), c.gain, 1.0e-6f);
    }
}

TEST_F (AkaiProgramLoading, PackedProgramsAreKnownBySizeAndOthersFollowTheirLinks)
{
    put ("TONE.s1", plainSample (100));
    put ("OTHER.s1", plainSample (100, 44100, 70));

    auto packed = program ({ { 0, 50, 0, 0, { { "TONE" } }, {} }, { 51, 127, 0, 0, { { "OTHER" } }, {} } });
    // The program's link is at byte 1 and the first keygroup's at 151. The file has 3 * 150 = 450
    // bytes, so following 9999 would lead past its end.
    putU16 (packed, 1, 9999); // a packed file's links are never read
    putU16 (packed, 151, 9999);
    ASSERT_TRUE (p.loadAkaiS1000Program (put ("PACKED.p1", packed), false, nullptr));
    EXPECT_EQ (loadedZones(), 2);
    EXPECT_EQ (p.getZoneLowNote (1), 51);

    // One byte more: linked. The first keygroup is the program's link, and its own link leads
    // back to the start of the second record.
    auto linked = program ({ { 0, 50, 0, 0, { { "TONE" } }, {} }, { 51, 127, 0, 0, { { "OTHER" } }, {} } });
    linked.push_back (0);
    // The keygroup records start at 150 and 300. Starting at 300 and then going to 150 reverses
    // them, so OTHER becomes zone 0.
    putU16 (linked, 1, 300);
    putU16 (linked, 301, 150);
    ASSERT_TRUE (p.loadAkaiS1000Program (put ("LINKED.p1", linked), false, nullptr));
    EXPECT_EQ (loadedZones(), 2);
    EXPECT_EQ (p.getZoneName (0), "OTHER");
    EXPECT_EQ (p.getZoneName (1), "TONE");

    // A link loop ends at the keygroup count.
    auto looped = linked;
    // The record at 300 now links to itself. It is read twice, because the program claims two
    // keygroups, and both zones are OTHER.
    putU16 (looped, 301, 300);
    ASSERT_TRUE (p.loadAkaiS1000Program (put ("LOOPED.p1", looped), false, nullptr));
    EXPECT_EQ (p.getAkaiKeygroupCount(), 2);
    EXPECT_EQ (p.getZoneName (1), "OTHER");
}

TEST_F (AkaiProgramLoading, MalformedProgramsFailAndLeaveTheInstrumentAsItWas)
{
    put ("TONE.s1", plainSample (100));
    // A working instrument is loaded first, so there is something that a failed load could damage.
    ASSERT_TRUE (loadPlain (oneZone ("TONE")));
    const auto before = snapshotZones (p);
    const auto summary = p.getAkaiStructureSummary();

    const auto good = program (oneZone ("TONE"));
    auto wrongKind = good;
    // Record kind 2 marks a keygroup, not a program.
    wrongKind[0] = 2;
    auto badPlayRange = good;
    // Bytes 19 and 20 hold the lowest and highest key played, and 100 to 99 is an empty range.
    badPlayRange[19] = 100;
    badPlayRange[20] = 99;
    auto highPlay = good;
    highPlay[20] = 128;
    auto noKeygroups = good;
    // Byte 42 holds the number of keygroups.
    noKeygroups[42] = 0;
    auto linkTooLow = good;
    // The extra byte selects the linked layout. Without it the file would count as packed and its
    // link would not be read.
    linkTooLow.push_back (0);
    putU16 (linkTooLow, 1, 149);
    auto linkPastEnd = good;
    linkPastEnd.push_back (0);
    // The file has 301 bytes, so a 150-byte record may start at 151 at the latest. One at 152
    // would end one byte past the file.
    putU16 (linkPastEnd, 1, 152);
    // The program itself is well formed, but no file in the folder matches its only sample name.
    auto missingSample = program (oneZone ("NOWHERE"));

    struct Case
    {
        const char* what;
        Bytes bytes;
    };

    const Case cases[] = {
        { "empty", {} },
        { "shorter than one record", Bytes (good.begin(), good.begin() + 149) },
        { "wrong record kind", wrongKind },
        { "play low above play high", badPlayRange },
        { "play high above 127", highPlay },
        { "no keygroups", noKeygroups },
        { "first keygroup below the program record", linkTooLow },
        { "first keygroup past the end", linkPastEnd },
        { "no sample found", missingSample },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        EXPECT_FALSE (p.loadAkaiS1000Program (put ("BAD.p1", c.bytes), false, nullptr));
        EXPECT_EQ (snapshotZones (p), before);
        EXPECT_EQ (p.getAkaiStructureSummary(), summary);
        // A refused load must also leave loading unsuppressed.
        EXPECT_FALSE (p.isLoadSuppressed());
    }

    EXPECT_FALSE (p.loadAkaiS1000Program (folder.getChildFile ("ABSENT.p1"), false, nullptr));
    EXPECT_EQ (snapshotZones (p), before);
}

TEST_F (AkaiProgramLoading, PlainProgramsMatchNormalisedNamesAndDiskProgramsExactOnes)
{
    // A plain load treats the underscore as a space and ignores case, so this file matches "PIANO
    // C3".
    put ("piano_c3.S1", plainSample (100, 44100, 48));
    const auto plain = put ("PROG.p1", program (oneZone ("PIANO C3")));
    ASSERT_TRUE (p.loadAkaiS1000Program (plain, false, nullptr));
    EXPECT_EQ (p.getZoneRootNote (0), 48);

    // From a disk image only the exact name (in any case) matches.
    const auto disk = put ("DISK.p1", program (oneZone ("PIANO C3")));
    // The folder holds only the name with the underscore at this point, which a disk load does not
    // accept.
    EXPECT_FALSE (p.loadAkaiS1000Program (disk, true, nullptr));
    write (folder.getChildFile ("piano c3.s1"), diskSample (100, 150, 44100, 50));
    ASSERT_TRUE (p.loadAkaiS1000Program (disk, true, nullptr));
    // The two sample files have different roots, so 50 proves that the exact name was used and not
    // the earlier file with root 48.
    EXPECT_EQ (p.getZoneRootNote (0), 50);
    EXPECT_TRUE (p.getZone (0)->akaiPcm);
}

TEST_F (AkaiProgramLoading, DiskZonesTakeTheirPlaybackTypeOrTheSamples)
{
    struct Case
    {
        int playbackType, sampleType, mode;
    };

    // Playback type 0 takes the sample's own type. Types 1 to 4 override it and give mode type -
    // 1, so 1 becomes 0 and 4 becomes 3.
    const Case cases[] = { { 0, 3, 3 }, { 1, 3, 0 }, { 4, 0, 3 }, { 0, 0, 0 } };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.playbackType * 10 + c.sampleType);
        // The S3000 form is used here, with records and sample header of 192 bytes instead of 150.
        write (folder.getChildFile ("TONE.s3"), diskSample (100, 192, 44100, 60, {}, 0, 0, (uint8_t) c.sampleType));
        Keygroup kg { 0, 127, 0, 0, { Zone { "TONE" } }, {} };
        kg.zones[0].playbackType = c.playbackType;
        ASSERT_TRUE (p.loadAkaiS1000Program (put ("PROG.p3", program ({ kg }, 0, 127, 192)), true, nullptr));
        EXPECT_EQ (p.getZone (0)->zonePlaybackMode, c.mode);
    }

    // Out-of-range types refuse the disk program.
    Keygroup bad { 0, 127, 0, 0, { Zone { "TONE" } }, {} };
    // The highest type a zone may have is 4. A sample's own type ends at 3, which is why 4 is
    // refused there.
    bad.zones[0].playbackType = 5;
    EXPECT_FALSE (p.loadAkaiS1000Program (put ("PROG.p3", program ({ bad }, 0, 127, 192)), true, nullptr));
    write (folder.getChildFile ("TONE.s3"), diskSample (100, 192, 44100, 60, {}, 0, 0, 4));
    EXPECT_FALSE (p.loadAkaiS1000Program (put ("PROG.p3", program (oneZone ("TONE"), 0, 127, 192)), true, nullptr));
}

TEST_F (AkaiProgramLoading, DiskProgramsRefuseWhatPlainProgramsPassOver)
{
    put ("TONE.s1", plainSample (100));
    // The first zone has a velocity of 128, above the limit of 127. A plain load skips that zone
    // and keeps the second one.
    Keygroup badVelocity { 0, 127, 0, 0, { Zone { "TONE", 0, 128 }, Zone { "TONE" } }, {} };
    // The low key 50 is above the high key 40. The case adds a sound keygroup, so a plain load
    // still has one zone to install.
    Keygroup badKeys { 50, 40, 0, 0, { Zone { "TONE" } }, {} };
    const std::vector<Keygroup> fine = oneZone ("TONE");

    struct Case
    {
        const char* what;
        Bytes bytes;
        int plainZones;   // zones a ".p1" load installs
    };

    auto unpacked = program (fine);
    unpacked.push_back (0);

    // Forty-one keygroups of four zones make 164, which is over the limit of 160. A plain load
    // stops at the limit, while a disk load refuses the program.
    const Case cases[] = {
        { "high velocity 128", program ({ badVelocity }), 1 },
        { "low key above high key", program ({ badKeys, fine[0] }), 1 },
        { "161 zones", program (std::vector<Keygroup> (41, Keygroup { 0, 127, 0, 0, std::vector<Zone> (4, Zone { "TONE" }), {} })), 160 },
        { "linked layout", unpacked, 1 },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        const auto file = put ("PROG.p1", c.bytes);
        ASSERT_TRUE (p.loadAkaiS1000Program (file, false, nullptr));
        EXPECT_EQ (loadedZones(), c.plainZones);

        // Taken after the plain load, so the refused disk load must keep the zones that were just
        // installed.
        const auto before = snapshotZones (p);
        EXPECT_FALSE (p.loadAkaiS1000Program (file, true, nullptr));
        EXPECT_EQ (snapshotZones (p), before);
    }

    // The ".p1" load of 164 zones installs 160 and still lists every layer.
    ASSERT_TRUE (p.loadAkaiS1000Program (put ("PROG.p1", program (std::vector<Keygroup> (41, Keygroup { 0, 127, 0, 0, std::vector<Zone> (4, Zone { "TONE" }), {} }))), false, nullptr));
    EXPECT_EQ (p.getLegacyProgram().instruments.front().layers.size(), 164u);
    // Keygroup 40 follows 40 * 4 = 160 layers, so its first layer has index 160. The last
    // installed zone is 159, so this index can lie past the zones that exist.
    EXPECT_EQ (p.getAkaiKeygroupFirstZone (40), 160);

    // Exactly 160 zones from a disk image load.
    put ("TONE.s1", diskSample (100, 150));
    ASSERT_TRUE (p.loadAkaiS1000Program (put ("PROG.p1", program (std::vector<Keygroup> (40, Keygroup { 0, 127, 0, 0, std::vector<Zone> (4, Zone { "TONE" }), {} }))), true, nullptr));
    EXPECT_EQ (loadedZones(), 160);
}

TEST_F (AkaiProgramLoading, StereoPartnersAreJoinedIntoOneBufferLeftByTheirName)
{
    write (folder.getChildFile ("PAD-L.s3"), diskSample (300, 192, 44100, 60, { 199, 100, 1 }));
    auto right = diskSample (300, 192, 44100, 60, { 199, 100, 1 });
    // The first frame follows the 192-byte header. On the left side it stays -10000, so swapped
    // channels would show.
    putU16 (right, 192, 0x1234); // tells the halves apart
    write (folder.getChildFile ("PAD-R.s3"), right);

    // Both keygroups name only the left half. The right one is found through the partner map.
    const auto prog = put ("PROG.p3", program ({ { 0, 60, 0, 0, { { "PAD-L" } }, {} }, { 61, 127, 0, 0, { { "PAD-L" } }, {} } }, 0, 127, 192));
    const std::map<juce::String, juce::String> partners { { "PAD-L", "PAD-R" } };
    ASSERT_TRUE (p.loadAkaiS1000Program (prog, true, &partners));

    const auto& buffer = *p.getZone (0)->sampleBuffer;
    ASSERT_EQ (buffer.getNumChannels(), 2);
    EXPECT_EQ (buffer.getSample (0, 0), -10000.0f / 32768.0f);
    EXPECT_EQ (buffer.getSample (1, 0), 0x1234 / 32768.0f);
    // Both zones must point to the same buffer, so the joined stereo sample is held once and not
    // once per zone.
    EXPECT_EQ (p.getZone (1)->sampleBuffer.get(), &buffer);
    EXPECT_TRUE (p.getZone (0)->nativeLoopEnabled);

    // Without the map, or with a partner that plays differently, the program stays mono or fails.
    ASSERT_TRUE (p.loadAkaiS1000Program (prog, true, nullptr));
    EXPECT_EQ (p.getZone (0)->sampleBuffer->getNumChannels(), 1);

    // The right half now has root 61 and the left one 60. One buffer has one root, so the pair
    // cannot be joined and the load fails.
    write (folder.getChildFile ("PAD-R.s3"), diskSample (300, 192, 44100, 61, { 199, 100, 1 }));
    const auto before = snapshotZones (p);
    EXPECT_FALSE (p.loadAkaiS1000Program (prog, true, &partners));
    EXPECT_EQ (snapshotZones (p), before);
}

TEST_F (AkaiProgramLoading, SharedS3000ProgramsLoadAsDiskFilesWithTheirSamples)
{
    // The shared files carry the names a disk extraction gives them.
    const std::pair<const char*, const char*> samples[] = {
        { "sine.a3s", "SINE.s3" }, { "square.a3s", "SQUARE.s3" }, { "sawtooth.a3s", "SAWTOOTH.s3" },
        { "pulse.a3s", "PULSE.s3" }, { "arp_2_c1.a3s", "ARP 2 C1.s3" }, { "arp_2_c2.a3s", "ARP 2 C2.s3" },
    };

    // The program refers to its samples by name, and a disk load needs the exact one, so each
    // shared file is renamed as it is copied.
    for (const auto& [from, to] : samples)
        ASSERT_TRUE (sharedS3000.getChildFile (from).copyFileTo (folder.getChildFile (to)));

    struct Case
    {
        const char* file;
        int keygroups, zones;
        const char* firstSample;
        int lowKey, highKey, root;
    };

    // The two ARP programs have two keygroups with two zones each, hence four zones. In the other
    // rows each keygroup has one zone.
    const Case cases[] = {
        { "test_program.a3p", 1, 1, "SINE", 24, 127, 60 },
        { "saw.a3p", 1, 1, "SAWTOOTH", 24, 127, 60 },
        { "test_4_kgs.a3p", 4, 4, "SINE", 24, 127, 60 },
        { "kg_10.a3p", 10, 10, "SINE", 24, 127, 60 },
        { "arp_2______m.a3p", 2, 4, "ARP 2 C1", 36, 71, 60 },
        { "arp_2_ld___m.a3p", 2, 4, "ARP 2 C1", 36, 71, 60 },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.file);
        // The copy takes the ".p3" extension to go with its ".s3" samples.
        const auto copy = folder.getChildFile (juce::File (c.file).getFileNameWithoutExtension() + ".p3");
        ASSERT_TRUE (sharedS3000.getChildFile (c.file).copyFileTo (copy));
        ASSERT_TRUE (p.loadAkaiS1000Program (copy, true, nullptr)) << p.getStatusText();
        EXPECT_EQ (p.getAkaiKeygroupCount(), c.keygroups);
        EXPECT_EQ (loadedZones(), c.zones);
        EXPECT_EQ (p.getZoneName (0), c.firstSample);
        EXPECT_EQ (p.getZoneLowNote (0), c.lowKey);
        EXPECT_EQ (p.getZoneHighNote (0), c.highKey);
        EXPECT_EQ (p.getZoneRootNote (0), c.root);
        EXPECT_TRUE (p.getZone (0)->nativeLoopEnabled);
    }

    // The ARP programs' second keygroup plays the C2 sample from key 72 with its root 72.
    EXPECT_EQ (p.getZoneName (2), "ARP 2 C2");
    EXPECT_EQ (p.getZoneLowNote (2), 72);
    EXPECT_EQ (p.getZoneRootNote (2), 72);
    // The loop end is a frame position divided by the sample's 44101 frames.
    EXPECT_DOUBLE_EQ (p.getZone (2)->nativeLoopEnd, 33025.0 / 44101.0);
}

TEST_F (AkaiProgramLoading, TheSharedStereoBreakLoadsEightKeysOfLeftAndRightZones)
{
    // The program stores its dots as code 40, which the name alphabet reads as a space, so the
    // samples carry the names "BRK 10 00 -L" and so on, as a disk extraction writes them.
    const auto source = sharedS3000.getChildFile ("brk.10");

    // For n = 0 on the left side, "brk.10.00_-l.a3s" is copied as "BRK 10 00 -L.s3".
    for (int n = 0; n < 8; ++n)
        for (const char* side : { "l", "r" })
            ASSERT_TRUE (source.getChildFile ("brk.10.0" + juce::String (n) + "_-" + side + ".a3s")
                             .copyFileTo (folder.getChildFile ("BRK 10 0" + juce::String (n) + " -"
                                                               + juce::String (side).toUpperCase() + ".s3")));

    const auto copy = folder.getChildFile ("brk.10_good.p3");
    ASSERT_TRUE (source.getChildFile ("brk.10_good.a3p").copyFileTo (copy));
    // Without a partner map the left and right halves stay separate, which gives two zones for
    // each of the eight keys.
    ASSERT_TRUE (p.loadAkaiS1000Program (copy, true, nullptr)) << p.getStatusText();

    EXPECT_EQ (p.getAkaiKeygroupCount(), 8);
    EXPECT_EQ (loadedZones(), 16);

    for (int n = 0; n < 8; ++n)
    {
        SCOPED_TRACE (n);
        for (int side = 0; side < 2; ++side)
        {
            // Each keygroup puts its left zone before its right one, so key 60 has zones 0 and 1,
            // and key 67 has zones 14 and 15.
            const int z = 2 * n + side;
            EXPECT_EQ (p.getZoneName (z), "BRK 10 0" + juce::String (n) + (side == 0 ? " -L" : " -R"));
            EXPECT_EQ (p.getZoneLowNote (z), 60 + n);
            EXPECT_EQ (p.getZoneHighNote (z), 60 + n);
            // The last slice is 16 frames shorter than the others.
            EXPECT_EQ (p.getZoneSampleLength (z), n == 7 ? 110236 : 110252);
            EXPECT_FALSE (p.getZoneHasLoop (z));
        }
    }

    EXPECT_EQ (p.getPresetName(), "brk.10_good");
}

//==============================================================================
TEST_F (AkaiProgramLoading, ASingleSampleFillsOnlyTheSelectedZoneWithItsRootAndLoop)
{
    put ("TONE.s1", plainSample (100));
    ASSERT_TRUE (loadPlain (oneZone ("TONE", 3)));
    // The address is kept to show later that zone 0 still has the very same buffer, not an equal
    // copy.
    const auto zone0 = p.getZone (0)->sampleBuffer.get();
    p.selectZone (2);

    const auto file = put ("single.s1", plainSample (400, 22050, 55, 100, 300));
    ASSERT_TRUE (p.loadAkaiS1000Sample (file));
    const auto& z = *p.getZone (2);
    // The zone and the preset are both named after the file, without its extension.
    EXPECT_EQ (z.zoneName, "single");
    EXPECT_EQ (z.rootKey, 55);
    EXPECT_EQ (z.sourceRate, 22050.0);
    EXPECT_EQ (z.zoneTune, 0.0f);
    EXPECT_TRUE (z.nativeLoopEnabled);
    // 100 of 400 frames is 0.25 and 300 of 400 is 0.75.
    EXPECT_DOUBLE_EQ (z.nativeLoopStart, 0.25);
    EXPECT_DOUBLE_EQ (z.nativeLoopEnd, 0.75);
    EXPECT_EQ (p.getPresetName(), "single");
    EXPECT_EQ (p.getZone (0)->sampleBuffer.get(), zone0);

    ASSERT_TRUE (p.loadAkaiS1000Sample (put ("noloop.s1", plainSample (400))));
    // The reference taken earlier is used again, so the second load must update the same zone
    // object. It must also clear the loop that the first sample left there.
    EXPECT_FALSE (z.nativeLoopEnabled);
    EXPECT_EQ (z.nativeLoopStart, 0.0);
    EXPECT_EQ (z.nativeLoopEnd, 1.0);

    const auto before = snapshotZones (p);
    EXPECT_FALSE (p.loadAkaiS1000Sample (put ("empty.s1", plainSample (0))));
    EXPECT_EQ (snapshotZones (p), before);
}

TEST_F (AkaiProgramLoading, ASampleKeepsItsNameRootAndLoopWithItsAudioWhileTheSelectionMoves)
{
    // The selection flips between zones 0 and 1 throughout; each load's audio, name, root and loop
    // must land in one zone together, whichever zone that is, and the other zone keeps its own.
    std::atomic<bool> loading { true };
    // Moves the selection without a pause from another thread, so it can change at any point
    // during a load.
    std::thread mover ([&]
    {
        for (int i = 0; loading.load(); ++i)
            p.selectZone (i & 1);
    });

    for (int round = 0; round < 40; ++round)
    {
        SCOPED_TRACE (round);
        // The length differs each round, from 400 to 556 frames, so it shows which zone received
        // this round's audio.
        const int frames = 400 + 4 * round;
        const bool akai = round % 2 == 0;
        const int root = akai ? 30 + round : 60; // a fresh WAV load takes root 60
        const auto name = "take" + juce::String (round);

        // No round loads a sample with root 20: the Akai ones start at 30 and WAV files get 60. A
        // root that landed in the wrong zone is therefore visible.
        for (int zone : { 0, 1 })
            p.setZoneRootNote (zone, 20);

        juce::AudioBuffer<float> audio (1, frames);
        audio.clear();
        const auto file = akai ? put (name + ".s1", plainSample (frames, 44100, root, 100, 300))
                               : testfiles::writeWav (folder.getChildFile (name + ".wav"), audio, 44100.0, 16);
        ASSERT_TRUE (p.loadSample (file, ! akai)) << p.getStatusText();

        int holders = 0;

        for (int zone : { 0, 1 })
        {
            const auto& z = *p.getZone (zone);

            // A zone without a buffer of this round's length did not take the load, so its root
            // must still be 20.
            if (z.sampleBuffer == nullptr || z.sampleBuffer->getNumSamples() != frames)
            {
                EXPECT_EQ (z.rootKey, 20) << zone;
                continue;
            }

            ++holders;
            EXPECT_EQ (z.zoneName, name);
            EXPECT_EQ (z.rootKey, root);
            EXPECT_EQ (z.nativeLoopEnabled, akai);

            // Only the Akai files carry a loop. In round 2 the sample has 408 frames, so its loop
            // ends at 300 / 408.
            if (akai)
                EXPECT_DOUBLE_EQ (z.nativeLoopEnd, 300.0 / frames);
        }

        // Exactly one zone holds the new audio. None would mean a lost load, and two that it was
        // applied twice.
        EXPECT_EQ (holders, 1);
    }

    // Ends the mover's loop. The join then waits for its last selection, so it no longer uses the
    // processor when the fixture is destroyed.
    loading = false;
    mover.join();
}

TEST_F (AkaiProgramLoading, ARefusedSampleFileTellsTheUserWhatWasWrongWithIt)
{
    auto highRoot = plainSample (100);
    // Byte 2 of a sample is its root note, and 128 is one above the highest.
    highRoot[2] = 128;
    auto notASample = plainSample (100);
    notASample[0] = 1;

    const struct Case
    {
        const char* name;
        Bytes bytes;
        // The odd-size row has 151 bytes, one more than the header, and half a 16-bit frame cannot
        // be read. Its own message shows that a bad size is told apart from a wrong record kind.
        const char* message;
    } cases[] = {
        { "high root", highRoot, "The Akai sample's root note is out of range." },
        { "no frames", plainSample (0), "The Akai sample's frame count is out of range." },
        { "odd size", Bytes (151, 3), "The file is not an Akai S1000 sample: it is too short or has an odd size." },
        { "wrong kind", notASample, "The file is not an Akai S1000 sample." },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        const auto before = snapshotZones (p);

        // Through the dispatcher, as a dropped file reaches it.
        EXPECT_FALSE (p.loadSample (put ("BAD.s1", c.bytes), true));
        EXPECT_EQ (p.getStatusText(), c.message);
        EXPECT_EQ (snapshotZones (p), before);
    }

    folder.getChildFile ("BAD.s1").deleteFile();
    // A file that does not exist gets the general message, since there are no contents to
    // describe.
    EXPECT_FALSE (p.loadAkaiS1000Sample (folder.getChildFile ("BAD.s1")));
    EXPECT_EQ (p.getStatusText(), "The file is not an Akai S1000 sample.");
}

TEST_F (AkaiProgramLoading, PipesNamedByAProgramOrOpenedAsAnAkaiFileFailWithoutWaitingAndSayWhy)
{
    using Processor = ZUVBrovSamplerAudioProcessor;

    // A Z4 program naming one file, "PIPE".
    Bytes z4 { 'R', 'I', 'F', 'F', 0, 0, 0, 0, 'A', 'P', 'R', 'G', '.', 'P', 'I', 'P', 'E', '.' };

    struct Case
    {
        const char* what;
        const char* pipe;     // made in the case's own folder, beside `other`
        const char* other;    // a program naming "PIPE", or null
        Bytes otherBytes;
        // Loads from the folder; false when refused, with the message the user sees.
        std::function<bool (Processor&, const juce::File&, juce::String&)> load;
    };

    // The load is an argument of this call, so it has finished before the body runs, and the
    // status text read here belongs to that load.
    const auto status = [] (Processor& p, bool loaded, juce::String& message)
    {
        message = p.getStatusText();
        return loaded;
    };

    // Seven rows read their message from the processor's status text. The disk image row gets it
    // through the load's own message argument, and the MDX row takes it from the decoder's result
    // without using the processor.
    const Case cases[] = {
        { "a plain program's sample", "PIPE.s1", "PROG.p1", program (oneZone ("PIPE")),
          [&] (Processor& p, const juce::File& f, juce::String& m)
          { return status (p, p.loadAkaiS1000Program (f.getChildFile ("PROG.p1"), false, nullptr), m); } },
        { "a disk program's sample", "PIPE.s1", "PROG.p1", program (oneZone ("PIPE")),
          [&] (Processor& p, const juce::File& f, juce::String& m)
          { return status (p, p.loadAkaiS1000Program (f.getChildFile ("PROG.p1"), true, nullptr), m); } },
        { "a program", "PIPE.p1", nullptr, {},
          [&] (Processor& p, const juce::File& f, juce::String& m)
          { return status (p, p.loadAkaiS1000Program (f.getChildFile ("PIPE.p1"), false, nullptr), m); } },
        { "a sample", "PIPE.s1", nullptr, {},
          [&] (Processor& p, const juce::File& f, juce::String& m)
          { return status (p, p.loadAkaiS1000Sample (f.getChildFile ("PIPE.s1")), m); } },
        { "a Z4 program's audio file", "PIPE.wav", "Z4.akp", z4,
          [&] (Processor& p, const juce::File& f, juce::String& m)
          { return status (p, p.loadAkaiZ4Program (f.getChildFile ("Z4.akp")), m); } },
        { "a Z4 program", "PIPE.akp", nullptr, {},
          [&] (Processor& p, const juce::File& f, juce::String& m)
          { return status (p, p.loadAkaiZ4Program (f.getChildFile ("PIPE.akp")), m); } },
        { "a floppy image", "PIPE.akai", nullptr, {},
          [&] (Processor& p, const juce::File& f, juce::String& m)
          { return status (p, p.loadAkaiOmniflopImage (f.getChildFile ("PIPE.akai")), m); } },
        { "a disk image", "PIPE.iso", nullptr, {},
          [] (Processor& p, const juce::File& f, juce::String& m)
          { return p.loadAkaiDiskProgram (f.getChildFile ("PIPE.iso"), 0, m, false, nullptr); } },
        { "an MDX image", "PIPE.mdx", nullptr, {},
          [] (Processor&, const juce::File& f, juce::String& m)
          {
              MdxImage decoder;
              const auto decoded = decoder.decode (f.getChildFile ("PIPE.mdx"), f.getChildFile ("decoded.iso"), {});
              m = decoded.error;
              return (bool) decoded;
          } },
    };

    put ("TONE.s1", plainSample (100));
    ASSERT_TRUE (loadPlain (oneZone ("TONE")));
    const auto before = snapshotZones (p);

    for (size_t i = 0; i < std::size (cases); ++i)
    {
        const auto& c = cases[i];
        SCOPED_TRACE (c.what);
        // Several rows use the name "PIPE.s1", so each case gets a folder of its own.
        const auto caseFolder = folder.getChildFile ("case " + juce::String ((int) i));
        ASSERT_TRUE (makePipe (caseFolder.getChildFile (c.pipe)));

        if (c.other != nullptr)
            write (caseFolder.getChildFile (c.other), c.otherBytes);

        // Starts as true, so a load that does not run to its end cannot pass as a refusal.
        bool loaded = true;
        juce::String message;

        // Opening a pipe for reading normally blocks until a writer appears, and here there is
        // none. The loaders therefore have to find out what kind of file it is before they open it
        // in that way.
        EXPECT_TRUE (endsWithoutWaitingOnAPipe (folder, [&] { loaded = c.load (p, caseFolder, message); }))
            << "the load waited on a pipe";
        EXPECT_FALSE (loaded);
        // Looks for the shared text inside the message, so a loader may add words of its own
        // around it.
        EXPECT_TRUE (message.contains (notARegularFileMessage())) << message;
        EXPECT_EQ (snapshotZones (p), before);
    }
}

TEST_F (AkaiProgramLoading, TheFileDispatcherSendsProgramAndSampleFilesToTheAkaiLoaders)
{
    put ("TONE.s1", plainSample (100, 44100, 45));
    // The extension picks the loader: a ".p1" file replaces the whole instrument and here fills
    // two zones.
    ASSERT_TRUE (p.loadSample (put ("PROG.p1", program (oneZone ("TONE", 2))), true));
    EXPECT_EQ (loadedZones(), 2);
    EXPECT_EQ (p.getZoneRootNote (0), 45);

    p.selectZone (1);
    // A ".s1" file goes into the selected zone 1 only, so zone 0 must still be TONE afterwards.
    ASSERT_TRUE (p.loadSample (put ("OTHER.s1", plainSample (100, 44100, 50)), true));
    EXPECT_EQ (p.getZoneName (1), "OTHER");
    EXPECT_EQ (p.getZoneRootNote (1), 50);
    EXPECT_EQ (p.getZoneName (0), "TONE");
}
