/*
 * Checks the questions and messages the editor shows when an import needs the external converter,
 * an installation or a Kontakt samples folder. The fixture points the converter path, its work
 * folders, the settings and the installation root into a temporary folder, and a shell script
 * plays the converter. A test writes that script, starts an import on the editor, pumps messages
 * until a request is recorded, checks its wording and buttons, and answers it. It then waits for
 * idle() and looks at the zones, the arguments the script was given and the work folders left
 * over.
 */
#include "editor/ConverterInstallLaunch.h"
#include "formats/ConverterLocation.h"
#include "support/EditorRig.h"
#include "support/FakeConverter.h"
#include "support/FakeEditorDialogs.h"
#include "support/KontaktFixtures.h"
#include "support/ScopedEnvironment.h"
#include "support/WavHeaderOnly.h"

#include <gtest/gtest.h>

#include <functional>

namespace
{
using namespace editortest;
using Request = EditorDialogs::Request;

// Folds text, result and shortcut key into one string per button, so a whole row is compared at
// once. A button "Load" with result 1 on the return key gives "Load=1 return"; one without either
// key gets no suffix.
juce::StringArray buttonsOf (const Request& request)
{
    juce::StringArray texts;

    for (const auto& button : request.buttons)
        texts.add (button.text + "=" + juce::String (button.result)
                   + (button.key == juce::KeyPress (juce::KeyPress::returnKey)   ? " return"
                      : button.key == juce::KeyPress (juce::KeyPress::escapeKey) ? " escape"
                                                                                 : ""));

    return texts;
}

// The combo box of a dialog, its first entry preselected.
void expectChoice (const Request& request, const char* name, const char* label, const juce::StringArray& items)
{
    // Keeps the lines below from reading an empty optional. An ASSERT leaves this helper only, so
    // the calling test goes on after the failure.
    ASSERT_TRUE (request.choice.has_value());
    EXPECT_EQ (request.choice->name, name);
    EXPECT_EQ (request.choice->label, label);
    EXPECT_EQ (request.choice->items, items);
    EXPECT_EQ (request.choice->selected, 0);
}

// Writes three programs out of natural order, in folders, with their sample.
const char* const threePrograms = "mkdir -p \"$out/Sub\"\n"
                                  "cp \"$here/tone.wav\" \"$out/tone.wav\"\n"
                                  "printf '<region> sample=tone.wav\\n' > \"$out/Bank 10.sfz\"\n"
                                  "printf '<region> sample=tone.wav\\n' > \"$out/bank 2.sfz\"\n"
                                  "printf '<region> sample=../tone.wav key=50\\n' > \"$out/Sub/A.sfz\"\n";

// One .sfz means there is nothing to choose from, so an import with this script loads without
// asking. $here is where SetUp puts tone.wav, and $out is where the converted files go.
const char* const oneProgram = "cp \"$here/tone.wav\" \"$out/tone.wav\"\n"
                               "printf '<region> sample=tone.wav\\n' > \"$out/Only.sfz\"\n";

// A window on a processor, with the converter a script of the test's own, its work folders, the
// settings and the installation root all in the test's folder, and every dialog answered here.
class EditorImport : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE (temp.wasCreated());
        // TMPDIR points here, so the folder has to exist before a conversion creates its work
        // folder in it.
        ASSERT_TRUE (temp.getChildFile ("tmp").createDirectory());
        fakeconverter::writeWav (converter.getSiblingFile ("tone.wav"));
        quietXlibErrors();
        // The caller owns the editor that createEditorIfNeeded returns. The cast gives null for
        // any other editor type, and the next line stops the test in that case.
        editor.reset (dynamic_cast<ZUVBrovSamplerAudioProcessorEditor*> (processor.createEditorIfNeeded()));
        ASSERT_NE (editor, nullptr);
    }

    void TearDown() override
    {
        // JUCE requires the processor to be told before its editor is deleted, or it would keep a
        // pointer to an editor that is gone.
        processor.editorBeingDeleted (editor.get());
        editor.reset();
    }

    // The default text serves wherever the contents do not matter, because the script standing in
    // for the converter does not read its source.
    juce::File file (const juce::String& path, const juce::String& text = "source") const
    {
        return kontakttest::writeText (temp.getChildFile (path), text);
    }

    // Replaces the whole script, so a test can change what the next conversion does. Until it is
    // called no converter exists, since SetUp writes just the tone beside it.
    void converterDoes (const juce::String& body) { fakeconverter::writeScript (converter, body); }

    juce::StringArray converterArguments() const { return fakeconverter::recordedArguments (converter); }

    // Lists the conversions still on disk. The name is matched directly in the TMPDIR folder and
    // not below it, so each work folder counts once.
    juce::Array<juce::File> workFolders() const
    {
        return temp.getChildFile ("tmp").findChildFiles (juce::File::findDirectories, false, "ZUV-ConvertWithMoss*");
    }

    // Looks at the window and at the processor. The window is also busy while it asks about an MPC
    // project, with no job running, and a job can run after the window has become free.
    bool idle() { return ! editor->isImportBusy() && processor.getBackgroundJobs().getNumRunning() == 0; }

    int loadedZones()
    {
        int count = 0;

        for (int z = 0; z < ZUVBrovSamplerAudioProcessor::numZones; ++z)
            count += processor.isZoneLoaded (z) ? 1 : 0;

        return count;
    }

    // Members are built from top to bottom, and the later ones depend on the earlier. The folder
    // gives the paths, the environment is set before the processor exists, and the dialogs are
    // there before the editor can ask anything. Destruction runs the other way, so the processor
    // is gone before the variables are.
    fakeconverter::ConverterTestTurn turn;
    juce::ScopedJuceInitialiser_GUI gui;
    TemporaryFolder temp { "zuv-import-dialogs" };
    juce::File converter = temp.getChildFile ("converter/ConvertWithMoss");
    ScopedEnvironment home { "HOME", temp.getChildFile ("home").getFullPathName() };
    ScopedEnvironment work { "TMPDIR", temp.getChildFile ("tmp").getFullPathName() };
    ScopedEnvironment converterPath { "ZUV_CONVERTWITHMOSS_PATH", converter.getFullPathName() };
    ScopedEnvironment installationRoot { "ZUV_CONVERTWITHMOSS_HOME", temp.getChildFile ("installed").getFullPathName() };
    FakeEditorDialogs dialogs;
    ZUVBrovSamplerAudioProcessor processor;
    std::unique_ptr<ZUVBrovSamplerAudioProcessorEditor> editor;
};
} // namespace

TEST_F (EditorImport, AConvertedBankOffersItsProgramsByPathAndLoadsTheChosenOne)
{
    converterDoes (threePrograms);
    const auto source = file ("Disks/Strings.e4b");

    // The index picks an entry in the combo box. The zone count after Cancel is still 1 because
    // the program loaded in the first round stays.
    struct Case
    {
        int answer, index;
        int zones;
    };

    // "Load" with the third entry, then "Cancel": the bank's work folder goes with the dialog.
    const Case cases[] { { 1, 2, 1 }, { 0, 0, 1 } };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.answer);
        editor->loadFileAsync (source, false, {});
        EXPECT_TRUE (editor->isImportBusy());
        ASSERT_TRUE (pumpUntil ([&] { return ! dialogs.requests.empty(); }));
        EXPECT_FALSE (editor->isImportBusy());
        // No hint was given, so the source family was taken from the extension of the file.
        EXPECT_TRUE (converterArguments().contains ("e4b"));

        const auto& choice = dialogs.requests[0].request;
        EXPECT_EQ (choice.icon, juce::MessageBoxIconType::NoIcon);
        EXPECT_EQ (choice.title, "Select preset");
        EXPECT_EQ (choice.text, "Strings.e4b");
        // Numbers are compared by value and case is ignored, so "bank 2" comes before "Bank 10". A
        // program in a subfolder is shown with its path and without the extension.
        expectChoice (choice, "preset", "Preset", { "bank 2", "Bank 10", "Sub/A" });
        EXPECT_EQ (buttonsOf (choice), juce::StringArray ({ "Load=1 return", "Cancel=0 escape" }));
        EXPECT_EQ (workFolders().size(), 1);

        ASSERT_TRUE (dialogs.answerRequest (c.answer, c.index));
        ASSERT_TRUE (pumpUntil ([&] { return idle(); }));
        EXPECT_TRUE (dialogs.requests.empty());
        EXPECT_EQ (loadedZones(), c.zones);
        // Sub/A is the program mapped to key 50, which proves that the third entry was loaded. In
        // the second round the same value shows that Cancel left it alone.
        EXPECT_EQ (processor.getZoneLowNote (0), 50);
        EXPECT_EQ (editor->getKeptConverterBank(), nullptr);
        // The folder was there while the dialog was open, as the samples would be read from it. It
        // has to go after a load as well as after Cancel.
        EXPECT_TRUE (workFolders().isEmpty());
    }
}

TEST_F (EditorImport, ASingleProgramLoadsAtOnceAndAConversionIsNotStartedTwice)
{
    converterDoes (oneProgram);
    const auto source = file ("Disks/Bank.krz");
    const auto wav = fakeconverter::writeWav (temp.getChildFile ("plain.wav"));

    {
        // Held: the conversion cannot finish while the test looks.
        const juce::ScopedLock hold (processor.getProcessorLock());
        // The third argument asks for the converter and the fourth names the family, as an entry
        // for one particular format does. The family reaches the converter as "kurzweil" rather
        // than as the extension krz.
        editor->loadClickedForType ("Import Kurzweil K2000 / K2500 / K2600", "*.krz;*.k25;*.k26", true, "kurzweil");
        ASSERT_TRUE (dialogs.answerChooser ({ source }));
        EXPECT_EQ (processor.getBackgroundJobs().getNumRunning(), 1);

        // A second conversion is refused while one runs; a native load is not.
        editor->showConvertedBank (source, {}, 0);
        EXPECT_EQ (processor.getBackgroundJobs().getNumRunning(), 1);
        editor->loadFileAsync (wav, false, {});
        EXPECT_EQ (processor.getBackgroundJobs().getNumRunning(), 2);
    }

    ASSERT_TRUE (pumpUntil ([&] { return idle(); }));
    EXPECT_TRUE (dialogs.requests.empty());
    EXPECT_TRUE (converterArguments().contains ("kurzweil"));
    // Both the conversion and the WAV load a single zone. A total of one means that the later load
    // replaced the earlier instead of adding to it, whichever came second.
    EXPECT_EQ (loadedZones(), 1);
    EXPECT_GT (editor->getLoadLampTime(), 0.0);
}

TEST_F (EditorImport, AnMpcProjectAsksWhetherToImportItsProgramOrAllItsSamples)
{
    // The paths in the project are relative to its own folder, so the samples and the program are
    // written beside it under the same names.
    const auto project = file ("Song/My Song.xpj", "<Project><FileList><File>Samples/Kick.wav</File>"
                                                   "<File>Samples/Snare.wav</File><File>Kit.xpm</File></FileList></Project>");
    file ("Song/Kit.xpm", "<MPCVObject><Program type=\"Keygroup\"/></MPCVObject>");
    fakeconverter::writeWav (temp.getChildFile ("Song/Samples/Kick.wav"));
    fakeconverter::writeWav (temp.getChildFile ("Song/Samples/Snare.wav"));

    struct Case
    {
        int answer, choice;
        const char* body;
        const char* family; // the converter's source family; empty when it must not run
        bool kept;          // the bank is kept for the preset menu
    };

    // Entry 1 of the combo box converts the program with the family mpc. Entry 0 collects the
    // samples and runs the converter with sfz, and it is the case that keeps its bank. Its script
    // writes two WAVs, which come back as the sample count at the end. It stands last because the
    // checks after the loop read the bank it leaves.
    const Case cases[] {
        { 0, 0, oneProgram, "", false },
        { 1, 1, oneProgram, "mpc", false },
        { 1, 0, "mkdir -p \"$out/Project\"; cp \"$here/tone.wav\" \"$out/Project/1.wav\"; "
                "cp \"$here/tone.wav\" \"$out/Project/2.wav\"; printf '<region>\\n' > \"$out/Project.sfz\"",
          "sfz", true },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.family);
        converterDoes (c.body);
        // The record of the previous round would otherwise be read again. With the file gone, an
        // empty list means that the converter did not run.
        converter.getSiblingFile ("arguments.txt").deleteFile();
        editor->loadFileAsync (project, false, {});

        // Checked without pumping messages: the question is asked within the call itself, before
        // any background work.
        ASSERT_EQ (dialogs.requests.size(), 1u);
        const auto& question = dialogs.requests[0].request;
        EXPECT_EQ (question.icon, juce::MessageBoxIconType::NoIcon);
        EXPECT_EQ (question.title, "Import MPC project");
        EXPECT_EQ (question.text, "My Song.xpj");
        expectChoice (question, "mode", "Import", { "All project samples - one per key", "Program - original mapping" });
        EXPECT_EQ (buttonsOf (question), juce::StringArray ({ "Continue=1 return", "Cancel=0 escape" }));

        // The window shows itself busy while it asks, and refuses another conversion.
        EXPECT_TRUE (editor->isImportBusy());
        editor->showConvertedBank (project, "mpc", 0);
        EXPECT_EQ (dialogs.requests.size(), 1u);

        ASSERT_TRUE (dialogs.answerRequest (c.answer, c.choice));
        ASSERT_TRUE (pumpUntil ([&] { return idle(); }));
        EXPECT_TRUE (dialogs.requests.empty());

        const auto arguments = converterArguments();
        // The source family is the eighth argument on the command line, at index 7. The Cancel
        // case has no arguments and compares as an empty string.
        EXPECT_EQ (arguments.isEmpty() ? juce::String() : arguments[7], c.family);
        EXPECT_EQ (editor->getKeptConverterBank() != nullptr, c.kept);
    }

    // State left by the last case. The count of 2 matches the files 1.wav and 2.wav that its
    // script wrote.
    ASSERT_NE (editor->getKeptConverterBank(), nullptr);
    EXPECT_TRUE (editor->getKeptConverterBank()->projectSamples);
    EXPECT_EQ (editor->getKeptConverterBank()->sampleCount, 2);
}

TEST_F (EditorImport, FailuresShowTheReasonOrOfferTheConverterAndRetryOnceItIsInstalled)
{
    const auto source = file ("Disks/Pads.exb");
    const auto damaged = file ("Samples/damaged.wav", "RIFF, but nothing more");
    // The flag decides whether the replaced installer succeeds. The lambda reads it at each call,
    // so it can be changed between cases.
    int installations = 0;
    bool installs = true;
    // Takes the place of the real installer for as long as the object lives. On success it writes
    // the script, which makes the converter exist, and only then reports. It calls done before
    // returning, so the tests below need not wait for the installation itself.
    converterInstallLaunch::ScopedOverride installer ([&] (zuvMoss::Installer::Completion done)
    {
        ++installations;

        if (installs)
            converterDoes (oneProgram);

        done (installs, installs ? juce::String() : juce::String ("Cannot create installation folder."));
    });

    // With the converter present its failure is shown as it gave it.
    converterDoes ("echo 'Bad bank'; exit 3");
    editor->loadFileAsync (source, false, {});
    ASSERT_TRUE (pumpUntil ([&] { return ! dialogs.requests.empty(); }));
    EXPECT_EQ (dialogs.requests[0].request.icon, juce::MessageBoxIconType::WarningIcon);
    EXPECT_EQ (dialogs.requests[0].request.title, "Import");
    EXPECT_EQ (dialogs.requests[0].request.text, "ConvertWithMoss produced no usable instrument (exit code 3).\n\nBad bank\n");
    EXPECT_TRUE (dialogs.requests[0].request.buttons.empty());
    dialogs.answerRequest (0);

    // The WAV is read by the plug-in itself, so its failure names the file and has nothing to do
    // with the converter. The same file is tried again below with the converter deleted and must
    // give the same kind of message.
    editor->loadFileAsync (damaged, false, {});
    ASSERT_TRUE (pumpUntil ([&] { return ! dialogs.requests.empty(); }));
    EXPECT_EQ (dialogs.requests[0].request.title, "Import");
    EXPECT_TRUE (dialogs.requests[0].request.text.startsWith ("Unable to load damaged.wav.\n"));
    dialogs.answerRequest (0);

    // Without it, the installation is offered for the converter's families instead; "Cancel"
    // does nothing. A damaged file of a family read here still gives its own reason.
    converter.deleteFile();

    editor->loadFileAsync (damaged, false, {});
    ASSERT_TRUE (pumpUntil ([&] { return ! dialogs.requests.empty(); }));
    EXPECT_EQ (dialogs.requests[0].request.title, "Import");
    EXPECT_TRUE (dialogs.requests[0].request.text.startsWith ("Unable to load damaged.wav.\n"));
    dialogs.answerRequest (0);

    // The same bank is tried by its extension alone and by an explicit converter import. Both have
    // to end in the offer.
    for (const auto& [pending, viaConverter] : { std::pair (source, false), std::pair (source, true) })
    {
        SCOPED_TRACE (viaConverter);
        editor->loadFileAsync (pending, viaConverter, {});
        ASSERT_TRUE (pumpUntil ([&] { return ! dialogs.requests.empty(); }));
        // A copy, because the request leaves the list when it is answered.
        const auto offer = dialogs.requests[0].request;
        EXPECT_EQ (offer.icon, juce::MessageBoxIconType::QuestionIcon);
        EXPECT_EQ (offer.title, "ConvertWithMoss");
        EXPECT_TRUE (offer.text.startsWith ("Install ConvertWithMoss for ZUV?\n\n")) << offer.text;
        EXPECT_TRUE (offer.text.contains ("LGPLv3"));
        EXPECT_FALSE (offer.text.contains ("macOS"));
        EXPECT_EQ (buttonsOf (offer), juce::StringArray ({ "Install=1", "Cancel=0" }));
        dialogs.answerRequest (0);
        EXPECT_EQ (installations, 0);
        EXPECT_TRUE (idle());
    }

    // A bank that failed for lack of the converter is converted once it is installed.
    editor->loadFileAsync (source, false, {});
    ASSERT_TRUE (pumpUntil ([&] { return ! dialogs.requests.empty(); }));
    dialogs.answerRequest (1);
    EXPECT_EQ (installations, 1);
    // Idle alone would also be true if no second conversion had started, so a loaded zone is asked
    // for as well. The bank is not passed in again here: the editor has to remember it across the
    // installation.
    ASSERT_TRUE (pumpUntil ([&] { return idle() && processor.isZoneLoaded (0); }));
    EXPECT_TRUE (dialogs.requests.empty());
    EXPECT_TRUE (converterArguments().contains ("exb"));

    // With nothing to retry the installation reports itself.
    struct Case
    {
        bool installs;
        juce::MessageBoxIconType icon;
        const char* text;
    };

    const Case cases[] { { true, juce::MessageBoxIconType::InfoIcon, "Installation complete. Extended import is ready." },
                         { false, juce::MessageBoxIconType::WarningIcon, "Cannot create installation folder." } };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.text);
        installs = c.installs;
        // An empty file means that no import is waiting, so the result of the installation is what
        // gets reported.
        editor->installConvertWithMoss ({}, false, {});
        ASSERT_EQ (dialogs.requests.size(), 1u);
        dialogs.answerRequest (1);
        // The offer has gone and the report has taken its place, still one request. This works
        // without pumping because the replaced installer answers at once.
        ASSERT_EQ (dialogs.requests.size(), 1u);
        EXPECT_EQ (dialogs.requests[0].request.icon, c.icon);
        EXPECT_EQ (dialogs.requests[0].request.title, "ConvertWithMoss");
        EXPECT_EQ (dialogs.requests[0].request.text, c.text);
        dialogs.answerRequest (0);
    }
}

TEST_F (EditorImport, AFailedDropOfAFamilyReadHereShowsItsReaderReasonAndOffersNoConverter)
{
    // The converter is not installed.
    ASSERT_FALSE (zuvMoss::executable().existsAsFile());
    const auto junk = "This is not a file of any format, only a few words of plain text.";
    const auto emptyFile = [&] (const char* name)
    {
        const auto made = temp.getChildFile (name);
        EXPECT_TRUE (made.create());
        return made;
    };
    const auto claims = temp.getChildFile ("claims more.wav");
    writeWavHeaderOnly (claims, 1, 1u << 20, 1); // not one whole frame

    struct Case { juce::File dropped; const char* reasonContains; };
    // All of these extensions belong to readers of the plug-in. Each case gives a part of the
    // reason that its reader must state, such as the name of the lost sample. The .img of plain
    // text ends with a reason from the NKI reader.
    const Case cases[] = {
        { emptyFile ("empty.wav"), "The file is empty." },
        { emptyFile ("empty.sfz"), "The file is empty." },
        { emptyFile ("empty.sf2"), "The file is empty." },
        { emptyFile ("empty.img"), "The file is empty." },
        { claims, "" },
        { file ("lost samples.sfz", "<region> sample=nowhere.wav\n"), "nowhere.wav" },
        { file ("garbage.sf2", junk), "SoundFont" },
        { file ("not kontakt.img", junk), "NKI: " },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.dropped.getFileName());
        ASSERT_TRUE (editor->isInterestedInFileDrag ({ c.dropped.getFullPathName() }));
        editor->filesDropped ({ c.dropped.getFullPathName() }, 0, 0);
        ASSERT_TRUE (pumpUntil ([&] { return idle() && ! dialogs.requests.empty(); }));
        ASSERT_EQ (dialogs.requests.size(), 1u);

        const auto& shown = dialogs.requests[0].request;
        // The dialog has to repeat the status of the processor word for word. For empty.wav the
        // text is "Unable to load empty.wav.", a line break, and "The file is empty."
        const auto reason = processor.getStatusText();
        EXPECT_EQ (shown.icon, juce::MessageBoxIconType::WarningIcon);
        EXPECT_EQ (shown.title, "Import");
        EXPECT_TRUE (reason.contains (c.reasonContains)) << reason;
        EXPECT_FALSE (reason.contains ("ConvertWithMoss")) << reason;
        EXPECT_EQ (shown.text, "Unable to load " + c.dropped.getFileName() + ".\n" + reason);
        dialogs.answerRequest (0);
        // The processor is shared by all the cases, so a failed load that left a zone behind would
        // be noticed at the case that caused it.
        EXPECT_EQ (loadedZones(), 0);
    }
}

TEST_F (EditorImport, TheInstallerItselfReportsWhyItCouldNotInstall)
{
    // No digest is configured for the download and no system copy is here, so the real installer
    // stops at once and says how to point the plug-in at a converter.
    if (zuvMoss::executableIn (zuvMoss::InstallationPlatform::current().systemApplication).existsAsFile())
        GTEST_SKIP() << "a system-wide converter is installed";

    converter.deleteFile();
    editor->installConvertWithMoss ({}, false, {});
    ASSERT_EQ (dialogs.requests.size(), 1u);
    // The offer itself already tells how to use an existing converter, before an installation is
    // tried.
    EXPECT_TRUE (dialogs.requests[0].request.text.contains ("set ZUV_CONVERTWITHMOSS_PATH to its executable"));
    dialogs.answerRequest (1);
    // Unlike the replaced installer above, the real one is given time to report through the
    // message loop.
    ASSERT_TRUE (pumpUntil ([&] { return ! dialogs.requests.empty(); }));
    EXPECT_EQ (dialogs.requests[0].request.icon, juce::MessageBoxIconType::WarningIcon);
    EXPECT_EQ (dialogs.requests[0].request.title, "ConvertWithMoss");
    EXPECT_TRUE (dialogs.requests[0].request.text.contains ("ZUV_CONVERTWITHMOSS_PATH")) << dialogs.requests[0].request.text;
}

TEST_F (EditorImport, AKontaktInstrumentWithoutAReadableMappingOffersARecoveryFromAChosenFolder)
{
    using namespace kontakttest;
    const auto instrument = file ("Library/Grand Pad.nki", "nki");
    // Without a mapping, the note in the file name is the source of the root note. C3 counts as 48
    // here, which is checked once the files have loaded.
    writeWav (temp.getChildFile ("Recovered/Piano_C3.wav"));
    writeWav (temp.getChildFile ("Recovered/Piano_C4.wav"));
    // Points to a tool that does not exist, so no mapping can be read, whatever is installed on
    // the machine.
    processor.setKontaktMappingTool ({ temp.getChildFile ("no tool here"), 30 });

    editor->showKontaktInstrumentBrowser (instrument);
    EXPECT_TRUE (editor->isImportBusy());
    ASSERT_TRUE (pumpUntil ([&] { return ! dialogs.requests.empty(); }));
    EXPECT_FALSE (editor->isImportBusy());

    const auto question = dialogs.requests[0].request;
    EXPECT_EQ (question.icon, juce::MessageBoxIconType::WarningIcon);
    EXPECT_EQ (question.title, "Kontakt - recovery import");
    EXPECT_EQ (question.text, "This NKI's mapping cannot be read. Import samples from a folder instead?\n\n"
                              "Root notes and key ranges will be estimated, not restored from the Kontakt preset. "
                              "Choose only this instrument's folder (160 samples maximum).");
    EXPECT_EQ (buttonsOf (question), juce::StringArray ({ "Choose folder=1", "Cancel=0" }));

    // The folder chooser opens once the mapping tool has been asked, off the message thread; a
    // "Samples/<name> Samples" folder beside the instrument is where it starts.
    const auto beside = temp.getChildFile ("Library/Samples/Grand Pad Samples");
    // Made after the question has appeared, so the search for a starting folder has to happen once
    // the answer is given.
    ASSERT_TRUE (beside.createDirectory());
    dialogs.answerRequest (1);
    ASSERT_TRUE (pumpUntil ([&] { return ! dialogs.choosers.empty(); }));
    const auto chooser = dialogs.choosers[0].request;
    EXPECT_EQ (chooser.title, "Choose samples for approximate recovery: Grand Pad Samples");
    EXPECT_EQ (chooser.initialFileOrFolder, beside);
    EXPECT_EQ (chooser.flags, juce::FileBrowserComponent::openMode | juce::FileBrowserComponent::canSelectDirectories);
    // The chooser waits for the user, and meanwhile no job may run and the window must not look
    // busy.
    EXPECT_TRUE (idle());

    // A folder other than the suggested one. The two WAVs in it become two zones, and it is this
    // folder that is remembered.
    dialogs.answerChooser ({ temp.getChildFile ("Recovered") });
    EXPECT_EQ (lastImportDirectoryFile().loadFileAsString(), temp.getChildFile ("Recovered").getFullPathName());
    ASSERT_TRUE (pumpUntil ([&] { return idle(); }));
    EXPECT_TRUE (dialogs.requests.empty());
    EXPECT_EQ (loadedZones(), 2);
    EXPECT_EQ (processor.getZoneRootNote (0), 48);

    // A failure no question applies to says why.
    editor->loadKontaktInstrumentGroupAsync (instrument, {}, {}, true);
    ASSERT_TRUE (pumpUntil ([&] { return ! dialogs.requests.empty(); }));
    EXPECT_EQ (dialogs.requests[0].request.title, "Import");
    EXPECT_EQ (dialogs.requests[0].request.text, "Unable to load Grand Pad.nki.\n" + processor.getKontaktImportMessage());
    EXPECT_TRUE (dialogs.requests[0].request.text.endsWith ("Select the samples folder explicitly for recovery import."));
}

TEST_F (EditorImport, TheKontaktSamplesChooserStartsWhereAllMappedSamplesLie)
{
    using namespace kontakttest;
    const auto instrument = file ("Library/Instruments/Grand Pad.nki", "nki");
    // The two samples lie in different folders, Low and High. The nearest folder that holds both
    // is Library/Samples, and that is where the chooser must open.
    const auto low = writeWav (temp.getChildFile ("Library/Samples/Low/C3.wav"));
    const auto high = writeWav (temp.getChildFile ("Library/Samples/High/C5.wav"));

    // A slow tool: the window stays live while it runs.
    const auto tool = writeMappingTool (temp.getChildFile ("tool"), instrument,
                                        fileLine (0, low.getFullPathName()) + fileLine (1, high.getFullPathName())
                                            + zoneLine (0, 0, 59, 48) + zoneLine (1, 60, 127, 72));
    // Everything after the first line of the script is kept and written again behind a pause of
    // half a second. The answers of the tool stay the same and just come later.
    const auto body = tool.executable.loadFileAsString().fromFirstOccurrenceOf ("\n", false, false);
    processor.setKontaktMappingTool (writeTool (tool.executable, "sleep 0.5\n" + body));

    editor->chooseKontaktSamplesDirectory (instrument, "Piano", false);
    EXPECT_TRUE (editor->isImportBusy());
    // The call has returned while the tool is still in its pause, so no chooser can be open yet.
    // If the tool ran on the message thread, the window would not be seen busy here.
    EXPECT_TRUE (dialogs.choosers.empty());
    ASSERT_TRUE (pumpUntil ([&] { return ! dialogs.choosers.empty(); }));
    EXPECT_FALSE (editor->isImportBusy());
    EXPECT_EQ (dialogs.choosers[0].request.title, "Confirm access to Kontakt samples: Samples");
    EXPECT_EQ (dialogs.choosers[0].request.initialFileOrFolder, temp.getChildFile ("Library/Samples"));

    // Cancelled: nothing loads and nothing is remembered.
    dialogs.answerChooser ({});
    EXPECT_TRUE (idle());
    // The settings file does not exist at all, since no folder has been chosen in this test.
    EXPECT_FALSE (lastImportDirectoryFile().exists());
}
