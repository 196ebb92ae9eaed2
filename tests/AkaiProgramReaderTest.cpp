/*
 * Checks that Akai program files are turned into plain zone descriptions and that refused ones
 * yield an exact message. The tests build small sample and program images in memory, write them
 * side by side into a temporary folder and call a reader on the program, which finds its samples
 * there by name. Success cases inspect the returned description without a processor. Failure cases
 * load through a processor and read its status text right after the refused call.
 */
#include <gtest/gtest.h>

#include "core/PluginProcessor.h"
#include "formats/AkaiS1000ProgramReader.h"
#include "formats/AkaiZ4Program.h"
#include "formats/AkaiZ4ProgramReader.h"
#include "presets/AudioFileReader.h"
#include "support/AkaiBuilder.h"
#include "support/ScopedTempFolder.h"
#include "support/ZoneSnapshot.h"

#include <cmath>

using namespace akaiBuilder;

namespace
{
class AkaiProgramReader : public ::testing::Test
{
protected:
    juce::File put (const juce::String& name, const Bytes& bytes) { return temp.write (bytes, name); }

    // Must stay declared above the reference below, because members are initialised in declaration
    // order and that reference binds into this object.
    ScopedTempFolder temp { "zuv-akai-reader" };
    const juce::File& folder = temp.folder;
};

// Spans all keys 0 to 127 with no tuning offset. The zones are identical copies naming one sample,
// so only their number matters to the caller.
Keygroup fullKeygroup (const std::string& sample, int zones)
{
    return Keygroup { 0, 127, 0, 0, std::vector<Zone> ((size_t) zones, Zone { sample }), {} };
}
} // namespace

//==============================================================================
TEST_F (AkaiProgramReader, AProgramIsDescribedAsItPlaysWithoutAProcessor)
{
    // 1000 frames at 32 kHz, loop over frames 100..900; root 40.
    put ("BASS.s1", plainSample (1000, 32000, 40, 100, 900));
    // Keys 10 to 100, then -20 cents and +1 semitone. The key span is wider than the program's 36
    // to 96 at both ends, so both limits get clamped.
    Keygroup keygroup { 10, 100, -20, 1, {}, {} };
    // After the sample name come the velocity range, cents, semitones, level in dB and pan; the
    // closing true on the first zone is its fixed pitch. The velocity ranges meet at 63 and 64
    // without overlapping.
    keygroup.zones = { { "BASS", 0, 63, 5, -2, -6, -25, 0, true }, { "BASS", 64, 127, 0, 0, -100, 80, 0 } };
    const auto file = put ("PROG.p1", program ({ keygroup }, 36, 96));

    const auto read = readAkaiS1000Program (file, false, nullptr);
    ASSERT_TRUE (read) << read.error;
    const auto& description = *read.data;
    EXPECT_EQ (description.name, "PROG");
    ASSERT_EQ (description.zones.size(), 2u);

    const auto& soft = description.zones[0];
    EXPECT_EQ (soft.index, 0);
    EXPECT_TRUE (soft.hasAudio());
    EXPECT_EQ (soft.audio->getNumSamples(), 1000);
    EXPECT_EQ (soft.sourceRate, 32000.0);
    EXPECT_EQ (soft.sourcePath, folder.getChildFile ("BASS.s1").getFullPathName());
    EXPECT_EQ (soft.rootKey, 40);
    // Keys clamped to the play range, as a hardware sampler plays them.
    EXPECT_EQ (soft.lowKey, 36);
    EXPECT_EQ (soft.highKey, 96);
    EXPECT_EQ (soft.highVelocity, 63);
    // Semitones of zone and keygroup, then their cents: 100 * (-2 + 1) + 5 - 20.
    EXPECT_FLOAT_EQ (soft.tune, -115.0f);
    // -6 dB becomes a linear factor of about 0.501.
    EXPECT_NEAR (soft.gain, std::pow (10.0, -6.0 / 20.0), 1.0e-6);
    // Pan is scaled by 50, so -25 gives -0.5.
    EXPECT_FLOAT_EQ (soft.pan, -0.5f);
    EXPECT_TRUE (soft.fixedPitch);
    EXPECT_TRUE (soft.nativeLoop);
    // Loop points are fractions of the sample length, not frames: 100 / 1000 here and 900 / 1000
    // for the end.
    EXPECT_DOUBLE_EQ (soft.nativeLoopStart, 0.1);
    EXPECT_DOUBLE_EQ (soft.nativeLoopEnd, 0.9);
    EXPECT_EQ (soft.playbackMode, -1);
    EXPECT_FALSE (soft.akaiPcm);

    // -100 dB is silence; a pan past +50 stops at the right edge. Both zones share one decoding.
    const auto& loud = description.zones[1];
    EXPECT_EQ (loud.index, 1);
    // Compared exactly, since the plain dB formula would give 0.00001 for -100 dB rather than
    // zero.
    EXPECT_EQ (loud.gain, 0.0f);
    EXPECT_EQ (loud.pan, 1.0f);
    EXPECT_EQ (loud.audio, soft.audio);

    ASSERT_TRUE (description.akaiProgram.has_value());
    const auto& model = *description.akaiProgram;
    EXPECT_EQ (model.name, "PROG");
    ASSERT_EQ (model.instruments.size(), 1u);
    // Two layers use the same sample, so it is listed once while the layers stay separate.
    EXPECT_EQ (model.instruments[0].samples.size(), 1u);
    EXPECT_EQ (model.instruments[0].layers.size(), 2u);
}

TEST_F (AkaiProgramReader, LayersPastTheZoneBankStayInTheStructureOnly)
{
    put ("TONE.s1", plainSample (100));
    // 41 keygroups of 4 zones make 164 layers, four more than the 160 zones the description may
    // hold.
    const auto file = put ("PROG.p1", program (std::vector<Keygroup> (41, fullKeygroup ("TONE", 4))));

    const auto read = readAkaiS1000Program (file, false, nullptr);
    ASSERT_TRUE (read) << read.error;
    ASSERT_EQ (read.data->zones.size(), 160u);

    for (size_t i = 0; i < read.data->zones.size(); ++i)
        EXPECT_EQ (read.data->zones[i].index, (int) i);

    EXPECT_EQ (read.data->akaiProgram->instruments[0].layers.size(), 164u);
    // Layer numbers count from zero across the keygroups, so the 41st starts at 40 * 4 = 160, the
    // first layer without a zone.
    EXPECT_EQ (read.data->akaiProgram->instruments[0].keygroups.back().layers.front(), 160);
}

TEST_F (AkaiProgramReader, ARefusedDiskProgramNamesItsFaultInTheStatusText)
{
    write (folder.getChildFile ("GOOD.s3"), diskSample (100));
    // The final 4 is the playback type that the second case expects to be refused.
    write (folder.getChildFile ("WILD.s3"), diskSample (100, 192, 44100, 60, {}, 0, 0, 4));
    write (folder.getChildFile ("SHORT-L.s3"), diskSample (100));
    // One frame shorter than its left partner, which is enough for the pair to be rejected.
    write (folder.getChildFile ("SHORT-R.s3"), diskSample (99));
    // Maps a left sample's name to its right partner's, both without extension.
    const std::map<juce::String, juce::String> partners { { "SHORT-L", "SHORT-R" } };

    const struct Case
    {
        const char* what;
        Bytes program;
        const char* message;
    } cases[] = {
        { "missing sample", program ({ fullKeygroup ("NOWHERE", 1) }, 0, 127, 192),
          "The Akai sample \"NOWHERE\" is missing or damaged." },
        { "playback type 4 in the sample", program ({ fullKeygroup ("WILD", 1) }, 0, 127, 192),
          "The Akai sample \"WILD\" has an invalid playback type." },
        { "partner of another length", program ({ fullKeygroup ("SHORT-L", 1) }, 0, 127, 192),
          "The stereo partner of \"SHORT-L\" is missing or does not match." },
        { "not a program", Bytes (192, 0), "The file is not an Akai S1000 program." },
    };

    ZUVBrovSamplerAudioProcessor p;
    // A good program goes in first so that a refused load has something to damage. The snapshot
    // and summary must be taken before the loop, as every case is compared with this one baseline.
    ASSERT_TRUE (p.loadAkaiS1000Program (put ("FIRST.p3", program ({ fullKeygroup ("GOOD", 2) }, 0, 127, 192)), true,
                                         nullptr));
    const auto before = snapshotZones (p);
    const auto summary = p.getAkaiStructureSummary();

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        // Every case reuses this name, so the file must be rewritten before the reader and the
        // processor open it.
        const auto file = put ("PROG.p3", c.program);
        const auto read = readAkaiS1000Program (file, true, &partners);
        EXPECT_FALSE (read);
        EXPECT_EQ (read.error, c.message);

        EXPECT_FALSE (p.loadAkaiS1000Program (file, true, &partners));
        EXPECT_EQ (p.getStatusText(), c.message);
        EXPECT_EQ (snapshotZones (p), before);
        EXPECT_EQ (p.getAkaiStructureSummary(), summary);
    }
}

//==============================================================================
TEST_F (AkaiProgramReader, AZ4ProgramIsDescribedOverOctavesWithoutTouchingTheRootParameter)
{
    juce::AudioFormatManager formats;
    registerSampleFormats (formats);
    // A RIFF header with a zero size field, the APRG tag, then the sample names. KICK ends at a
    // zero byte, while SNARE runs to the end of the data and must still be found.
    put ("KIT.akp", { 'R', 'I', 'F', 'F', 0, 0, 0, 0, 'A', 'P', 'R', 'G', 'K', 'I', 'C', 'K', 0, 'S', 'N', 'A', 'R', 'E' });
    put ("KICK.s1", plainSample (100, 44100, 36));
    put ("SNARE.s1", plainSample (50, 22050, 38));

    const auto read = readAkaiZ4Program (folder.getChildFile ("KIT.akp"), formats, 1000);
    ASSERT_TRUE (read) << read.error;
    const auto& description = *read.data;
    EXPECT_EQ (description.name, "KIT");
    EXPECT_FALSE (description.writesRootNote);
    EXPECT_FALSE (description.akaiProgram.has_value());
    ASSERT_EQ (description.zones.size(), 2u);

    // Directory order decides which file takes which zone; both come out as Akai samples.
    for (int z = 0; z < 2; ++z)
    {
        const auto& zone = description.zones[(size_t) z];
        SCOPED_TRACE (zone.name);
        EXPECT_EQ (zone.index, z);
        EXPECT_EQ (std::make_pair (zone.lowKey, zone.highKey), AkaiZ4Program::keyRange (z, 2));
        // The expected values hang on the name rather than on z, because either sample may come
        // first. Root and rate come from the sample files, as the program holds only names.
        EXPECT_EQ (zone.rootKey, zone.name == "KICK" ? 36 : 38);
        EXPECT_EQ (zone.sourceRate, zone.name == "KICK" ? 44100.0 : 22050.0);
    }
}

TEST_F (AkaiProgramReader, AZ4ProgramThatCannotBeTakenSaysWhyInTheStatusText)
{
    // The first case fails on the header. The second has a valid header but names a sample, NONE,
    // that was never written to the folder.
    const struct Case
    {
        const char* what;
        Bytes bytes;
        const char* message;
    } cases[] = {
        { "no RIFF program", Bytes (64, 'x'), "The file is not an Akai Z4/Z8/S5000 program." },
        { "no sample beside it", { 'R', 'I', 'F', 'F', 0, 0, 0, 0, 'A', 'P', 'R', 'G', 'N', 'O', 'N', 'E', 0 },
          "No sample of the Akai Z4/Z8/S5000 program could be found beside it." },
    };

    ZUVBrovSamplerAudioProcessor p;

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        EXPECT_FALSE (p.loadAkaiZ4Program (put ("PROG.akp", c.bytes)));
        EXPECT_EQ (p.getStatusText(), c.message);
    }

    // This file is never created, so the load fails before any content can be judged and reports a
    // message of its own.
    EXPECT_FALSE (p.loadAkaiZ4Program (folder.getChildFile ("ABSENT.akp")));
    EXPECT_EQ (p.getStatusText(), "The Akai Z4/Z8/S5000 program could not be read.");
}
