/*
 * Checks Akai floppy images at two levels: the reader working on bytes in memory, and the
 * processor's import, which writes the files to a folder and loads one of them. A builder makes a
 * valid image, and a test then changes single bytes or block links, which must get the whole image
 * refused. The fixture names the import directory through an environment variable, which has to be
 * set before an import starts. A refused import must leave the zones as they were and no folder
 * behind.
 */
#include <gtest/gtest.h>

#include "core/PluginProcessor.h"
#include "formats/AkaiFloppyImage.h"
#include "support/AkaiBuilder.h"
#include "support/AkaiFloppyBuilder.h"
#include "support/ZoneSnapshot.h"
#include "support/ScopedTempFolder.h"

#include <latch>
#include <thread>

using namespace akaiBuilder;

namespace
{
ReadResult<AkaiFloppyImage> readFloppy (const Bytes& image) { return AkaiFloppyImage::read (image.data(), image.size()); }

class AkaiFloppyImport : public ::testing::Test
{
protected:
    void SetUp() override
    {
        folder = makePrivateTempFolder ("zuv-akai-floppy");
        ASSERT_TRUE (folder.createDirectory());
        importRoot = folder.getChildFile ("imports");
        setenv ("ZUV_AKAI_IMPORT_DIRECTORY", importRoot.getFullPathName().toRawUTF8(), 1);
    }

    void TearDown() override
    {
        // The variable belongs to the whole process, so without this a later test would import
        // into the deleted folder.
        unsetenv ("ZUV_AKAI_IMPORT_DIRECTORY");
        folder.deleteRecursively();
    }

    // Built before SetUp sets the variable, so an import has to look the directory up when it
    // runs.
    ZUVBrovSamplerAudioProcessor p;
    juce::File folder, importRoot;
};
} // namespace

TEST (AkaiFloppyImage, SizesBlocksAndChainsAreCheckedBeforeAnyFileIsTaken)
{
    // The file needs two blocks so that there is a link between them to damage: nextBlock - 2 is
    // its first block and nextBlock - 1 its last.
    const auto sample = plainSample (450); // 1050 bytes: two blocks

    struct Case
    {
        const char* what;
        // Runs after the file is added, because the edits rely on its directory entry and on
        // nextBlock.
        std::function<void (Floppy&)> damage;
        size_t bytes;
        bool readable;
    };

    // The first directory entry starts at byte 0: name in 0 to 11, type at 16, size in 17 to 19,
    // first block at 20. With 0xff in its top byte the size is at least 16,711,680 bytes. Block 4
    // can hold a file at double density but still lies in the directory area at high density.
    const Case cases[] = {
        { "intact", [] (Floppy&) {}, AkaiFloppyImage::doubleDensityBytes, true },
        { "intact high density", [] (Floppy&) {}, AkaiFloppyImage::highDensityBytes, true },
        { "one byte more", [] (Floppy& f) { f.image.push_back (0); }, AkaiFloppyImage::doubleDensityBytes, false },
        { "directory of empty entries", [] (Floppy& f) { std::fill (f.image.begin(), f.image.begin() + 1536, 0); },
          AkaiFloppyImage::doubleDensityBytes, false },
        { "unknown type", [] (Floppy& f) { f.image[16] = 0x71; }, AkaiFloppyImage::doubleDensityBytes, false },
        { "size 0", [] (Floppy& f) { f.image[17] = f.image[18] = f.image[19] = 0; }, AkaiFloppyImage::doubleDensityBytes, false },
        { "size beyond the image", [] (Floppy& f) { f.image[19] = 0xff; }, AkaiFloppyImage::doubleDensityBytes, false },
        { "first block in the directory area", [] (Floppy& f) { putU16 (f.image, 20, 3); }, AkaiFloppyImage::doubleDensityBytes, false },
        { "block 4 on a high-density image", [] (Floppy& f) { putU16 (f.image, 20, 4); }, AkaiFloppyImage::highDensityBytes, false },
        { "chain past the last block", [] (Floppy& f) { f.link (f.nextBlock - 2, 800); }, AkaiFloppyImage::doubleDensityBytes, false },
        { "chain without its end mark", [] (Floppy& f) { f.link (f.nextBlock - 1, 0); }, AkaiFloppyImage::doubleDensityBytes, false },
        { "chain back onto itself", [] (Floppy& f) { f.link (f.nextBlock - 2, (uint32_t) f.nextBlock - 2); },
          AkaiFloppyImage::doubleDensityBytes, false },
        { "name of dots", [] (Floppy& f) { std::fill (f.image.begin(), f.image.begin() + 12, 40); f.image[0] = f.image[1] = 37; },
          AkaiFloppyImage::doubleDensityBytes, false },
        { "empty name", [] (Floppy& f) { std::fill (f.image.begin(), f.image.begin() + 12, 10); },
          AkaiFloppyImage::doubleDensityBytes, false },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        Floppy floppy (c.bytes);
        floppy.add ("TONE", 0x73, sample);
        c.damage (floppy);
        const auto result = readFloppy (floppy.image);
        ASSERT_EQ ((bool) result, c.readable) << result.error;

        if (c.readable)
        {
            ASSERT_EQ (result.data->files.size(), 1u);
            EXPECT_EQ (result.data->files[0].name, "TONE.S1");
            // The size is the file's own 1050 bytes, without the unused rest of its second block.
            EXPECT_EQ (result.data->files[0].data.getSize(), sample.size());
            EXPECT_EQ (std::memcmp (result.data->files[0].data.getData(), sample.data(), sample.size()), 0);
        }
    }
}

TEST (AkaiFloppyImage, FilesMayShareNeitherABlockNorANameIgnoringCase)
{
    Floppy shared;
    shared.add ("ONE", 0x73, plainSample (10));
    shared.add ("TWO", 0x73, plainSample (10));
    // Entries are 24 bytes long, so 24 + 20 is the first-block field of the second one. Block 4 is
    // where the first file begins.
    putU16 (shared.image, 24 + 20, 4); // TWO starts in ONE's block
    EXPECT_FALSE (readFloppy (shared.image));

    Floppy twice;
    twice.add ("PIANO", 0x73, plainSample (10));
    twice.add ("PIANO", 0x73, plainSample (10));
    EXPECT_FALSE (readFloppy (twice.image));

    // The same name as a program and a sample gives two files.
    Floppy both;
    // The type byte decides the extension, so the two names differ once ".P1" and ".S1" are added.
    both.add ("PIANO", 0x70, program ({}));
    both.add ("PIANO", 0x73, plainSample (10));
    const auto result = readFloppy (both.image);
    ASSERT_TRUE (result);
    EXPECT_EQ (result.data->files[0].name, "PIANO.P1");
    EXPECT_TRUE (result.data->files[0].program);
}

TEST_F (AkaiFloppyImport, EveryFileIsExtractedAndTheFirstProgramLoads)
{
    Floppy floppy;
    // The directory order is sample, program, sample, program. The returned list must put the
    // programs first and keep the directory order within each kind.
    floppy.add ("BASS", 0x73, plainSample (1000, 44100, 40));
    floppy.add ("FIRST", 0x70, program ({ { 0, 127, 0, 0, { { "BASS" } }, {} } }));
    floppy.add ("LEAD", 0x73, plainSample (500, 44100, 70));
    floppy.add ("SECOND", 0x70, program ({ { 0, 127, 0, 0, { { "LEAD" } }, {} } }));
    const auto image = write (folder.getChildFile ("My Disk.akai"), floppy.image);

    juce::Array<juce::File> files;
    ASSERT_TRUE (p.loadAkaiOmniflopImage (image, &files)) << p.getStatusText();
    const auto extracted = importRoot.getChildFile ("My Disk");
    juce::StringArray names;

    for (const auto& file : files)
    {
        EXPECT_EQ (file.getParentDirectory(), extracted);
        names.add (file.getFileName());
    }

    EXPECT_EQ (names.joinIntoString (","), "FIRST.P1,SECOND.P1,BASS.S1,LEAD.S1");
    // FIRST uses BASS, whose root is 40. Had SECOND been loaded, this would be LEAD with root 70.
    EXPECT_EQ (p.getZoneName (0), "BASS");
    EXPECT_EQ (p.getZoneRootNote (0), 40);
    EXPECT_EQ (p.getPresetName(), "FIRST");
    EXPECT_EQ (p.getValueTreeState().state.getProperty ("akaiImagePath").toString(), image.getFullPathName());

    // A second import of the same image goes into a new folder.
    ASSERT_TRUE (p.loadAkaiOmniflopImage (image, &files));
    EXPECT_EQ (files.getFirst().getParentDirectory(), importRoot.getChildFile ("My Disk2"));

    // A leading "~" would name a home folder: the folder goes without it.
    const auto longName = juce::String::repeatedString ("Backup ", 12).trim();
    const juce::File tildeImage (folder.getFullPathName() + "/~" + longName + ".akai");   // getChildFile would read "~" as home
    ASSERT_TRUE (p.loadAkaiOmniflopImage (write (tildeImage, floppy.image), &files)) << p.getStatusText();
    EXPECT_EQ (files.getFirst().getParentDirectory(), importRoot.getChildFile (longName));
}

TEST_F (AkaiFloppyImport, AFloppyWithoutProgramsLoadsItsFirstSampleAndABadOneChangesNothing)
{
    Floppy floppy;
    // LEAD comes first in the directory but not in the alphabet, so this tells the two orders
    // apart.
    floppy.add ("LEAD", 0x73, plainSample (500, 44100, 70));
    floppy.add ("BASS", 0x73, plainSample (1000, 44100, 40));
    juce::Array<juce::File> files;
    ASSERT_TRUE (p.loadAkaiOmniflopImage (write (folder.getChildFile ("samples.hki"), floppy.image), &files));
    EXPECT_EQ (p.getZoneName (0), "LEAD");
    EXPECT_EQ (p.getZoneRootNote (0), 70);
    EXPECT_EQ (files.size(), 2);

    const auto before = snapshotZones (p);
    // Block 4 is the first of LEAD's two blocks. With its link set to 0 the chain no longer
    // reaches the second.
    floppy.link (4, 0);
    // Emptied here so that the check below proves the refused import added no entries.
    files.clear();
    EXPECT_FALSE (p.loadAkaiOmniflopImage (write (folder.getChildFile ("broken.akai"), floppy.image), &files));
    EXPECT_TRUE (files.isEmpty());
    EXPECT_FALSE (importRoot.getChildFile ("broken").exists());
    EXPECT_EQ (snapshotZones (p), before);

    // One byte less matches neither image size. The file list is optional and is left out here.
    floppy.image.pop_back();
    EXPECT_FALSE (p.loadAkaiOmniflopImage (write (folder.getChildFile ("short.akai"), floppy.image)));
    EXPECT_EQ (snapshotZones (p), before);
}

TEST_F (AkaiFloppyImport, TwoImportsAtOnceEachFillAFolderOfTheirOwnAndEachListsItsOwnFiles)
{
    // Two images with one name: each import must still take a folder of its own.
    Floppy first, second;
    first.add ("ALPHA", 0x73, plainSample (300, 44100, 50));
    first.add ("ALPHAKIT", 0x70, program ({ { 0, 127, 0, 0, { { "ALPHA" } }, {} } }));
    second.add ("BETA", 0x73, plainSample (400, 44100, 62));
    second.add ("BETATWO", 0x73, plainSample (200, 44100, 64));
    const auto firstImage = write (folder.getChildFile ("a/Disk.akai"), first.image);
    const auto secondImage = write (folder.getChildFile ("b/Disk.akai"), second.image);
    const juce::StringArray firstNames { "ALPHAKIT.P1", "ALPHA.S1" }, secondNames { "BETA.S1", "BETATWO.S1" };

    const auto namesIn = [] (const juce::Array<juce::File>& files)
    {
        juce::StringArray names;

        for (const auto& file : files)
            names.add (file.getFileName());

        return names;
    };

    // Which thread gets ahead differs from run to run, so the race is tried six times.
    for (int round = 0; round < 6; ++round)
    {
        SCOPED_TRACE (round);
        // A new directory each round, so that exactly two folders can be expected in it. The
        // variable is set before the threads start because changing the environment while another
        // thread reads it is a data race.
        importRoot = folder.getChildFile ("imports-" + juce::String (round));
        setenv ("ZUV_AKAI_IMPORT_DIRECTORY", importRoot.getFullPathName().toRawUTF8(), 1);

        // Holds each thread until both have arrived, so the two imports overlap as much as
        // possible.
        std::latch start (2);
        // Each thread writes only its own element, and the main thread reads them after both
        // joins, so no lock is needed.
        bool loaded[2] {};
        juce::Array<juce::File> lists[2];
        const auto import = [&] (int which, const juce::File& image)
        {
            start.arrive_and_wait();
            loaded[which] = p.loadAkaiOmniflopImage (image, &lists[which]);
        };

        std::thread a (import, 0, firstImage), b (import, 1, secondImage);
        a.join();
        b.join();
        ASSERT_TRUE (loaded[0] && loaded[1]) << p.getStatusText();

        const auto folders = importRoot.findChildFiles (juce::File::findDirectories, false);
        ASSERT_EQ (folders.size(), 2);
        juce::StringArray contents;

        for (const auto& extracted : folders)
        {
            auto names = namesIn (extracted.findChildFiles (juce::File::findFiles, false));
            // A directory listing has no fixed order. Sorting puts "ALPHA.S1" before
            // "ALPHAKIT.P1", since "." comes before "K", while the import's own list has the
            // program first.
            names.sort (false);
            contents.add (names.joinIntoString (","));
        }

        // Either import may get the folder with the plain name, so the folders are compared by
        // content and not by name.
        contents.sort (false);
        EXPECT_EQ (contents, (juce::StringArray { "ALPHA.S1,ALPHAKIT.P1", "BETA.S1,BETATWO.S1" }));

        // Each import's list is the whole of that import, in one folder, never the other's.
        EXPECT_EQ (namesIn (lists[0]), firstNames);
        EXPECT_EQ (namesIn (lists[1]), secondNames);
        EXPECT_NE (lists[0].getFirst().getParentDirectory(), lists[1].getFirst().getParentDirectory());

        for (const auto& list : lists)
            for (const auto& file : list)
                EXPECT_EQ (file.getParentDirectory(), list.getFirst().getParentDirectory());
    }
}
