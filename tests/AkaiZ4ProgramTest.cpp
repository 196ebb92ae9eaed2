/*
 * Checks the import of Akai programs that are searched for sample names rather than parsed in
 * full. The first tests call AkaiZ4Program directly: which bytes it recognises, when a name counts
 * as found in them, and which keys each zone gets. The AkaiZ4Import tests then run the whole path:
 * they write audio files and a program into a private folder, load the program through the
 * processor and look at the zones. Programs are built by riff, whose body is simply the text to be
 * searched.
 */
#include <gtest/gtest.h>

#include "core/PluginProcessor.h"
#include "formats/AkaiZ4Program.h"
#include "support/AkaiBuilder.h"
#include "support/ZoneSnapshot.h"
#include "support/ScopedTempFolder.h"

using namespace akaiBuilder;

namespace
{
// Bytes 4 to 7, where RIFF keeps its size, stay 0. The default body makes 8 + 4 + 4 = 16 bytes,
// the greatest length that is still turned down.
Bytes riff (const char* form, const std::string& body = "....")
{
    Bytes b { 'R', 'I', 'F', 'F', 0, 0, 0, 0 };
    b.insert (b.end(), form, form + 4);
    b.insert (b.end(), body.begin(), body.end());
    return b;
}

bool names (const std::string& body, const char* key)
{
    // Kept in a named local so that the pointer given to AkaiZ4Program stays valid until
    // namesSample has returned.
    const auto b = riff ("APRG", body);
    return AkaiZ4Program (b.data(), b.size()).namesSample (key);
}

class AkaiZ4Import : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // The import looks through the program's folder and its subfolders, so a stray audio file
        // from another test could change which zones appear.
        folder = makePrivateTempFolder ("zuv-akai-z4");
        ASSERT_TRUE (folder.createDirectory());
    }

    void TearDown() override { folder.deleteRecursively(); }

    juce::File writeWav (const juce::String& path, int frames = 100)
    {
        auto file = folder.getChildFile (path);
        file.getParentDirectory().createDirectory();
        juce::AudioBuffer<float> audio (1, frames);
        audio.clear();
        juce::WavAudioFormat wav;
        auto stream = file.createOutputStream();
        std::unique_ptr<juce::AudioFormatWriter> writer (wav.createWriterFor (stream.get(), 48000.0, 1, 16, {}, 0));
        EXPECT_NE (writer, nullptr);
        // The writer now owns the stream and will delete it; without this release it would be
        // deleted twice.
        stream.release();
        EXPECT_TRUE (writer->writeFromAudioSampleBuffer (audio, 0, frames));
        // The writer is destroyed on return, which completes the WAV header, so the caller gets a
        // finished file.
        return file;
    }

    int loadedZones() const { return loadedZoneCount (p); }

    ZUVBrovSamplerAudioProcessor p;
    juce::File folder;
};
} // namespace

TEST (AkaiZ4Program, OnlyRiffProgramsAndMultisLongerThanSixteenBytesAreRecognised)
{
    struct Case
    {
        Bytes bytes;
        bool recognised;
    };

    auto notRiff = riff ("APRG");
    notRiff[0] = 'X';
    // The first two rows differ by one byte, 16 against 17. The remaining refusals are a wrong
    // form, a wrong first letter and no bytes at all.
    const Case cases[] = { { riff ("APRG"), false }, { riff ("APRG", "....."), true }, { riff ("AMUL", "....."), true },
                           { riff ("WAVE", "....."), false }, { notRiff, false }, { {}, false } };

    for (const auto& c : cases)
        EXPECT_EQ (AkaiZ4Program::recognises (c.bytes.data(), c.bytes.size()), c.recognised) << c.bytes.size();
}

TEST (AkaiZ4Program, SampleNamesMatchTheirLettersAndDigitsWithinSixtyFourBytes)
{
    struct Case
    {
        std::string body;
        const char* key;
        bool found;
    };

    // Each letter is followed by a zero byte, as in UTF-16 text. The length is given because the
    // zeros would end a C string, and the literal is split so that \0 and the digit 1 are not read
    // as one octal escape.
    const std::string wide ("B\0A\0S\0S\0_\0C\0" "1\0", 14);
    // Matching ignores case and skips bytes that are neither letters nor digits, so one key finds
    // every spelling in the first three rows.
    const Case cases[] = {
        { "xx bass c1 yy", "BASSC1", true },
        { "BASS-C1", "BASSC1", true },
        { wide, "BASSC1", true },
        { "BASS" + std::string (58, '-') + "C1", "BASSC1", true },    // the 1 is byte 63 of the window
        { "BASS" + std::string (59, '-') + "C1", "BASSC1", false },   // one byte further
        { "BASS C2", "BASSC1", false },
        { "xx AB yy", "AB", false },                                   // shorter than three characters
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.body);
        EXPECT_EQ (names (c.body, c.key), c.found);
    }
}

TEST (AkaiZ4Program, ZonesRiseByOctavesFromKey36AndTheLastOneReachesTheTop)
{
    // Zone 0 takes keys 0 to 11. From zone 1 on the low key is 36 + 12 * (z - 1), so zone 8 starts
    // at 120 and is cut off at 127, and zone 9 would start at 132 and is held at 127.
    const std::vector<std::pair<int, int>> three { { 0, 11 }, { 36, 47 }, { 48, 127 } };
    const std::vector<std::pair<int, int>> ten { { 0, 11 }, { 36, 47 }, { 48, 59 }, { 60, 71 }, { 72, 83 },
                                                 { 84, 95 }, { 96, 107 }, { 108, 119 }, { 120, 127 }, { 127, 127 } };

    for (const auto& expected : { three, ten })
        for (int z = 0; z < (int) expected.size(); ++z)
            EXPECT_EQ (AkaiZ4Program::keyRange (z, (int) expected.size()), expected[(size_t) z]) << z;

    // A single zone is first and last at once and gets the whole keyboard.
    EXPECT_EQ (AkaiZ4Program::keyRange (0, 1), std::make_pair (0, 127));
}

TEST_F (AkaiZ4Import, NamedFilesBecomeZonesOverOctavesWithRoot60OrTheirAkaiRoot)
{
    writeWav ("BASS_C1.wav");
    writeWav ("sub/Lead-2.wav");
    // The only file with a root of its own: 52 must survive the import, while the WAV gets 60.
    write (folder.getChildFile ("ORGAN.s1"), plainSample (300, 44100, 52));
    writeWav ("UNUSED.wav");
    const auto program = write (folder.getChildFile ("Keys .akp"), riff ("APRG", "..bass c1..lead 2..organ.."));

    ASSERT_TRUE (p.loadAkaiZ4Program (program)) << p.getStatusText();
    ASSERT_EQ (loadedZones(), 3);

    // Zones are looked up by name, so the root note checks do not depend on the order in which
    // files were installed.
    std::map<juce::String, int> zoneOf;

    for (int z = 0; z < 3; ++z)
        zoneOf[p.getZoneName (z)] = z;

    EXPECT_EQ (zoneOf.count ("UNUSED"), 0u);
    EXPECT_EQ (p.getZoneRootNote (zoneOf["BASS_C1"]), 60);
    EXPECT_EQ (p.getZoneRootNote (zoneOf["ORGAN"]), 52);
    EXPECT_EQ (p.getZoneLowNote (0), 0);
    EXPECT_EQ (p.getZoneHighNote (0), 11);
    EXPECT_EQ (p.getZoneLowNote (2), 48);
    EXPECT_EQ (p.getZoneHighNote (2), 127);
    // The space before the extension in "Keys .akp" is trimmed from the preset name.
    EXPECT_EQ (p.getPresetName(), "Keys");
    EXPECT_EQ (p.getSelectedZone(), 0);
}

TEST_F (AkaiZ4Import, UnreadableFilesTakeNoZoneAndTheLastZoneInstalledReachesTheTop)
{
    writeWav ("AAA1.wav");
    writeWav ("BBB2.wav");
    // The program names this file, but it holds text and cannot be decoded.
    folder.getChildFile ("CCC3.wav").replaceWithText ("not audio");
    const auto program = write (folder.getChildFile ("P.akp"), riff ("APRG", "AAA1 BBB2 CCC3"));

    ASSERT_TRUE (p.loadAkaiZ4Program (program));
    EXPECT_EQ (loadedZones(), 2);
    // The top zone is the last one installed, not the last one named: if the failed third file
    // still counted, zone 1 would end at 47.
    EXPECT_EQ (p.getZoneHighNote (1), 127);
}

TEST_F (AkaiZ4Import, WithoutNamedFilesTheProgramsNamesakeOrTheOnlyAudioFileIsUsed)
{
    writeWav ("pad.wav");
    writeWav ("other.wav");
    // The body names neither file, so the import falls back on the program's own name, and PAD
    // matches pad.wav without regard to case.
    ASSERT_TRUE (p.loadAkaiZ4Program (write (folder.getChildFile ("PAD.akp"), riff ("APRG", "nothing here"))));
    EXPECT_EQ (loadedZones(), 1);
    EXPECT_EQ (p.getZoneName (0), "pad");

    // With the namesake gone, other.wav is the only audio file left and is taken whatever its
    // name.
    folder.getChildFile ("pad.wav").deleteFile();
    ASSERT_TRUE (p.loadAkaiZ4Program (write (folder.getChildFile ("PAD.akp"), riff ("APRG", "nothing here"))));
    EXPECT_EQ (p.getZoneName (0), "other");

    // Two candidates and no name: nothing loads, nothing changes.
    writeWav ("third.wav");
    const auto before = snapshotZones (p);
    EXPECT_FALSE (p.loadAkaiZ4Program (write (folder.getChildFile ("PAD.akp"), riff ("APRG", "nothing here"))));
    // This program is 16 bytes long and so not recognised. The next one names both files, but its
    // form is WAVE, so the names are not used.
    EXPECT_FALSE (p.loadAkaiZ4Program (write (folder.getChildFile ("SHORT.akp"), riff ("APRG"))));
    EXPECT_FALSE (p.loadAkaiZ4Program (write (folder.getChildFile ("WAVE.akp"), riff ("WAVE", "other third"))));
    EXPECT_EQ (snapshotZones (p), before);
}
