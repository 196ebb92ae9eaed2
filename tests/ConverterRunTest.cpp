/*
 * Drives the plug-in processor through conversions with a shell script in the converter's place.
 * The fixture points ZUV_CONVERTWITHMOSS_PATH at the script and TMPDIR at a folder of its own;
 * converterDoes writes what the script does, source creates the input, and the tests call
 * prepareConvertedBank or one of the loading methods. Afterwards they compare the status text, the
 * arguments the script recorded and the work folders left behind. A Bank ties a work folder to its
 * scope, so a test that looks at the folder's files must do so while the Bank lives.
 */
#include <gtest/gtest.h>

#include "core/PluginProcessor.h"
#include "formats/ConverterInstallation.h"
#include "formats/RegularFile.h"
#include "formats/S760RatesAgent.h"
#include "support/ClosingProcessor.h"
#include "support/FakeConverter.h"
#include "support/Pipes.h"
#include "support/ToolLookup.h"

#include <sys/stat.h>
#include <functional>
#include <thread>

namespace
{
using fakeconverter::clearEnvironment;
using fakeconverter::setEnvironment;
using Bank = ZUVBrovSamplerAudioProcessor::ConvertedBank;

// Writes two programs out of natural order, in folders, with their sample.
const char* const twoPrograms = "mkdir -p \"$out/Sub\"\n"
                                "cp \"$here/tone.wav\" \"$out/tone.wav\"\n"
                                "printf '<region> sample=tone.wav\\n' > \"$out/Bank 10.sfz\"\n"
                                "printf '<region> sample=tone.wav\\n' > \"$out/bank 2.sfz\"\n"
                                "printf '<region> sample=../tone.wav\\n' > \"$out/Sub/A.sfz\"\n";

class ConverterRun : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE (temporary.wasCreated());
        ASSERT_TRUE (workParent.createDirectory());
        // Work folders go below the test's own folder, where their lifetime can be watched.
        setEnvironment ("TMPDIR", workParent.getFullPathName());
        setEnvironment ("ZUV_CONVERTWITHMOSS_PATH", converter.getFullPathName());
        clearEnvironment ("ZUV_KEEP_CONVERTWITHMOSS_TEMP");
        clearEnvironment ("JAVA_TOOL_OPTIONS");
        fakeconverter::writeWav (converter.getSiblingFile ("tone.wav"));
    }

    // The folder goes away with the fixture, and later tests in the same process would otherwise
    // be sent to a temporary folder that no longer exists.
    void TearDown() override { clearEnvironment ("TMPDIR"); }

    void converterDoes (const juce::String& body) { fakeconverter::writeScript (converter, body); }

    // Creates missing folders, so a name may contain a path, and replaces the text of a file that
    // exists. The default text is no valid bank or project; tests that need real content pass it
    // or overwrite the file.
    juce::File source (const juce::String& name, const juce::String& text = "source")
    {
        const auto file = temporary.getChildFile ("Sources/" + name);
        file.getParentDirectory().createDirectory();
        file.replaceWithText (text);
        return file;
    }

    juce::Array<juce::File> workFolders() const
    {
        return workParent.findChildFiles (juce::File::findDirectories, false, "ZUV-ConvertWithMoss-*");
    }

    juce::StringArray arguments() const { return fakeconverter::recordedArguments (converter); }

    fakeconverter::ConverterTestTurn turn;
    TemporaryFolder temporary { "zuv-converter-run" };
    juce::File workParent = temporary.getChildFile ("tmp");
    juce::File converter = temporary.getChildFile ("bin/ConvertWithMoss");
    // Constructed with the fixture, before SetUp sets the variables: the tests depend on the
    // processor reading them when a run starts, not when it is built. As the last member it is
    // also destroyed first, while the temporary folder is still there.
    ZUVBrovSamplerAudioProcessor p;
};

juce::StringArray relativePaths (const juce::Array<juce::File>& files, const juce::File& folder)
{
    juce::StringArray paths;

    for (const auto& file : files)
        paths.add (file.getRelativePathFrom (folder));

    return paths;
}
} // namespace

//==============================================================================
TEST_F (ConverterRun, RefusalsNameTheirReasonAndNeverStartTheConverter)
{
    converterDoes ("exit 0");

    struct Case
    {
        const char* file;
        const char* family;
        bool allProjectSamples;
        const char* expected;
    };

    // Family names are compared exactly: "EMAX" is unknown while "emax" is accepted in other
    // tests. "s7xx" cannot be asked for by the caller here, although the processor picks it itself
    // from an image's content. The last project holds just the text "source", which is no XML, so
    // its all-samples import is refused.
    const Case cases[] = {
        { "notes.txt", "", false, "ZUV cannot yet select a ConvertWithMoss source format for .txt." },
        { "noextension", "", false, "ZUV cannot yet select a ConvertWithMoss source format for ." },
        { "disk.img", "s7xx", false, "Unknown converter family." },
        { "disk.img", "EMAX", false, "Unknown converter family." },
        { "tone.wav", "emax", false, "This file extension is not supported by the selected E-mu importer." },
        { "bank.hfe", "kurzweil", false, "The Kurzweil importer requires a KRZ, K25 or K26 bank." },
        { "set.zip", "ableton", false, "The Ableton Sampler importer requires an ADV or ADG file." },
        { "prog.xpm", "mpc", true, "All-project sample import requires an MPC XPJ file." },
        { "song.xpj", "", true, "All-sample import currently requires an XML XPJ project. Use program import for this project format." },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (juce::String (c.file) + " / " + c.family);
        Bank bank;

        EXPECT_FALSE (p.prepareConvertedBank (source (c.file), c.family, bank, c.allProjectSamples));
        EXPECT_EQ (p.getStatusText(), c.expected);
        EXPECT_TRUE (bank.files.isEmpty());
        EXPECT_TRUE (arguments().isEmpty());
        EXPECT_TRUE (workFolders().isEmpty());
    }

    // The script still exists, but the path now leads nowhere, and a source that is otherwise
    // accepted ends with a different message.
    setEnvironment ("ZUV_CONVERTWITHMOSS_PATH", temporary.getChildFile ("missing/ConvertWithMoss").getFullPathName());
    Bank bank;
    EXPECT_FALSE (p.prepareConvertedBank (source ("bank.e4b"), {}, bank, false));
    EXPECT_EQ (p.getStatusText(), "ConvertWithMoss is not installed.");
}

TEST_F (ConverterRun, ABankHoldsThePrograms_InNaturalPathOrderAndItsFolderGoesWithIt)
{
    converterDoes (twoPrograms);
    const auto bankFile = source ("Piano.e4b");
    // Kept outside the block because the path is needed after the bank, which owns the folder, has
    // been destroyed.
    juce::File folder;

    {
        Bank bank;
        ASSERT_TRUE (p.prepareConvertedBank (bankFile, {}, bank, false)) << p.getStatusText();

        folder = bank.folder;
        EXPECT_TRUE (folder.isAChildOf (workParent));
        // Numbers compare by value and letters without case, so "bank 2" precedes "Bank 10"; the
        // program in the subfolder follows.
        EXPECT_EQ (relativePaths (bank.files, folder), juce::StringArray ({ "bank 2.sfz", "Bank 10.sfz", "Sub/A.sfz" }));
        EXPECT_FALSE (bank.projectSamples);
        EXPECT_EQ (bank.sampleCount, 0);
        // Counted from 0, the source format is argument 7, the first input 10 and the output
        // folder the last. Other tests pick these positions out of the recording, so a new option
        // here shifts them too.
        const juce::StringArray expected { "-P", "-f", "-Ze", "-Za", "-Zb=16", "-Zf=44100", "-s", "e4b", "-d", "sfz",
                                           bankFile.getFullPathName(), folder.getFullPathName() };
        EXPECT_EQ (arguments(), expected);

        // Private: only its owner may look inside.
        struct stat info {};
        ASSERT_EQ (::stat (folder.getFullPathName().toRawUTF8(), &info), 0);
        EXPECT_EQ (info.st_mode & 0777, 0700u);
        EXPECT_TRUE (p.getStatusText().isEmpty());
    }

    EXPECT_FALSE (folder.exists());

    setEnvironment ("ZUV_KEEP_CONVERTWITHMOSS_TEMP", "1");
    {
        Bank bank;
        ASSERT_TRUE (p.prepareConvertedBank (bankFile, "e4b", bank, false));
        folder = bank.folder;
    }
    EXPECT_TRUE (folder.isDirectory());
}

TEST_F (ConverterRun, TheFirstProgramLoadsIntoZonesAndTheWorkFolderIsGoneAfterwards)
{
    converterDoes (twoPrograms);

    // Only the first program in natural order, bank 2.sfz, is loaded. The zone must not need the
    // converter's files afterwards, since the work folder is gone when the call returns.
    ASSERT_TRUE (p.loadConvertedInstrument (source ("Strings.exb"), "exb")) << p.getStatusText();

    EXPECT_TRUE (p.isZoneLoaded (0));
    EXPECT_EQ (p.getZoneSampleLength (0), 441);
    EXPECT_EQ (p.getZoneSourceFileName (0), "tone");
    EXPECT_TRUE (workFolders().isEmpty());

    // A source the file decides: a Roland S-5xx disk image goes through the loader too.
    juce::MemoryBlock image (737'280, true);
    // The four characters at byte 4 decide the source format: "S550" gives s5xx, "S770" in another
    // test s7xx.
    std::memcpy (static_cast<char*> (image.getData()) + 4, "S550", 4);
    const auto disk = temporary.getChildFile ("Sources/S550 disk.img");
    disk.replaceWithData (image.getData(), image.getSize());

    ASSERT_TRUE (p.loadSample (disk, true)) << p.getStatusText();
    EXPECT_EQ (arguments()[7], "s5xx");
    EXPECT_TRUE (workFolders().isEmpty());
}

TEST_F (ConverterRun, FailedRunsQuoteTheConverterAndRemoveTheirFolderUnlessKept)
{
    struct Case
    {
        const char* body;
        const char* expectedStart;
        bool keep;
    };

    // 5,000 characters, then the line that matters: only the last 4,000 are quoted.
    const juce::String longOutput (juce::CharPointer_UTF8 ("i=0; while [ $i -lt 100 ]; do printf '%049d\\n' 0; i=$((i+1)); done; "
                                                          "echo 'Bad disk: Ä'"));

    // A run needs both an exit code of 0 and at least one program: the second case exits with 0
    // but writes nothing, the last writes a.sfz but exits with 1, and both fail with the same
    // sentence. The converter's output follows after a blank line.
    const Case cases[] = {
        { "echo 'Bad disk: Ä'; exit 3", "ConvertWithMoss produced no usable instrument (exit code 3).\n\nBad disk: Ä\n", false },
        { "echo 'Bad disk: Ä'", "ConvertWithMoss produced no usable instrument (exit code 0).\n\nBad disk: Ä\n", false },
        { "echo 'Bad disk: Ä'", "ConvertWithMoss produced no usable instrument (exit code 0).\n\nBad disk: Ä\n", true },
        { "printf '<region> sample=x.wav\\n' > \"$out/a.sfz\"; echo 'Bad disk: Ä'; exit 1",
          "ConvertWithMoss produced no usable instrument (exit code 1).\n\nBad disk: Ä\n", false },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.body);
        converterDoes (juce::CharPointer_UTF8 (c.body));

        if (c.keep)
            setEnvironment ("ZUV_KEEP_CONVERTWITHMOSS_TEMP", "1");
        else
            clearEnvironment ("ZUV_KEEP_CONVERTWITHMOSS_TEMP");

        Bank bank;
        EXPECT_FALSE (p.prepareConvertedBank (source ("Pad.e4b"), {}, bank, false));
        EXPECT_EQ (p.getStatusText(), juce::String (juce::CharPointer_UTF8 (c.expectedStart)));
        EXPECT_TRUE (bank.files.isEmpty());
        // Keeping applies to failed runs too. The kept folder is removed below so that the next
        // case counts from zero again.
        EXPECT_EQ (workFolders().size(), c.keep ? 1 : 0);

        for (const auto& kept : workFolders())
            kept.deleteRecursively();
    }

    converterDoes (longOutput);
    Bank bank;
    EXPECT_FALSE (p.prepareConvertedBank (source ("Pad.e4b"), {}, bank, false));
    const auto quoted = p.getStatusText().fromFirstOccurrenceOf ("\n\n", false, false);
    // The output has 100 lines of 50 characters plus the 12 of the last line, 5,012 in all, so the
    // first 1,012 are dropped. The count is in characters: the Ä takes two bytes but counts once.
    EXPECT_EQ (quoted.length(), 4'000);
    EXPECT_TRUE (quoted.endsWith (juce::CharPointer_UTF8 ("Bad disk: Ä\n")));
}

TEST_F (ConverterRun, RolandS7xxRunsCarryTheAgentAndNeedItsVerificationLine)
{
    juce::MemoryBlock image (737'280, true);
    std::memcpy (static_cast<char*> (image.getData()) + 4, "S770", 4);
    const auto disk = temporary.getChildFile ("S760 disk.img");
    disk.replaceWithData (image.getData(), image.getSize());
    setEnvironment ("JAVA_TOOL_OPTIONS", "-Xmx1g");

    // The script saves the options it was given and a copy of the jar next to itself, so both can
    // be compared after the run.
    const juce::String recordAgent = "printf '%s' \"$JAVA_TOOL_OPTIONS\" > \"$here/options.txt\"\n"
                                     "cp \"$out/zuv-s760-rates.jar\" \"$here/agent.jar\"\n"
                                     "printf '<region> sample=x.wav\\n' > \"$out/a.sfz\"\n";

    converterDoes (recordAgent + "echo '[ZUV-S760] rates verified: 32000/16000 Hz (compatibility fix)'");
    {
        Bank bank;
        ASSERT_TRUE (p.prepareConvertedBank (disk, {}, bank, false)) << p.getStatusText();

        const auto agent = bank.folder.getChildFile ("zuv-s760-rates.jar");
        // Options already in the environment stay in front. The jar's path is in quotes because
        // the JVM splits this variable at blanks, and a temporary folder's path may contain one.
        EXPECT_EQ (converter.getSiblingFile ("options.txt").loadFileAsString(),
                   "-Xmx1g -javaagent:\"" + agent.getFullPathName() + "\"");
        juce::MemoryBlock written;
        converter.getSiblingFile ("agent.jar").loadFileAsData (written);
        EXPECT_EQ (written, juce::MemoryBlock (zuvMoss::resources::s760RatesAgent, zuvMoss::resources::s760RatesAgentSize));
        EXPECT_EQ (arguments()[7], "s7xx");
    }

    // The program is written as before and the exit code is 0; only the verification line is
    // missing, and that alone turns the run into a failure.
    converterDoes (recordAgent + "echo 'Converted 1 patch'");
    Bank bank;
    EXPECT_FALSE (p.prepareConvertedBank (disk, {}, bank, false));
    EXPECT_EQ (p.getStatusText(), "Roland S-760 frequency compatibility could not be verified.\n\nConverted 1 patch\n");
}

TEST_F (ConverterRun, AHangingConverterIsStoppedAtItsTimeLimit)
{
    // The shell waits for a child of its own: the whole group must go, or its output stays open.
    converterDoes ("touch \"$here/started\"; sleep 60; touch \"$here/finished\"");
    p.setConverterTimeLimit (300);

    Bank bank;
    EXPECT_FALSE (p.prepareConvertedBank (source ("Pad.e4b"), {}, bank, false));

    EXPECT_EQ (p.getStatusText(), "The conversion timed out and was stopped (limit 300 ms).");
    EXPECT_TRUE (converter.getSiblingFile ("started").existsAsFile());
    EXPECT_TRUE (workFolders().isEmpty());
    // If only the sleep had been killed, the shell would go on to its next command and create
    // "finished" at once; the pause gives the file time to show up.
    juce::Thread::sleep (200);
    EXPECT_FALSE (converter.getSiblingFile ("finished").existsAsFile());
}

TEST_F (ConverterRun, ASecondRunOrAnInstallationIsRefusedWhileOneRuns)
{
    // The converter holds on until the test lets it go.
    converterDoes ("touch \"$here/started\"\n"
                   "i=0; while [ ! -f \"$here/release\" ] && [ $i -lt 400 ]; do sleep 0.05; i=$((i+1)); done\n"
                   "printf '<region> sample=x.wav\\n' > \"$out/a.sfz\"\n");

    std::atomic<bool> firstResult { false };
    uint32_t probeCode = 2;
    // The thread uses p and a Bank of its own, so the rest of the test leaves p alone until the
    // join.
    std::thread first ([&]
    {
        Bank bank;
        firstResult = p.prepareConvertedBank (source ("First.e4b"), {}, bank, false);
    });

    // Waits up to 400 x 10 ms = 4 s for the script to report that it is running; asking earlier
    // could find no run to collide with.
    for (int i = 0; i < 400 && ! converter.getSiblingFile ("started").existsAsFile(); ++i)
        juce::Thread::sleep (10);

    if (! converter.getSiblingFile ("started").existsAsFile())
    {
        // The script must be let go and the thread joined before FAIL returns from the test: a
        // std::thread destroyed while joinable ends the whole process.
        converter.getSiblingFile ("release").create();
        first.join();
        FAIL() << "the converter did not start";
    }

    // The same process, another plug-in instance.
    ZUVBrovSamplerAudioProcessor other;
    Bank bank;
    EXPECT_FALSE (other.prepareConvertedBank (source ("Second.e4b"), {}, bank, false));
    EXPECT_EQ (other.getStatusText(), "Another conversion or installation is running. Please retry when it finishes.");

    zuvMoss::Installation installation;
    installation.run();
    EXPECT_EQ (installation.message, "An ZUV conversion or installation is already running. Please try again later.");

    // Another process.
    const auto otherProcess = runToEnd ({ ZUV_CONVERTER_RUN_PROBE, source ("Third.e4b").getFullPathName() }, &probeCode);
    // The probe ends with 1 for a refused run and 0 for a successful one; probeCode started at 2,
    // so a probe that reported nothing cannot pass here.
    EXPECT_EQ (probeCode, 1u);
    EXPECT_TRUE (otherProcess.endsWith ("Another conversion or installation is running. Please retry when it finishes.")) << otherProcess;

    // The script's loop ends as soon as this file exists, and then the script writes its program.
    // Without the file the loop gives up after 400 x 0.05 s = 20 s, so a failing test cannot hang
    // for good.
    converter.getSiblingFile ("release").create();
    first.join();
    EXPECT_TRUE (firstResult);

    // Free again: a run in another process goes through.
    const auto laterRun = runToEnd ({ ZUV_CONVERTER_RUN_PROBE, source ("Third.e4b").getFullPathName() }, &probeCode);
    EXPECT_EQ (probeCode, 0u) << laterRun;
}

TEST_F (ConverterRun, ClosingTheProcessorStopsARunningConversionAtOnce)
{
    converterDoes ("touch \"$here/started\"; sleep 20; touch \"$here/finished\"");
    // -1 means that the load has not returned, 0 that it failed, 1 that it loaded. The check for 0
    // below therefore also proves that the call came back.
    std::atomic<int> loaded { -1 };

    // The helper takes over the processor, runs the load and closes the processor once the
    // "started" file exists. A negative time means that the file never appeared.
    const auto closingMs = millisecondsToCloseWhileRunning (
        std::make_unique<ZUVBrovSamplerAudioProcessor>(),
        [&loaded, file = source ("Pad.e4b")] (ZUVBrovSamplerAudioProcessor& running)
        { loaded = running.loadConvertedInstrument (file, {}) ? 1 : 0; },
        converter.getSiblingFile ("started"));

    ASSERT_GE (closingMs, 0.0) << "the converter never started";
    EXPECT_LT (closingMs, 2000.0); // a watchdog: the converter alone would hold on for 20 s
    EXPECT_EQ (loaded.load(), 0);
    EXPECT_TRUE (workFolders().isEmpty());
    juce::Thread::sleep (200);
    EXPECT_FALSE (converter.getSiblingFile ("finished").existsAsFile());
}

TEST_F (ConverterRun, OutputReachingOutsideItsFolderIsNeitherListedNorLoaded)
{
    // Everything outside is real and playable: only the links and ".." lead there.
    const juce::String outside = "mkdir -p \"$here/outside\"\n"
                                 "cp \"$here/tone.wav\" \"$here/outside/tone.wav\"\n"
                                 "printf '<region> sample=tone.wav\\n' > \"$here/outside/Outside.sfz\"\n"
                                 "printf '<region> sample=tone.wav\\n' > \"$here/outside/Included.sfz\"\n"
                                 "cp \"$here/tone.wav\" \"$out/own.wav\"\n";
    // The script lies in bin and its output folder is a direct child of tmp, so ../../bin/outside
    // in program D leads back to the folder beside the script. B and E go through the folder link
    // "samples", C through the link to a single file.
    converterDoes (outside
                   + "ln -s \"$here/outside/Outside.sfz\" \"$out/A linked program.sfz\"\n"
                     "ln -s \"$here/outside\" \"$out/A linked folder\"\n"
                     "ln -s \"$here/outside\" \"$out/samples\"\n"
                     "ln -s \"$here/outside/tone.wav\" \"$out/linked.wav\"\n"
                     "printf '<region> sample=samples/tone.wav\\n' > \"$out/B through a folder link.sfz\"\n"
                     "printf '<region> sample=linked.wav\\n' > \"$out/C through a file link.sfz\"\n"
                     "printf '<region> sample=../../bin/outside/tone.wav\\n' > \"$out/D up and out.sfz\"\n"
                     "printf '#include \"samples/Included.sfz\"\\n' > \"$out/E linked include.sfz\"\n"
                     "printf '<region> sample=own.wav\\n' > \"$out/F own.sfz\"\n");

    Bank bank;
    ASSERT_TRUE (p.prepareConvertedBank (source ("Piano.e4b"), {}, bank, false)) << p.getStatusText();
    ASSERT_TRUE (converter.getSiblingFile ("outside/tone.wav").existsAsFile());
    // The linked program and everything behind the linked folders are left out of the list.
    // Programs B to E are listed because they are regular files in the folder themselves; where
    // their contents lead is found out on loading.
    EXPECT_EQ (relativePaths (bank.files, bank.folder),
               juce::StringArray ({ "B through a folder link.sfz", "C through a file link.sfz", "D up and out.sfz",
                                    "E linked include.sfz", "F own.sfz" }));

    struct Case
    {
        const char* program;
        bool loads;
    };

    const Case cases[] = {
        { "B through a folder link.sfz", false },
        { "C through a file link.sfz", false },
        { "D up and out.sfz", false },
        { "E linked include.sfz", false },
        { "F own.sfz", true },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.program);
        const auto program = bank.folder.getChildFile (c.program);
        ZUVBrovSamplerAudioProcessor fresh;

        // The third argument names the folder that the program's samples and includes must stay
        // in.
        EXPECT_EQ (fresh.loadSample (program, true, bank.folder), c.loads) << fresh.getStatusText();
        EXPECT_EQ (fresh.isZoneLoaded (0), c.loads);

        if (! c.loads)
            EXPECT_TRUE (fresh.getStatusText().contains ("outside the converted bank")) << fresh.getStatusText();
    }

    // The first program of a run is loaded the same way.
    EXPECT_FALSE (p.loadConvertedInstrument (source ("Piano.e4b"), {}));
    // The first program in order is B, which reaches through the folder link, so loading fails and
    // no zone is filled.
    EXPECT_FALSE (p.isZoneLoaded (0));
    EXPECT_TRUE (p.getStatusText().contains ("outside the converted bank")) << p.getStatusText();
}

//==============================================================================
namespace
{
// An Emax image whose first table entry points one byte past a well-formed record.
juce::MemoryBlock emaxImageNeedingRepair()
{
    constexpr uint32_t base = 32'768, top = 57'344, record = 40'000;
    juce::MemoryBlock image (28'672 + 16, true);
    auto* bytes = static_cast<uint8_t*> (image.getData());
    const auto put = [bytes] (size_t at, uint32_t value, int count)
    {
        for (int b = 0; b < count; ++b)
            bytes[at + (size_t) b] = (uint8_t) (value >> (8 * b));
    };

    put (416, top, 4);
    put (420, 61'408, 4);
    put (424, 16, 4);
    // Two bytes, lowest first: 40'001 is stored as 41 9C. The repair has to bring back 40'000,
    // which a later test reads from the same two bytes of the copy.
    put (0, record + 1, 2);

    // The record's address counts from base, so its bytes start at 40'000 - 32'768 = 7'232 in the
    // image.
    auto* r = bytes + (record - base);
    std::memcpy (r, "EMAX PIANO 1", 12);
    r[35] = 1;
    std::memset (r + 36, 0xFF, 88);
    r[124 + 2] = 0;
    r[124 + 3] = 0xFF;
    return image;
}

// Builds an Akai multi of 40-byte parts, each with its name from byte 2 and at most 32 bytes of
// it. The bodies have an even size, so no chunk needs a padding byte, and the RIFF size is that of
// the chunks plus 4 for "AMUL".
juce::MemoryBlock akaiMulti (const juce::StringArray& partNames)
{
    juce::MemoryOutputStream chunks;

    for (const auto& name : partNames)
    {
        chunks.write ("part", 4);
        chunks.writeInt (40);
        char body[40] = {};
        std::memcpy (body + 2, name.toRawUTF8(), (size_t) std::min (32, (int) name.getNumBytesAsUTF8()));
        chunks.write (body, sizeof (body));
    }

    juce::MemoryOutputStream multi;
    multi.write ("RIFF", 4);
    multi.writeInt ((int) chunks.getDataSize() + 4);
    multi.write ("AMUL", 4);
    multi << chunks.getMemoryBlock();
    return multi.getMemoryBlock();
}
} // namespace

TEST_F (ConverterRun, InputsAreRepairedOrExpandedBeforeTheRun)
{
    // No x.wav is ever written: preparing a bank succeeds all the same, as the program's sample
    // matters only when it is loaded.
    converterDoes ("printf '<region> sample=x.wav\\n' > \"$out/a.sfz\"");

    // An Emax bank whose table needs no repair goes as it is; a repaired one as a copy of the same name.
    const auto sound = source ("Sound.eb1");
    {
        Bank bank;
        ASSERT_TRUE (p.prepareConvertedBank (sound, {}, bank, false)) << p.getStatusText();
        EXPECT_EQ (arguments()[10], sound.getFullPathName());
    }

    const auto repaired = emaxImageNeedingRepair();
    sound.replaceWithData (repaired.getData(), repaired.getSize());
    {
        Bank bank;
        ASSERT_TRUE (p.prepareConvertedBank (sound, "emax", bank, false)) << p.getStatusText();
        const auto copy = bank.folder.getChildFile ("Sound.eb1");
        EXPECT_EQ (arguments()[10], copy.getFullPathName());
        juce::MemoryBlock written;
        ASSERT_TRUE (copy.loadFileAsData (written));
        // MemoryBlock yields char, which may be signed: without the casts the 0x9C of the high
        // byte could become negative.
        EXPECT_EQ ((uint8_t) written[0] | ((uint8_t) written[1] << 8), 40'000);
    }

    // An Akai multi names its programs, matched without regard to case.
    const auto multi = source ("Live.akm");
    const auto bass = source ("BASS.AKP"), keys = source ("Keys.akp");
    const auto multiBytes = akaiMulti ({ "Bass", "keys", "Bass" });
    multi.replaceWithData (multiBytes.getData(), multiBytes.getSize());
    {
        Bank bank;
        ASSERT_TRUE (p.prepareConvertedBank (multi, "s5000", bank, false)) << p.getStatusText();
        // One input makes 12 arguments, two make 13: the second "Bass" adds none. The order
        // follows the multi, and the paths carry the real file names, not the spelling in the
        // parts.
        EXPECT_EQ (arguments().size(), 13);
        EXPECT_EQ (arguments()[10], bass.getFullPathName());
        EXPECT_EQ (arguments()[11], keys.getFullPathName());
    }

    const auto missing = akaiMulti ({ "Bass", "Drums" });
    multi.replaceWithData (missing.getData(), missing.getSize());
    {
        Bank bank;
        EXPECT_FALSE (p.prepareConvertedBank (multi, {}, bank, false));
        EXPECT_EQ (p.getStatusText(), "Missing AKP program: Drums");
    }

    // An MPC project names its Drum and Keygroup programs, each once.
    source ("Song/Programs/Kit.xpm", "<MPCVObject><Program type=\"Drum\"/></MPCVObject>");
    source ("Song/Programs/Lead.xpm", "<MPCVObject><Program type=\"Keygroup\"/></MPCVObject>");
    source ("Song/Programs/Clip.xpm", "<MPCVObject><Program type=\"Clip\"/></MPCVObject>");
    const auto project = source ("Song/Song.xpj", "<Project><FileList><File>Programs\\Kit.xpm</File><File>Programs/Clip.xpm</File>"
                                                  "<File>Programs/Lead.xpm</File><File>Programs/Kit.xpm</File>"
                                                  "<File>Samples/kick.wav</File></FileList></Project>");
    {
        Bank bank;
        ASSERT_TRUE (p.prepareConvertedBank (project, {}, bank, false)) << p.getStatusText();
        // Again two inputs, out of five entries: Clip.xpm has a type that is not converted,
        // Kit.xpm occurs twice, once with a backslash, and kick.wav is no program.
        EXPECT_EQ (arguments().size(), 13);
        EXPECT_EQ (arguments()[10], project.getSiblingFile ("Programs/Kit.xpm").getFullPathName());
        EXPECT_EQ (arguments()[11], project.getSiblingFile ("Programs/Lead.xpm").getFullPathName());
    }

    // JUCE treats a path that begins with ~ as absolute, so getChildFile would leave the project
    // folder just as ".." does.
    for (const juce::String outside : { "../Other/Kit.xpm", "~nobody-of-this-name/Kit.xpm" })
    {
        source ("Song/Song.xpj", "<Project><FileList><File>" + outside + "</File></FileList></Project>");
        Bank bank;
        EXPECT_FALSE (p.prepareConvertedBank (project, {}, bank, false));
        EXPECT_EQ (p.getStatusText(), "Project file outside the project folder: " + outside);
    }
}

TEST_F (ConverterRun, AllProjectSamplesBecomeBanksOfConvertedSamples)
{
    // The = in the second name could be read as part of an opcode in an SFZ file; the staged copy
    // is called Sn_are instead.
    const auto kick = source ("Song/Samples/Kick.wav"), snare = source ("Song/Samples/Sn=are.wav");
    const auto project = source ("Song/My Song.xpj", "<Project><FileList><File>Samples\\Kick.wav</File>"
                                                     "<File>Samples/Sn=are.wav</File></FileList></Project>");

    // The converter sees one staged bank and writes one WAV per region, as it would.
    const juce::String stageCheck = "cp \"${11}\" \"$here/staged.sfz\"\n";
    const juce::String twoWavs = "mkdir -p \"$out/Project\"; cp \"$here/tone.wav\" \"$out/Project/1.wav\"; "
                                 "cp \"$here/tone.wav\" \"$out/Project/2.wav\"; printf '<region>\\n' > \"$out/Project.sfz\"\n";
    // In the shell ${11} counts from 1 and is arguments()[10], the input file; the braces keep it
    // from being read as $1 followed by a 1.
    converterDoes (stageCheck + twoWavs);
    {
        Bank bank;
        ASSERT_TRUE (p.prepareConvertedBank (project, "mpc", bank, true)) << p.getStatusText();

        EXPECT_EQ (arguments()[7], "sfz");
        // Each sample gets a single key of its own, counted from 0, that is also its root, while
        // the number in the file name counts from 1.
        EXPECT_EQ (converter.getSiblingFile ("staged.sfz").loadFileAsString(),
                   "<region> lokey=0 hikey=0 pitch_keycenter=0 loop_mode=no_loop sample=000001_Kick.wav\r\n"
                   "<region> lokey=1 hikey=1 pitch_keycenter=1 loop_mode=no_loop sample=000002_Sn_are.wav\r\n");
        EXPECT_FALSE (bank.folder.getChildFile ("project-input").exists());
        EXPECT_TRUE (bank.projectSamples);
        // Samples are counted here and not programs: both share the one bank file, whose name
        // carries the range 1-2.
        EXPECT_EQ (bank.sampleCount, 2);
        EXPECT_EQ (relativePaths (bank.files, bank.folder), juce::StringArray ({ "My Song - Samples 1-2.sfz" }));
        EXPECT_TRUE (bank.files[0].loadFileAsString().contains ("sample=Project/2.wav"));
    }

    struct Case
    {
        juce::String body;
        juce::String expected;
    };

    // The project names two samples, so one WAV is incomplete and the converter's output is
    // quoted. With two, each is opened and checked: tone48k.wav is refused for its rate, as the
    // converter is told -Zf=44100.
    const Case cases[] = {
        { "cp \"$here/tone.wav\" \"$out/1.wav\"; printf '<region>\\n' > \"$out/Project.sfz\"; echo 'one lost'",
          "Incomplete project conversion: expected 2 samples, received 1.\none lost\n" },
        { "cp \"$here/tone.wav\" \"$out/1.wav\"; cp \"$here/tone48k.wav\" \"$out/2.wav\"; printf '<region>\\n' > \"$out/Project.sfz\"",
          "Invalid converted project sample: 2.wav" },
        // Opened as every load opens a file: Ogg Vorbis data in a WAV never reaches JUCE's Ogg reader.
        { "cp \"$here/tone.wav\" \"$out/1.wav\"; cp \"$here/vorbis.wav\" \"$out/2.wav\"; printf '<region>\\n' > \"$out/Project.sfz\"",
          "Invalid converted project sample: 2.wav" },
    };

    fakeconverter::writeWav (converter.getSiblingFile ("tone48k.wav"), 48'000.0);
    ASSERT_TRUE (juce::File (ZUV_SHARED_DATA).getChildFile ("hostile/vorbis-in-wav-hostile.wav").copyFileTo (converter.getSiblingFile ("vorbis.wav")));

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.expected);
        converterDoes (c.body);
        Bank bank;
        EXPECT_FALSE (p.prepareConvertedBank (project, {}, bank, true));
        EXPECT_EQ (p.getStatusText(), c.expected);
        EXPECT_TRUE (bank.files.isEmpty());
    }

    // A sample cut inside a chunk after its audio holds all its audio, and passes the check: the
    // chunk, claiming 2 GiB, is never read.
    juce::MemoryBlock cut;
    ASSERT_TRUE (converter.getSiblingFile ("tone.wav").loadFileAsData (cut));
    cut.append ("smpl\xf0\xff\xff\x7f", 8);
    cut.append (juce::String::repeatedString ("x", 36).toRawUTF8(), 36);
    // 44 bytes were appended: 8 of chunk header and 36 of content. The RIFF size is the original
    // file size minus 8, plus the 8 of the new header, plus the claimed 0x7ffffff0, which equals
    // the present size minus 44 plus 0x7ffffff0. The two size fields thus agree with each other
    // and only the file is short.
    const auto riffSize = juce::ByteOrder::swapIfBigEndian ((uint32_t) 0x7ffffff0u + (uint32_t) cut.getSize() - 44u);
    cut.copyFrom (&riffSize, 4, 4);
    ASSERT_TRUE (converter.getSiblingFile ("cut.wav").replaceWithData (cut.getData(), cut.getSize()));
    converterDoes ("cp \"$here/cut.wav\" \"$out/1.wav\"; cp \"$here/tone.wav\" \"$out/2.wav\"; printf '<region>\\n' > \"$out/Project.sfz\"");
    Bank bank;
    EXPECT_TRUE (p.prepareConvertedBank (project, {}, bank, true)) << p.getStatusText();
}

// Pipes never hold up a run: not as its source, not named by a project, not written by the converter.
TEST_F (ConverterRun, PipesAmongTheFilesOfARunAreRefusedWithoutWaitingOnThem)
{
    const auto notRegular = notARegularFileMessage();
    const auto pipe = [this] (const juce::String& name)
    {
        const auto file = temporary.getChildFile ("Sources/" + name);
        EXPECT_TRUE (makePipe (file));
        return file;
    };

    struct Case
    {
        const char* what;
        juce::String converterBody;
        // Creates its pipes and sources when called, not when the table is built, and returns
        // whether the conversion or load succeeded.
        std::function<bool()> run;
        juce::String message;
        bool converterStarts;
    };

    const Case cases[] = {
        { "the source", "exit 0",
          [&] { Bank bank; return p.prepareConvertedBank (pipe ("Piano.e4b"), {}, bank, false); },
          notRegular, false },
        { "a program an MPC project names", "exit 0",
          [&]
          {
              pipe ("Song/Programs/Kit.xpm");
              Bank bank;
              return p.prepareConvertedBank (source ("Song/Song.xpj", "<Project><FileList><File>Programs/Kit.xpm</File>"
                                                                     "</FileList></Project>"),
                                             {}, bank, false);
          },
          "MPC program Kit.xpm: " + notRegular, false },
        { "a sample an MPC project names", "exit 0",
          [&]
          {
              pipe ("Tune/Samples/Kick.wav");
              Bank bank;
              return p.prepareConvertedBank (source ("Tune/Tune.xpj", "<Project><FileList><File>Samples/Kick.wav</File>"
                                                                     "</FileList></Project>"),
                                             "mpc", bank, true);
          },
          "Project sample " + temporary.getChildFile ("Sources/Tune/Samples/Kick.wav").getFullPathName() + ": " + notRegular,
          false },
        { "a program the converter wrote", "mkfifo \"$out/Bank.sfz\"",
          [&] { return p.loadConvertedInstrument (source ("Strings.exb"), "exb"); },
          "The SFZ file could not be read: " + notRegular, true },
        { "a sample the converter wrote for a project",
          "cp \"$here/tone.wav\" \"$out/1.wav\"; mkfifo \"$out/2.wav\"; printf '<region>\\n' > \"$out/Project.sfz\"",
          [&]
          {
              // Two samples, because the converter writes 1.wav and 2.wav: the count must be right
              // for the check to get as far as the pipe.
              source ("Beat/Samples/Kick.wav");
              source ("Beat/Samples/Snare.wav");
              Bank bank;
              return p.prepareConvertedBank (source ("Beat/Beat.xpj", "<Project><FileList><File>Samples/Kick.wav</File>"
                                                                     "<File>Samples/Snare.wav</File></FileList></Project>"),
                                             "mpc", bank, true);
          },
          "Invalid converted project sample: 2.wav", true },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        converterDoes (c.converterBody);
        // The recording of the case before would otherwise count as a start of the converter in
        // this one.
        converter.getSiblingFile ("arguments.txt").deleteFile();
        // Starts as true so that a run that never came back fails the check for false below.
        bool done = true;

        EXPECT_TRUE (endsWithoutWaitingOnAPipe (temporary.get(), [&] { done = c.run(); })) << "the run waited on a pipe";
        EXPECT_FALSE (done);
        EXPECT_EQ (p.getStatusText(), c.message);
        // The first three cases are refused before the converter starts, the last two only when
        // its output is read.
        EXPECT_EQ (arguments().isEmpty(), ! c.converterStarts);
        EXPECT_FALSE (p.isZoneLoaded (0));
    }
}
