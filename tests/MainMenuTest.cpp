/*
 * Drives the editor's main menu as a user would: a click on the MENU button opens it, the fake
 * dialogs catch it, and answering with an item id makes the editor act on the pick. The tests then
 * look at the result: the editor's scale and theme, the processor's zone and preset name, or the
 * next window or file chooser. The fake keeps menus, choosers and requests in lists, so a menu has
 * to be opened before it is answered, and old requests cleared before new ones are counted.
 * Settings, environment and folders are scoped objects declared before the processor, so they
 * outlive it.
 */
#include "support/EditorRig.h"
#include "support/FakeEditorDialogs.h"
#include "support/MenuOutline.h"
#include "support/ProcessorRig.h"
#include "support/ScopedEnvironment.h"
#include "support/ScopedSettingsFolder.h"
#include "support/TemporaryFolder.h"

#include "editor/ImportRouting.h"
#include "editor/MainMenuItems.h"

#include <gtest/gtest.h>

#include <set>

namespace
{
using namespace editortest;
using Editor = ZUVBrovSamplerAudioProcessorEditor;

juce::String outline (const juce::PopupMenu& menu)
{
    // One string for the whole menu lets a single comparison cover order, nesting and state. The
    // line break goes between lines only, so the expected text must not end with one.
    juce::StringArray lines;

    for (const auto& line : outlineMenu (menu))
        lines.add (line);

    return lines.joinIntoString ("\n");
}

// Opens the main menu with the MENU button and returns it as shown.
juce::PopupMenu openMainMenu (Editor& editor, FakeEditorDialogs& dialogs)
{
    // A test may leave an earlier menu unanswered after looking at it. Clearing the list first
    // makes the count below cover this click alone.
    dialogs.menus.clear();
    find<juce::TextButton> (editor, "MENU").triggerClick();
    // The click is delivered as a message, so the loop has to run before the menu is there.
    pumpMessages (10);
    EXPECT_EQ (dialogs.menus.size(), 1u);
    // EXPECT_EQ does not stop the test, so an empty list must be caught before front() is called
    // on it.
    return dialogs.menus.empty() ? juce::PopupMenu() : dialogs.menus.front().menu;
}

// A line holds the id and the text, brackets stand for a submenu, and two more spaces mean one
// level deeper. The ids follow no order, so the place of a line is what fixes the place in the
// menu. The items above the separator are read by the plug-in itself; those below it go to the
// converter. The text ends with a line break because more of the menu follows it.
const char* const importOutline = "[IMPORT...]\n"
                                  "  10 LOAD AUDIO...\n"
                                  "  11 AKAI S1000 / S3000 / CD-ROM...\n"
                                  "  13 AKAI S5000 / S6000...\n"
                                  "  14 AKAI Z4 / Z8...\n"
                                  "  12 SOUNDFONT...\n"
                                  "  15 SFZ...\n"
                                  "  ---\n"
                                  "  17 CONVERTWITHMOSS...\n"
                                  "  99 ABLETON SAMPLER (ADV / ADG)...\n"
                                  "  94 AKAI MESA...\n"
                                  "  [AKAI MPC]\n"
                                  "    90 MPC60...\n"
                                  "    91 MPC500 / MPC1000 / MPC2500...\n"
                                  "    92 MPC2000 / MPC2000XL / MPC3000...\n"
                                  "    93 MPC MODERN...\n"
                                  "  76 AKAI S900 / S950...\n"
                                  "  95 AKAI S1000 / S3000...\n"
                                  "  96 AKAI S5000 / S6000 (AKP / AKM)...\n"
                                  "  77 CASIO FZ-1 / FZ-10M / FZ-20M...\n"
                                  "  [E-MU]\n"
                                  "    72 EMAX I / EMAX II...\n"
                                  "    70 EMULATOR I...\n"
                                  "    71 EMULATOR II...\n"
                                  "    73 EMULATOR III / ESI...\n"
                                  "    74 EMULATOR IV / EOS...\n"
                                  "    75 EMULATOR X...\n"
                                  "  [ENSONIQ]\n"
                                  "    23 EPS / EPS-16 PLUS / ASR-10...\n"
                                  "    22 MIRAGE...\n"
                                  "  98 KONTAKT (NKI / NKM)...\n"
                                  "  97 KURZWEIL K2000 / K2500 / K2600...\n"
                                  "  [ROLAND]\n"
                                  "    18 S-10 / S-220 / MKS-100...\n"
                                  "    19 S-50 / S-330 / S-550 / W-30...\n"
                                  "    21 S-750 / S-760 / S-770 / DJ-70 / SP-700...\n"
                                  "  100 SEQUENTIAL PROPHET X / XL...\n"
                                  "  [YAMAHA]\n"
                                  "    80 MODX / MODX+...\n"
                                  "    81 MONTAGE...\n"
                                  "    82 MONTAGE M...\n"
                                  "    83 MOTIF XF...\n"
                                  "    84 MOTIF XS...\n"
                                  "    85 MOXF...\n";
} // namespace

TEST (MainMenu, TheMenuHoldsEveryItemInItsPlaceWithItsStateAndColour)
{
    juce::ScopedJuceInitialiser_GUI gui;
    ScopedSettingsFolder settings;
    TemporaryFolder converterFolder { "zuv-converter" };
    // This only names a path inside the temporary folder. No file is there yet, so the menu starts
    // out offering the download, whatever is installed on the computer.
    const auto converter = converterFolder.getChildFile ("ConvertWithMoss");
    ScopedEnvironment converterPath { "ZUV_CONVERTWITHMOSS_PATH", converter.getFullPathName() };
    ZUVBrovSamplerAudioProcessor p;

    withEditor (p, [&] (Editor& editor)
    {
        FakeEditorDialogs dialogs;
        // The copy has to stay in a variable, since the item pointers looked up further down are
        // used after the lookup.
        const auto menu = openMainMenu (editor, dialogs);

        // This is the state of a fresh editor: 100% and KEYBOARD are ticked, and the export and
        // manual items are off.
        EXPECT_EQ (outline (menu), juce::String ("1 NEW PRESET...\n"
                                                 "---\n")
                                       + importOutline
                                       + "[EXPORT]\n"
                                         "  20 EXPORT PRESET... (off)\n"
                                         "[RESIZE WINDOW]\n"
                                         "  30 60%\n"
                                         "  31 80%\n"
                                         "  32 100% (ticked)\n"
                                         "[THEME]\n"
                                         "  40 KEYBOARD (ticked)\n"
                                         "  41 RACK\n"
                                         "---\n"
                                         "62 OPEN MANUAL... (off)\n"
                                         "63 DOWNLOAD CONVERTWITHMOSS...\n"
                                         "---\n"
                                         "50 TUTORIALS\n"
                                         "51 HELP\n"
                                         "52 ABOUT");

        const auto* converterItem = findMenuItem (menu, "CONVERTWITHMOSS...");
        // The pointer is read on the next line, so a missing item has to end the test here.
        ASSERT_NE (converterItem, nullptr);
        EXPECT_EQ (converterItem->colour, juce::Colour (0xff60dedb));
        EXPECT_EQ (findMenuItem (menu, "SFZ...")->colour, juce::Colour()) << "the other items keep the menu's colour";

        // The converter item's text follows the executable at the moment the menu opens.
        ASSERT_TRUE (converter.replaceWithText ("#!/bin/sh\n"));
        // The temporary menu lives until the end of this statement, and the pointer is compared
        // with null within it. Keeping the pointer for later would leave it dangling.
        EXPECT_NE (findMenuItem (openMainMenu (editor, dialogs), "REINSTALL CONVERTWITHMOSS..."), nullptr);
        ASSERT_TRUE (converter.deleteFile());
        EXPECT_NE (findMenuItem (openMainMenu (editor, dialogs), "DOWNLOAD CONVERTWITHMOSS..."), nullptr);
    });
}

TEST (MainMenu, WindowSizeAndThemeFollowThePickAreTickedNextTimeAndAreNotKept)
{
    juce::ScopedJuceInitialiser_GUI gui;
    ScopedSettingsFolder settings;
    ZUVBrovSamplerAudioProcessor p;

    withEditor (p, [&] (Editor& editor)
    {
        FakeEditorDialogs dialogs;

        struct Case { int itemId; float scale; const char* ticked; };
        // The default of 100% comes last, so that picking it is a real change from 80% and not a
        // pick of what was already set.
        const Case sizes[] = { { 30, 0.6f, "60%" }, { 31, 0.8f, "80%" }, { 32, 1.0f, "100%" } };

        for (const auto& c : sizes)
        {
            SCOPED_TRACE (c.ticked);
            openMainMenu (editor, dialogs);
            dialogs.answerMenu (c.itemId);

            // An exact comparison of floats works here because the scale is expected back
            // unchanged, with no arithmetic in between.
            EXPECT_EQ (editor.getWindowScale(), c.scale);
            EXPECT_EQ (editor.getTransform(), juce::AffineTransform::scale (c.scale));
            // The size is applied as a transform on top of a fixed canvas of 1280 by 731. Layout
            // code and pixel positions can therefore ignore the window size.
            EXPECT_EQ (editor.getWidth(), 1280) << "the canvas keeps its coordinates";
            EXPECT_EQ (editor.getHeight(), 731);

            // The menu is opened a second time because the ticks are set when it is built. Going
            // through the three texts also shows that the former tick is gone.
            const auto menu = openMainMenu (editor, dialogs);

            for (const auto* text : { "60%", "80%", "100%" })
                EXPECT_EQ (findMenuItem (menu, text)->isTicked, juce::String (text) == c.ticked) << text;
        }

        // The loop ended at the default size. Picking 80% once more leaves the editor at another
        // scale when it closes, so the check of the new window below can tell a kept size from a
        // fresh one.
        openMainMenu (editor, dialogs);
        dialogs.answerMenu (31);

        // The RACK theme hides the keyboard; the panel shows where its keys were.
        const auto keyboardTheme = renderToPng (editor, "main-menu-keyboard-theme.png");
        openMainMenu (editor, dialogs);
        dialogs.answerMenu (41);
        EXPECT_TRUE (editor.isRackTheme());
        EXPECT_FALSE (find<juce::Component> (editor, "KEYBOARD").isVisible());
        const auto rackTheme = renderToPng (editor, "main-menu-rack-theme.png");
        // The point is given in canvas coordinates. At 80% the window is about 585 high, so y =
        // 660 exists in the picture only because it is drawn unscaled. The bright key here also
        // proves that the point lies inside it, which gives the dark value below its meaning.
        EXPECT_GT (keyboardTheme.getPixelAt (30, 660).getPerceivedBrightness(), 0.85f) << "a white key";
        EXPECT_LT (rackTheme.getPixelAt (30, 660).getPerceivedBrightness(), 0.3f) << "the panel";

        // This menu serves twice: its ticks are checked, and then the same open menu is answered
        // with the way back to KEYBOARD.
        auto menu = openMainMenu (editor, dialogs);
        EXPECT_FALSE (findMenuItem (menu, "KEYBOARD")->isTicked);
        EXPECT_TRUE (findMenuItem (menu, "RACK")->isTicked);
        dialogs.answerMenu (40);
        EXPECT_FALSE (editor.isRackTheme());
        EXPECT_TRUE (find<juce::Component> (editor, "KEYBOARD").isVisible());
    });

    // A new window starts at full size in the KEYBOARD theme.
    withEditor (p, [&] (Editor& editor)
    {
        FakeEditorDialogs dialogs;
        // The processor is the same one as before, so this shows that scale and theme belong to
        // the editor and do not travel with the processor.
        EXPECT_EQ (editor.getWindowScale(), 1.0f);
        EXPECT_FALSE (editor.isRackTheme());
        const auto menu = openMainMenu (editor, dialogs);
        EXPECT_TRUE (findMenuItem (menu, "100%")->isTicked);
        EXPECT_TRUE (findMenuItem (menu, "KEYBOARD")->isTicked);
    });
}

TEST (MainMenu, AboutAndNewPresetActAndTheOtherItemsDoNothing)
{
    juce::ScopedJuceInitialiser_GUI gui;
    ScopedSettingsFolder settings;
    ZUVBrovSamplerAudioProcessor p;

    withEditor (p, [&] (Editor& editor)
    {
        FakeEditorDialogs dialogs;
        // A loaded zone and a name other than the default let the loop show that nothing was
        // touched, and give NEW PRESET something to clear at the end.
        ASSERT_TRUE (p.installSampleInZone (0, processortest::makeAudio (64, [] (int, int i) { return 0.1f * (float) (i % 4); }),
                                            44100.0, {}, "KICK"));
        p.setPresetName ("KIT");

        // Dismissed, and the items that stand for nothing.
        for (const int itemId : { 0, 20, 50, 51, 62 })
        {
            SCOPED_TRACE (itemId);
            openMainMenu (editor, dialogs);
            // The fake passes the id on even for 20 and 62, which the menu shows as off, so the
            // editor's handler is tested without the menu's own protection.
            dialogs.answerMenu (itemId);
            EXPECT_TRUE (dialogs.requests.empty());
            EXPECT_TRUE (dialogs.choosers.empty());
            // Answering takes the menu off the list, so an empty list also means that no further
            // menu was opened.
            EXPECT_TRUE (dialogs.menus.empty());
            EXPECT_TRUE (p.isZoneLoaded (0));
            EXPECT_EQ (p.getPresetName(), "KIT");
        }

        openMainMenu (editor, dialogs);
        dialogs.answerMenu (52);
        ASSERT_EQ (dialogs.requests.size(), 1u);
        // This is a reference into the request list, valid until the list is cleared below.
        const auto& about = dialogs.requests.front().request;
        EXPECT_EQ (about.icon, juce::MessageBoxIconType::NoIcon);
        EXPECT_EQ (about.title, "ABOUT ZUV SAMPLER");
        EXPECT_EQ (about.text, "A software sampler instrument inspired by classic hardware samplers.\n"
                               "Load samples and presets to create sounds, textures and pads.\n"
                               "\n"
                               "Compatible with WAV, AIFF, FLAC, OGG Vorbis, NCW, MP3 and SoundFont.");
        EXPECT_TRUE (about.buttons.empty()) << "the toolkit's single default button";

        // The converter item offers the installation, with nothing to import afterwards.
        dialogs.requests.clear();
        openMainMenu (editor, dialogs);
        dialogs.answerMenu (63);
        ASSERT_EQ (dialogs.requests.size(), 1u);
        EXPECT_EQ (dialogs.requests.front().request.title, "ConvertWithMoss");
        // The size is asserted before the index is used, as reading buttons[0] of an empty list is
        // undefined.
        ASSERT_EQ (dialogs.requests.front().request.buttons.size(), 2u);
        EXPECT_EQ (dialogs.requests.front().request.buttons[0].text, "Install");
        dialogs.answerRequest (0);
        // Once answered, the request is gone and no other window has taken its place.
        EXPECT_TRUE (dialogs.requests.empty());

        // NEW PRESET comes last because it empties the zone that the checks above rely on.
        openMainMenu (editor, dialogs);
        dialogs.answerMenu (1);
        EXPECT_FALSE (p.isZoneLoaded (0));
        EXPECT_EQ (p.getPresetName(), "INIT PATCH");
        // The name is checked in the processor and in the label, since the editor has to follow a
        // change that the processor makes.
        EXPECT_EQ (find<juce::Label> (editor, "PRESET NAME").getText(), "INIT PATCH");
        EXPECT_TRUE (dialogs.requests.empty()) << "NEW PRESET asks nothing";
    });
}

TEST (MainMenu, EveryImportItemOpensItsChooserAndRoutesThePickedFileItsWay)
{
    struct Case { int itemId; const char* title; const char* patterns; bool viaConverter; const char* familyHint; };
    // A row gives the menu id, then the expected title and file patterns of the chooser, then the
    // expected route for the picked file and the hint about its family. Several items can share a
    // hint: the Yamaha rows 80 to 85 differ in their patterns but go by one family. A new import
    // item needs a row here, or the comparison of the two sets at the end fails.
    const Case cases[] = {
        { 10, "Load audio", "*.wav;*.wave;*.aif;*.aiff;*.flac;*.ogg;*.ncw;*.mp3", false, "" },
        { 11, "Load Akai S1000 / S3000 / CD-ROM", "*.iso;*.mdx;*.s1;*.p1;*.akai;*.hki;*.akp;*.img;*.hda;*.snd;*.wav;*.wave;*.aif;*.aiff", false, "" },
        { 13, "Load Akai S5000 / S6000", "*.akp;*.img;*.hda;*.snd;*.prg;*.pgr;*.bnk;*.wav;*.wave;*.aif;*.aiff", false, "" },
        { 14, "Load Akai Z4 / Z8", "*.akp;*.akm;*.z4;*.z8;*.img;*.hda;*.snd;*.prg;*.pgr;*.bnk;*.wav;*.wave;*.aif;*.aiff", false, "" },
        { 12, "Load SoundFont", "*.sf2", false, "" },
        { 15, "Load SFZ", "*.sfz", false, "" },
        { 17, "Import with ConvertWithMoss", "*.*", true, "" },
        { 99, "Import Ableton Sampler via ConvertWithMoss", "*.adv;*.adg", true, "ableton" },
        { 94, "Import Akai MESA via ConvertWithMoss", "*.s3p", true, "mesa" },
        { 90, "Import Akai MPC60", "*.set;*.img;*.hfe", true, "mpc60" },
        { 91, "Import Akai MPC500 / MPC1000 / MPC2500", "*.pgm", true, "mpc1000" },
        { 92, "Import Akai MPC2000 / MPC2000XL / MPC3000", "*.pgm;*.iso;*.img;*.hfe", true, "mpc2000" },
        { 93, "Import Akai MPC Modern", "*.xpm;*.xpj;*.xty", true, "mpc" },
        { 76, "Import Akai S900 / S950", "*.img;*.akai", true, "s900" },
        { 95, "Import Akai S1000 / S3000 via ConvertWithMoss", "*.iso;*.img", true, "s1000" },
        { 96, "Import Akai S5000 / S6000 via ConvertWithMoss", "*.akp;*.akm", true, "s5000" },
        { 77, "Import Casio FZ-1 / FZ-10M / FZ-20M", "*.fzf;*.fzv;*.fzb;*.img;*.hfe", true, "casiofz" },
        { 72, "Import E-mu Emax I / Emax II", "*.em1;*.eb1;*.em2;*.eb2;*.emx;*.em1fd;*.em2fd;*.ez1;*.ez2;*.img;*.hfe", true, "emax" },
        { 70, "Import E-mu Emulator I", "*.emufd;*.img;*.hfe", true, "ei" },
        { 71, "Import E-mu Emulator II", "*.eii;*.emuiifd;*.img;*.hfe", true, "eii" },
        { 73, "Import E-mu Emulator III / ESI", "*.e3b;*.e3x;*.esi;*.iso;*.img;*.hda", true, "eiii" },
        { 74, "Import E-mu Emulator IV / EOS", "*.e4b;*.iso;*.img;*.hda", true, "e4b" },
        { 75, "Import E-mu Emulator X", "*.exb;*.ebl", true, "exb" },
        { 23, "Import Ensoniq EPS / EPS-16 Plus / ASR-10", "*.iso;*.hfe;*.gkh;*.img;*.efe;*.ede;*.eda", true, "ensoniq" },
        { 22, "Import Ensoniq Mirage", "*.edm;*.img;*.hfe", true, "mirage" },
        { 98, "Import Kontakt via ConvertWithMoss", "*.nki;*.nkm", true, "nki" },
        { 97, "Import Kurzweil K2000 / K2500 / K2600", "*.krz;*.k25;*.k26", true, "kurzweil" },
        { 18, "Import Roland S-10 / S-220 / MKS-100", "*.syx", true, "" },
        { 19, "Import Roland S-50 / S-330 / S-550 / W-30", "*.img;*.iso;*.out;*.sdk;*.s50;*.s33;*.w30", true, "" },
        { 21, "Import Roland S-750 / S-760 / S-770 / DJ-70 / DJ-70 MkII / SP-700", "*.img;*.iso;*.out", true, "" },
        { 100, "Import Sequential Prophet X / XL", "*.grp;*.zip", true, "prophetx" },
        { 80, "Import Yamaha MODX / MODX+", "*.x8u;*.x8l;*.x8a", true, "ysfc" },
        { 81, "Import Yamaha Montage", "*.x7u;*.x7l;*.x7a", true, "ysfc" },
        { 82, "Import Yamaha Montage M", "*.y2l;*.y2u", true, "ysfc" },
        { 83, "Import Yamaha Motif XF", "*.x3a;*.x3w", true, "ysfc" },
        { 84, "Import Yamaha Motif XS", "*.x0a;*.x0w", true, "ysfc" },
        { 85, "Import Yamaha MOXF", "*.x6a;*.x6w", true, "ysfc" },
    };

    juce::ScopedJuceInitialiser_GUI gui;
    ScopedSettingsFolder settings;
    TemporaryFolder files { "zuv-main-menu" };
    // HOME and the converter path both point into the temporary folder, at names that this test
    // never creates. A converter installed on the computer would otherwise be found, and the
    // install window expected below would not appear.
    ScopedEnvironment home { "HOME", files.getChildFile ("home").getFullPathName() };
    ScopedEnvironment converterPath { "ZUV_CONVERTWITHMOSS_PATH", files.getChildFile ("no converter").getFullPathName() };
    ZUVBrovSamplerAudioProcessor p;

    // A short WAV file: the plug-in reads it itself unless the item sends it to the converter.
    const auto wav = files.getChildFile ("tone.wav");
    {
        // The inner block ends the writer's life before the file is used. Its destructor completes
        // the WAV header and closes the stream, which it owns.
        juce::WavAudioFormat format;
        std::unique_ptr<juce::AudioFormatWriter> writer (format.createWriterFor (new juce::FileOutputStream (wav), 44100.0, 1, 16, {}, 0));
        ASSERT_NE (writer, nullptr);
        // 441 samples at 44100 Hz are 10 ms, enough to load and quick to read once per row.
        juce::AudioBuffer<float> tone (1, 441);

        for (int i = 0; i < tone.getNumSamples(); ++i)
            tone.setSample (0, i, 0.5f * std::sin (0.1f * (float) i));

        ASSERT_TRUE (writer->writeFromAudioSampleBuffer (tone, 0, tone.getNumSamples()));
    }

    withEditor (p, [&] (Editor& editor)
    {
        FakeEditorDialogs dialogs;
        // Collects the ids that the rows went through, for the comparison with the menu at the
        // end.
        std::set<int> covered;

        for (const auto& c : cases)
        {
            SCOPED_TRACE (c.title);
            covered.insert (c.itemId);
            // Opened anew for each row, since an answer uses the menu up.
            const auto menu = openMainMenu (editor, dialogs);
            const auto* item = findMenuItem (menu, "IMPORT...");
            ASSERT_NE (item, nullptr);

            dialogs.answerMenu (c.itemId);
            // Exactly one chooser, so the one left by the row before must have been taken off the
            // list by its answer.
            ASSERT_EQ (dialogs.choosers.size(), 1u);
            EXPECT_EQ (dialogs.choosers.front().request.title, c.title);
            // The table holds plain lower-case patterns. They go through the same helper as the
            // editor's request, so the rows stay readable and do not depend on the form it
            // produces.
            EXPECT_EQ (dialogs.choosers.front().request.patterns, importRouting::caseInsensitivePatterns (c.patterns));

            const auto* row = zuvMainMenu::findImportItem (c.itemId);
            // The next line reads through this pointer, so an id that the item table does not know
            // has to end the test.
            ASSERT_NE (row, nullptr);
            EXPECT_EQ (row->familyHint, c.familyHint);

            // A converter item sends even a WAV file to the converter, which is missing here: the
            // window offers to install it instead of loading the file itself.
            p.clearSample();
            // The install window of the row before is left unanswered, and it would be counted
            // again here.
            dialogs.requests.clear();
            // The fake chooser does not apply the patterns. The WAV file is handed over even for
            // "*.sf2" or "*.krz", so what follows depends on the chosen item and not on a matching
            // extension.
            dialogs.answerChooser ({ wav });
            // The import may still be going on when answerChooser() returns. Waiting for the
            // editor to be idle and for the processor's jobs to end keeps the checks from reading
            // a half-finished state.
            ASSERT_TRUE (pumpUntil ([&] { return ! editor.isImportBusy() && p.getBackgroundJobs().getNumRunning() == 0; }));
            // The two checks mirror each other: either the zone is loaded and no window is shown,
            // or the zone stays empty and one window offers the converter.
            EXPECT_EQ (p.isZoneLoaded (0), ! c.viaConverter);
            EXPECT_EQ (dialogs.requests.size(), c.viaConverter ? 1u : 0u);

            // The count above is an EXPECT and does not stop the test, so front() needs this guard
            // of its own.
            if (c.viaConverter && ! dialogs.requests.empty())
                EXPECT_EQ (dialogs.requests.front().request.title, "ConvertWithMoss");
        }

        // Every import item of the menu is in the table above.
        const auto menu = openMainMenu (editor, dialogs);
        std::set<int> shown;

        // The second argument makes the iterator go into nested submenus such as AKAI MPC or
        // ROLAND. Separators and submenu titles have id 0 and are left out.
        for (juce::PopupMenu::MenuItemIterator it (*findMenuItem (menu, "IMPORT...")->subMenu, true); it.next();)
            if (it.getItem().itemID != 0)
                shown.insert (it.getItem().itemID);

        // Equal sets work both ways: an item without a row fails, and so does a row whose item is
        // no longer in this submenu.
        EXPECT_EQ (shown, covered);
    });
}
