#include "formats/KontaktSamplePaths.h"

#include "support/KontaktFixtures.h"
#include "support/TemporaryFolder.h"

#include <gtest/gtest.h>

#include <unistd.h>

namespace
{
using kontakttest::writeText;
using kontakttest::writeWav;

// A library laid out as instruments usually are: the instrument in one folder, its samples in a
// sibling tree, plus a few files that must never be taken.
class KontaktSamplePathsTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE (temp.wasCreated());
        writeWav (file ("Lib/Samples/Pad/A1.wav"));
        writeWav (file ("Lib/Samples/Piano/C4.wav"));
        writeWav (file ("Lib/Samples/Bare.wav"));
        writeText (file ("Lib/Samples/Pad/Empty.wav"), {});
        writeText (file ("Lib/Samples/Pad/Strings.flac"), "fLaC");
        writeText (instrument, "nki");
    }

    juce::File file (const juce::String& path) const { return temp.getChildFile (path); }

    juce::File resolve (const juce::String& reference, const juce::File& samplesFolder = {}) const
    {
        return KontaktSamplePaths::resolveReference (instrument, reference, KontaktSamplePaths::candidateRoots (instrument),
                                                     samplesFolder);
    }

    TemporaryFolder temp { "zuv-kontakt-paths" };
    juce::File instrument = file ("Lib/Instruments/Pad.nki");
};
} // namespace

TEST_F (KontaktSamplePathsTest, CandidatesStartBesideTheInstrumentAndClimbTowardsTheLibrary)
{
    file ("Lib/Instruments/Pad Samples").createDirectory();
    file ("Lib/Instruments/Wavetables").createDirectory();
    file ("Lib/Instruments/Presets").createDirectory();
    file ("Lib/samples").createDirectory(); // the same name as Samples but for its case

    const auto roots = KontaktSamplePaths::candidateRoots (instrument);
    ASSERT_GE (roots.size(), 4u);
    EXPECT_EQ (roots[0], file ("Lib/Instruments/Pad Samples"));
    EXPECT_EQ (roots[1], file ("Lib/Instruments/Wavetables"));
    EXPECT_EQ (roots[2], file ("Lib/Instruments"));
    EXPECT_EQ (roots[3], file ("Lib/Samples"));

    int samplesFolders = 0;

    for (const auto& root : roots)
    {
        EXPECT_TRUE (root.isDirectory()) << root.getFullPathName();
        EXPECT_NE (root, file ("Lib/Instruments/Presets"));
        EXPECT_NE (root, file ("Lib")); // only the instrument's own folder is a candidate itself
        samplesFolders += root.getFullPathName().equalsIgnoreCase (file ("Lib/Samples").getFullPathName()) ? 1 : 0;
    }

    EXPECT_EQ (samplesFolders, 1);
}

TEST_F (KontaktSamplePathsTest, ReferencesFromOtherMachinesResolveToTheSamplesHere)
{
    const auto elsewhere = writeWav (file ("Elsewhere/Solo.wav"));

    struct Case
    {
        juce::String reference;
        juce::String expected; // relative to the temporary folder; empty: nothing found
    };

    const Case cases[] = {
        { "C:\\Lib\\Samples\\Pad\\A1.wav", "Lib/Samples/Pad/A1.wav" },   // through its tail Pad/A1.wav
        { "/Volumes/Other Disk/Lib/Samples/Pad/A1.wav", "Lib/Samples/Pad/A1.wav" },
        { "Samples/Pad/A1.wav", "Lib/Samples/Pad/A1.wav" },             // relative to the library, found upwards
        { "../Samples/Piano/C4.wav", "Lib/Samples/Piano/C4.wav" },
        { "C:\\Samples\\Piano\\C4.wav", "Lib/Samples/Piano/C4.wav" },
        { "Bare.wav", "Lib/Samples/Bare.wav" },
        { "  Bare.wav  ", "Lib/Samples/Bare.wav" },
        { "c:\\lib\\SAMPLES\\pad\\a1.WAV", "Lib/Samples/Pad/A1.wav" }, // another letter case
        { "piano/c4.wav", "Lib/Samples/Piano/C4.wav" },
        { elsewhere.getFullPathName(), "Elsewhere/Solo.wav" },            // a path of this machine
        { "C:\\Lib\\Samples\\Pad\\Missing.wav", {} },
        { "Samples/Pad/Empty.wav", {} },                                   // an empty file is no sample
        { "Samples/Pad/Strings.flac", {} },
        { "", {} },
        { "   ", {} },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.reference);
        const auto found = resolve (c.reference);
        EXPECT_EQ (found.getFullPathName(), c.expected.isEmpty() ? juce::String() : file (c.expected).getFullPathName());
    }
}

TEST_F (KontaktSamplePathsTest, TheChosenSamplesFolderIsSearchedFirstAndLongerTailsWin)
{
    const auto chosen = writeWav (file ("Chosen/Pad/A1.wav"));
    writeWav (file ("Chosen/A1.wav"));

    // In the chosen folder the longer tail Pad/A1.wav wins over the bare name.
    EXPECT_EQ (resolve ("D:\\Lib\\Samples\\Pad\\A1.wav", file ("Chosen")), chosen);

    // A folder that is not there changes nothing.
    EXPECT_EQ (resolve ("D:\\Lib\\Samples\\Pad\\A1.wav", file ("Nowhere")), file ("Lib/Samples/Pad/A1.wav"));
}

TEST_F (KontaktSamplePathsTest, AudioFilesComeFromTheFirstFolderThatHasAny)
{
    writeWav (file ("Lib/Instruments/Samples/Own.wav"));
    writeText (file ("Lib/Instruments/Samples/Notes.txt"), "notes");
    writeText (file ("Lib/Instruments/Samples/Silent.wav"), {});
    writeWav (file ("Chosen/Deep/Er/Chosen.wav"));

    auto names = [] (const std::vector<juce::File>& files)
    {
        juce::StringArray result;

        for (const auto& f : files)
            result.add (f.getFileName());

        result.sort (true);
        return result.joinIntoString (",");
    };

    EXPECT_EQ (names (KontaktSamplePaths::findAudioFiles (instrument, {})), "Own.wav");
    EXPECT_EQ (names (KontaktSamplePaths::findAudioFiles (instrument, file ("Chosen"))), "Chosen.wav");

    // Without a folder of its own the instrument's library is searched, recursively.
    file ("Lib/Instruments/Samples").deleteRecursively();
    EXPECT_EQ (names (KontaktSamplePaths::findAudioFiles (instrument, {})), "A1.wav,Bare.wav,C4.wav");
}

TEST_F (KontaktSamplePathsTest, TheAudioTestAcceptsEmptyFilesButNoOtherFormats)
{
    struct Case
    {
        const char* path;
        bool audio;
    };

    const Case cases[] = {
        { "Lib/Samples/Pad/A1.wav", true }, { "Lib/Samples/Pad/Empty.wav", true },
        { "Lib/Samples/Pad/Strings.flac", false }, { "Lib/Samples/Pad/None.wav", false }, { "Lib/Samples/Pad", false },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.path);
        EXPECT_EQ (KontaktSamplePaths::isAudioFile (file (c.path)), c.audio);
    }

    for (const auto* name : { "x.WAVE", "x.aif", "x.AIFF", "x.mp3", "x.Ncw" })
    {
        SCOPED_TRACE (name);
        EXPECT_TRUE (KontaktSamplePaths::isAudioFile (writeText (file (name), "x")));
    }
}

TEST_F (KontaktSamplePathsTest, ALinkBackUpTheTreeIsFollowedOnceAndTheSearchEnds)
{
    const auto samples = file ("Lib/Samples");
    ASSERT_EQ (::symlink (samples.getFullPathName().toRawUTF8(), file ("Lib/Samples/Pad/Loop").getFullPathName().toRawUTF8()), 0);
    ASSERT_EQ (::symlink (file ("Lib/Samples/Piano").getFullPathName().toRawUTF8(),
                          file ("Lib/Samples/Alias").getFullPathName().toRawUTF8()),
               0);

    const auto files = KontaktSamplePaths::audioFilesUnder (samples);
    ASSERT_EQ (files.size(), 3u);

    juce::StringArray names;

    for (const auto& f : files)
        names.add (f.getFileName());

    names.sort (true);
    EXPECT_EQ (names.joinIntoString (","), "A1.wav,Bare.wav,C4.wav");

    // The instrument's whole neighbourhood, loop included, is searched to an end as well.
    EXPECT_EQ (KontaktSamplePaths::findAudioFiles (instrument, {}).size(), 3u);
}

TEST_F (KontaktSamplePathsTest, ARecursiveSearchStopsAfterItsFolderBound)
{
    const auto wide = file ("Wide");

    for (int i = 0; i < 30; ++i)
        writeText (wide.getChildFile ("F" + juce::String (i) + "/G/s.wav"), "x");

    EXPECT_EQ (KontaktSamplePaths::audioFilesUnder (wide).size(), 30u);

    // The folder itself is the first one visited, then each F folder and its G folder.
    EXPECT_EQ (KontaktSamplePaths::audioFilesUnder (wide, 21).size(), 10u);
}
