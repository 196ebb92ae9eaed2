/*
 * Exercises the import of a Kontakt instrument into the processor's zones. The fixture provides a
 * temporary library, a processor that already holds one zone, and a scripted mapping tool whose
 * output lists sample files and key zones. A mapped load runs the tool, looks up the listed files
 * on disk and fills the zones from zone 0 up; other loads pick samples by group name or recover
 * them from a chosen folder. A refused load must give its exact reason and leave the earlier zone
 * and preset name in place. Further tests bound the time and memory of a load and check that
 * closing the processor ends it.
 */
#include "core/PluginProcessor.h"

#include "support/AllocationCounter.h"
#include "support/AudioFileBytes.h"
#include "support/ClosingProcessor.h"
#include "support/KontaktFixtures.h"
#include "support/TemporaryFolder.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

using namespace kontakttest;

namespace
{
// ZUV_SHARED_DATA comes from the build and has to be an absolute path, as juce::File expects.
const juce::File ncwData = juce::File (ZUV_SHARED_DATA).getChildFile ("ncw");

// Takes the peak over all channels together, so the loudest channel decides. An empty buffer gives
// 0, so a caller that divides by the result needs audio with some signal in it.
float peakOf (const juce::AudioBuffer<float>& audio)
{
    float peak = 0.0f;

    for (int ch = 0; ch < audio.getNumChannels(); ++ch)
        for (int i = 0; i < audio.getNumSamples(); ++i)
            peak = std::max (peak, std::abs (audio.getSample (ch, i)));

    return peak;
}

// Expects a file that opens as WAV. The reader takes over the released stream, and the true
// argument has the stream deleted if no reader can be made, so nothing is left to free here.
juce::AudioBuffer<float> readWav (const juce::File& file)
{
    juce::WavAudioFormat wav;
    std::unique_ptr<juce::AudioFormatReader> reader (wav.createReaderFor (file.createInputStream().release(), true));
    juce::AudioBuffer<float> audio ((int) reader->numChannels, (int) reader->lengthInSamples);
    reader->read (&audio, 0, audio.getNumSamples(), 0, true, true);
    return audio;
}

// An instrument in a library folder, a processor that already plays something, and helpers to
// hand the importer a mapping tool that says what a test wants.
class KontaktImport : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE (temp.wasCreated());
        writeText (instrument, "nki");
        // No tool exists at this path, so a test that sets no mapping of its own exercises the
        // import without a tool.
        p.setKontaktMappingTool ({ temp.getChildFile ("no tool here"), 30 });
        // This zone is what expectInstrumentAsItWas looks for after a refused load.
        ASSERT_TRUE (p.installSampleInZone (0, before, 44100.0, {}, "BEFORE"));
        p.setPresetName ("Before");
    }

    juce::File file (const juce::String& path) const { return temp.getChildFile (path); }

    // Replaces the current tool with one that prints these lines for the fixture's instrument.
    void useMapping (const juce::String& lines)
    {
        p.setKontaktMappingTool (writeMappingTool (file ("tool"), instrument, lines));
    }

    // With no arguments this is a plain mapped import: no group, no samples folder, no recovery.
    bool load (const juce::String& group = {}, const juce::File& samplesFolder = {}, bool recovery = false)
    {
        return p.loadKontaktInstrumentGroup (instrument, group, samplesFolder, recovery);
    }

    // Every import message starts with this text in the tests that compare it; an empty group is
    // shown as "(none)".
    juce::String messageHeader (const juce::String& group = "(none)") const
    {
        return "NKI: " + instrument.getFullPathName() + "\nSelected group: " + group + "\n\n";
    }

    // Compares the buffer's address and not its contents, so a zone that was cleared and refilled
    // with equal audio would fail too. Zone 1 was empty from the start, so a partial import that
    // got past its first zone would show there.
    void expectInstrumentAsItWas()
    {
        EXPECT_EQ (p.getZone (0)->sampleBuffer, before);
        EXPECT_EQ (p.getZoneName (0), "BEFORE");
        EXPECT_FALSE (p.isZoneLoaded (1));
        EXPECT_EQ (p.getPresetName(), "Before");
    }

    int loadedZones() const
    {
        int count = 0;

        for (int z = 0; z < ZUVBrovSamplerAudioProcessor::numZones; ++z)
            count += p.isZoneLoaded (z) ? 1 : 0;

        return count;
    }

    // The root comes first here, while zoneLine takes the file, low key, high key and then the
    // root. The default velocities are the full range, which is also what a zoneLine without
    // velocities yields.
    void expectKeys (int zone, int root, int low, int high, int lowVelocity = 0, int highVelocity = 127) const
    {
        SCOPED_TRACE ("zone " + juce::String (zone));
        EXPECT_EQ (p.getZoneRootNote (zone), root);
        EXPECT_EQ (p.getZoneLowNote (zone), low);
        EXPECT_EQ (p.getZoneHighNote (zone), high);
        EXPECT_EQ (p.getZoneLowVelocity (zone), lowVelocity);
        EXPECT_EQ (p.getZoneHighVelocity (zone), highVelocity);
    }

    // Has to be declared before instrument, whose initialiser calls file() and so reads temp.
    TemporaryFolder temp { "zuv-kontakt-import" };
    juce::File instrument = file ("Library/Instruments/Grand Pad.nki");
    // The fixture keeps its own reference, so this address cannot be reused by a new buffer and
    // the comparison by address stays meaningful.
    std::shared_ptr<juce::AudioBuffer<float>> before = std::make_shared<juce::AudioBuffer<float>> (1, 32);
    ZUVBrovSamplerAudioProcessor p;
};
} // namespace

TEST_F (KontaktImport, MappedWavAndNcwSamplesBecomeLevelledZonesWithTheirKeysVelocitiesAndRoots)
{
    writeWav (file ("Library/Samples/Grand Pad/Soft C3.wav"), 0.25f);
    // Louder than the first file, and with its own rate and channel count, which are read back
    // from zone 0 below.
    writeWav (file ("Library/Samples/Grand Pad/Loud C3.wav"), 0.9f, 80, 48000.0, 2);
    const auto ncw = ncwData.getChildFile ("testfile-onezero-16-bit-stereo-multiblock.ncw");

    // The three files are named in three ways: a Windows path whose leading folders do not exist
    // here, a relative path in other letter case, and a path that exists as it stands. The last
    // zone carries -1 for its root, which means unknown.
    useMapping (fileLine (0, "C:\\Libraries\\Grand Pad\\Samples\\Grand Pad\\Soft C3.wav")
                + fileLine (1, "Samples\\grand pad\\LOUD C3.WAV") // relative, in another case
                + fileLine (2, ncw.getFullPathName())           // a path of this machine
                + zoneLine (0, 0, 59, 48, 0, 63) + zoneLine (1, 0, 59, 48, 64, 127) + zoneLine (2, 60, 71, 66)
                + zoneLine (2, 72, 83, 78, 10, 20) + zoneLine (2, 84, 127, -1));

    ASSERT_TRUE (load()) << p.getKontaktImportMessage();
    EXPECT_TRUE (p.getKontaktImportMessage().isEmpty());
    ASSERT_EQ (loadedZones(), 5);

    // Files in natural name order, each file's zones in mapping order.
    EXPECT_EQ (p.getZoneName (0), "Loud C3");
    EXPECT_EQ (p.getZoneName (1), "Soft C3");
    EXPECT_EQ (p.getZoneName (2), "testfile-onezero-16-bit-stereo-multiblock");
    expectKeys (0, 48, 0, 59, 64, 127);
    expectKeys (1, 48, 0, 59, 0, 63);
    expectKeys (2, 66, 60, 71);
    expectKeys (3, 78, 72, 83, 10, 20);
    // The mapped keys 84 to 127 are not used. The fifth zone's slot starts at 24 + 4 * 12 = 72,
    // and as the last one it runs up to 127; its root of 78 is that of the zone before it.
    expectKeys (4, 78, 72, 127); // no root: the nearest known one, an octave slot from C1 up

    // One decoding per file, shared by its zones; every sample levelled to -3 dBFS.
    EXPECT_EQ (p.getZone (2)->sampleBuffer, p.getZone (3)->sampleBuffer);
    EXPECT_EQ (p.getZone (2)->sampleBuffer, p.getZone (4)->sampleBuffer);
    EXPECT_EQ (p.getZoneSampleChannels (0), 2);
    EXPECT_DOUBLE_EQ (p.getZoneSourceRate (0), 48000.0);
    EXPECT_DOUBLE_EQ (p.getZoneSourceRate (2), 48000.0);

    for (int z = 0; z < 5; ++z)
    {
        SCOPED_TRACE (z);
        // 10^(-3/20) is 0.70794576. The 0.25 file is raised by about 2.83 and the 0.9 file lowered
        // to about 0.79 of its level. The zone gain stays at 1 because the levelling is in the
        // samples themselves; applying it in both places would count it twice.
        EXPECT_NEAR (peakOf (*p.getZone (z)->sampleBuffer), 0.70794576f, 1.0e-6f);
        EXPECT_FLOAT_EQ (p.getZoneGain (z), 1.0f);
    }

    // The NCW zone holds the decoded audio scaled, as its reference WAV has it.
    const auto reference = readWav (ncwData.getChildFile ("testfile-onezero-16-bit-stereo-multiblock.wav"));
    const auto& ncwZone = *p.getZone (2)->sampleBuffer;
    ASSERT_EQ (ncwZone.getNumSamples(), reference.getNumSamples());
    // The reference WAV is not levelled, so it is scaled here by the same rule: one factor for
    // both channels, taken from their common peak.
    const auto scale = 0.70794576f / peakOf (reference);

    for (int ch = 0; ch < 2; ++ch)
        for (int i = 0; i < reference.getNumSamples(); i += 37)
            EXPECT_NEAR (ncwZone.getSample (ch, i), reference.getSample (ch, i) * scale, 1.0e-5f);

    EXPECT_EQ (p.getZoneSourceFileName (0), "Loud C3.wav");
    EXPECT_EQ (p.getPresetName(), "Grand Pad");
    EXPECT_EQ (p.getSelectedZone(), 0);
    // The parameter shows the root of the selected zone, here zone 0 with 48.
    EXPECT_EQ ((int) p.getValueTreeState().getRawParameterValue ("rootNote")->load(), 48);
}

TEST_F (KontaktImport, EveryFailureSaysWhyAndLeavesTheInstrumentAsItWas)
{
    writeWav (file ("Library/Samples/Good C3.wav"));
    // This text is 20 bytes long, the count that the expected message for this file reports.
    writeText (file ("Library/Samples/Damaged.wav"), "RIFF, but not really");
    // Opening a pipe for reading blocks until something opens it for writing, so an import that
    // tried would hang here instead of failing.
    ASSERT_EQ (::mkfifo (file ("Library/Samples/Pipe.wav").getFullPathName().toRawUTF8(), 0600), 0);

    juce::String manyZones = fileLine (0, "Good C3.wav");

    // The zones all use one file, so it is the number of zones that breaks the limit, not the
    // number of samples. The keys wrap after 127 to stay valid: zone 128 is back at key 0.
    for (int i = 0; i < 161; ++i)
        manyZones << zoneLine (0, i % 128, i % 128, i % 128);

    struct Case
    {
        const char* what;
        juce::String commands; // shell commands of the tool; empty: it prints `mapping`
        juce::String mapping;
        juce::String message;
        // In seconds, and used only together with commands. The hanging tool sets it to 1 so that
        // the test need not wait for the usual 30.
        int timeLimit = 30;
    };

    // A tool that exits with 0 but yields nothing usable is refused like one that fails, and just
    // the exit code in the text differs. The last four cases each include a good zone on Good
    // C3.wav, so importing what can be imported and dropping the rest would be caught by
    // expectInstrumentAsItWas.
    const Case cases[] = {
        { "malformed lines", {}, "FILE 0 Good C3.wav\nZONE\t0\t0\t0\n",
          "[mapping-unavailable] NKI mapping cannot be read; a complete import is not possible.\n"
          "The analyzer found no usable mapping (exit code 0)." },
        { "an empty mapping", {}, {},
          "[mapping-unavailable] NKI mapping cannot be read; a complete import is not possible.\n"
          "The analyzer found no usable mapping (exit code 0)." },
        { "files but no zone", {}, fileLine (0, "Good C3.wav"),
          "[mapping-unavailable] NKI mapping cannot be read; a complete import is not possible.\n"
          "The analyzer found no usable mapping (exit code 0)." },
        { "a tool that exits non-zero", "echo 'cannot parse this instrument'; exit 3", {},
          "[mapping-unavailable] NKI mapping cannot be read; a complete import is not possible.\n"
          "The analyzer found no usable mapping (exit code 3)." },
        { "a tool that hangs", "exec sleep 60", {},
          "[mapping-unavailable] NKI mapping cannot be read; a complete import is not possible.\n"
          "NKI analysis exceeded 1 seconds.", 1 },
        { "161 zones", {}, manyZones,
          "This instrument contains 161 zones, exceeding the 160-zone limit. No partial import was performed." },
        { "a zone of no file", {}, fileLine (0, "Good C3.wav") + zoneLine (0, 0, 60, 48) + zoneLine (4, 61, 127, 72),
          "The NKI mapping contains a missing sample reference." },
        { "a sample that is nowhere", {}, fileLine (0, "Good C3.wav") + fileLine (1, "C:\\Lib\\Gone.wav")
                                              + zoneLine (0, 0, 60, 48) + zoneLine (1, 61, 127, 72),
          "Referenced sample not found: C:\\Lib\\Gone.wav\nImport cancelled to avoid creating an incomplete instrument." },
        { "a sample that does not decode", {}, fileLine (0, "Good C3.wav") + fileLine (1, "Damaged.wav")
                                                   + zoneLine (0, 0, 60, 48) + zoneLine (1, 61, 127, 72),
          "1 loadable zones out of 2.\n\n\nSample: " + file ("Library/Samples/Damaged.wav").getFullPathName()
              + "\nNKI reference(s): Damaged.wav\nStream opened: OK\nReadable by JUCE: yes | exists: yes | bytes: 20"
                "\nAudio reader: no reader accepted this format" },
        { "a sample that is a pipe, which is never opened", {},
          fileLine (0, "Good C3.wav") + fileLine (1, "Pipe.wav") + zoneLine (0, 0, 60, 48) + zoneLine (1, 61, 127, 72),
          "Referenced sample not found: Pipe.wav\nImport cancelled to avoid creating an incomplete instrument." },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        // Clears the previous case's tool, so that no case can run a leftover script.
        file ("tool").deleteRecursively();

        if (c.commands.isEmpty())
            useMapping (c.mapping);
        else
            p.setKontaktMappingTool (writeTool (file ("tool/nki-map"), c.commands, c.timeLimit));

        EXPECT_FALSE (load());
        // Compared as a whole, so a change of wording or line breaks in the importer has to be
        // made here too.
        EXPECT_EQ (p.getKontaktImportMessage(), messageHeader() + c.message);
        expectInstrumentAsItWas();
    }

    // Called directly because load() is tied to the fixture's instrument. The header would name
    // the missing file, which messageHeader() does not, so just the end of the message is
    // compared.
    EXPECT_FALSE (p.loadKontaktInstrument (file ("Library/Instruments/Gone.nki"), {}, {}, false));
    EXPECT_TRUE (p.getKontaktImportMessage().endsWith ("\n\nNKI file not found: " + file ("Library/Instruments/Gone.nki").getFullPathName()));
    expectInstrumentAsItWas();
}

TEST_F (KontaktImport, SamplesAreOpenedAsALoadOpensThemAndRefusedAsQuickly)
{
    using namespace audiotest;
    writeWav (file ("Library/Samples/Good C3.wav"));
    // Returns a copy, since the memory block ends with the call. A file that cannot be read is
    // recorded as a failure and the lambda still returns.
    const auto shared = [] (const char* path)
    {
        juce::MemoryBlock bytes;
        EXPECT_TRUE (juce::File (ZUV_SHARED_DATA).getChildFile (path).loadFileAsData (bytes));
        const auto* data = static_cast<const uint8_t*> (bytes.getData());
        return Bytes (data, data + bytes.getSize());
    };

    // One file of each class the shared opening refuses from its headers: each once cost a reader
    // gigabytes, seconds or a crash. The import says why after the reader's line, unless the file
    // is simply no audio.
    struct Case { const char* name; Bytes bytes; };
    // The generated Channels.wav holds four frames of 129 channels at 2 bytes a sample, 1032 bytes
    // of audio.
    const Case cases[] = {
        { "Vorbis.wav", shared ("hostile/vorbis-in-wav-hostile.wav") },
        { "Bits.wav", shared ("hostile-readers/wav-244-bytes-byte-rate-divides-by-minus-one.wav") },
        { "Channels.aif", shared ("hostile-readers/aiff-1441-channels.aiff") },
        { "Channels.wav", riffWav (formatChunk (0xfffe, 129, 8000, 16), Bytes (129 * 2 * 4)) },
        { "Loops.wav", pcmWavFile ({ .rf64 = true, .beforeData = { { "smpl", sampleLoops (1u << 31, 0), 0x7ffffff0 } } }) },
        { "Instrument.aif", aiffFile (16, 16, { { "INST", Bytes (20, 0), 0xffffffff } }) },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        const auto sample = file (juce::String ("Library/Samples/") + c.name);
        ASSERT_TRUE (sample.replaceWithData (c.bytes.data(), c.bytes.size()));
        useMapping (fileLine (0, "Good C3.wav") + fileLine (1, c.name) + zoneLine (0, 0, 60, 48) + zoneLine (1, 61, 127, 72));

        // A second processor loads the same file directly to obtain the refusal text that the
        // import must repeat. Using p for this could disturb the zone that is checked afterwards.
        ZUVBrovSamplerAudioProcessor loader;
        EXPECT_FALSE (loader.loadSample (sample, true));
        const auto refusal = loader.getStatusText();

        // Created after the direct load, so that the import alone is measured.
        AllocationCounter allocations;
        const auto started = juce::Time::getMillisecondCounterHiRes();
        EXPECT_FALSE (load());
        // The second covers the whole load, including the run of the mapping tool; the limit for a
        // single allocation is 64 MiB.
        EXPECT_LT (juce::Time::getMillisecondCounterHiRes() - started, 1000.0);
        EXPECT_LT (allocations.getLargestRequest(), (size_t) 64 << 20);

        // One of the two zones is loadable, Good C3.wav, yet the load is refused. The reason is
        // added as a line of its own unless it is the general message for unreadable audio, which
        // would add nothing to the reader's line.
        EXPECT_EQ (p.getKontaktImportMessage(),
                   messageHeader() + "1 loadable zones out of 2.\n\n\nSample: " + sample.getFullPathName()
                       + "\nNKI reference(s): " + c.name + "\nStream opened: OK\nReadable by JUCE: yes | exists: yes | bytes: "
                       + juce::String ((int) c.bytes.size()) + "\nAudio reader: no reader accepted this format"
                       + (refusal == unreadableAudioMessage() ? juce::String() : "\n" + refusal));
        expectInstrumentAsItWas();
        sample.deleteFile();
    }
}

TEST_F (KontaktImport, ClosingTheProcessorStopsARunningAnalysisAtOnce)
{
    auto processor = std::make_unique<ZUVBrovSamplerAudioProcessor>();
    // The file "started" tells the test that the tool is running. With exec the sleep takes the
    // place of the shell, so ending the tool's process ends the sleep as well and leaves no child
    // behind.
    processor->setKontaktMappingTool (writeTool (file ("tool/nki-map"), "touch '" + file ("started").getFullPathName()
                                                                            + "'\nexec sleep 60"));
    // Atomic because the load may finish on another thread. It stays -1 if the load never returns,
    // and becomes 0 for a refused and 1 for a successful load.
    std::atomic<int> loaded { -1 };

    // The instrument's path is captured by value, so the callback does not read the fixture while
    // it runs.
    const auto closingMs = millisecondsToCloseWhileRunning (
        std::move (processor),
        [&loaded, nki = instrument] (ZUVBrovSamplerAudioProcessor& running)
        { loaded = running.loadKontaktInstrumentGroup (nki, {}, {}, false) ? 1 : 0; },
        file ("started"));

    ASSERT_GE (closingMs, 0.0) << "the tool never started";
    EXPECT_LT (closingMs, 2000.0); // a watchdog: the tool's own limit is 30 s
    // A 0 shows both that the load came back and that it reported failure.
    EXPECT_EQ (loaded.load(), 0);
}

TEST_F (KontaktImport, WithoutAToolTheMessageExplainsAndAChosenFolderIsStillRecovered)
{
    writeWav (file ("Recovered/Piano_C3.wav"));
    writeWav (file ("Recovered/Piano_C4.wav"));

    EXPECT_FALSE (load());
    const auto message = p.getKontaktImportMessage();
    EXPECT_TRUE (message.startsWith (messageHeader() + "[mapping-unavailable] NKI mapping cannot be read; a complete import "
                                                       "is not possible.\nNKI analysis tool is missing from the application "
                                                       "resources.\n")) << message;
    EXPECT_TRUE (message.contains ("recovery import")) << message;

    // Recovery does not search for samples by itself: without a folder it is refused, even though
    // usable files exist in Recovered.
    EXPECT_FALSE (load ({}, {}, true));
    EXPECT_EQ (p.getKontaktImportMessage(), messageHeader() + "Select the samples folder explicitly for recovery import.");
    expectInstrumentAsItWas();

    // In recovery the underscores are spaces, so the note names count.
    ASSERT_TRUE (load ({}, file ("Recovered"), true)) << p.getKontaktImportMessage();
    ASSERT_EQ (loadedZones(), 2);
    // The roots are 48 and 60, and the border lies halfway: (48 + 60) / 2 = 54 ends the lower zone
    // and 55 starts the upper one. The outer zones extend to 0 and 127.
    expectKeys (0, 48, 0, 54);
    expectKeys (1, 60, 55, 127);
    EXPECT_EQ (p.getZoneSourceFileName (0), "Piano_C3.wav");
    EXPECT_EQ (p.getPresetName(), "Grand Pad");
}

TEST_F (KontaktImport, AGroupTakesItsSamplesFromTheFolderNearTheInstrument)
{
    writeWav (file ("Library/Instruments/Samples/Piano_C3.wav"));
    writeWav (file ("Library/Instruments/Samples/Piano_C4.wav"));
    writeWav (file ("Library/Instruments/Samples/Strings_C3.wav"));
    writeWav (file ("Library/Instruments/Samples/soft_strings/Any Name.wav"));
    // The name fits the group Piano, so the two zones expected below also show that an undecodable
    // file does not fail a group load.
    writeText (file ("Library/Instruments/Samples/Piano_D3.wav"), "damaged, so skipped");

    // No file or folder name contains Brass, so the message has to list where the import looked.
    EXPECT_FALSE (load ("Brass"));
    const auto message = p.getKontaktImportMessage();
    EXPECT_TRUE (message.startsWith (messageHeader ("Brass") + "No samples found for the selected group.\nMain search folder: "
                                     + file ("Library/Instruments/Samples").getFullPathName() + "\nCandidate folders: "
                                     + file ("Library/Instruments/Samples").getFullPathName() + "\n"))
        << message;
    EXPECT_TRUE (message.contains ("\nSample references extracted from the NKI: (none)\n\nNKI analysis tool is missing"));
    expectInstrumentAsItWas();

    // Outside recovery a note after an underscore is no note: the zones take octaves from C1.
    ASSERT_TRUE (load ("Piano")) << p.getKontaktImportMessage();
    ASSERT_EQ (loadedZones(), 2);
    EXPECT_EQ (p.getZoneName (0), "Piano_C3");
    // The first slot is 24 to 35 with its middle, 29, as the root. The last slot starts at 36 and
    // is stretched to 127, which puts its root at (36 + 127) / 2 = 81, rounded down.
    expectKeys (0, 29, 24, 35);
    expectKeys (1, 81, 36, 127);
    // A group load without a mapping records the instrument as the source, whereas mapped and
    // recovery loads record the sample file.
    EXPECT_EQ (p.getZoneSourceFileName (0), "Grand Pad.nki");

    // A group names a folder too, with underscores for spaces.
    ASSERT_TRUE (load ("Soft Strings")) << p.getKontaktImportMessage();
    ASSERT_EQ (loadedZones(), 1);
    EXPECT_EQ (p.getZoneName (0), "Any Name");
    // A single zone gets the whole keyboard, with 63 as its middle.
    expectKeys (0, 63, 0, 127);

    // "Audio samples" takes the files lying directly in the folder, not in its subfolders.
    ASSERT_TRUE (load ("audio SAMPLES")) << p.getKontaktImportMessage();
    // Piano_C3, Piano_C4 and Strings_C3 remain: the damaged file is skipped and Any Name.wav lies
    // in a subfolder. The group name is matched without regard to case.
    EXPECT_EQ (loadedZones(), 3);
}

TEST_F (KontaktImport, AGroupOfAReadMappingKeepsTheMappedKeysOfItsSamples)
{
    writeWav (file ("Library/Samples/Soft C3.wav"));
    writeWav (file ("Library/Samples/Loud C3.wav"));
    // Both zones cover the same keys and differ in velocity alone, so the velocities below show
    // which of them was kept.
    const auto mapping = fileLine (0, "D:\\Pad\\Soft C3.wav") + fileLine (1, "D:\\Pad\\Loud C3.wav")
                       + zoneLine (0, 40, 50, 45, 0, 63) + zoneLine (1, 40, 50, 45, 64, 127);

    useMapping (mapping);
    ASSERT_TRUE (load ("Soft")) << p.getKontaktImportMessage();
    ASSERT_EQ (loadedZones(), 1);
    EXPECT_EQ (p.getZoneName (0), "Soft C3");
    expectKeys (0, 45, 40, 50, 0, 63);

    // An older instrument ignores the group: its whole mapping loads.
    useMapping ("FORMAT\tNKS_LEGACY\n" + mapping);
    ASSERT_TRUE (load ("Soft")) << p.getKontaktImportMessage();
    EXPECT_EQ (loadedZones(), 2);
}

TEST_F (KontaktImport, MoreThan160SamplesTakeTheFirst160OrAreRefusedInRecovery)
{
    // Five more than there are zones. No mapping is set, so the files are found by group name in
    // the folder beside Instruments.
    for (int i = 1; i <= 165; ++i)
        writeWav (file ("Library/Samples/Tone " + juce::String (i) + ".wav"));

    ASSERT_TRUE (load ("Tone")) << p.getKontaktImportMessage();
    EXPECT_EQ (loadedZones(), 160);
    EXPECT_EQ (p.getZoneName (0), "Tone 1");
    EXPECT_EQ (p.getZoneName (9), "Tone 10"); // natural order, not "Tone 100"
    EXPECT_EQ (p.getZoneName (159), "Tone 160");

    // Puts the fixture's starting state back after the successful load, with zone 0 reinstalled,
    // the other zones emptied and the preset name reset; otherwise expectInstrumentAsItWas could
    // not judge the refused recovery.
    ASSERT_TRUE (p.installSampleInZone (0, before, 44100.0, {}, "BEFORE"));
    for (int z = 1; z < ZUVBrovSamplerAudioProcessor::numZones; ++z)
        p.clearZone (z, true);
    p.setPresetName ("Before");

    // Recovery refuses the same folder outright, where the group load above cut the list at 160
    // without failing.
    EXPECT_FALSE (load ({}, file ("Library/Samples"), true));
    EXPECT_EQ (p.getKontaktImportMessage(),
               messageHeader() + "This folder contains more than 160 samples. Choose a more specific subfolder.");
    expectInstrumentAsItWas();
}

TEST_F (KontaktImport, ARecoveryWithAnUndecodableSampleIsCancelled)
{
    writeWav (file ("Recovered/Good C3.wav"));
    const auto damaged = writeText (file ("Recovered/Damaged.ncw"), "not an NCW file");

    // Good C3.wav could be loaded, but recovery takes all samples or none.
    EXPECT_FALSE (load ({}, file ("Recovered"), true));
    EXPECT_EQ (p.getKontaktImportMessage(), messageHeader() + "Recovery import was incomplete and has been cancelled.\n"
                                                + damaged.getFullPathName() + " : Invalid NCW header or truncated file");
    expectInstrumentAsItWas();

    // Outside recovery the sample is skipped.
    ASSERT_TRUE (load ("Audio samples", file ("Recovered"))) << p.getKontaktImportMessage();
    EXPECT_EQ (loadedZones(), 1);
}

TEST_F (KontaktImport, TheMappedSamplesAreListedOnceInZoneOrder)
{
    writeWav (file ("Library/Samples/B.wav"));
    writeWav (file ("Library/Samples/A.wav"));
    // The zones refer to files 0, 2, 1 and 0. Gone.wav does not exist and is left out without an
    // error, and the second use of B.wav adds nothing, which leaves B and then A.
    useMapping ("FORMAT\tNKS_LEGACY\n" + fileLine (0, "C:\\x\\B.wav") + fileLine (1, "a.WAV") + fileLine (2, "Gone.wav")
                + zoneLine (0, 0, 1, 0) + zoneLine (2, 0, 1, 0) + zoneLine (1, 0, 1, 0) + zoneLine (0, 0, 1, 0));

    bool legacy = false;
    const auto files = p.getKontaktMappedSampleFiles (instrument, &legacy);
    EXPECT_TRUE (legacy);
    ASSERT_EQ (files.size(), 2);
    EXPECT_EQ (files[0], file ("Library/Samples/B.wav"));
    // The mapping says a.WAV, but the path returned carries the name as it is on disk.
    EXPECT_EQ (files[1], file ("Library/Samples/A.wav"));
    // The names come back in lower case, and a caller that does not need the legacy flag may pass
    // null.
    EXPECT_EQ (p.getKontaktMappedSampleNames (instrument, nullptr).joinIntoString (","), "b.wav,a.wav");

    p.setKontaktMappingTool ({});
    // Set to true beforehand, so the check below proves that the call clears the flag even when it
    // has no mapping to read.
    legacy = true;
    EXPECT_TRUE (p.getKontaktMappedSampleFiles (instrument, &legacy).isEmpty());
    EXPECT_FALSE (legacy);
    // Listing samples without a tool gives an empty list and leaves no import message, unlike a
    // load.
    EXPECT_TRUE (p.getKontaktImportMessage().isEmpty());
}
