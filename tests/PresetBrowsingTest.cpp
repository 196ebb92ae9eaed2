/*
 * Drives the editor's preset handling from the outside: the menu, the folder setting, the arrows,
 * renaming, saving, loading and the banks kept from a conversion. A typical test writes preset
 * files with one processor, points the settings file at their folder, opens an editor on a second
 * processor, clicks, and answers the dialogs that the fake has recorded instead of showing. It
 * then compares the files, the processor's state and the editor's labels. The setting and the
 * files have to be in place before the step that reads them, and clicks sent through triggerClick
 * need the message loop pumped before their effect can be checked.
 */
#include "support/EditorRig.h"
#include "support/FakeConverter.h"
#include "support/FakeEditorDialogs.h"
#include "support/MenuOutline.h"
#include "support/ProcessorRig.h"
#include "support/ScopedEnvironment.h"
#include "support/ScopedSettingsFolder.h"
#include "support/TemporaryFolder.h"

#include "editor/EditorPalette.h"
#include "editor/PresetFolderTree.h"
#include "editor/PresetNameLabel.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <unistd.h>

namespace
{
using namespace editortest;
using Editor = ZUVBrovSamplerAudioProcessorEditor;

// Turns a menu outline into one string with a line per entry, so a failed comparison prints the
// whole menu and not just the first entry that differs.
std::string joined (const std::vector<juce::String>& lines)
{
    juce::StringArray array;

    for (const auto& line : lines)
        array.add (line);

    return array.joinIntoString ("\n").toStdString();
}

// The folder's write protection for the length of a test: its mode bits, and for a process that
// ignores them (root) the file system's immutable flag, which binds root too.
class ReadOnlyFolder
{
public:
    // Clears the write bits first and then tries to create a file. If that fails, the bits are
    // enough and the flag stays untouched. If it succeeds, the probe has to go before the flag is
    // set, because nothing can be deleted from an immutable folder.
    explicit ReadOnlyFolder (const juce::File& folderToProtect) : folder (folderToProtect)
    {
        folder.setReadOnly (true, false);
        probe = folder.getChildFile ("probe");

        if (! probe.create().wasOk())
            return;

        probe.deleteFile();
        immutable = setImmutable (true);
    }

    // The flag comes off first, since an immutable folder refuses a change of its mode bits.
    // Without both steps the temporary folder around it could not be removed.
    ~ReadOnlyFolder()
    {
        if (immutable)
            setImmutable (false);

        folder.setReadOnly (false, false);
    }

    // Finds out by trying, not by reading bits or flags, so it also tells when neither kind of
    // protection took hold. A probe that could be created is deleted again.
    bool isReadOnly() const
    {
        const bool writable = probe.create().wasOk();
        probe.deleteFile();
        return ! writable;
    }

private:
    // Reads the folder's flags, changes the one bit and writes them back, which keeps the other
    // flags as they were. Returns false if the folder cannot be opened, the file system has no
    // such flags, or the process may not set this one.
    bool setImmutable (bool on)
    {
        const int fd = ::open (folder.getFullPathName().toRawUTF8(), O_RDONLY | O_DIRECTORY);

        if (fd < 0)
            return false;

        int flags = 0;
        bool ok = ::ioctl (fd, FS_IOC_GETFLAGS, &flags) == 0;
        flags = on ? (flags | FS_IMMUTABLE_FL) : (flags & ~FS_IMMUTABLE_FL);
        // The write depends on a successful read. Otherwise flags that were never read would be
        // written back as nearly all zero.
        ok = ok && ::ioctl (fd, FS_IOC_SETFLAGS, &flags) == 0;
        ::close (fd);
        return ok;
    }

    // The probe is a path inside the folder, set in the constructor and used again by isReadOnly.
    juce::File folder, probe;
    // True just when this object set the flag, so the destructor does not clear one it never set.
    bool immutable = false;
};

// Members are built from top to bottom and destroyed in reverse. JUCE's message system, the
// settings folder and the presets folder therefore exist before the two processors and outlive
// them.
class PresetBrowsing : public ::testing::Test
{
protected:
    juce::ScopedJuceInitialiser_GUI gui;
    ScopedSettingsFolder settings;
    TemporaryFolder presets { "zuv-presets" };
    // The first processor makes the preset files and the second is the one under test, so writing
    // a file leaves the tested instrument as it was.
    ZUVBrovSamplerAudioProcessor source, p;

    // A preset file of an instrument named `name` with one short zone whose level tells it apart.
    juce::File writePreset (const juce::String& relativePath, const juce::String& name, float level = 0.5f)
    {
        // Zone 0 of the source is filled anew on each call. The waveform is a ramp that repeats
        // every eight frames and peaks at 7/8 of the level, so 0.5 gives 0.4375.
        const auto file = presets.getChildFile (relativePath);
        source.installSampleInZone (0, processortest::makeAudio (64, [level] (int, int i) { return level * (float) (i % 8) / 8.0f; }),
                                    44100.0, {}, name + " ZONE");
        source.setPresetName (name);
        // An EXPECT, because the ASSERT macros return without a value and cannot be used in a
        // function that returns a file.
        EXPECT_TRUE (source.savePreset (file)) << relativePath;
        return file;
    }

    void choosePresetFolder (const juce::File& folder)
    {
        // The setting is a plain text file that holds the folder's path. A failure here ends this
        // helper alone, not the test that called it.
        ASSERT_TRUE (settings.file ("preset-directory.txt").replaceWithText (folder.getFullPathName()));
    }

    static juce::String presetMenuOutline (Editor& editor)
    {
        // createPresetMenu also fills a list of files. The outline has no use for it, but the call
        // needs somewhere to put it.
        juce::Array<juce::File> files;
        return joined (outlineMenu (editor.createPresetMenu (files)));
    }
};
} // namespace

// The entries are numbered from 100 in the order of a walk that finishes a sub-folder before going
// on: D is 100, E 101, X 102, and then the top folder's own files A 103 and b 104. The tree mixes
// upper and lower case to show that sorting ignores it, since by character code Sub2 would come
// before sub1.
TEST_F (PresetBrowsing, TheMenuListsSubFoldersBeforeFilesSkipsOtherFilesAndSurvivesALinkLoop)
{
    writePreset ("b.RUVOZEVI", "B");
    writePreset ("A.zuv", "A");
    presets.getChildFile ("notes.txt").replaceWithText ("not a preset");
    presets.getChildFile ("kick.wav").replaceWithText ("not a preset either");
    presets.getChildFile ("folder.RUVOZEVI").createDirectory(); // a folder is no preset file
    writePreset ("Sub2/X.RUVOZEVI", "X");
    writePreset ("sub1/deeper/D.RUVOZEVI", "D");
    writePreset ("sub1/E.RUVOZEVI", "E");
    presets.getChildFile ("empty/readme.txt").create();
    // Both links lead from a sub-folder back to the top, so a walk that followed them without a
    // check would never end. The expected outline shows no entry for them, nor for the folder
    // without presets.
    ASSERT_TRUE (presets.get().createSymbolicLink (presets.getChildFile ("sub1/loop"), true));
    ASSERT_TRUE (presets.get().createSymbolicLink (presets.getChildFile ("Sub2/loop"), true));
    choosePresetFolder (presets.get());

    withEditor (p, [&] (Editor& editor)
    {
        FakeEditorDialogs dialogs;
        find<juce::TextButton> (editor, "LOAD").triggerClick();
        // triggerClick posts a message instead of calling the handler, so the menu opens once the
        // message loop has run.
        pumpMessages (20);
        ASSERT_EQ (dialogs.menus.size(), 1u);

        const auto& menu = dialogs.menus.front().menu;
        EXPECT_EQ (joined (outlineMenu (menu)), "2 LOAD AUDIO...\n"
                                                "3 LOAD PRESET...\n"
                                                "---\n"
                                                "[sub1]\n"
                                                "  [deeper]\n"
                                                "    100 D\n"
                                                "  101 E\n"
                                                "[Sub2]\n"
                                                "  102 X\n"
                                                "103 A\n"
                                                "104 b\n"
                                                "---\n"
                                                "4 SELECT PRESET FOLDER...");

        for (const auto* folderName : { "sub1", "deeper", "Sub2" })
        {
            const auto* item = findMenuItem (menu, folderName);
            ASSERT_NE (item, nullptr) << folderName;
            EXPECT_EQ (item->colour, EditorPalette::blue) << folderName;
        }

        // The arrows step through this list. Its index 1 has to be the same file as menu entry
        // 101, or the menu and the arrows would disagree about the order.
        juce::Array<juce::File> stepping;
        Editor::collectPresetFiles (presets.get(), stepping);
        ASSERT_EQ (stepping.size(), 5);
        EXPECT_EQ (stepping[1], presets.getChildFile ("sub1/E.RUVOZEVI")) << "the ids follow the browsing order";

        // Answering with an id stands for picking that entry. The bank label then shows the name
        // of the preset's folder in upper case, not that of the chosen top folder.
        dialogs.answerMenu (101);
        EXPECT_EQ (editor.getCurrentPresetFile(), presets.getChildFile ("sub1/E.RUVOZEVI"));
        EXPECT_EQ (p.getPresetName(), "E");
        EXPECT_EQ (find<juce::Label> (editor, "BANK").getText(), "SUB1");
        // The lamp time is a moment on the millisecond clock, and it still lies ahead just after a
        // load.
        EXPECT_GT (editor.getLoadLampTime(), juce::Time::getMillisecondCounterHiRes());
    });
}

// Each case puts the setting file into one state and asks for the preset directory, with no editor
// open. Five states lead to the fallback. The last shows that white space and a line end around a
// valid path are trimmed and not taken as part of the name.
TEST_F (PresetBrowsing, AMissingUnreadableOrStaleFolderSettingFallsBackToTheDocumentsFolder)
{
    const auto fallback = juce::File::getSpecialLocation (juce::File::userDocumentsDirectory).getChildFile ("ZUV/Presets_ZUV");
    const auto settingFile = settings.file ("preset-directory.txt");
    writePreset ("P.RUVOZEVI", "P");

    struct Case { const char* label; std::function<void()> prepare; juce::File expected; };
    // The lambdas run later, inside the loop, so each one prepares its state just before the
    // lookup. A relative path counts as unusable and is not resolved against the working
    // directory.
    const Case cases[] = {
        { "missing", [&] { settingFile.deleteRecursively(); }, fallback },
        { "a folder no longer there", [&] { settingFile.replaceWithText (presets.getChildFile ("gone").getFullPathName()); }, fallback },
        { "a file, not a folder", [&] { settingFile.replaceWithText (presets.getChildFile ("P.RUVOZEVI").getFullPathName()); }, fallback },
        { "a relative path", [&] { settingFile.replaceWithText ("Presets_ZUV"); }, fallback },
        { "unreadable: a folder in its place", [&] { settingFile.createDirectory(); }, fallback },
        { "a folder, padded with white space", [&] { settingFile.replaceWithText ("  " + presets.get().getFullPathName() + "\r\n"); }, presets.get() },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.label);
        // Cases leave a file or, in one of them, a folder under this name. Both have to go, or the
        // next case could not write its text.
        settingFile.deleteRecursively();
        c.prepare();
        EXPECT_EQ (Editor::getPresetDirectory(), c.expected);
    }

    // A folder without presets: an empty tree, and arrows that do nothing.
    settingFile.deleteRecursively();
    choosePresetFolder (presets.getChildFile ("nothing here"));
    presets.getChildFile ("nothing here").createDirectory();

    withEditor (p, [&] (Editor& editor)
    {
        // The outline marks a disabled entry with "(off)". The line takes the place of the file
        // list, while the commands around it stay usable.
        EXPECT_EQ (presetMenuOutline (editor), "2 LOAD AUDIO...\n3 LOAD PRESET...\n---\n1 NO RUVOZEVI PRESETS (off)\n---\n4 SELECT PRESET FOLDER...");

        find<juce::Button> (editor, "NEXT PRESET").triggerClick();
        pumpMessages (20);
        // An empty File means that there is no current preset, and the instrument keeps its
        // initial name.
        EXPECT_EQ (editor.getCurrentPresetFile(), juce::File());
        EXPECT_EQ (p.getPresetName(), "INIT PATCH");
    });
}

// The browsing order is sub/P0, P1, P2, P3, because sub-folders come first. From P2 the steps +1,
// +1, -1, -1, -1 give P3, then P0 by wrapping at the end, P3 by wrapping back, P2 and P1.
TEST_F (PresetBrowsing, TheArrowsStepThroughTheListAndWrapAtBothEnds)
{
    const auto p1 = writePreset ("P1.RUVOZEVI", "P1");
    const auto p2 = writePreset ("P2.RUVOZEVI", "P2");
    const auto p3 = writePreset ("P3.RUVOZEVI", "P3");
    writePreset ("sub/P0.RUVOZEVI", "P0");
    const auto p0 = presets.getChildFile ("sub/P0.RUVOZEVI");
    choosePresetFolder (presets.get());

    struct Case
    {
        const char* label;
        juce::File current;
        juce::String presetName;
        // Steps and expected files run in parallel: entry i of the second is the current file
        // after step i of the first.
        std::vector<int> steps;
        std::vector<juce::File> expected;
    };

    // With no current file the preset's name decides the place, whatever its case: "p2" counts as
    // P2, so one step forward gives P3. A name that matches nothing enters the list at the end
    // that the direction comes from.
    const Case cases[] = {
        { "from a known file, forward and back around both ends", p2, "P2", { 1, 1, -1, -1, -1 }, { p3, p0, p3, p2, p1 } },
        { "by preset name, in another case", {}, "p2", { 1 }, { p3 } },
        { "no current preset: forward starts at the first", {}, "UNKNOWN", { 1 }, { p0 } },
        { "no current preset: back starts at the last", {}, "UNKNOWN", { -1 }, { p3 } },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.label);

        // A new editor for each case starts without a current file. The processor is shared and
        // keeps its name from the case before, so every case sets it, by loading a file or
        // directly.
        withEditor (p, [&] (Editor& editor)
        {
            if (c.current != juce::File())
                editor.loadPresetFile (c.current);
            else
                p.setPresetName (c.presetName);

            for (size_t i = 0; i < c.steps.size(); ++i)
            {
                find<juce::Button> (editor, c.steps[i] > 0 ? "NEXT PRESET" : "PREVIOUS PRESET").triggerClick();
                pumpMessages (10);
                EXPECT_EQ (editor.getCurrentPresetFile(), c.expected[i]) << "step " << i;
                EXPECT_EQ (p.getPresetName(), c.expected[i].getFileNameWithoutExtension()) << "step " << i;
            }
        });
    }
}

TEST (PresetNameLabel, OneClickActsLateAndADoubleClickCancelsItAndActsInstead)
{
    juce::ScopedJuceInitialiser_GUI gui;
    PresetNameLabel label;
    label.setBounds (0, 0, 200, 30);
    int singles = 0, doubles = 0;
    label.onSingleClick = [&] { ++singles; };
    label.onDoubleClick = [&] { ++doubles; };
    const auto click = mouseAt (label, { 20.0f, 10.0f });
    pumpMessages (50);

    // Taken before the event is delivered, so the measured wait cannot come out shorter than the
    // real one.
    const auto released = juce::Time::getMillisecondCounterHiRes();
    label.mouseUp (click);

    // Ends as soon as the click has acted. The three seconds are just a limit for a busy machine,
    // not an expected delay.
    while (singles == 0 && juce::Time::getMillisecondCounterHiRes() < released + 3000.0)
        pumpMessages (2);

    // The toolkit's timers count from the timer thread's last wake, up to 100 ms before they start.
    EXPECT_EQ (singles, 1);
    EXPECT_GE (juce::Time::getMillisecondCounterHiRes() - released, PresetNameLabel::clickDelayMs - 100.0)
        << "the single click waits for a second one";

    // The release starts the wait for a second click, and the double click then arrives while the
    // single one is still pending.
    label.mouseUp (click);
    label.mouseDoubleClick (click);
    // The counts are read after a wait, because a single click that had not been cancelled would
    // show up late.
    pumpMessages (400);
    EXPECT_EQ (singles, 1) << "the double click cancels the pending single click";
    EXPECT_EQ (doubles, 1);
}

// Calls the label's two handlers directly, so neither mouse events nor the click delay play a
// part. What is tested is how the editor has wired them.
TEST_F (PresetBrowsing, OneClickOnTheNameOpensThePresetMenuAndADoubleClickRenames)
{
    choosePresetFolder (presets.get());

    withEditor (p, [&] (Editor& editor)
    {
        FakeEditorDialogs dialogs;
        auto& label = find<PresetNameLabel> (editor, "PRESET NAME");

        label.onSingleClick();
        ASSERT_EQ (dialogs.menus.size(), 1u);
        EXPECT_NE (findMenuItem (dialogs.menus.front().menu, "SELECT PRESET FOLDER..."), nullptr) << "it is the preset menu";

        label.onDoubleClick();
        EXPECT_TRUE (editor.isPresetNameEditing());
        // Still the menu from the single click, as the double click opens none of its own.
        EXPECT_EQ (dialogs.menus.size(), 1u);
    });
}

TEST_F (PresetBrowsing, RenamingHidesTheSaveAndArrowsAndKeepsTheOldNameForBlankText)
{
    withEditor (p, [&] (Editor& editor)
    {
        showOnDesktop (editor);
        // The name is set on the processor behind the editor's back, so the labels have to be
        // refreshed before they are read or drawn.
        p.setPresetName ("Old Pad");
        editor.refreshLabels();

        auto& field = find<juce::TextEditor> (editor, "PRESET NAME EDITOR");
        auto& label = find<juce::Label> (editor, "PRESET NAME");
        // The picture from before any renaming, which each case below compares with its own.
        const auto normal = renderToPng (editor, "preset-name-shown.png");

        // The cases run in order in one editor, and each starts from the name the one before left.
        // "Bright Pad" is set by the second and has to survive the three that follow.
        struct Case { const char* label; juce::String typed; const char* finish; juce::String expectedName; };
        const Case cases[] = {
            { "OK takes the trimmed text", "  Dark Pad  ", "OK", "Dark Pad" },
            { "Return takes it too", "Bright Pad", "return", "Bright Pad" },
            { "blank text keeps the name", "   ", "OK", "Bright Pad" },
            { "CLEAR then OK keeps the name", "Unused", "CLEAR", "Bright Pad" },
            { "Escape drops the typed text", "Never", "escape", "Bright Pad" },
        };

        for (const auto& c : cases)
        {
            SCOPED_TRACE (c.label);
            editor.beginPresetNameEditing();
            EXPECT_EQ (field.getText(), label.getText()) << "the field starts from the shown name";
            EXPECT_FALSE (label.isVisible());

            // These share the header with the rename field, and all of them would act on a preset
            // whose name is just being edited.
            for (const auto* hidden : { "SAVE PRESET", "PREVIOUS PRESET", "NEXT PRESET" })
                EXPECT_FALSE (find<juce::Component> (editor, hidden).isVisible()) << hidden;

            const auto renaming = renderToPng (editor, "preset-name-renaming.png");
            field.setText (c.typed);

            if (juce::String (c.finish) == "OK")
                find<juce::Button> (editor, "OK").triggerClick();
            else if (juce::String (c.finish) == "CLEAR")
            {
                // CLEAR empties the field but does not end the editing. It takes OK to finish, and
                // the blank text then keeps the old name.
                find<juce::Button> (editor, "CLEAR").triggerClick();
                pumpMessages (10);
                EXPECT_TRUE (field.isEmpty());
                find<juce::Button> (editor, "OK").triggerClick();
            }
            else
                field.keyPressed (juce::KeyPress (juce::String (c.finish) == "return" ? juce::KeyPress::returnKey : juce::KeyPress::escapeKey));

            // Lets the posted click or key action arrive before the result is read.
            pumpMessages (10);
            EXPECT_FALSE (editor.isPresetNameEditing());
            EXPECT_EQ (p.getPresetName(), c.expectedName);
            // The label shows the name in upper case, while the processor keeps the spelling that
            // was typed.
            EXPECT_EQ (label.getText(), c.expectedName.toUpperCase());

            // The save button's floppy is drawn where the rename field's OK button sits over
            // nothing; renaming hides it and shows CLEAR and OK over the label's place.
            const auto shown = renderToPng (editor, "preset-name-after.png");
            EXPECT_NE (renaming.getPixelAt (834, 123), normal.getPixelAt (834, 123)) << "the save button is hidden while renaming";
            EXPECT_EQ (shown.getPixelAt (834, 123), normal.getPixelAt (834, 123));
        }

        EXPECT_FALSE (find<juce::Button> (editor, "CLEAR").isVisible());
    });
}

// Loads a preset first and asserts that the zone and the bank label are filled, so the empty state
// after NEW is a change and not just how the editor started.
TEST_F (PresetBrowsing, NewEmptiesTheInstrumentAndForgetsTheCurrentPreset)
{
    const auto file = writePreset ("P.RUVOZEVI", "P");
    choosePresetFolder (presets.get());

    withEditor (p, [&] (Editor& editor)
    {
        editor.loadPresetFile (file);
        ASSERT_TRUE (p.isZoneLoaded (0));
        ASSERT_EQ (find<juce::Label> (editor, "BANK").getText(), presets.get().getFileName().toUpperCase());

        find<juce::Button> (editor, "NEW").triggerClick();
        pumpMessages (10);

        EXPECT_EQ (editor.getCurrentPresetFile(), juce::File());
        EXPECT_FALSE (p.isZoneLoaded (0));
        EXPECT_EQ (p.getPresetName(), "INIT PATCH");
        EXPECT_EQ (find<juce::Label> (editor, "PRESET NAME").getText(), "INIT PATCH");
        EXPECT_EQ (find<juce::Label> (editor, "BANK").getText(), "NO DISK");
    });
}

// Follows three names through the chooser. The initial name is replaced by a neutral proposal, but
// just in its exact spelling, so "init patch" is proposed as it stands. Characters such as the
// colon and the question mark are dropped from the proposal. Of the typed path the file name alone
// goes to upper case: "sub/bass" becomes "sub/BASS.RUVOZEVI", and "my pad.wav" has its extension
// replaced, not extended.
TEST_F (PresetBrowsing, SavingProposesALegalNameAndWritesItInUpperCaseWithThePresetExtension)
{
    choosePresetFolder (presets.get());

    struct Case { juce::String presetName, proposed, typed, written; };
    const Case cases[] = {
        { "INIT PATCH", "NEW PRESET.RUVOZEVI", "my pad.wav", "MY PAD.RUVOZEVI" },
        { "Warm: Strings?", "Warm Strings.RUVOZEVI", "Warm Strings.RUVOZEVI", "WARM STRINGS.RUVOZEVI" },
        { "init patch", "init patch.RUVOZEVI", "sub/bass", "sub/BASS.RUVOZEVI" },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.presetName);

        withEditor (p, [&] (Editor& editor)
        {
            FakeEditorDialogs dialogs;
            p.setPresetName (c.presetName);
            find<juce::Button> (editor, "SAVE PRESET").triggerClick();
            pumpMessages (10);

            ASSERT_EQ (dialogs.choosers.size(), 1u);
            // A reference into the fake's list of open choosers, so it is read in full before the
            // chooser is answered.
            const auto& request = dialogs.choosers.front().request;
            EXPECT_EQ (request.title, "Save preset in ZUV bank");
            EXPECT_EQ (request.patterns, "*.RUVOZEVI");
            EXPECT_EQ (request.initialFileOrFolder, presets.getChildFile (c.proposed));
            EXPECT_EQ (request.flags, juce::FileBrowserComponent::saveMode | juce::FileBrowserComponent::canSelectFiles
                                          | juce::FileBrowserComponent::warnAboutOverwriting);

            // A real chooser returns a path in a folder that exists, so "sub" has to be made for
            // the third case. For the others this is the presets folder itself.
            presets.getChildFile (c.typed).getParentDirectory().createDirectory();
            dialogs.answerChooser ({ presets.getChildFile (c.typed) });

            const auto written = presets.getChildFile (c.written);
            EXPECT_TRUE (written.existsAsFile());
            EXPECT_FALSE (presets.getChildFile (c.typed).existsAsFile() && c.typed != c.written) << "only the upper-case file is written";
            EXPECT_EQ (editor.getCurrentPresetFile(), written);
            EXPECT_EQ (p.getPresetName(), c.presetName) << "saving does not rename the preset";
            // No question about replacing comes up, because there was no file under the upper-case
            // name.
            EXPECT_TRUE (dialogs.requests.empty());
            // Removed so that no case finds a file left by an earlier one.
            written.deleteFile();
        });
    }

    // A cancelled chooser writes nothing.
    withEditor (p, [&] (Editor& editor)
    {
        FakeEditorDialogs dialogs;
        editor.savePresetClicked();
        dialogs.answerChooser ({});
        EXPECT_EQ (editor.getCurrentPresetFile(), juce::File());
    });
}

// The chooser warns about the name that was typed, but the file is written under the upper-case
// one. If the two differ, an existing file such as PAD.RUVOZEVI would be lost without a word when
// "pad.ruvozevi" is typed, so the editor has to ask itself. If they are equal the chooser has
// already asked, and a second question would be one too many.
TEST_F (PresetBrowsing, AnotherFileUnderTheUpperCaseNameIsAskedAboutBeforeItIsReplaced)
{
    choosePresetFolder (presets.get());
    const auto existing = writePreset ("PAD.RUVOZEVI", "OLD", 0.1f);
    juce::MemoryBlock oldBytes;
    ASSERT_TRUE (existing.loadFileAsData (oldBytes));

    // The answer is the button's number, 0 for Cancel and 1 for Replace. It goes unused where no
    // question is expected.
    struct Case { const char* label; const char* typed; bool asked; int answer; bool replaced; };
    const Case cases[] = {
        { "typed in lower case, answered Cancel", "pad.ruvozevi", true, 0, false },
        { "the chooser already asked about this name", "PAD.RUVOZEVI", false, 0, true },
        { "typed in lower case, answered Replace", "pad.wav", true, 1, true },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.label);
        // Puts the old bytes back, since the cases that replace the file would otherwise change
        // the starting point of the next one.
        ASSERT_TRUE (existing.replaceWithData (oldBytes.getData(), oldBytes.getSize()));

        withEditor (p, [&] (Editor& editor)
        {
            FakeEditorDialogs dialogs;
            // The new content differs from the old in its name at least, so comparing the bytes
            // shows whether the file was replaced.
            p.setPresetName ("NEW SOUND");
            editor.savePresetClicked();
            dialogs.answerChooser ({ presets.getChildFile (c.typed) });

            EXPECT_EQ (dialogs.requests.size(), c.asked ? 1u : 0u);

            if (c.asked)
            {
                const auto& question = dialogs.requests.front().request;
                EXPECT_EQ (question.icon, juce::MessageBoxIconType::QuestionIcon);
                EXPECT_TRUE (question.text.contains ("PAD.RUVOZEVI")) << question.text;
                ASSERT_EQ (question.buttons.size(), 2u);
                dialogs.answerRequest (c.answer);
            }

            juce::MemoryBlock now;
            ASSERT_TRUE (existing.loadFileAsData (now));
            EXPECT_EQ (now != oldBytes, c.replaced);
            // A refused save leaves the editor without a current file, as it was when this case
            // opened it.
            EXPECT_EQ (editor.getCurrentPresetFile(), c.replaced ? existing : juce::File());
            // Relies on a file system that tells upper from lower case, where "pad.ruvozevi" would
            // be a second file beside the existing one.
            EXPECT_FALSE (presets.getChildFile (c.typed).existsAsFile() && juce::String (c.typed) != "PAD.RUVOZEVI");
        });
    }
}

// Both presets are written while the folder can still be changed, and the one loaded first lies
// outside it. The save then has to fail at writing, with one warning, the old bytes intact and the
// current preset unchanged.
TEST_F (PresetBrowsing, AFailedSaveIsReportedAndLeavesTheOldFile)
{
    const auto folder = presets.getChildFile ("locked");
    const auto existing = writePreset ("locked/PAD.RUVOZEVI", "OLD");
    juce::MemoryBlock oldBytes;
    ASSERT_TRUE (existing.loadFileAsData (oldBytes));
    const auto before = writePreset ("BEFORE.RUVOZEVI", "BEFORE");

    // Lives until the end of the test body and so gives the folder back before the fixture removes
    // the temporary files.
    ReadOnlyFolder readOnly (folder);

    if (! readOnly.isReadOnly())
        GTEST_SKIP() << "this file system cannot make a folder read-only";

    withEditor (p, [&] (Editor& editor)
    {
        FakeEditorDialogs dialogs;
        editor.loadPresetFile (before);
        p.setPresetName ("PAD");
        editor.savePresetClicked();
        // The answer is already in upper case, so no question about replacing comes first and the
        // one request is the failure message.
        dialogs.answerChooser ({ existing });

        ASSERT_EQ (dialogs.requests.size(), 1u);
        const auto& message = dialogs.requests.front().request;
        EXPECT_EQ (message.icon, juce::MessageBoxIconType::WarningIcon);
        EXPECT_EQ (message.title, "Preset was not saved");
        EXPECT_TRUE (message.text.startsWith ("PAD.RUVOZEVI")) << message.text;

        juce::MemoryBlock now;
        ASSERT_TRUE (existing.loadFileAsData (now));
        EXPECT_EQ (now, oldBytes);
        EXPECT_EQ (editor.getCurrentPresetFile(), before) << "the current preset stays";
    });
}

// Saves an instrument through the editor, empties it, loads it back from the menu and compares
// zone, parameters and audio. Zone 3, the 32000 Hz rate and the odd parameter values are there so
// that a default cannot pass for a restored value.
TEST_F (PresetBrowsing, ASavedPresetLoadsBackAsTheSameInstrument)
{
    choosePresetFolder (presets.get());
    // The second channel runs seven frames ahead of the first, so swapped or duplicated channels
    // would show.
    const auto audio = processortest::makeAudio (300, [] (int ch, int i) { return std::sin (0.05f * (float) (i + 7 * ch)); }, 2);
    ASSERT_TRUE (p.installSampleInZone (3, audio, 32000.0, {}, "SINE"));
    p.setZoneLowNote (3, 40);
    p.setZoneHighNote (3, 52);
    p.setZoneGain (3, 1.5f);
    setFromHost (p, "cutoff", 1234.0f);
    setFromHost (p, "attack", 0.75f);
    p.setPresetName ("Round Trip");

    withEditor (p, [&] (Editor& editor)
    {
        FakeEditorDialogs dialogs;
        editor.savePresetClicked();
        dialogs.answerChooser ({ presets.getChildFile ("round trip.RUVOZEVI") });
        const auto saved = presets.getChildFile ("ROUND TRIP.RUVOZEVI");
        ASSERT_EQ (editor.getCurrentPresetFile(), saved);

        // Wipes what was set above and asserts that it is gone. From here on the values can come
        // from nowhere but the file.
        editor.clearClicked();
        ASSERT_FALSE (p.isZoneLoaded (3));
        ASSERT_NE (plainValue (p, "cutoff"), 1234.0f);

        editor.showPresetMenu();
        ASSERT_EQ (dialogs.menus.size(), 1u);
        // The folder holds a single preset, so it is the first entry.
        dialogs.answerMenu (Editor::firstPresetItemId);

        EXPECT_EQ (editor.getCurrentPresetFile(), saved);
        EXPECT_EQ (p.getPresetName(), "ROUND TRIP") << "preset files name their instrument in upper case";
        ASSERT_TRUE (p.isZoneLoaded (3));
        EXPECT_EQ (p.getZoneName (3), "SINE");
        EXPECT_EQ (p.getZoneLowNote (3), 40);
        EXPECT_EQ (p.getZoneHighNote (3), 52);
        EXPECT_FLOAT_EQ (p.getZoneGain (3), 1.5f);
        EXPECT_DOUBLE_EQ (p.getZoneSourceRate (3), 32000.0);
        // Tolerances, because the parameter values may be rounded on their way through the host
        // and the file.
        EXPECT_NEAR (plainValue (p, "cutoff"), 1234.0f, 0.5f);
        EXPECT_NEAR (plainValue (p, "attack"), 0.75f, 1.0e-4f);

        auto* zone = p.getZone (3);
        ASSERT_NE (zone, nullptr);
        std::shared_ptr<juce::AudioBuffer<float>> loaded;
        {
            // Held just long enough to copy the pointer. The copy keeps the buffer alive, so the
            // comparison below needs no lock.
            const juce::ScopedLock lock (p.getProcessorLock());
            loaded = zone->sampleBuffer;
        }
        ASSERT_NE (loaded, nullptr);
        ASSERT_EQ (loaded->getNumChannels(), 2);
        ASSERT_EQ (loaded->getNumSamples(), 300);
        // Preset files bring each sample's peak to -3 dBFS as they load.
        const float gain = std::pow (10.0f, -3.0f / 20.0f) / audio->getMagnitude (0, audio->getNumSamples());
        // The sine's peak is close to 1, so the gain is about 0.708. One gain serves both
        // channels, as getMagnitude without a channel looks at all of them. Keeping the largest
        // difference gives one check in place of 600.
        float largest = 0.0f;

        for (int ch = 0; ch < 2; ++ch)
            for (int i = 0; i < 300; ++i)
                largest = std::max (largest, std::abs (loaded->getSample (ch, i) - gain * audio->getSample (ch, i)));

        EXPECT_LT (largest, 1.0e-4f);
    });
}

// One editor goes through the choosers in sequence, so later steps build on the folder and the
// preset that earlier ones set. The setting file does not exist at the start, which is what lets
// the first step prove that a rejected folder is not stored.
TEST_F (PresetBrowsing, TheChoosersLoadPresetsAndRememberOnlyFoldersThatHoldPresets)
{
    const auto good = writePreset ("chosen/sub/GOOD.zuv", "GOOD");
    presets.getChildFile ("empty/notes.txt").create();
    presets.getChildFile ("broken.RUVOZEVI").replaceWithText ("not preset data");
    presets.getChildFile ("other.txt").replaceWithText ("text");
    const auto settingFile = settings.file ("preset-directory.txt");

    withEditor (p, [&] (Editor& editor)
    {
        FakeEditorDialogs dialogs;

        // A folder without presets: the warning, and the setting stays unwritten.
        editor.choosePresetFolder();
        ASSERT_EQ (dialogs.choosers.size(), 1u);
        EXPECT_EQ (dialogs.choosers.front().request.title, "Select ZUV preset folder");
        EXPECT_EQ (dialogs.choosers.front().request.flags, juce::FileBrowserComponent::openMode | juce::FileBrowserComponent::canSelectDirectories);
        dialogs.answerChooser ({ presets.getChildFile ("empty") });
        ASSERT_EQ (dialogs.requests.size(), 1u);
        EXPECT_EQ (dialogs.requests.front().request.title, "Presets");
        EXPECT_EQ (dialogs.requests.front().request.text, "This folder contains no ZUV preset files.");
        EXPECT_FALSE (settingFile.exists());
        // The warning stays in the fake's list until it is cleared, and later steps check that the
        // list is empty or holds one new message.
        dialogs.requests.clear();

        // A folder with presets below it: remembered whole, and the menu opens on it.
        editor.choosePresetFolder();
        // The preset lies one level further down, in "sub". The setting still has to name the
        // folder that was picked and not the one where the file was found.
        dialogs.answerChooser ({ presets.getChildFile ("chosen") });
        EXPECT_EQ (settingFile.loadFileAsString(), presets.getChildFile ("chosen").getFullPathName());
        ASSERT_EQ (dialogs.menus.size(), 1u);
        EXPECT_NE (findMenuItem (dialogs.menus.front().menu, "GOOD"), nullptr);
        dialogs.menus.clear();

        // LOAD AUDIO... opens the import chooser; LOAD PRESET... the preset-file chooser.
        editor.showPresetMenu();
        dialogs.answerMenu (2);
        // One, although two choosers were opened before, because an answered chooser leaves the
        // list.
        ASSERT_EQ (dialogs.choosers.size(), 1u);
        EXPECT_EQ (dialogs.choosers.front().request.title, "Load audio, SoundFont or converted instrument");
        // An empty answer is a cancel. It also closes this chooser, so the next count starts from
        // zero.
        dialogs.answerChooser ({});

        // The preset-file chooser starts in that folder; other files are ignored.
        editor.showPresetMenu();
        dialogs.answerMenu (3);
        ASSERT_EQ (dialogs.choosers.size(), 1u);
        EXPECT_EQ (dialogs.choosers.front().request.title, "Load ZUV preset");
        EXPECT_EQ (dialogs.choosers.front().request.patterns, "*.RUVOZEVI;*.ZUV");
        EXPECT_EQ (dialogs.choosers.front().request.initialFileOrFolder, presets.getChildFile ("chosen"));
        // The chooser's patterns do not bind the answer, so the editor has to check the extension
        // itself. It drops this file without a message.
        dialogs.answerChooser ({ presets.getChildFile ("other.txt") });
        EXPECT_TRUE (dialogs.requests.empty());
        EXPECT_EQ (editor.getCurrentPresetFile(), juce::File());

        editor.choosePresetFile();
        dialogs.answerChooser ({ good });
        EXPECT_EQ (editor.getCurrentPresetFile(), good);
        EXPECT_EQ (p.getPresetName(), "GOOD");

        // A preset that fails to load names the file and the reason, and changes nothing.
        editor.choosePresetFile();
        dialogs.answerChooser ({ presets.getChildFile ("broken.RUVOZEVI") });
        ASSERT_EQ (dialogs.requests.size(), 1u);
        EXPECT_EQ (dialogs.requests.front().request.title, "Preset could not be loaded");
        // The first line is the file's name and the second the reason that the loader gave.
        EXPECT_EQ (dialogs.requests.front().request.text, "broken.RUVOZEVI\nThe preset is damaged: it is not preset data.");
        EXPECT_EQ (dialogs.requests.front().request.icon, juce::MessageBoxIconType::WarningIcon);
        EXPECT_EQ (editor.getCurrentPresetFile(), good);
        EXPECT_EQ (p.getPresetName(), "GOOD");
        // Loading a file does not move the preset folder, even when the file lies outside it, as
        // the broken one does.
        EXPECT_EQ (settingFile.loadFileAsString(), presets.getChildFile ("chosen").getFullPathName());
    });
}

// The links lead downwards and no path comes back to a folder it has passed, so a check against
// loops would not end this walk in good time. The limit on visited folders has to, and it must
// still let the walk get to the bottom.
TEST (PresetFolderTree, LinksThatMultiplyThePathsStopAtTheFolderBound)
{
    // Each level links twice to the next: 2^16 paths lead to the bottom folder's one preset.
    TemporaryFolder root ("zuv-preset-links");
    constexpr int levels = 16;

    for (int level = 0; level < levels; ++level)
    {
        const auto folder = root.getChildFile ("level" + juce::String (level));
        ASSERT_TRUE (folder.createDirectory().wasOk());

        // A level's links are made in the round after it, once the folder they point to exists.
        // The top level has nothing above it to be linked from.
        if (level > 0)
            for (const auto* name : { "a", "b" })
                ASSERT_TRUE (folder.createSymbolicLink (root.getChildFile ("level" + juce::String (level - 1) + "/" + name), true));
    }

    ASSERT_TRUE (root.getChildFile ("level" + juce::String (levels - 1) + "/DEEP.RUVOZEVI").replaceWithText ("preset"));

    juce::Array<juce::File> found;
    ZUVBrovSamplerAudioProcessorEditor::collectPresetFiles (root.getChildFile ("level0"), found);

    // The hits are one file reached by different paths. A visited folder yields at most one of
    // them, so the number of hits cannot exceed the number of folders allowed.
    EXPECT_GT (found.size(), 0);
    EXPECT_LE (found.size(), PresetFolderTree::maxFolders);
    EXPECT_TRUE (found.getFirst().getFullPathName().endsWith ("DEEP.RUVOZEVI"));
}

TEST_F (PresetBrowsing, AfterAnMpcProjectSampleBankTheMenuOffersItsProgramsAndLoadsTheChosenOne)
{
    // The converter is a script of the test's own; it converts the project's one sample.
    fakeconverter::ConverterTestTurn turn;
    const auto converter = presets.getChildFile ("converter/ConvertWithMoss");
    // These hold for the length of the test and keep the converter, its work files and the home
    // folder inside the test's own folder. They are set before the editor opens, so the import
    // finds them in place.
    ScopedEnvironment home { "HOME", presets.getChildFile ("home").getFullPathName() };
    ScopedEnvironment work { "TMPDIR", presets.getChildFile ("tmp").getFullPathName() };
    ScopedEnvironment converterPath { "ZUV_CONVERTWITHMOSS_PATH", converter.getFullPathName() };
    ASSERT_TRUE (presets.getChildFile ("tmp").createDirectory().wasOk());
    fakeconverter::writeWav (converter.getSiblingFile ("tone.wav"));
    // The script leaves the same result whatever it is given: a folder with one WAV file, copied
    // from beside the script, and an SFZ file with a single region.
    fakeconverter::writeScript (converter, "mkdir -p \"$out/Project\"; cp \"$here/tone.wav\" \"$out/Project/1.wav\"; "
                                           "printf '<region>\\n' > \"$out/Project.sfz\"");

    const auto project = presets.getChildFile ("Song/My Song.xpj");
    ASSERT_TRUE (project.getParentDirectory().createDirectory().wasOk());
    // The project names one sample and one program, both by paths relative to its own folder, so
    // the files below have to lie there.
    ASSERT_TRUE (project.replaceWithText ("<Project><FileList><File>Samples/Kick.wav</File><File>Kit.xpm</File></FileList></Project>"));
    ASSERT_TRUE (presets.getChildFile ("Song/Kit.xpm").replaceWithText ("<MPCVObject><Program type=\"Keygroup\"/></MPCVObject>"));
    fakeconverter::writeWav (presets.getChildFile ("Song/Samples/Kick.wav"));
    choosePresetFolder (presets.getChildFile ("Song"));

    withEditor (p, [&] (Editor& editor)
    {
        FakeEditorDialogs dialogs;
        juce::Array<juce::File> listed;
        EXPECT_EQ (findMenuItem (editor.createPresetMenu (listed), "XPJ SAMPLE BANKS"), nullptr) << "no bank kept yet";

        // All project samples, one per key.
        editor.loadFileAsync (project, false, {});
        ASSERT_TRUE (dialogs.answerRequest (1, 0));
        // Waits for the editor's import and for the processor's background jobs, since either
        // could still be running when the other is done. Pumping messages meanwhile lets results
        // reach the editor.
        ASSERT_TRUE (pumpUntil ([&] { return ! editor.isImportBusy() && p.getBackgroundJobs().getNumRunning() == 0; }));
        ASSERT_TRUE (p.isZoneLoaded (0));
        ASSERT_NE (editor.getKeptConverterBank(), nullptr);

        editor.showPresetMenu();
        ASSERT_EQ (dialogs.menus.size(), 1u);
        const auto lines = joined (outlineMenu (dialogs.menus.front().menu));
        // Compares the part before the first separator, which leaves the preset list out. The
        // project has one sample, so the bank has one program, covering samples 1 to 1, under the
        // first id of the bank range.
        EXPECT_EQ (lines.substr (0, lines.find ("---")), "2 LOAD AUDIO...\n3 LOAD PRESET...\n[XPJ SAMPLE BANKS]\n  10000 My Song - Samples 1-1\n");

        // The bank's first program, chosen from the menu, loads in the background.
        editor.clearClicked();
        dialogs.answerMenu (Editor::firstConvertedBankItemId);
        ASSERT_TRUE (pumpUntil ([&] { return ! editor.isImportBusy() && p.getBackgroundJobs().getNumRunning() == 0; }));
        EXPECT_TRUE (p.isZoneLoaded (0));
    });
}
