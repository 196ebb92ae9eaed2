/*
 * Checks how a file given to the sampler's window ends up in its zones. The first group calls
 * importRouting directly, with a table of files and the route each must take. The second opens a
 * real processor and editor, hands files over as a drop, a chooser answer or a direct call, then
 * pumps the message loop until the background job has reported back. FakeEditorDialogs records the
 * menus, questions and choosers the editor would show, and the test answers them in its place.
 * Several tests hold the processor lock while they look, because a load cannot finish until that
 * lock is free.
 */
#include "editor/ImportRouting.h"
#include "support/AkaiFloppyBuilder.h"
#include "support/AkaiImageBuilder.h"
#include "support/EditorRig.h"
#include "support/FakeEditorDialogs.h"
#include "support/Pipes.h"
#include "support/ScopedEnvironment.h"
#include "support/Sf2Builder.h"
#include "support/TemporaryFolder.h"

#include <gtest/gtest.h>

#include <functional>

namespace
{
using namespace editortest;

// Fixture files are looked up below this folder. Its path comes from the ZUV_SHARED_DATA macro, so
// it is fixed when the tests are compiled.
const juce::File sharedData (ZUV_SHARED_DATA);

// Hands the file back so that it can be made inside a table of cases. A failed write is an EXPECT,
// since ASSERT cannot be used in a function that returns a value. Passing no bytes leaves no file:
// JUCE's replaceWithData then deletes the target, and just the folder remains.
juce::File writeFile (const juce::File& file, const std::vector<uint8_t>& bytes)
{
    file.getParentDirectory().createDirectory();
    EXPECT_TRUE (file.replaceWithData (bytes.data(), bytes.size())) << file.getFullPathName();
    return file;
}

// Builds a zero-filled buffer with a mark at one place, so that the mark is the one thing a
// sniffer can recognise. The text is copied without its terminator and must fit: at + strlen
// (text) may not exceed size. For example, "S770" at 4 fills bytes 4 to 7.
std::vector<uint8_t> withText (size_t size, size_t at, const char* text)
{
    std::vector<uint8_t> bytes (size, 0);
    std::copy (text, text + std::strlen (text), bytes.begin() + (std::ptrdiff_t) at);
    return bytes;
}

// A mono 16-bit WAV of a sine, made in code.
juce::File writeWav (const juce::File& file, int frames, double rate = 44100.0)
{
    file.getParentDirectory().createDirectory();
    // A JUCE file output stream opens an existing file at its end, so an old file has to go first
    // or the new WAV would be appended to it.
    file.deleteFile();
    juce::AudioBuffer<float> audio (1, frames);

    for (int i = 0; i < frames; ++i)
        audio.setSample (0, i, 0.5f * (float) std::sin (juce::MathConstants<double>::twoPi * 440.0 * i / rate));

    auto stream = file.createOutputStream();
    juce::WavAudioFormat wav;
    // The writer takes the stream over once it has been created, which is why the unique_ptr lets
    // go of it below; keeping both would delete it twice. The writer completes the WAV header when
    // it is destroyed, so the file is whole by the time the function returns.
    std::unique_ptr<juce::AudioFormatWriter> writer (wav.createWriterFor (stream.get(), rate, 1, 16, {}, 0));
    EXPECT_NE (writer, nullptr);
    stream.release();
    writer->writeFromAudioSampleBuffer (audio, 0, frames);
    return file;
}

// Counts over the full range of zones, so a sample that landed in an unexpected zone is counted
// too. The tests compare the total with 0 to show that nothing was loaded.
int loadedZones (ZUVBrovSamplerAudioProcessor& processor)
{
    int loaded = 0;

    for (int z = 0; z < ZUVBrovSamplerAudioProcessor::numZones; ++z)
        loaded += processor.isZoneLoaded (z) ? 1 : 0;

    return loaded;
}

// The peak of the first blocks after a note-on.
float peakOfANote (ZUVBrovSamplerAudioProcessor& processor, int key)
{
    // JUCE expects prepareToPlay before the first processBlock. The rate and block size match the
    // buffer below: four blocks of 512 frames are 2048 frames, about 46 ms at 44.1 kHz.
    processor.prepareToPlay (44100.0, 512);
    juce::AudioBuffer<float> block (2, 512);
    juce::MidiBuffer midi;
    midi.addEvent (juce::MidiMessage::noteOn (1, key, (juce::uint8) 120), 0);
    float peak = 0.0f;

    for (int b = 0; b < 4; ++b)
    {
        block.clear();
        processor.processBlock (block, midi);
        // Without this the same note-on could be handed over again with each following block.
        midi.clear();
        peak = std::max (peak, block.getMagnitude (0, 512));
    }

    return peak;
}

// The menu's items, depth first, as "SUBMENU/ITEM=id" lines.
juce::StringArray describeMenu (const juce::PopupMenu& menu, const juce::String& prefix = {})
{
    // Calls itself for each submenu with the path so far as prefix, because the iterator walks one
    // level only. An item FIRST with id 1 in the submenu PROGRAMS becomes "PROGRAMS/FIRST=1".
    // Items without a submenu are listed whatever they are, so an extra entry in a menu breaks the
    // comparison.
    juce::StringArray lines;

    for (juce::PopupMenu::MenuItemIterator it (menu); it.next();)
    {
        const auto& item = it.getItem();

        if (item.subMenu != nullptr)
            lines.addArray (describeMenu (*item.subMenu, prefix + item.text + "/"));
        else
            lines.add (prefix + item.text + "=" + juce::String (item.itemID));
    }

    return lines;
}

// Settings and Akai imports go into a folder of the test's own.
class EditorFileLoading : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // A fatal failure in SetUp makes GoogleTest skip the test body, so no test runs with its
        // settings pointing into a folder that does not exist.
        ASSERT_TRUE (temp.wasCreated());
        quietXlibErrors();
    }

    // The order of these members matters. JUCE is started first and shut down last, and the folder
    // has to exist before the two environment variables are given paths inside it. On the way out
    // the variables go before the folder does.
    juce::ScopedJuceInitialiser_GUI gui;
    TemporaryFolder temp { "zuv-file-loading" };
    ScopedEnvironment home { "HOME", temp.getChildFile ("home").getFullPathName() };
    ScopedEnvironment akaiImports { "ZUV_AKAI_IMPORT_DIRECTORY", temp.getChildFile ("akai").getFullPathName() };
};
} // namespace

// Collects the cases in one table and asks for the route of each. Extension, contents, an explicit
// wish for the converter and a family hint can each decide, so the same extension appears with
// more than one outcome.
TEST (ImportRouting, EveryAcceptedExtensionAndFamilyTakesItsRoute)
{
    TemporaryFolder temp ("zuv-import-routing");
    const auto folder = temp.get();
    // With 64 zero bytes there is no signature to find, so the route of such a file follows from
    // its name.
    const auto plain = [&] (const char* name) { return writeFile (folder.getChildFile (name), std::vector<uint8_t> (64, 0)); };
    // The two marks used, "S770" and "LAND", both start at byte 4 of an otherwise empty image. The
    // large size is part of the fixture along with the mark.
    const auto roland = [&] (const char* name, const char* mark) { return writeFile (folder.getChildFile (name), withText (737'280, 4, mark)); };
    // This image needs two marks, and withText places one. "ID" goes to bytes 550 and 551, "DR" to
    // the last two bytes, 2558 and 2559.
    auto ensoniq = withText (2'560, 550, "ID");
    std::copy_n ("DR", 2, ensoniq.begin() + 2'558);

    struct Case
    {
        juce::File file;
        bool viaConverter;
        const char* hint;
        ImportRoute route;
    };

    std::vector<Case> cases;

    // Upper and mixed case are among the names because extensions must match in either. An .img of
    // zeros counts as native here, while a real Akai .img below goes to the disk browser. The .txt
    // shows that an extension no reader claims is also left to the native route, which then has to
    // give the reason.
    for (auto* name : { "a.wav", "KICK.WAV", "a.wave", "a.aif", "a.aiff", "a.flac", "a.ogg", "a.mp3", "a.ncw", "a.sf2",
                        "a.sfz", "a.s1", "a.p1", "a.akai", "a.hki", "a.akp", "a.akm", "a.z4", "a.Z8", "a.img",
                        "a.hda", "a.snd", "a.prg", "a.pgr", "a.bnk", "a.txt" })
        cases.push_back ({ plain (name), false, "", ImportRoute::native });

    // Converter families the plug-in does not read itself, MPC projects and Kontakt instruments.
    for (auto* name : { "a.nki", "a.NKM", "a.xpm", "a.xpj", "a.xty", "a.adv", "a.grp", "a.krz", "a.exb", "a.e4b",
                        "a.fzf", "a.x3a", "a.s3p", "a.eb2", "a.edm", "a.efe", "a.exs", "a.dspreset", "a.kmp" })
        cases.push_back ({ plain (name), false, "", ImportRoute::convertedBank });

    // These cases depend on more than the name. An .iso of zeros goes to the disk browser, yet a
    // Roland or Ensoniq mark inside, or the hint "s1000", sends it to the converter. A path that
    // is not an existing file gives none, even when the converter was asked for, and so does a
    // folder.
    cases.insert (cases.end(), {
        { plain ("b.iso"), false, "", ImportRoute::akaiDiskBrowser },
        { plain ("b.MDX"), false, "", ImportRoute::akaiDiskBrowser },
        { sharedData.getChildFile ("akai/img/akai.img"), false, "", ImportRoute::akaiDiskBrowser },
        { sharedData.getChildFile ("mdx/test.mdx"), false, "", ImportRoute::akaiDiskBrowser },
        // The Roland and Ensoniq sniffers come before the native list and the Akai signature.
        { roland ("roland.img", "S770"), false, "", ImportRoute::convertedBank },
        { roland ("roland.iso", "LAND"), false, "", ImportRoute::convertedBank },
        { writeFile (folder.getChildFile ("bank.syx"), { 0xF0, 0x41, 0x00, 0x10, 0, 0, 0, 0 }), false, "", ImportRoute::convertedBank },
        { writeFile (folder.getChildFile ("ensoniq.iso"), ensoniq), false, "", ImportRoute::convertedBank },
        // An explicit converter import never loads natively.
        { plain ("c.wav"), true, "", ImportRoute::convertedBank },
        { plain ("c.iso"), false, "s1000", ImportRoute::convertedBank },
        { sharedData.getChildFile ("akai/img/akai.img"), false, "s1000", ImportRoute::convertedBank },
        { folder.getChildFile ("missing.wav"), true, "", ImportRoute::none },
        { folder, false, "", ImportRoute::none },
    });

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.file.getFileName() + " " + c.hint);
        EXPECT_EQ (importRouting::routeFor (c.file, c.viaConverter, c.hint), c.route);
    }
}

// A dropped file is routed on the message thread: the sniffers must not wait on a pipe. Each route
// then refuses it with the reason (the native loads, the disk browser and the converter run alike).
TEST (ImportRouting, PipesNamedLikeAnyFormatAreRoutedWithoutWaitingOnThem)
{
    TemporaryFolder temp ("zuv-import-routing-pipes");
    const auto folder = temp.get();

    struct Case
    {
        const char* name;
        ImportRoute route;
    };

    // Nothing can be read from a pipe without waiting, so the expected routes are those of the
    // names. The x.img comes out native for that reason, although an .img with a real Akai header
    // goes to the disk browser.
    const Case cases[] = {
        { "x.wav", ImportRoute::native },          // the Akai disk signature is looked for
        { "x.img", ImportRoute::native },          // the Ensoniq and Akai headers are looked for
        { "x.syx", ImportRoute::native },          // the Roland SysEx header is looked for
        { "x.iso", ImportRoute::akaiDiskBrowser }, // the Ensoniq header is looked for
        { "x.mdx", ImportRoute::akaiDiskBrowser },
        { "x.nki", ImportRoute::convertedBank },
        { "x.e4b", ImportRoute::convertedBank },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        const auto pipe = folder.getChildFile (c.name);
        ASSERT_TRUE (makePipe (pipe));
        // Starts as none, which no case expects. If the lambda did not run to its end, the
        // comparison below fails as well.
        auto route = ImportRoute::none;

        EXPECT_TRUE (endsWithoutWaitingOnAPipe (folder, [&] { route = importRouting::routeFor (pipe, false, {}); }))
            << "routing waited on the pipe";
        EXPECT_EQ (route, c.route);
    }
}

// The paths under /x need not exist, since isDroppable judges the text alone. Extensions such as
// .s1, .akai and .hki are refused here although routeFor sends them to the native loader: they can
// be opened through the chooser but not dropped. A name without an extension and an empty path are
// refused too.
TEST (ImportRouting, DropsAcceptTheirListOnlyAndChooserPatternsIgnoreCase)
{
    struct Case
    {
        const char* path;
        bool droppable;
    };

    const Case cases[] { { "/x/kick.wav", true },  { "/x/KICK.WAV", true }, { "/x/a.sf2", true },  { "/x/a.img", true },
                         { "/x/a.z8", true },      { "/x/a.nki", true },    { "/x/a.s1", false },  { "/x/a.p1", false },
                         { "/x/a.akai", false },   { "/x/a.hki", false },   { "/x/a.akm", false }, { "/x/a.nkm", false },
                         { "/x/folder", false },   { "", false } };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.path);
        EXPECT_EQ (importRouting::isDroppable (c.path), c.droppable);
    }

    // Each pattern is followed by its upper-case twin unless it is upper case already. So "*.wav"
    // yields two entries, "*.SFZ" stays one and gains no lower-case form, and the space before
    // "*.aif" is dropped.
    EXPECT_EQ (importRouting::caseInsensitivePatterns ("*.wav;*.SFZ; *.aif"), "*.wav;*.WAV;*.SFZ;*.aif;*.AIF");
    // "*.*" has no letters to change, so its twin would be the same text and is not added.
    EXPECT_EQ (importRouting::caseInsensitivePatterns ("*.*"), "*.*");
}

// Follows one drop from the window system to audible sound. For each file it compares the state
// before, while the load is held back, and after: zone count, labels, pixels and the output level.
TEST_F (EditorFileLoading, ADroppedFileLoadsInTheBackgroundRefreshesTheWindowAndPlays)
{
    struct Case
    {
        juce::File file;
        int zones;
        const char* label;
        int key;
    };

    // The SFZ maps its five velocity layers to key 36 only.
    const Case cases[] { { sharedData.getChildFile ("sfz/kick.wav"), 1, "KICK", 60 },
                         { sharedData.getChildFile ("audio/WV.WAV"), 1, "WV", 60 },
                         { sharedData.getChildFile ("sfz/groups_avl.sfz"), 5, "GROUPS_AVL", 36 } };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.file.getFileName());
        ZUVBrovSamplerAudioProcessor processor;
        // Silence before the load gives the later peak its meaning, since the same key is played
        // again at the end.
        EXPECT_EQ (peakOfANote (processor, c.key), 0.0f);

        withEditor (processor, [&] (ZUVBrovSamplerAudioProcessorEditor& editor)
        {
            FakeEditorDialogs dialogs;
            // The drop is delivered through the window's peer, and a component has one only once
            // it is on the desktop.
            showOnDesktop (editor);
            pumpMessages (50);
            const auto before = renderToPng (editor, "file-loading-before.png");

            // Through the window's peer, as the system delivers a drop over the keyboard. The test
            // holds the processor lock meanwhile, so the load cannot finish unseen: while it is held
            // the window is busy and nothing is loaded, which also shows the load is not made here.
            juce::ComponentPeer::DragInfo drop;
            // The folder comes first on purpose. It must be passed over and the file behind it
            // loaded.
            drop.files = { temp.get().getFullPathName(), c.file.getFullPathName() };
            drop.position = { 640, 650 };
            ASSERT_TRUE (editor.isInterestedInFileDrag (drop.files));
            double launched = 0.0;

            {
                const juce::ScopedLock hold (processor.getProcessorLock());
                ASSERT_TRUE (editor.getPeer()->handleDragDrop (drop));
                // The peer passes a drop on through an asynchronous message, so the editor is not
                // busy yet when handleDragDrop returns. Messages have to be pumped before the load
                // is launched.
                ASSERT_TRUE (pumpUntil ([&] { return editor.isImportBusy(); }));
                launched = juce::Time::getMillisecondCounterHiRes();
                // Gives a load that did not need the lock, or a result that came too early, time
                // to show itself before the checks below.
                pumpMessages (100);
                EXPECT_TRUE (editor.isImportBusy());
                EXPECT_EQ (loadedZones (processor), 0);
            }

            ASSERT_TRUE (pumpUntil ([&] { return ! editor.isImportBusy(); }));
            EXPECT_TRUE (dialogs.requests.empty());
            EXPECT_EQ (loadedZones (processor), c.zones);
            // The lamp time is on the same millisecond clock as launched. It has to lie more than
            // a second past the launch, so a lamp time equal to the moment of the drop would not
            // pass.
            EXPECT_GT (editor.getLoadLampTime(), launched + 1000.0);

            // The label is the file name without its extension in upper case: kick.wav gives KICK,
            // groups_avl.sfz gives GROUPS_AVL.
            EXPECT_EQ (find<juce::Label> (editor, "PRESET NAME").getText(), c.label);

            EXPECT_EQ (find<juce::Label> (editor, "BANK").getText(), "NO DISK");

            // The preset name strip shows the new name.
            const auto after = renderToPng (editor, "file-loading-after-" + c.file.getFileNameWithoutExtension() + ".png");
            // These bounds serve directly as pixel coordinates in the two images. That holds as
            // long as the label sits directly in the editor and the images are drawn at one pixel
            // per unit.
            const auto labelArea = find<juce::Label> (editor, "PRESET NAME").getBoundsInParent();
            int changed = 0;

            for (int y = labelArea.getY(); y < labelArea.getBottom(); ++y)
                for (int x = labelArea.getX(); x < labelArea.getRight(); ++x)
                    changed += before.getPixelAt (x, y) != after.getPixelAt (x, y) ? 1 : 0;

            // Asks for more than a few stray pixels, so that a small difference in drawing does
            // not pass for a new name.
            EXPECT_GT (changed, 20);
        });

        EXPECT_GT (peakOfANote (processor, c.key), 0.01f);
    }
}

// Interest and loading are checked apart. While files hover, the extensions alone decide; at the
// drop, the first path that is droppable and also exists is taken, and the rest are ignored.
TEST_F (EditorFileLoading, ADropLoadsOnlyItsFirstExistingDroppableFile)
{
    const auto a = writeWav (temp.getChildFile ("drop/a.wav"), 400);
    const auto b = writeWav (temp.getChildFile ("drop/B.WAV"), 400);
    const auto s1 = writeFile (temp.getChildFile ("drop/sample.s1"), std::vector<uint8_t> (300, 0));

    struct Case
    {
        juce::StringArray files;
        bool interested; // from the extensions alone
        int jobs;
        const char* loaded;
    };

    // In the third case missing.wav has the right extension but is not there, so B.WAV loads. In
    // the fourth, relative.wav is enough to raise interest, yet no path in the drop can be loaded,
    // and no job starts.
    const Case cases[] { { { temp.getChildFile ("drop").getFullPathName(), a.getFullPathName() }, true, 1, "a" },
                         { { a.getFullPathName(), b.getFullPathName() }, true, 1, "a" },
                         { { temp.getChildFile ("drop/missing.wav").getFullPathName(), b.getFullPathName() }, true, 1, "B" },
                         { { s1.getFullPathName(), "relative.wav" }, true, 0, nullptr },
                         { { s1.getFullPathName() }, false, 0, nullptr },
                         { {}, false, 0, nullptr } };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.files.joinIntoString (" "));
        ZUVBrovSamplerAudioProcessor processor;

        withEditor (processor, [&] (ZUVBrovSamplerAudioProcessorEditor& editor)
        {
            FakeEditorDialogs dialogs;
            EXPECT_EQ (editor.isInterestedInFileDrag (c.files), c.interested);

            // Held, so that every job launched by the drop is still running when counted.
            {
                const juce::ScopedLock hold (processor.getProcessorLock());
                editor.filesDropped (c.files, 0, 0);
                EXPECT_EQ (processor.getBackgroundJobs().getNumRunning(), c.jobs);
                EXPECT_EQ (editor.isImportBusy(), c.jobs > 0);
            }

            ASSERT_TRUE (pumpUntil ([&] { return ! editor.isImportBusy(); }));
            // True at once for the cases without a job, since the window was not busy to begin
            // with. Zone 0 then has to be empty still.
            EXPECT_EQ (processor.isZoneLoaded (0), c.loaded != nullptr);

            if (c.loaded != nullptr)
                EXPECT_EQ (processor.getZoneName (0), c.loaded);

            // Neither ignored files nor a drop with nothing to load lead to a message.
            EXPECT_TRUE (dialogs.requests.empty());
        });
    }
}

// Walks one window through a series of choosers in which each step relies on the settings file
// left by the step before, so the steps cannot be reordered. An answered chooser leaves the list,
// which is why the one just opened is found at index 0.
TEST_F (EditorFileLoading, TheImportChooserStartsInTheRememberedFolderAndRemembersTheChosenOne)
{
    const auto settingsFile = lastImportDirectoryFile();
    // Checked before anything is written: the settings path must follow the HOME of the fixture.
    EXPECT_EQ (settingsFile, temp.getChildFile ("home/.config/ZUV Brov Sampler/last-import-directory.txt"));

    const auto first = writeWav (temp.getChildFile ("first folder/Kick One.wav"), 300);
    // No bytes are given, so this makes the folder "second" and no file in it. The folder is what
    // the steps below need.
    const auto second = writeFile (temp.getChildFile ("second/kit.sfz"), {});
    ZUVBrovSamplerAudioProcessor processor;
    // Declared outside withEditor so that it outlives the window. The last chooser is answered
    // after the window has closed.
    FakeEditorDialogs dialogs;

    withEditor (processor, [&] (ZUVBrovSamplerAudioProcessorEditor& editor)
    {
        // Nothing remembered yet: the chooser picks its own start. Patterns match either case.
        editor.loadClickedForType ("Load audio", "*.wav;*.aif", false, {});
        ASSERT_EQ (dialogs.choosers.size(), 1u);
        EXPECT_EQ (dialogs.choosers[0].request.title, "Load audio");
        EXPECT_EQ (dialogs.choosers[0].request.patterns, "*.wav;*.WAV;*.aif;*.AIF");
        EXPECT_EQ (dialogs.choosers[0].request.initialFileOrFolder, juce::File());
        EXPECT_EQ (dialogs.choosers[0].request.flags, juce::FileBrowserComponent::openMode | juce::FileBrowserComponent::canSelectFiles);

        // Cancelled: nothing is written or loaded.
        dialogs.answerChooser ({});
        EXPECT_FALSE (settingsFile.exists());
        EXPECT_FALSE (editor.isImportBusy());

        // A chosen file: its folder is remembered as one bare UTF-8 path, and the file loads.
        editor.loadClicked();
        EXPECT_EQ (dialogs.choosers[0].request.title, "Load audio, SoundFont or converted instrument");
        EXPECT_EQ (dialogs.choosers[0].request.patterns, "*.*");
        dialogs.answerChooser ({ first });
        // Read as raw bytes because loadFileAsString would skip a byte-order mark. Compared this
        // way, a mark or a trailing line break would make the texts differ.
        juce::MemoryBlock stored;
        ASSERT_TRUE (settingsFile.loadFileAsData (stored));
        EXPECT_EQ (stored.toString(), first.getParentDirectory().getFullPathName());
        EXPECT_TRUE (editor.isImportBusy());
        ASSERT_TRUE (pumpUntil ([&] { return ! editor.isImportBusy(); }));
        EXPECT_EQ (processor.getZoneName (0), "Kick One");

        editor.loadClicked();
        EXPECT_EQ (dialogs.choosers[0].request.initialFileOrFolder, first.getParentDirectory());
        // The folder "second" exists but the chosen file does not, and the remembered folder stays
        // as it was.
        dialogs.answerChooser ({ temp.getChildFile ("second/missing.sfz") });
        EXPECT_EQ (settingsFile.loadFileAsString(), first.getParentDirectory().getFullPathName());

        // A remembered folder that has gone, or text that is no path, falls back to the chooser's start.
        for (const auto& text : { temp.getChildFile ("gone").getFullPathName(), juce::String ("not a path"), juce::String() })
        {
            SCOPED_TRACE (text);
            ASSERT_TRUE (settingsFile.replaceWithText (text));
            editor.loadClicked();
            EXPECT_EQ (dialogs.choosers[0].request.initialFileOrFolder, juce::File());
            dialogs.answerChooser ({});
        }

        rememberImportDirectory (second.getParentDirectory());
        EXPECT_EQ (settingsFile.loadFileAsString(), second.getParentDirectory().getFullPathName());
        // The parent of this path does not exist either, so there is no folder to remember and the
        // earlier entry is kept.
        rememberImportDirectory (temp.getChildFile ("gone/file.wav"));
        EXPECT_EQ (settingsFile.loadFileAsString(), second.getParentDirectory().getFullPathName());

        // A chooser still open when the window closes answers into nothing.
        editor.loadClicked();
    });

    // The answer is a real file in a real folder, which an open window would load and remember.
    // The checks below find the old folder, no job and the old zone, so the closed window is what
    // stops it.
    ASSERT_TRUE (dialogs.answerChooser ({ writeWav (temp.getChildFile ("late/late.wav"), 300) }));
    EXPECT_EQ (settingsFile.loadFileAsString(), second.getParentDirectory().getFullPathName());
    EXPECT_EQ (processor.getBackgroundJobs().getNumRunning(), 0);
    EXPECT_EQ (processor.getZoneName (0), "Kick One");
}

// A floppy image loads its first program at once and then offers all its contents in a menu. The
// two programs each use a sample of their own, so the name of zone 0 tells which one was loaded.
TEST_F (EditorFileLoading, AFloppyImageOffersItsProgramsAndSamplesAndLoadsTheChosenOne)
{
    akaiBuilder::Floppy floppy;
    // Samples are added with 0x73 and programs with 0x70. The last argument of plainSample comes
    // back as the root note of the zone: 40 for BASS, 70 for LEAD.
    floppy.add ("BASS", 0x73, akaiBuilder::plainSample (1000, 44100, 40));
    floppy.add ("FIRST", 0x70, akaiBuilder::program ({ { 0, 127, 0, 0, { { "BASS" } }, {} } }));
    floppy.add ("LEAD", 0x73, akaiBuilder::plainSample (500, 44100, 70));
    floppy.add ("SECOND", 0x70, akaiBuilder::program ({ { 0, 127, 0, 0, { { "LEAD" } }, {} } }));
    const auto image = akaiBuilder::write (temp.getChildFile ("My Disk.AKAI"), floppy.image);

    ZUVBrovSamplerAudioProcessor processor;

    withEditor (processor, [&] (ZUVBrovSamplerAudioProcessorEditor& editor)
    {
        FakeEditorDialogs dialogs;

        // Drops refuse floppy images; the chooser reaches them.
        EXPECT_FALSE (editor.isInterestedInFileDrag ({ image.getFullPathName() }));
        editor.loadClicked();
        dialogs.answerChooser ({ image });
        ASSERT_TRUE (pumpUntil ([&] { return ! editor.isImportBusy(); }));
        // BASS belongs to FIRST, so the first program is in place before the menu is answered.
        EXPECT_EQ (processor.getZoneName (0), "BASS");

        ASSERT_EQ (dialogs.menus.size(), 1u);
        // The ids run on from the programs into the samples, so one number identifies an entry
        // across both submenus.
        EXPECT_EQ (describeMenu (dialogs.menus[0].menu).joinIntoString (", "),
                   "PROGRAMS/FIRST=1, PROGRAMS/SECOND=2, SAMPLES/BASS=3, SAMPLES/LEAD=4");

        // Id 2 is SECOND, which plays LEAD. Both the zone name and the root note have to change
        // with it.
        ASSERT_TRUE (dialogs.answerMenu (2));
        ASSERT_TRUE (pumpUntil ([&] { return ! editor.isImportBusy(); }));
        EXPECT_EQ (processor.getZoneName (0), "LEAD");
        EXPECT_EQ (processor.getZoneRootNote (0), 70);

        // A program loaded from the menu is no floppy image: no further menu.
        EXPECT_TRUE (dialogs.menus.empty());
        EXPECT_TRUE (dialogs.requests.empty());
    });
}

TEST_F (EditorFileLoading, ASoundFontPresetTooLargeForTheZonesLoadsWithAWarningOfTheZonesMerged)
{
    // Two velocity layers of 100 one-key zones: only one fits, and takes the other's velocities.
    using B = Sf2Builder;
    Sf2Builder bank;
    Sf2Builder::Instrument instrument { "Layers", {} };

    // Layer 0 covers velocities 0 to 63 and layer 1 covers 64 to 127, each with keys 0 to 99
    // (generators 43 and 44 are the key and velocity ranges of the SF2 format). That makes 200
    // zones in the preset.
    for (int layer = 0; layer < 2; ++layer)
    {
        bank.samples.push_back ({ "S" + std::to_string (layer), std::vector<int16_t> (100, 1000) });

        for (int key = 0; key < 100; ++key)
            instrument.zones.push_back ({ B::range (43, key, key), B::range (44, 64 * layer, 64 * layer + 63), B::sampleId (layer) });
    }

    bank.instruments = { instrument };
    bank.presets = { { "Preset", { { B::instrument (0) } } } };
    const auto bytes = bank.build();
    const auto file = temp.getChildFile ("layers.sf2");
    ASSERT_TRUE (file.replaceWithData (bytes.getData(), bytes.getSize()));

    ZUVBrovSamplerAudioProcessor processor;

    withEditor (processor, [&] (ZUVBrovSamplerAudioProcessorEditor& editor)
    {
        FakeEditorDialogs dialogs;
        editor.filesDropped ({ file.getFullPathName() }, 0, 0);
        ASSERT_TRUE (pumpUntil ([&] { return ! editor.isImportBusy(); }));
        EXPECT_EQ (loadedZones (processor), 100);

        // The load succeeds and still brings one message. The number in it is the count of zones
        // merged away: 200 in the file less the 100 loaded.
        ASSERT_EQ (dialogs.requests.size(), 1u);
        EXPECT_EQ (dialogs.requests[0].request.icon, juce::MessageBoxIconType::WarningIcon);
        EXPECT_TRUE (dialogs.requests[0].request.text.contains ("100 zones")) << dialogs.requests[0].request.text;
    });
}

TEST_F (EditorFileLoading, TheAkaiDiskBrowserListsTheRealImagesProgramsAndLoadsTheChosenOne)
{
    ZUVBrovSamplerAudioProcessor processor;

    withEditor (processor, [&] (ZUVBrovSamplerAudioProcessorEditor& editor)
    {
        FakeEditorDialogs dialogs;
        editor.filesDropped ({ sharedData.getChildFile ("akai/img/akai.img").getFullPathName() }, 0, 0);
        // The image is read in the background, and the window is busy until the menu appears.
        // While the menu waits for its answer the window is free again.
        EXPECT_TRUE (editor.isImportBusy());
        ASSERT_TRUE (pumpUntil ([&] { return ! dialogs.menus.empty(); }));
        EXPECT_FALSE (editor.isImportBusy());
        EXPECT_EQ (describeMenu (dialogs.menus[0].menu).joinIntoString (", "),
                   "PARTITION 1/VOLUME 1/TEST PROGRAM=1, PARTITION 1/VOLUME 1/SAW=2");

        ASSERT_TRUE (dialogs.answerMenu (2));
        EXPECT_TRUE (editor.isImportBusy());
        ASSERT_TRUE (pumpUntil ([&] { return ! editor.isImportBusy(); }));
        EXPECT_TRUE (dialogs.requests.empty());
        EXPECT_EQ (loadedZones (processor), 1);
        // The zone carries the name of the sample, not that of the program SAW picked in the menu.
        EXPECT_EQ (processor.getZoneName (0), "SAWTOOTH");
        EXPECT_GT (editor.getLoadLampTime(), 0.0);
    });

    EXPECT_GT (peakOfANote (processor, 60), 0.01f);
}

TEST_F (EditorFileLoading, TheAkaiDiskMenuShowsOnlyPartitionsAndVolumesThatHoldPrograms)
{
    using namespace akaiFixture;
    // Makes a volume with one program and the sample TONE it plays. Programs are marked 0xF0 and
    // samples 0xF3 in these images.
    const auto programVolume = [] (const std::string& volume, const std::string& program) {
        return Volume { volume, 3, { { program, 0xF0, makeProgram (program, { { 0, 127, { { "TONE" } } } }) },
                                     { "TONE", 0xF3, makeSample ("TONE") } } };
    };
    const Volume samplesOnly { "SAMPLES", 3, { { "TONE", 0xF3, makeSample ("TONE") } } };

    // The second volume of partition 1 and the whole of partition 3 hold nothing but a sample.
    // Neither may leave an empty submenu, and the ids go on from one partition to the next: 1 and
    // 2 in the first, 3 in the second.
    const auto image = buildImage ({ { 0, { programVolume ("PIANOS", "GRAND"), samplesOnly, programVolume ("BASSES", "FRETLESS") } },
                                     { 0, { programVolume ("STRINGS", "CELLO") } },
                                     { 0, { samplesOnly } } });
    const auto file = writeFile (temp.getChildFile ("cd.iso"), image.bytes);

    ZUVBrovSamplerAudioProcessor processor;

    withEditor (processor, [&] (ZUVBrovSamplerAudioProcessorEditor& editor)
    {
        FakeEditorDialogs dialogs;
        editor.loadFileAsync (file, false, {});
        ASSERT_TRUE (pumpUntil ([&] { return ! dialogs.menus.empty(); }));
        EXPECT_EQ (describeMenu (dialogs.menus[0].menu).joinIntoString (", "),
                   "PARTITION 1/PIANOS/GRAND=1, PARTITION 1/BASSES/FRETLESS=2, PARTITION 2/STRINGS/CELLO=3");

        // Dismissed: nothing loads.
        ASSERT_TRUE (dialogs.answerMenu (0));
        EXPECT_FALSE (editor.isImportBusy());
        EXPECT_EQ (loadedZones (processor), 0);

        // An image that does not open says why.
        editor.loadFileAsync (writeFile (temp.getChildFile ("broken.iso"), std::vector<uint8_t> (100, 0)), false, {});
        ASSERT_TRUE (pumpUntil ([&] { return ! dialogs.requests.empty(); }));
        EXPECT_EQ (dialogs.requests[0].request.icon, juce::MessageBoxIconType::WarningIcon);
        EXPECT_EQ (dialogs.requests[0].request.title, "Akai CD-ROM");
        EXPECT_EQ (dialogs.requests[0].request.text, "No S1000/S3000 programs found in image");
        EXPECT_TRUE (dialogs.requests[0].request.buttons.empty());
        EXPECT_FALSE (editor.isImportBusy());
    });
}

TEST_F (EditorFileLoading, ADiskProgramWithAnUnusedStereoPartnerAsksFirst)
{
    using namespace akaiFixture;
    // The stock sample gets its name written into its own data at byte 3, so that this name agrees
    // with the one in the directory of the volume.
    const auto sample = [] (const std::string& name) {
        auto bytes = akaiBuilder::diskSample (4000);
        putName (bytes, 3, name);
        return bytes;
    };

    // The program plays BASS-L alone, while BASS-R lies beside it on the disk unused. Names that
    // differ in -L and -R and matching sample data are what the question about stereo rests on.
    Volume volume;
    volume.files = { { "PAD", 0xF0, makeProgram ("PAD", { { 0, 127, { { "BASS-L" } } } }) },
                     { "BASS-L", 0xF3, sample ("BASS-L") },
                     { "BASS-R", 0xF3, sample ("BASS-R") } };
    const auto image = writeFile (temp.getChildFile ("pad.img"), buildImage ({ { 0, { volume } } }).bytes);

    struct Case
    {
        int answer;
        int zones, channels;
    };

    // "Original program" keeps the one side, "Rebuild stereo" pairs it with its partner, "Cancel"
    // loads nothing.
    const Case cases[] { { 1, 1, 1 }, { 2, 1, 2 }, { 0, 0, 0 } };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.answer);
        ZUVBrovSamplerAudioProcessor processor;

        withEditor (processor, [&] (ZUVBrovSamplerAudioProcessorEditor& editor)
        {
            FakeEditorDialogs dialogs;
            editor.loadAkaiDiskProgramAsync (image, 0, 0);
            ASSERT_TRUE (pumpUntil ([&] { return ! dialogs.requests.empty(); }));
            EXPECT_FALSE (editor.isImportBusy());
            EXPECT_EQ (loadedZones (processor), 0);

            // A reference into the list of requests. It must not be used after answerRequest
            // below, which takes the request out of that list.
            const auto& question = dialogs.requests[0].request;
            EXPECT_EQ (question.icon, juce::MessageBoxIconType::QuestionIcon);
            EXPECT_EQ (question.title, "Akai CD-ROM - Stereo");
            EXPECT_TRUE (question.text.startsWith ("1 compatible stereo pair(s) found"));
            ASSERT_EQ (question.buttons.size(), 3u);
            EXPECT_EQ (question.buttons[0].text, "Original program");
            EXPECT_EQ (question.buttons[0].result, 1);
            EXPECT_EQ (question.buttons[1].text, "Rebuild stereo");
            EXPECT_EQ (question.buttons[1].result, 2);
            EXPECT_EQ (question.buttons[2].text, "Cancel");
            EXPECT_EQ (question.buttons[2].result, 0);

            ASSERT_TRUE (dialogs.answerRequest (c.answer));
            // Answers 1 and 2 start a second load at once, so the window is busy again straight
            // away. Cancel starts none.
            EXPECT_EQ (editor.isImportBusy(), c.answer != 0);
            ASSERT_TRUE (pumpUntil ([&] { return ! editor.isImportBusy(); }));

            // The second attempt never asks again.
            EXPECT_TRUE (dialogs.requests.empty());
            // One zone either way: rebuilding stereo gives that zone two channels instead of
            // adding a second zone.
            EXPECT_EQ (loadedZones (processor), c.zones);

            if (c.zones > 0)
                EXPECT_EQ (processor.getZoneSampleChannels (0), c.channels);
        });
    }
}

// Results are posted to the message thread and may arrive when their window, or even the
// processor, is gone. Both scopes end with pumped messages, so that a late result is delivered
// while the test still looks.
TEST_F (EditorFileLoading, ClosingTheWindowOrTheProcessorDuringALoadLeavesNothingBehind)
{
    const auto good = writeWav (temp.getChildFile ("good.wav"), 2000);
    const auto damaged = writeFile (temp.getChildFile ("damaged.wav"), withText (64, 0, "RIFF\x20\x00\x00\x00WAVEfmt "));
    // Four million frames are about 90 seconds of sound at 44.1 kHz, enough to keep the load
    // running while the window and the processor are closed.
    const auto long_ = writeWav (temp.getChildFile ("long.wav"), 4'000'000);
    // Outlives both processors below, so that a dialog asked for too late would still be recorded.
    FakeEditorDialogs dialogs;

    // The window closes before the results arrive: the processor keeps what loaded, and neither
    // result touches the closed window or asks anything.
    {
        ZUVBrovSamplerAudioProcessor processor;

        withEditor (processor, [&] (ZUVBrovSamplerAudioProcessorEditor& editor)
        {
            editor.loadFileAsync (good, false, {});
            editor.loadFileAsync (damaged, false, {});
        });

        // The jobs end first, then the messages they posted are delivered. Checking after the
        // first step alone could miss a result still waiting in the queue.
        ASSERT_TRUE (pumpUntil ([&] { return processor.getBackgroundJobs().getNumRunning() == 0; }));
        pumpMessages (100);
        EXPECT_TRUE (dialogs.requests.empty());
        EXPECT_TRUE (dialogs.menus.empty());
        EXPECT_EQ (processor.getZoneName (0), "good");
    }

    // The processor goes while a long load runs: it waits for the load, and the result posted
    // meanwhile finds no window.
    {
        auto processor = std::make_unique<ZUVBrovSamplerAudioProcessor>();

        withEditor (*processor, [&] (ZUVBrovSamplerAudioProcessorEditor& editor)
        {
            editor.filesDropped ({ long_.getFullPathName() }, 0, 0);
            editor.showAkaiDiskBrowser (sharedData.getChildFile ("akai/img/akai.img"));
            // At least one rather than two, since the short reading of the disk may have ended
            // before the count is taken.
            EXPECT_GE (processor->getBackgroundJobs().getNumRunning(), 1);
        });

        processor.reset();
        pumpMessages (100);
        EXPECT_TRUE (dialogs.requests.empty());
        EXPECT_TRUE (dialogs.menus.empty());
    }
}
