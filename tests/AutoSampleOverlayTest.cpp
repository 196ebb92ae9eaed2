/*
 * Runs the auto-sample overlay through sampling sessions against a simulated synthesiser and
 * checks the takes, zones, WAV files and dialogs that result. A note sent by the overlay reaches
 * LoopBackOutput, which logs it and marks it as sounding; pushInputBlock turns the sounding note
 * into a sine and feeds it to the processor's recorder. LoopBackInstrument is the state shared by
 * both directions, and the fixture owns it together with a clock moved by hand. A run goes forward
 * when input is pushed, the clock is advanced and the overlay's timerCallback is called, in that
 * order. Most tests begin with runWholeSet and then press the buttons that use the finished set.
 */
#include "core/PluginProcessor.h"
#include "editor/EditorFontResolver.h"
#include "overlays/AutoSampleOverlay.h"
#include "support/AudioRecorderProbe.h"
#include "support/EditorRig.h"
#include "support/FakeEditorDialogs.h"
#include "support/TemporaryFolder.h"

#include <gtest/gtest.h>

#include <cmath>
#include <csignal>
#include <memory>
#include <sys/resource.h>
#include <vector>

namespace
{
constexpr double rate = 48000.0;
constexpr int blockSize = 512;
// Six blocks of 512 frames make each take 3072 frames long, the length the import and export tests
// also expect.
constexpr int toneBlocks = 6; // the recorded part of every note

// What the external instrument received, with whether the recorder was running at that moment.
struct SentNote
{
    int note = 0;
    bool on = false;
    // Taken while the message is being sent, so the log proves the order: a note-on must find the
    // recorder already running, a note-off must find it stopped.
    bool recorderRunning = false;
};

// A synthesiser wired from the MIDI output back into the audio input: it sounds the last note
// switched on until that note is switched off.
struct LoopBackInstrument
{
    // Must be set before the first message goes out, because the output reads the recorder through
    // it without checking for null.
    ZUVBrovSamplerAudioProcessor* processor = nullptr;
    std::vector<SentNote> sent;
    // -1 means silence; otherwise the number of the MIDI note whose sine fills the next input
    // block.
    int sounding = -1;
};

class LoopBackOutput final : public AutoSampleMidiPorts::Output
{
public:
    explicit LoopBackOutput (LoopBackInstrument& instrumentToUse) : instrument (instrumentToUse) {}

    juce::String getName() const override { return "Loop Synth"; }

    void sendMessageNow (const juce::MidiMessage& message) override
    {
        instrument.sent.push_back ({ message.getNoteNumber(), message.isNoteOn(), instrument.processor->getRecorder().isActive() });

        // Only the note-off of the sounding note silences the instrument. If 49 were already on
        // when the note-off for 48 arrived, 49 would go on sounding.
        if (message.isNoteOn())
            instrument.sounding = message.getNoteNumber();
        else if (message.getNoteNumber() == instrument.sounding)
            instrument.sounding = -1;
    }

private:
    LoopBackInstrument& instrument;
};

class LoopBackPorts final : public AutoSampleMidiPorts
{
public:
    explicit LoopBackPorts (LoopBackInstrument& instrumentToUse) : instrument (instrumentToUse) {}

    juce::Array<juce::MidiDeviceInfo> getAvailableDevices() override { return { juce::MidiDeviceInfo ("Loop Synth", "loop") }; }

    // The identifier is ignored: whichever device is opened, the new output writes to the same
    // instrument, so its log covers the whole test even when an output is opened again.
    std::unique_ptr<Output> openDevice (const juce::String&) override { return std::make_unique<LoopBackOutput> (instrument); }

private:
    LoopBackInstrument& instrument;
};

// The instrument's voice for `note`: a sine at the note's pitch, the right side a little quieter.
float voice (int note, int frame, int channel)
{
    // Equal temperament around note 69 at 440 Hz: an octave lower, note 57 gives 440 * 2^(-12/12)
    // = 220 Hz. Computing the sine from the frame number alone lets a test predict any recorded
    // sample without keeping a phase.
    const double hz = 440.0 * std::pow (2.0, (note - 69) / 12.0);
    return (float) ((channel == 0 ? 0.5 : 0.4) * std::sin (6.283185307179586 * hz * frame / rate));
}

// The recorder's input gain at 0 dB: half of unity.
constexpr float recordGain = 0.5f;

class AutoSampleRun : public ::testing::Test
{
protected:
    ZUVBrovSamplerAudioProcessor p;
    LoopBackInstrument instrument;
    FakeEditorDialogs dialogs;
    double now = 1000.0;
    // Declared after the processor, the instrument and the clock, so it is destroyed before the
    // objects it works with.
    std::unique_ptr<AutoSampleOverlay> overlay;

    // The order matters: the instrument needs its processor before a note can be sent, and the
    // loop ports must be in place before "Loop Synth" is selected, because that is the name they
    // list. The overlay comes last and finds the output already chosen.
    void SetUp() override
    {
        p.prepareToPlay (rate, blockSize);
        instrument.processor = &p;
        p.setAutoSampleMidiPorts (std::make_unique<LoopBackPorts> (instrument));
        ASSERT_TRUE (p.setAutoSampleMidiOutput ("Loop Synth"));
        makeOverlay();
    }

    void makeOverlay()
    {
        overlay = std::make_unique<AutoSampleOverlay> (p, nullptr);
        // The paint test reads pixels at fixed coordinates, which hold for this size.
        overlay->setSize (1280, 731);
        // The lambda reads the fixture's member at each call, so adding to it moves the overlay's
        // time without any real waiting.
        overlay->setClock ([this] { return now; });
    }

    juce::TextButton& button (const juce::String& name) { return editortest::find<juce::TextButton> (*overlay, name); }
    // A click as the user makes it: delivered through the message loop, and only when enabled.
    void click (const juce::String& name)
    {
        button (name).triggerClick();
        editortest::pumpMessages (2);
    }

    // Typing a name: the editor reports the change through the message loop.
    void typeName (const juce::String& text)
    {
        editortest::find<juce::TextEditor> (*overlay, "SAMPLE NAME").setText (text, true);
        editortest::pumpMessages (2);
    }

    // One block of the audio input: the sounding note, or silence.
    void pushInputBlock (int firstFrame)
    {
        // Both vectors start as zeros, so with nothing sounding the block is plain silence. The
        // first frame number carries the phase from block to block: the second tone block starts
        // at 512, where the first one ended.
        std::vector<float> left (blockSize), right (blockSize);

        if (instrument.sounding >= 0)
            for (int i = 0; i < blockSize; ++i)
            {
                left[(size_t) i] = voice (instrument.sounding, firstFrame + i, 0);
                right[(size_t) i] = voice (instrument.sounding, firstFrame + i, 1);
            }

        const float* channels[] { left.data(), right.data() };
        p.pushAudioInputForRecording (channels, 2, blockSize);
    }

    // The current note: silence before the instrument answers (below the threshold, so not kept),
    // the note's sound, then the duration passes and the overlay's tick ends the note.
    void playCurrentNote (bool audible = true)
    {
        // Kept so that a muted note can be put back before the tick. The note-off sent by the tick
        // then matches the sounding note, as it would with a real instrument.
        const int sounding = instrument.sounding;

        if (! audible)
            instrument.sounding = -1;

        for (int b = 0; b < 2; ++b)
        {
            // Silences the instrument for the two leading blocks only. For a muted note the kept
            // value is already -1, so the tone blocks after them stay silent as well.
            const int keep = instrument.sounding;
            instrument.sounding = -1;
            pushInputBlock (0);
            instrument.sounding = keep;
        }

        for (int b = 0; b < toneBlocks; ++b)
            pushInputBlock (b * blockSize);

        instrument.sounding = sounding;
        // The clock has to pass the note's duration before the tick, or the tick would find the
        // note still in progress. The same tick also starts the following note: after START and
        // one call of this method, note 49 is sounding.
        now += 3000.0;
        overlay->timerCallback();
    }

    void runWholeSet (const juce::String& name = "  Piano  ")
    {
        // START works while the name is still empty; the name is typed once the notes are
        // captured. The spaces around the default name let the import test show that they are
        // trimmed.
        click ("START");

        while (overlay->isRunning())
            playCurrentNote();

        typeName (name);
    }
};

TEST_F (AutoSampleRun, EachNoteIsPlayedRecordedFromItsOnsetAndReleasedAfterTheRecordingStops)
{
    runWholeSet();

    ASSERT_TRUE (overlay->isSetComplete());
    ASSERT_EQ (overlay->getTakes().size(), 25u);
    // One on and one off for each of the 25 notes from 48 to 72, two octaves and the closing C.
    ASSERT_EQ (instrument.sent.size(), 50u);

    for (int i = 0; i < 25; ++i)
    {
        SCOPED_TRACE (i);
        const int note = 48 + i;
        // Messages come in strict pairs, so notes never overlap: entries 0 and 1 switch 48 on and
        // off, entries 2 and 3 do the same for 49.
        const auto& on = instrument.sent[(size_t) (2 * i)];
        const auto& off = instrument.sent[(size_t) (2 * i + 1)];
        EXPECT_TRUE (on.on && on.note == note && on.recorderRunning);
        EXPECT_TRUE (! off.on && off.note == note && ! off.recorderRunning);

        const auto& take = overlay->getTakes()[(size_t) i];
        EXPECT_EQ (take.note, note);
        EXPECT_EQ (take.sampleRate, rate);
        ASSERT_EQ (take.buffer->getNumChannels(), 2);
        ASSERT_EQ (take.buffer->getNumSamples(), toneBlocks * blockSize); // the silence before the note is trimmed

        // Steps of 37 check 84 frames per channel, from 0 to exactly 3071, the last one. Frame 0
        // of the sine is exactly zero, yet it must still open the take: a trim that began at the
        // first loud sample would shift every comparison.
        for (int ch = 0; ch < 2; ++ch)
            for (int f = 0; f < take.buffer->getNumSamples(); f += 37)
                ASSERT_NEAR (take.buffer->getSample (ch, f), recordGain * voice (note, f, ch), 1.0e-6) << "channel " << ch << " frame " << f;
    }

    EXPECT_TRUE (button ("IMPORT INTO ZUV").isEnabled());
    EXPECT_TRUE (button ("EXPORT WAV").isVisible());
    // A complete set locks START. A run that ends with a note missing leaves it enabled, as a
    // later test checks.
    EXPECT_FALSE (button ("START").isEnabled());
}

TEST_F (AutoSampleRun, TheSetImportsAsOneZonePerNoteKeyedToItsNote)
{
    runWholeSet();
    ASSERT_TRUE (button ("IMPORT INTO ZUV").isEnabled());
    click ("IMPORT INTO ZUV");

    const juce::StringArray names { "C", "C#", "D", "D#", "E", "F", "F#", "G", "G#", "A", "A#", "B" };

    for (int zone = 0; zone < 25; ++zone)
    {
        SCOPED_TRACE (zone);
        const int note = 48 + zone;
        // Zone numbers in names count from one and octaves start at -2: zone 0 holds note 48, 48 %
        // 12 = 0 and 48 / 12 - 2 = 2, giving "AUTO ZONE 1 - Piano C2". Zone 24 holds note 72 and
        // ends in "C4".
        EXPECT_EQ (p.getZoneName (zone), "AUTO ZONE " + juce::String (zone + 1) + " - Piano " + names[note % 12] + juce::String (note / 12 - 2));
        EXPECT_TRUE (p.isZoneLoaded (zone));
        // Low, high and root are the same note, so each sample answers to its own key alone.
        EXPECT_EQ (p.getZoneLowNote (zone), note);
        EXPECT_EQ (p.getZoneHighNote (zone), note);
        EXPECT_EQ (p.getZoneRootNote (zone), note);
        EXPECT_EQ (p.getZoneSampleLength (zone), toneBlocks * blockSize);
    }

    EXPECT_FALSE (p.isZoneLoaded (25));
    EXPECT_EQ (p.getSelectedZone(), 0);
    ASSERT_EQ (dialogs.requests.size(), 1u);
    EXPECT_EQ (dialogs.requests.front().request.title, "IMPORT COMPLETE");
    EXPECT_EQ (dialogs.requests.front().request.text, "Captured notes are mapped in ZUV.");
    EXPECT_TRUE (overlay->isSetComplete()); // the set can be imported and exported again
}

TEST_F (AutoSampleRun, ExportWritesOne24BitStereoWavPerNoteIntoANewFolderEachTime)
{
    TemporaryFolder chosen ("zuv-auto-export");
    // The slash and the question mark cannot stay in a file name, so the folders and files below
    // are named "Piano".
    runWholeSet ("Pia/no?");
    juce::WavAudioFormat wav;

    // The same parent folder is chosen three times. Each export must make a folder of its own with
    // a numbered suffix and leave the earlier ones as they are.
    for (const auto* folderName : { "Piano C2 - C4", "Piano C2 - C4_2", "Piano C2 - C4_3" })
    {
        SCOPED_TRACE (folderName);
        // Cleared in each round so that the count of one below covers this export's message alone.
        dialogs.requests.clear();
        click ("EXPORT WAV");
        ASSERT_EQ (dialogs.choosers.size(), 1u);
        EXPECT_EQ (dialogs.choosers.front().request.title, "Choose a folder for the WAV files");
        EXPECT_TRUE ((dialogs.choosers.front().request.flags & juce::FileBrowserComponent::canSelectDirectories) != 0);
        dialogs.answerChooser ({ chosen.get() });

        const auto folder = chosen.getChildFile (folderName);
        ASSERT_TRUE (folder.isDirectory());
        EXPECT_EQ (folder.getNumberOfChildFiles (juce::File::findFiles), 25);
        ASSERT_EQ (dialogs.requests.size(), 1u);
        EXPECT_EQ (dialogs.requests.front().request.title, "EXPORT COMPLETE");
        EXPECT_EQ (dialogs.requests.front().request.text, "WAV files saved in " + folder.getFullPathName());
    }

    // Reading the first folder back gives the takes, to 24-bit precision.
    for (const auto& take : overlay->getTakes())
    {
        const auto file = chosen.getChildFile ("Piano C2 - C4").getChildFile (overlay->noteFileName (take.note));
        SCOPED_TRACE (file.getFileName());
        // The stream is released to the reader, which then owns it; the true argument has JUCE
        // delete the stream if no reader can be made.
        std::unique_ptr<juce::AudioFormatReader> reader (wav.createReaderFor (file.createInputStream().release(), true));
        ASSERT_NE (reader, nullptr);
        EXPECT_EQ (reader->numChannels, 2u);
        EXPECT_EQ (reader->bitsPerSample, 24u);
        EXPECT_EQ (reader->sampleRate, rate);
        ASSERT_EQ (reader->lengthInSamples, take.buffer->getNumSamples());

        juce::AudioBuffer<float> back (2, take.buffer->getNumSamples());
        ASSERT_TRUE (reader->read (&back, 0, back.getNumSamples(), 0, true, true));

        // The tolerance is one step of a 24-bit sample, 1 / 2^23 or about 0.00000012, the most
        // that rounding to the file format may cost.
        for (int ch = 0; ch < 2; ++ch)
            for (int f = 0; f < back.getNumSamples(); ++f)
                ASSERT_NEAR (back.getSample (ch, f), take.buffer->getSample (ch, f), 1.0 / (1 << 23));
    }

    // Illegal file-name characters stay in the zone names only.
    EXPECT_TRUE (chosen.getChildFile ("Piano C2 - C4").getChildFile ("Piano C#2.wav").existsAsFile());
    // Exporting by itself maps nothing into the zones.
    EXPECT_FALSE (p.isZoneLoaded (0));
}

TEST_F (AutoSampleRun, ImportAndExportWritesEveryFileThenMapsTheZones)
{
    TemporaryFolder chosen ("zuv-auto-export");
    runWholeSet ("Pia/no");
    click ("IMPORT + EXPORT");
    dialogs.answerChooser ({ chosen.get() });

    const auto folder = chosen.getChildFile ("Piano C2 - C4");
    EXPECT_EQ (folder.getNumberOfChildFiles (juce::File::findFiles), 25);
    // The zone name keeps the slash that the folder name lost, so the two names are derived
    // separately from the typed text.
    EXPECT_EQ (p.getZoneName (24), "AUTO ZONE 25 - Pia/no C4");
    ASSERT_EQ (dialogs.requests.size(), 1u);
    EXPECT_EQ (dialogs.requests.front().request.title, "IMPORT + EXPORT COMPLETE");
    EXPECT_EQ (dialogs.requests.front().request.text,
               "Captured notes are mapped in ZUV. WAV files saved in " + folder.getFullPathName());
}

TEST_F (AutoSampleRun, ExportFailuresAreReportedAndStopTheExport)
{
    runWholeSet ("Piano");

    struct Case
    {
        const char* name;
        // Spoil runs after the chooser has opened and before it is answered, restore right after
        // the answer. A null spoil also selects /proc as the chosen folder.
        std::function<void (const juce::File&)> spoil, restore; // none: the chosen folder is /proc
        const char* text;
        bool folderMade;
    };

    // The file size limit belongs to the whole process, so the old value is saved here and put
    // back after the case; otherwise later tests could not write their files.
    rlimit previousLimit {};
    getrlimit (RLIMIT_FSIZE, &previousLimit);

    const Case cases[] {
        // A folder nobody may make folders in, not even the superuser.
        { "unwritable folder", nullptr, nullptr, "Could not create the WAV folder.", false },
        // A disk that takes no file as long as a take.
        { "full disk",
          [] (const juce::File&) {
              // By default this signal ends the process when a write passes the limit. Ignored, it
              // lets the write fail with an error that the export can report. A take needs 3072 *
              // 2 * 3 = 18432 bytes of samples, well over the 4096 allowed.
              std::signal (SIGXFSZ, SIG_IGN);
              rlimit small { 4096, RLIM_INFINITY };
              setrlimit (RLIMIT_FSIZE, &small);
          },
          [&previousLimit] (const juce::File&) { setrlimit (RLIMIT_FSIZE, &previousLimit); }, "Could not write Piano C2.wav", true },
        // The set was cleared while the chooser was open: no empty folder, no completion.
        { "set cleared", [this] (const juce::File&) { click ("CLEAR"); }, [] (const juce::File&) {},
          "The captured set changed before the folder was chosen. Nothing was written.", false },
    };

    // All cases export the one set captured above, so the case that clears it has to stay last.
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        TemporaryFolder temporary ("zuv-auto-export");
        const auto chosen = c.spoil != nullptr ? temporary.get() : juce::File ("/proc");
        dialogs.requests.clear();
        click ("IMPORT + EXPORT");

        if (c.spoil != nullptr)
            c.spoil (chosen);

        dialogs.answerChooser ({ chosen });

        // Restored before the first assertion, because a failed ASSERT leaves the test at once and
        // would keep the limit in force.
        if (c.restore != nullptr)
            c.restore (chosen);

        ASSERT_EQ (dialogs.requests.size(), 1u);
        EXPECT_EQ (dialogs.requests.front().request.title, "EXPORT FAILED");
        EXPECT_EQ (dialogs.requests.front().request.text, c.text);
        const auto folder = chosen.getChildFile ("Piano C2 - C4");
        EXPECT_EQ (folder.isDirectory(), c.folderMade);
        // In the full disk case the folder itself remains, but no partly written file may be left
        // in it. For a folder that was not made the count is zero as well.
        EXPECT_EQ (folder.getNumberOfChildFiles (juce::File::findFilesAndDirectories | juce::File::ignoreHiddenFiles), 0);
        EXPECT_FALSE (p.isZoneLoaded (0)); // no import after a failed export
    }
}

TEST_F (AutoSampleRun, ACancelledChooserDoesNothing)
{
    TemporaryFolder chosen ("zuv-auto-export");
    runWholeSet();
    click ("EXPORT WAV");
    // An empty list of files stands for a chooser closed without a choice.
    dialogs.answerChooser ({});
    EXPECT_TRUE (dialogs.requests.empty());
    EXPECT_EQ (chosen.get().getNumberOfChildFiles (juce::File::findFilesAndDirectories), 0);
}

TEST_F (AutoSampleRun, ANoteThatNeverReachesTheThresholdLeavesTheSetIncomplete)
{
    click ("START");

    // The fourth note, 51, stays silent while the rest are heard, so the run goes on past a miss.
    for (int i = 0; overlay->isRunning(); ++i)
        playCurrentNote (i != 3);

    EXPECT_TRUE (overlay->isFinished());
    EXPECT_FALSE (overlay->isSetComplete());
    EXPECT_EQ (overlay->getCapturedCount(), 24);
    // A missed note leaves no gap in the list: index 3 holds note 52, not 51. Take positions
    // therefore match note offsets only in a complete set.
    EXPECT_EQ (overlay->getTakes()[3].note, 52);
    EXPECT_FALSE (button ("IMPORT INTO ZUV").isVisible());
    EXPECT_TRUE (button ("START").isEnabled());

    typeName ("Piano");
    // Called directly, past the hidden button and with a valid name: the import itself must refuse
    // an incomplete set.
    EXPECT_FALSE (overlay->importCapturedTakes (true));
    EXPECT_FALSE (p.isZoneLoaded (0));
}

TEST_F (AutoSampleRun, TheOutputButtonsNeedANameThatSurvivesAsAFileName)
{
    runWholeSet ("");

    struct Case { const char* text; bool enabled; };

    // What counts is the text left after trimming and removing characters that a file name cannot
    // hold. Three spaces or "\"?*" leave nothing, while "a/b" still leaves "ab".
    for (const auto& c : { Case { "", false }, Case { "   ", false }, Case { "\"?*", false }, Case { " Keys ", true }, Case { "a/b", true } })
    {
        SCOPED_TRACE (c.text);
        typeName (c.text);

        for (const auto* name : { "IMPORT INTO ZUV", "EXPORT WAV", "IMPORT + EXPORT" })
            EXPECT_EQ (button (name).isEnabled(), c.enabled) << name;
    }
}

TEST_F (AutoSampleRun, ClosingTheOverlayMidRunReleasesTheNoteAndStopsTheRecorder)
{
    click ("START");
    playCurrentNote();
    // The first note has ended and the second has begun, so the overlay is destroyed with a note
    // held and the recorder running.
    ASSERT_EQ (instrument.sounding, 49);
    ASSERT_TRUE (p.getRecorder().isActive());

    overlay.reset();

    EXPECT_EQ (instrument.sounding, -1);
    EXPECT_FALSE (instrument.sent.back().on);
    EXPECT_EQ (instrument.sent.back().note, 49);
    EXPECT_FALSE (p.getRecorder().isActive());
}

TEST_F (AutoSampleRun, ClosingTheOverlayOutsideARunLeavesTheRecorderAlone)
{
    // The recording overlay may be recording: only a run of this overlay is stopped.
    p.startAudioRecording (-60.0f);
    overlay.reset();
    EXPECT_TRUE (p.getRecorder().isActive());
    EXPECT_TRUE (instrument.sent.empty());
}

TEST_F (AutoSampleRun, ARunWhoseTakesWouldNotFitInMemoryIsRefusedBeforeItStarts)
{
    // 49 notes of 60 s at 96 kHz would hold about 2.1 GiB of takes.
    p.prepareToPlay (96000.0, blockSize);
    click ("OCTAVES");
    ASSERT_TRUE (dialogs.answerMenu (4));
    click ("DURATION");
    ASSERT_TRUE (dialogs.answerMenu (10));
    // Confirms that both menu answers took effect, since the refusal below depends on the length
    // and number of notes.
    ASSERT_EQ (button ("OCTAVES").getButtonText(), "OCTAVES: 4");
    ASSERT_EQ (button ("DURATION").getButtonText(), "DURATION  60.0 s");

    click ("START");

    EXPECT_FALSE (overlay->isRunning());
    EXPECT_TRUE (instrument.sent.empty());
    EXPECT_FALSE (p.getRecorder().isActive());
    ASSERT_EQ (dialogs.requests.size(), 1u);
    EXPECT_EQ (dialogs.requests.front().request.title, "SAMPLING NOT STARTED");
    // The size is 49 notes * 5,760,000 frames * 2 channels * 4 bytes = 2,257,920,000 bytes, which
    // is 2.1 when divided by 2^30.
    EXPECT_TRUE (dialogs.requests.front().request.text.contains ("2.1 GB")) << dialogs.requests.front().request.text;
    dialogs.requests.clear();

    // Within the limit the same run starts.
    overlay->setTakeMemoryLimit (juce::int64 (3) << 30);
    // Three times 2^30 bytes is more than the run needs. The limit is built as a 64-bit value
    // because 3 << 30 does not fit in a 32-bit int.
    click ("START");
    EXPECT_TRUE (overlay->isRunning());
    EXPECT_TRUE (dialogs.requests.empty());
}

TEST_F (AutoSampleRun, ClearAndStartRemoveOnlyTheAutoZonesTheyOwn)
{
    const auto audio = std::make_shared<juce::AudioBuffer<float>> (2, 64);
    audio->clear();
    audio->setSample (0, 0, 0.5f);

    // A zone is owned when its name is "AUTO ZONE" with the zone's own one-based number, alone or
    // followed by " - " and more text. START removes owned zones past the 25 notes of the coming
    // run, from index 25; CLEAR removes them up to index 48, the last zone of the longest run of
    // 49 notes.
    struct Case { int zone; const char* name; bool removedByStart, removedByClear; };

    const Case cases[] {
        { 0, "AUTO ZONE 1", false, true },
        { 1, "AUTO ZONE 2 - Strings C#2", false, true },
        { 2, "AUTO ZONE 12", false, false },   // another zone's number
        { 3, "AUTO ZONE 4x", false, false },   // not the prefix alone
        { 4, "MY PIANO", false, false },
        { 25, "AUTO ZONE 26 - Old", true, true },
        { 48, "AUTO ZONE 49", true, true },
        { 49, "AUTO ZONE 50", false, false },  // beyond any run
    };

    // Both rounds install the same zones again, so the second does not depend on what the first
    // removed.
    for (const bool viaClear : { false, true })
    {
        SCOPED_TRACE (viaClear ? "CLEAR" : "START");

        for (const auto& c : cases)
            ASSERT_TRUE (p.installSampleInZone (c.zone, audio, rate, {}, c.name));

        p.setPresetName ("AUTO ZONE 3 - Strings");
        click (viaClear ? "CLEAR" : "START");

        for (const auto& c : cases)
        {
            SCOPED_TRACE (c.name);
            EXPECT_EQ (! p.isZoneLoaded (c.zone), viaClear ? c.removedByClear : c.removedByStart);
        }

        if (viaClear)
        {
            EXPECT_EQ (p.getSelectedZone(), 0);
            EXPECT_EQ (p.getPresetName(), "INIT PATCH");
        }

        // Ends the run begun in the START round, so that the CLEAR round starts from rest.
        click ("STOP");
    }
}

TEST_F (AutoSampleRun, TheRangeMovesByOctavesWithinItsLimitsAndNamesItsNotes)
{
    struct Label { int note; const char* label; };

    // Notes outside 24 to 120 take the label of the nearest limit: 10 reads as C0 and 127 as C8.
    for (const auto& c : { Label { 48, "C2" }, Label { 60, "C3" }, Label { 61, "C#3" }, Label { 24, "C0" }, Label { 120, "C8" },
                           Label { 10, "C0" }, Label { 127, "C8" } })
        EXPECT_EQ (overlay->noteLabel (c.note), c.label) << c.note;

    EXPECT_EQ (overlay->rangeLabel (48, 2), "C2 - C4");

    // Four octave steps lead from 48 to 96. Two octaves above that is 120, the top of the range,
    // so a fifth step is not offered.
    for (int i = 0; i < 4; ++i)
        click ("+");

    EXPECT_EQ (overlay->getStartNote(), 96);
    EXPECT_FALSE (button ("+").isEnabled());
    click ("-");
    EXPECT_EQ (overlay->getStartNote(), 84);

    click ("OCTAVES");
    ASSERT_EQ (dialogs.menus.size(), 1u);
    juce::StringArray texts;

    for (juce::PopupMenu::MenuItemIterator it (dialogs.menus.front().menu); it.next();)
        texts.add (it.getItem().text + (it.getItem().isTicked ? " *" : ""));

    // From 84, three octaves end exactly at 120. Four would reach 132, so that entry shows the
    // start moved down to 72, and choosing it below makes the move.
    EXPECT_EQ (texts, juce::StringArray ({ "2 OCTAVES  (C5 - C7) *", "3 OCTAVES  (C5 - C8)", "4 OCTAVES  (C4 - C8)" }));
    dialogs.answerMenu (4);
    EXPECT_EQ (overlay->getStartNote(), 72);
    EXPECT_EQ (overlay->getNoteCount(), 49);
    EXPECT_FALSE (button ("+").isEnabled());

    // Four steps go from 72 down to 24; the fifth click meets a disabled button and changes
    // nothing.
    for (int i = 0; i < 5; ++i)
        click ("-");

    EXPECT_EQ (overlay->getStartNote(), 24);
    EXPECT_FALSE (button ("-").isEnabled());
}
} // namespace

namespace
{
TEST_F (AutoSampleRun, PaintsTheTakeAsItIsRecordedAndTheInputMeter)
{
    editortest::quietXlibErrors();
    juce::SharedResourcePointer<EditorFontResolver> fonts;
    const juce::Colour meterGreen (0xff61d477);

    // Mid-run: the curve spans the note's whole duration, so a short recording fills only its start.
    click ("START");
    pushInputBlock (0);
    pushInputBlock (blockSize);
    // The clock has not moved, so this tick refreshes the display without ending the note.
    overlay->timerCallback();
    auto image = editortest::renderToPng (*overlay, "auto-sample-running.png");

    // Columns the curve lights (its lines lie across pixel edges, tinting two columns at half
    // strength); the grid's own columns, every 42 px from x 84, are left out.
    const auto blueColumns = [&image] (int from, int to)
    {
        int columns = 0;

        // Between 200 and 400 this skips columns 210, 252, 294, 336 and 378; between 58 and 66 it
        // skips none.
        for (int x = from; x < to; ++x)
            if ((x - 84) % 42 != 0 && image.getPixelAt (x, 226).getBlue() > 48)
                ++columns;

        return columns;
    };

    EXPECT_GE (blueColumns (58, 66), 2);
    EXPECT_EQ (blueColumns (200, 400), 0);

    // Complete: the meter at (948, 162), its bars 208 px long from x 966.
    click ("STOP");
    click ("START");

    while (overlay->isRunning())
        playCurrentNote();

    typeName ("Piano");
    // The peaks still hold what the run left behind. Zeroed, they can come only from the single
    // block pushed below.
    recorderOf (p).inputPeakLeft = 0.0f;
    recorderOf (p).inputPeakRight = 0.0f;
    instrument.sounding = 69;
    pushInputBlock (0); // peaks 0.25 and 0.2: meter levels 0.5 and 0.4
    overlay->timerCallback();
    image = editortest::renderToPng (*overlay, "auto-sample-complete.png");

    // The upper bar, the left channel, is lit for 208 * 0.5 = 104 px and ends at 1070, between the
    // two columns read. The lower bar is lit for 208 * 0.4, about 83 px, and ends near 1049.
    EXPECT_EQ (image.getPixelAt (1000, 170), meterGreen);
    EXPECT_EQ (image.getPixelAt (1066, 170), meterGreen);
    EXPECT_NE (image.getPixelAt (1075, 170), meterGreen);
    EXPECT_EQ (image.getPixelAt (1045, 185), meterGreen);
    EXPECT_NE (image.getPixelAt (1055, 185), meterGreen);
}
} // namespace

namespace
{
TEST_F (AutoSampleRun, TheMidiMenuChoosesTheOutputAndInternalPlaysThePluginItself)
{
    EXPECT_EQ (button ("MIDI").getButtonText(), "MIDI: Loop Synth");
    click ("MIDI");
    ASSERT_EQ (dialogs.menus.size(), 1u);
    juce::StringArray items;

    for (juce::PopupMenu::MenuItemIterator it (dialogs.menus.front().menu); it.next();)
        items.add (juce::String (it.getItem().itemID) + " " + it.getItem().text + (it.getItem().isTicked ? " *" : ""));

    EXPECT_EQ (items, juce::StringArray ({ "1 INTERNAL", "2 Loop Synth *" }));
    dialogs.answerMenu (1);
    EXPECT_EQ (button ("MIDI").getButtonText(), "MIDI: INTERNAL");
    EXPECT_EQ (p.getAutoSampleMidiOutputName(), "INTERNAL");

    click ("START");
    // The internal output presses the plugin's own keyboard on channel 1, and nothing goes to the
    // external instrument.
    EXPECT_TRUE (p.getKeyboardState().isNoteOn (1, 48));
    EXPECT_TRUE (instrument.sent.empty());

    click ("STOP");
    EXPECT_FALSE (p.getKeyboardState().isNoteOn (1, 48));
}
} // namespace

namespace
{
TEST_F (AutoSampleRun, HidingPausesARunWithItsNoteHeldAndShowingEndsAnOverdueNoteAtOnce)
{
    overlay->setVisible (true);
    EXPECT_TRUE (overlay->isTimerRunning());
    click ("START");
    pushInputBlock (0);

    overlay->setVisible (false);
    EXPECT_FALSE (overlay->isTimerRunning());
    // The duration passes while the overlay is hidden. Pumping messages gives a timer left running
    // the chance to end the note, which must not happen.
    now += 10000.0;
    editortest::pumpMessages (60);
    EXPECT_EQ (instrument.sounding, 48);
    EXPECT_TRUE (overlay->getTakes().empty());

    // Shown again, the first tick finds the duration passed.
    overlay->setVisible (true);
    editortest::pumpMessages (100);
    // Just one take, although the clock moved far ahead: the overdue note ends and the next one
    // starts, counting its duration from the present time.
    ASSERT_EQ (overlay->getTakes().size(), 1u);
    EXPECT_EQ (overlay->getTakes().front().note, 48);
    EXPECT_EQ (instrument.sounding, 49);
    overlay->setVisible (false);
}
} // namespace
