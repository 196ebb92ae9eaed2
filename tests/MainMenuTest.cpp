#include "support/EditorRig.h"
#include "support/FakeEditorDialogs.h"
#include "support/MenuOutline.h"
#include "support/ProcessorRig.h"
#include "support/ScopedSettingsFolder.h"

#include <gtest/gtest.h>

namespace
{
using namespace editortest;
using Editor = ZUVBrovSamplerAudioProcessorEditor;

juce::String outline (const juce::PopupMenu& menu)
{
    juce::StringArray lines;

    for (const auto& line : outlineMenu (menu))
        lines.add (line);

    return lines.joinIntoString ("\n");
}

// Opens the main menu with the MENU button and returns it as shown.
juce::PopupMenu openMainMenu (Editor& editor, FakeEditorDialogs& dialogs)
{
    dialogs.menus.clear();
    find<juce::TextButton> (editor, "MENU").triggerClick();
    pumpMessages (10);
    EXPECT_EQ (dialogs.menus.size(), 1u);
    return dialogs.menus.empty() ? juce::PopupMenu() : dialogs.menus.front().menu;
}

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
    ZUVBrovSamplerAudioProcessor p;

    withEditor (p, [&] (Editor& editor)
    {
        FakeEditorDialogs dialogs;
        const auto menu = openMainMenu (editor, dialogs);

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
                                         "---\n"
                                         "50 TUTORIALS\n"
                                         "51 HELP\n"
                                         "52 ABOUT");

        const auto* converter = findMenuItem (menu, "CONVERTWITHMOSS...");
        ASSERT_NE (converter, nullptr);
        EXPECT_EQ (converter->colour, juce::Colour (0xff60dedb));
        EXPECT_EQ (findMenuItem (menu, "SFZ...")->colour, juce::Colour()) << "the other items keep the menu's colour";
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
        const Case sizes[] = { { 30, 0.6f, "60%" }, { 31, 0.8f, "80%" }, { 32, 1.0f, "100%" } };

        for (const auto& c : sizes)
        {
            SCOPED_TRACE (c.ticked);
            openMainMenu (editor, dialogs);
            dialogs.answerMenu (c.itemId);

            EXPECT_EQ (editor.getWindowScale(), c.scale);
            EXPECT_EQ (editor.getTransform(), juce::AffineTransform::scale (c.scale));
            EXPECT_EQ (editor.getWidth(), 1280) << "the canvas keeps its coordinates";
            EXPECT_EQ (editor.getHeight(), 731);

            const auto menu = openMainMenu (editor, dialogs);

            for (const auto* text : { "60%", "80%", "100%" })
                EXPECT_EQ (findMenuItem (menu, text)->isTicked, juce::String (text) == c.ticked) << text;
        }

        openMainMenu (editor, dialogs);
        dialogs.answerMenu (31);

        // The RACK theme hides the keyboard; the panel shows where its keys were.
        const auto keyboardTheme = renderToPng (editor, "main-menu-keyboard-theme.png");
        openMainMenu (editor, dialogs);
        dialogs.answerMenu (41);
        EXPECT_TRUE (editor.isRackTheme());
        EXPECT_FALSE (find<juce::Component> (editor, "KEYBOARD").isVisible());
        const auto rackTheme = renderToPng (editor, "main-menu-rack-theme.png");
        EXPECT_GT (keyboardTheme.getPixelAt (30, 660).getPerceivedBrightness(), 0.85f) << "a white key";
        EXPECT_LT (rackTheme.getPixelAt (30, 660).getPerceivedBrightness(), 0.3f) << "the panel";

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
        ASSERT_TRUE (p.installSampleInZone (0, processortest::makeAudio (64, [] (int, int i) { return 0.1f * (float) (i % 4); }),
                                            44100.0, {}, "KICK"));
        p.setPresetName ("KIT");

        // Dismissed, and the items that stand for nothing.
        for (const int itemId : { 0, 20, 50, 51, 62 })
        {
            SCOPED_TRACE (itemId);
            openMainMenu (editor, dialogs);
            dialogs.answerMenu (itemId);
            EXPECT_TRUE (dialogs.requests.empty());
            EXPECT_TRUE (dialogs.choosers.empty());
            EXPECT_TRUE (dialogs.menus.empty());
            EXPECT_TRUE (p.isZoneLoaded (0));
            EXPECT_EQ (p.getPresetName(), "KIT");
        }

        openMainMenu (editor, dialogs);
        dialogs.answerMenu (52);
        ASSERT_EQ (dialogs.requests.size(), 1u);
        const auto& about = dialogs.requests.front().request;
        EXPECT_EQ (about.icon, juce::MessageBoxIconType::NoIcon);
        EXPECT_EQ (about.title, "ABOUT ZUV SAMPLER");
        EXPECT_EQ (about.text, "A software sampler instrument inspired by classic hardware samplers.\n"
                               "Load samples and presets to create sounds, textures and pads.\n"
                               "\n"
                               "Compatible with WAV, AIFF, FLAC, OGG Vorbis, NCW, MP3 and SoundFont.");
        EXPECT_TRUE (about.buttons.empty()) << "the toolkit's single default button";

        openMainMenu (editor, dialogs);
        dialogs.answerMenu (1);
        EXPECT_FALSE (p.isZoneLoaded (0));
        EXPECT_EQ (p.getPresetName(), "INIT PATCH");
        EXPECT_EQ (find<juce::Label> (editor, "PRESET NAME").getText(), "INIT PATCH");
        EXPECT_EQ (dialogs.requests.size(), 1u) << "NEW PRESET asks nothing";
    });
}
