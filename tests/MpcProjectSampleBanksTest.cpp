/*
 * Checks the two steps that turn an MPC project into SFZ banks: zuvMpc::collectProjectSamples
 * reads the audio paths listed in an XML project, and zuvMpc::writeSampleBanks writes paths out as
 * text banks of up to 128 regions. The fixture gives both a temporary folder, with projects and
 * their samples under its Song subfolder. Both calls hand back a result holding either data or an
 * error text, and the failure tests expect no data beside the error. Expected bank text is rebuilt
 * region by region and compared with what was written.
 */
#include <gtest/gtest.h>

#include "formats/MpcProjectSampleBanks.h"
#include "support/TemporaryFolder.h"

#include <filesystem>
#include <functional>

namespace
{
class MpcProjectSampleBanks : public ::testing::Test
{
protected:
    // A fatal failure here keeps the test body from running, so no test goes on without its
    // folder.
    void SetUp() override { ASSERT_TRUE (temporary.wasCreated()); }

    // The entries go in unescaped, as raw XML. The project always lands in Song/Song.xpj, so a
    // second call in the same test replaces the first, and relative entries are expected to
    // resolve against Song.
    juce::File project (const juce::String& fileEntries)
    {
        return writeText ("Song/Song.xpj", "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<Project>\n  <FileList>\n"
                                               + fileEntries + "  </FileList>\n</Project>\n");
    }

    // The path is relative to the temporary folder, and parent folders are made on the way. EXPECT
    // is used because ASSERT can't be used in a function that returns a value.
    juce::File writeText (const juce::String& path, const juce::String& text)
    {
        auto file = temporary.getChildFile (path);
        EXPECT_TRUE (file.getParentDirectory().createDirectory());
        EXPECT_TRUE (file.replaceWithText (text));
        return file;
    }

    // The content is plain text whatever the extension, so these tests depend on a file's name,
    // place and size rather than on decodable audio. With empty set, the file exists but holds
    // zero bytes.
    juce::File sample (const juce::String& path, bool empty = false)
    {
        return writeText ("Song/" + path, empty ? juce::String() : juce::String ("RIFF audio of a kind"));
    }

    static juce::String entry (const juce::String& path) { return "    <File>" + path + "</File>\n"; }

    TemporaryFolder temporary { "zuv-mpc-banks" };
};

// Builds paths without creating the files: the bank tests expect success all the same, so the
// writer must work from the paths alone. Numbering starts at 1, so index 0 is s1.wav.
juce::Array<juce::File> numberedSamples (const juce::File& folder, int count)
{
    juce::Array<juce::File> samples;

    for (int i = 1; i <= count; ++i)
        samples.add (folder.getChildFile ("Staged/s" + juce::String (i) + ".wav"));

    return samples;
}

// One key serves as low key, high key and pitch centre, so the sample sounds on that key alone and
// at its own pitch. The wording, the order of opcodes and the CRLF must match the writer's output
// exactly.
juce::String regionLine (int key, const juce::String& path)
{
    return "<region> lokey=" + juce::String (key) + " hikey=" + juce::String (key) + " pitch_keycenter="
         + juce::String (key) + " loop_mode=no_loop sample=" + path + "\r\n";
}
} // namespace

//==============================================================================
TEST_F (MpcProjectSampleBanks, AProjectListsItsAudioFilesOnceInProjectOrder)
{
    const auto kick = sample ("Samples/Kick.wav");
    const auto snare = sample ("Samples/Snare Hit.WAV");
    const auto pad = sample ("Pad.flac");
    const auto lead = sample ("Samples/Deep/Lead.ncw");
    sample ("Program.xpm");

    // Three spellings lead to the same Kick.wav (backslash, forward slash, and through ".."), and
    // it must be listed once, at its first place. Whitespace and a line break around a path are
    // trimmed, a blank entry and the .xpm are skipped, and .WAV counts as audio. Lead stands
    // before Pad here although Pad was created first, which tells project order from creation
    // order.
    const auto file = project (entry ("Samples\\Kick.wav") + entry ("  Samples/Snare Hit.WAV\n  ")
                               + entry ("Program.xpm") + entry ("   ") + entry ("Samples/Kick.wav")
                               + entry ("Samples\\Deep\\Lead.ncw") + entry ("Pad.flac")
                               + entry ("Samples/../Samples/Kick.wav"));

    const auto result = zuvMpc::collectProjectSamples (file);

    ASSERT_TRUE (result) << result.error;
    EXPECT_EQ (*result.data, (juce::Array<juce::File> { kick, snare, lead, pad }));
}

TEST_F (MpcProjectSampleBanks, AProjectThatCannotBeUsedExplainsWhy)
{
    const auto good = sample ("good.wav");
    sample ("empty.wav", true);

    const juce::String notXpj ("All-sample import currently requires an XML XPJ project. "
                               "Use program import for this project format.");

    struct Case
    {
        const char* name;
        // Run by the loop just before its project is read. Several cases write the same
        // Song/Song.xpj, so creating them all up front would leave only the last one's content.
        std::function<juce::File()> make;
        juce::String message;
    };

    const Case cases[] = {
        { "missing project", [&] { return temporary.getChildFile ("Song/None.xpj"); }, "Missing or oversized MPC project." },
        { "project is a folder", [&] { return temporary.getChildFile ("Song"); }, "Missing or oversized MPC project." },
        { "oversized project",
          [&]
          {
              auto file = writeText ("Song/Huge.xpj", "<Project/>");
              // One byte over 16 MiB (16 * 1,024 * 1,024 = 16,777,216). Growing the file this way
              // avoids building that much text, and the valid root element at its start leaves the
              // size as the reason for refusal.
              std::filesystem::resize_file (file.getFullPathName().toStdString(), 16'777'217);
              return file;
          },
          "Missing or oversized MPC project." },
        { "binary project", [&] { return writeText ("Song/Binary.xpj", "MPC\x01\x02 binary project"); }, notXpj },
        { "empty project", [&] { return writeText ("Song/Empty.xpj", {}); }, notXpj },
        { "project that is not UTF-8 (the XML parser would read past its end)",
          [&]
          {
              const char bytes[] = "\xbcProject><FileList><File>a.wav</File></></\xff\xff\x7fojest>\n";
              auto file = temporary.getChildFile ("Song/Latin.xpj");
              // Raw bytes are written because text passing through juce::String would be stored as
              // valid UTF-8. The 1 taken off leaves out the literal's terminating zero.
              file.replaceWithData (bytes, sizeof (bytes) - 1);
              return file;
          },
          notXpj },
        { "a zero byte ends the text", [&]
          {
              // The text before the zero byte never closes Project; the closing tag comes after
              // it, behind bytes that are not UTF-8. sizeof counts past the embedded zero, where a
              // string length would stop.
              const char bytes[] = "<Project><FileList></FileList>\0\xff\xff</Project>";
              auto file = temporary.getChildFile ("Song/Zero.xpj");
              file.replaceWithData (bytes, sizeof (bytes) - 1);
              return file;
          },
          notXpj },
        { "processing instruction inside the project (JUCE's XML parser would never return): read past it",
          [&] { return writeText ("Song/Looping.xpj", "<?xml version=\"1.0\"?><Project> <?x?>text</Project>"); },
          "The MPC project has no file list." },
        { "other root", [&] { return writeText ("Song/Other.xpj", "<Program><FileList/></Program>"); }, notXpj },
        { "no file list", [&] { return writeText ("Song/Bare.xpj", "<Project><Files/></Project>"); },
          "The MPC project has no file list." },
        { "no audio", [&] { return project (entry ("Program.xpm") + entry ("")); }, "The project lists no audio samples." },
        { "missing sample", [&] { return project (entry ("good.wav") + entry ("Samples/gone.wav")); },
          "Missing project sample: " + temporary.getChildFile ("Song/Samples/gone.wav").getFullPathName() },
        { "zero-size sample before a good one", [&] { return project (entry ("empty.wav") + entry ("good.wav")); },
          "Missing project sample: " + temporary.getChildFile ("Song/empty.wav").getFullPathName() },
        { "a folder named like a sample", [&]
          {
              // The path exists, so a mere existence check would accept it; an entry has to be a
              // file.
              temporary.getChildFile ("Song/folder.wav").createDirectory();
              return project (entry ("folder.wav"));
          },
          "Missing project sample: " + temporary.getChildFile ("Song/folder.wav").getFullPathName() },
        { "a sample outside the project folder", [&]
          {
              // The file really exists, one level above Song, so the refusal is about its place
              // and not its absence. The entry's backslash appears as a forward slash in the
              // message.
              writeText ("outside.wav", "RIFF audio of a kind");
              return project (entry ("good.wav") + entry ("..\\outside.wav"));
          },
          "Project sample outside the project folder: ../outside.wav" },
        { "an absolute path", [&]
          {
              const auto outside = writeText ("elsewhere.wav", "RIFF audio of a kind");
              return project (entry (outside.getFullPathName()));
          },
          "Project sample outside the project folder: " + temporary.getChildFile ("elsewhere.wav").getFullPathName() },
        { "a home folder of no user", [&] { return project (entry ("good.wav") + entry ("~nobody-of-this-name\\kick.wav")); },
          "Project sample outside the project folder: ~nobody-of-this-name/kick.wav" },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        // The cases share one temporary folder and files from earlier ones stay there, so a new
        // case should use names that don't collide with them.
        const auto result = zuvMpc::collectProjectSamples (c.make());

        EXPECT_FALSE (result.data.has_value()) << "no partial list is handed back";
        EXPECT_EQ (result.error, c.message);
    }
}

//==============================================================================
TEST_F (MpcProjectSampleBanks, SamplesAreWrittenAsBanksOf128OneKeyRegions)
{
    const auto folder = temporary.get();

    struct Case
    {
        int samples;
        std::vector<juce::String> bankNames;
    };

    // Names count samples from 1 and end at the last one really held: 300 samples give 128 + 128 +
    // 44, so the third bank is 257-300.
    const Case cases[] = {
        { 1, { "Song - Samples 1-1.sfz" } },
        { 128, { "Song - Samples 1-128.sfz" } },
        { 129, { "Song - Samples 1-128.sfz", "Song - Samples 129-129.sfz" } },
        { 300, { "Song - Samples 1-128.sfz", "Song - Samples 129-256.sfz", "Song - Samples 257-300.sfz" } },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.samples);
        // Several cases produce a bank called "Song - Samples 1-128.sfz"; a folder per case keeps
        // them apart.
        const auto banksFolder = folder.getChildFile ("Banks" + juce::String (c.samples));
        ASSERT_TRUE (banksFolder.createDirectory());
        const auto samples = numberedSamples (banksFolder, c.samples);

        const auto result = zuvMpc::writeSampleBanks (samples, banksFolder, "Song");
        ASSERT_TRUE (result) << result.error;
        const auto& banks = *result.data;
        // Must be fatal, since the loop below indexes bankNames by bank number.
        ASSERT_EQ (banks.size(), (int) c.bankNames.size());

        for (int b = 0; b < banks.size(); ++b)
        {
            EXPECT_EQ (banks[b], banksFolder.getChildFile (c.bankNames[(size_t) b]));

            juce::String expected;

            // Keys restart at 0 in every bank while sample numbers run on. For 300 samples and b =
            // 2, key 0 names s257.wav and the loop ends at key 44, because 256 + 44 reaches 300.
            for (int key = 0; key < 128 && 128 * b + key < c.samples; ++key)
                expected << regionLine (key, "Staged/s" + juce::String (128 * b + key + 1) + ".wav");

            // The raw bytes are compared because loading the file as a string would drop a
            // byte-order mark unnoticed.
            juce::MemoryBlock written;
            ASSERT_TRUE (banks[b].loadFileAsData (written));
            EXPECT_EQ (written.toString(), expected) << "CRLF line ends, no header, no byte-order mark";
            EXPECT_EQ ((uint8_t) written[0], '<');
        }
    }
}

TEST_F (MpcProjectSampleBanks, BankPathsAreRelativeToTheBankFolderWithForwardSlashes)
{
    const auto folder = temporary.getChildFile ("Work/Banks");
    ASSERT_TRUE (folder.createDirectory());
    // One sample lies below the bank folder and the other in a sibling of it, so the second path
    // has to climb with "..". The space in "a b.wav" stays unquoted in the region.
    const juce::Array<juce::File> samples { folder.getChildFile ("Converted/Deep/a b.wav"),
                                            temporary.getChildFile ("Work/Staged/c.wav") };
    const auto result = zuvMpc::writeSampleBanks (samples, folder, "My: Song?");

    ASSERT_TRUE (result) << result.error;
    const auto& banks = *result.data;
    ASSERT_EQ (banks.size(), 1);
    // The colon and question mark of "My: Song?" are dropped from the file name.
    EXPECT_EQ (banks[0].getFileName(), "My Song - Samples 1-2.sfz");
    EXPECT_EQ (banks[0].loadFileAsString(),
               regionLine (0, "Converted/Deep/a b.wav") + regionLine (1, "../Staged/c.wav"));
}

TEST_F (MpcProjectSampleBanks, WritingReplacesOlderBanksAndStopsAtTheFirstFailure)
{
    const auto folder = temporary.get();
    const auto first = folder.getChildFile ("Song - Samples 1-128.sfz");
    // 80,000 bytes, far more than the new bank of under 12,000, so writing over the old text
    // without truncating it would leave "old" behind.
    ASSERT_TRUE (first.replaceWithText (juce::String::repeatedString ("old ", 20000)));

    // The second bank's name is taken by a folder that is not empty, so it cannot be written.
    const auto blocking = folder.getChildFile ("Song - Samples 129-129.sfz");
    // Creating the file also creates its parent, and that folder is what occupies the bank's name.
    ASSERT_TRUE (blocking.getChildFile ("keep.txt").create());

    // 129 samples need two banks. The first is written and stays on disk although the call as a
    // whole fails and returns no list.
    const auto result = zuvMpc::writeSampleBanks (numberedSamples (folder, 129), folder, "Song");

    EXPECT_FALSE (result.data.has_value());
    EXPECT_EQ (result.error, "Cannot write the project sample bank.");
    EXPECT_TRUE (first.loadFileAsString().startsWith (regionLine (0, "Staged/s1.wav")));
    EXPECT_FALSE (first.loadFileAsString().contains ("old"));
    // Counts files directly in the folder, so the blocking folder and its keep.txt are left out
    // and the first bank is the one expected.
    EXPECT_EQ (folder.findChildFiles (juce::File::findFiles, false).size(), 1) << "no temporary file is left";
    EXPECT_TRUE (blocking.getChildFile ("keep.txt").existsAsFile());
}

TEST_F (MpcProjectSampleBanks, NothingToWriteOrNowhereToWriteFails)
{
    auto result = zuvMpc::writeSampleBanks ({}, temporary.get(), "Song");
    EXPECT_EQ (result.error, "No project samples were converted.");
    EXPECT_FALSE (result.data.has_value());
    EXPECT_EQ (temporary.get().getNumberOfChildFiles (juce::File::findFilesAndDirectories), 0);

    const auto missingFolder = temporary.getChildFile ("Gone");
    // There are samples this time, so the failure comes from the folder, which the writer must not
    // create by itself.
    result = zuvMpc::writeSampleBanks (numberedSamples (missingFolder, 3), missingFolder, "Song");
    EXPECT_EQ (result.error, "Cannot write the project sample bank.");
    EXPECT_FALSE (result.data.has_value());
    EXPECT_FALSE (missingFolder.exists());
}
