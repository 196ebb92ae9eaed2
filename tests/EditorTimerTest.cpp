/*
 * Steps the plug-in editor by calling its timer callback directly, and checks what a tick carries
 * from the processor to the screen: LFO phases, meters, lamps, labels and the effect page's
 * controls. Values go in through host parameter changes, a restored state or the atomics of the
 * display state; a tick then reads them, and clears a peak or the MIDI flag as it does so. The
 * effect page tests share a fixture whose helpers click buttons, probe pixels and check which slot
 * the eight knobs drive.
 */
#include "support/EditorRig.h"
#include "support/FakeEditorDialogs.h"

#include "editor/EditorPalette.h"

#include <gtest/gtest.h>

#include <cmath>

namespace
{
using namespace editortest;
using Editor = ZUVBrovSamplerAudioProcessorEditor;
constexpr double twoPi = juce::MathConstants<double>::twoPi;

// A tick adds twoPi x rate x elapsed seconds to a phase, with the elapsed time capped at 0.1. LFO
// 1 goes from 0 to 0.6 of a turn, 3.770 rad; LFO 2 goes from 1.3 to 1.3 + 1.194 = 2.494 rad.
TEST (EditorTimer, LfoDisplaysTurnAtTheirRatesAndAStallMovesThemAtMostATenthOfASecond)
{
    ZUVBrovSamplerAudioProcessor p;
    setFromHost (p, "lfo1Rate", 0.5f); // 12 x 0.5 = 6 Hz
    setFromHost (p, "lfo2Rate", 0.4f);
    setFromHost (p, "lfo2Sync", 1.0f); // synced: 3.5 x 0.4 + 0.5 = 1.9 Hz (as the float 0.4 reads)

    withEditor (p, [&] (Editor& editor)
    {
        // The first tick has no elapsed time.
        editor.timerCallback();
        EXPECT_EQ (editor.getLfoDisplayPhase (0), 0.0);
        EXPECT_EQ (editor.getLfoDisplayPhase (1), 1.3);

        // A quarter of a second without ticks counts as a tenth.
        juce::Thread::sleep (250);
        // Any wait above 100 ms gives the same phases, so an oversleeping machine cannot upset the
        // tight tolerances below.
        editor.timerCallback();
        // The rate is read back because 0.4f is about 0.400000006 as a double; using 0.4 would put
        // the phase off by about 1.3e-8, beyond the 1e-9 allowed.
        const double lfo2Hz = 3.5 * plainValue (p, "lfo2Rate") + 0.5;
        EXPECT_NEAR (editor.getLfoDisplayPhase (0), std::fmod (twoPi * 6.0 * 0.1, twoPi), 1.0e-9);
        EXPECT_NEAR (editor.getLfoDisplayPhase (1), std::fmod (1.3 + twoPi * lfo2Hz * 0.1, twoPi), 1.0e-9);
    });
}

// A tick shows the larger of the waiting peak and the old level times 0.84. From 1.0, four ticks
// without a peak leave 0.84^4 = 0.498; from 0.9, 27 ticks leave about 0.008.
TEST (EditorTimer, MetersTakeEachPeakOnceAndDecay)
{
    ZUVBrovSamplerAudioProcessor p;

    withEditor (p, [&] (Editor& editor)
    {
        p.getDisplayState().outputPeakLeft.store (1.0f);
        p.getDisplayState().outputPeakRight.store (0.25f);
        editor.timerCallback();
        EXPECT_EQ (editor.getOutputLevel (0), 1.0f);
        EXPECT_EQ (editor.getOutputLevel (1), 0.25f);
        // The tick empties the peak as it reads it. If the 1.0 stayed in place, the next ticks
        // would show it again and the level would not fall.
        EXPECT_EQ (p.getDisplayState().outputPeakLeft.load(), 0.0f);

        for (int tick = 0; tick < 4; ++tick)
            editor.timerCallback();

        EXPECT_NEAR (editor.getOutputLevel (0), std::pow (0.84, 4), 1.0e-6); // about half in 4 ticks

        // A new peak above the falling level takes over at once.
        p.getDisplayState().outputPeakLeft.store (0.9f);
        editor.timerCallback();
        EXPECT_EQ (editor.getOutputLevel (0), 0.9f);

        for (int tick = 0; tick < 27; ++tick)
            editor.timerCallback();

        EXPECT_LT (editor.getOutputLevel (0), 0.01f);
    });
}

// A tick that finds the flag set restarts the lamp's countdown: that tick and the next three show
// it lit. Ten active ticks in a row do not add up to a longer afterglow.
TEST (EditorTimer, TheMidiLampGoesOutFourTicksAfterTheLastMidi)
{
    ZUVBrovSamplerAudioProcessor p;

    withEditor (p, [&] (Editor& editor)
    {
        for (int tick = 0; tick < 10; ++tick)
        {
            p.getDisplayState().midiActivity.store (true);
            editor.timerCallback();
            ASSERT_TRUE (editor.isMidiLampLit());
        }

        EXPECT_FALSE (p.getDisplayState().midiActivity.load());

        for (const bool lit : { true, true, true, false, false })
        {
            editor.timerCallback();
            EXPECT_EQ (editor.isMidiLampLit(), lit);
        }
    });
}

TEST (EditorTimer, WithoutAPresetFileTheBankReadsNoDisk)
{
    ZUVBrovSamplerAudioProcessor p;

    withEditor (p, [&] (Editor& editor)
    {
        auto& bank = find<juce::Label> (editor, "BANK");
        EXPECT_EQ (bank.getText(), "NO DISK");
        // A foreign text is planted so that the second check proves the tick writes the label;
        // otherwise text left from before the tick would pass.
        bank.setText ("OTHER", juce::dontSendNotification);
        editor.timerCallback();
        EXPECT_EQ (bank.getText(), "NO DISK");
    });
}

TEST (EditorTimer, ThePresetLabelFollowsThePresetNameInUpperCase)
{
    ZUVBrovSamplerAudioProcessor p;

    withEditor (p, [&] (Editor& editor)
    {
        auto& label = find<juce::Label> (editor, "PRESET NAME");
        EXPECT_EQ (label.getText(), "INIT PATCH");

        // The tick refreshes the label, not this setter, so the old text is still there right
        // after the call. Outer spaces are trimmed, the inner one is kept.
        p.setPresetName ("  Dusty Keys ");
        EXPECT_EQ (label.getText(), "INIT PATCH");
        editor.timerCallback();
        EXPECT_EQ (label.getText(), "DUSTY KEYS");
    });
}

TEST (EditorTimer, TheDiskLampStaysLitForTwoSeconds)
{
    ZUVBrovSamplerAudioProcessor p;

    withEditor (p, [&] (Editor& editor)
    {
        // The call reads the clock at an unknown moment between two readings taken here, so the
        // lamp's end time must lie between both plus 2000 ms. This holds however slow the machine
        // is.
        const double before = juce::Time::getMillisecondCounterHiRes();
        editor.showDiskActivity();
        EXPECT_GE (editor.getLoadLampTime(), before + 2000.0);
        EXPECT_LE (editor.getLoadLampTime(), juce::Time::getMillisecondCounterHiRes() + 2000.0);
    });
}

class EffectPage : public ::testing::Test
{
protected:
    ZUVBrovSamplerAudioProcessor p;

    static void click (Editor& editor, const char* name)
    {
        // triggerClick posts a message, so the button reacts once messages are pumped; without the
        // pump, checks after a click could see the old page.
        find<juce::Button> (editor, name).triggerClick();
        pumpMessages (20);
    }

    static bool shown (Editor& editor, const char* name) { return find<juce::Component> (editor, name).isVisible(); }

    // Each of the eight knobs moves its own parameter of `slot` and leaves the other slot's alone.
    void expectMetalKnobsBoundTo (Editor& editor, char slot)
    {
        const char* const suffixes[] { "Dist", "Low", "High", "Middle", "MidFreq", "Level", "Mix", "Input" };
        const juce::String own = juce::String ("metal") + slot, other = slot == 'A' ? "metalB" : "metalA";

        for (int i = 0; i < 8; ++i)
        {
            SCOPED_TRACE (own + suffixes[i]);
            auto& knob = find<juce::Slider> (editor, "METAL ZONE " + juce::String (i + 1));
            EXPECT_TRUE (knob.isVisible());

            // Taken before the knob moves, so the exact comparison at the end of the pass catches
            // a knob that still drives the other slot.
            const float otherBefore = plainValue (p, other + suffixes[i]);
            auto& parameter = *p.getValueTreeState().getParameter (own + suffixes[i]);
            const float target = parameter.convertFrom0to1 (0.25f + 0.05f * (float) i);
            knob.setValue (target, juce::sendNotificationSync);
            // The allowance is 0.001 up to a magnitude of 1 and grows with it above: a target of
            // 500 may be 0.5 off.
            EXPECT_NEAR (plainValue (p, own + suffixes[i]), target, 1.0e-3f * std::max (1.0f, std::abs (target)));
            EXPECT_EQ (plainValue (p, other + suffixes[i]), otherBefore);
        }
    }

    static bool drawnAs (const juce::Image& image, int x, int y, juce::Colour expected, int tolerance)
    {
        const auto pixel = image.getPixelAt (x, y);
        return std::abs (pixel.getRed() - expected.getRed()) <= tolerance && std::abs (pixel.getGreen() - expected.getGreen()) <= tolerance
            && std::abs (pixel.getBlue() - expected.getBlue()) <= tolerance;
    }
};

TEST_F (EffectPage, MetalZoneInSlotBBindsTheEightKnobsToSlotBAndAHostChangeShowsWithinOneTick)
{
    withEditor (p, [&] (Editor& editor)
    {
        click (editor, "SFX");
        click (editor, "FX2");
        setFromHost (p, "sfxTypeB", 1.0f); // REVERB
        editor.timerCallback();
        EXPECT_TRUE (shown (editor, "REVERB SPACE"));
        EXPECT_FALSE (shown (editor, "METAL ZONE 1"));

        // Picked in the page: item ID 6, METAL ZONE.
        find<juce::ComboBox> (editor, "EFFECT TYPE B").setSelectedId (6, juce::sendNotificationSync);
        // Item IDs are one above the parameter value, since JUCE keeps ID 0 for no selection: ID 6
        // stores 5, and DELAY, value 2, reads back as ID 3.
        EXPECT_EQ (juce::roundToInt (plainValue (p, "sfxTypeB")), 5);
        EXPECT_EQ (juce::roundToInt (plainValue (p, "sfxType")), 0);

        for (const auto* reverbControl : { "REVERB SPACE", "REVERB PRE-DELAY", "REVERB DAMPING" })
            EXPECT_FALSE (shown (editor, reverbControl)) << reverbControl;

        expectMetalKnobsBoundTo (editor, 'B');

        // The host takes slot B to DELAY and back to METAL ZONE: each shows on the next tick.
        setFromHost (p, "sfxTypeB", 2.0f);
        editor.timerCallback();
        EXPECT_EQ (find<juce::ComboBox> (editor, "EFFECT TYPE B").getSelectedId(), 3);
        EXPECT_FALSE (shown (editor, "METAL ZONE 1"));
        EXPECT_TRUE (find<juce::Component> (editor, "SFX SYNC").isEnabled());
        EXPECT_TRUE (find<juce::Component> (editor, "SYNC DIVISION").isEnabled());

        setFromHost (p, "sfxTypeB", 5.0f);
        editor.timerCallback();
        expectMetalKnobsBoundTo (editor, 'B');
        EXPECT_FALSE (find<juce::Component> (editor, "SFX SYNC").isEnabled());

        // Slot A on METAL ZONE too: FX1 rebinds the same knobs to slot A.
        setFromHost (p, "sfxType", 5.0f);
        click (editor, "FX1");
        expectMetalKnobsBoundTo (editor, 'A');
    });
}

TEST_F (EffectPage, TheChosenTabAndTypeBoxAreDrawnOnlyWhileThePageIsOpen)
{
    withEditor (p, [&] (Editor& editor)
    {
        FakeEditorDialogs dialogs; // LOAD opens the preset menu
        // The colours are far enough apart for their tolerances: glass and type box differ by 44
        // in red against 12 + 14, the two tabs by 87 against 40 + 40, so no pixel passes for both
        // of a pair.
        const juce::Colour glass (0xff05101a), typeBox (0xff315b68), chosenTab (0xff8bcfdd), otherTab (0xff343a36);

        // Type box (442, 150, 140, 34), probed between its text and its arrow; FX1 (585, 150, 40, 34)
        // and FX2 (629, 150, 40, 34), probed inside each face above the caption, where the face's
        // gradient keeps within 40 of its colour.
        auto closed = renderToPng (editor, "editor-effect-page-closed.png");
        // Closed, the display's dark glass shows there (below the envelope's sustain line at y 155).
        EXPECT_TRUE (drawnAs (closed, 530, 160, glass, 12)) << closed.getPixelAt (530, 160).toDisplayString (false);
        EXPECT_TRUE (drawnAs (closed, 641, 162, glass, 12)) << closed.getPixelAt (641, 162).toDisplayString (false);

        click (editor, "SFX");
        click (editor, "FX2");
        auto open = renderToPng (editor, "editor-effect-page-fx2.png");
        EXPECT_TRUE (drawnAs (open, 530, 160, typeBox, 14)) << open.getPixelAt (530, 160).toDisplayString (false);
        EXPECT_TRUE (drawnAs (open, 641, 155, chosenTab, 40)) << open.getPixelAt (641, 155).toDisplayString (false);
        EXPECT_TRUE (drawnAs (open, 597, 155, otherTab, 40)) << open.getPixelAt (597, 155).toDisplayString (false);

        // LOAD leaves the page first.
        click (editor, "LOAD");
        EXPECT_FALSE (shown (editor, "EFFECT TYPE B"));
        EXPECT_FALSE (shown (editor, "FX2"));
        EXPECT_FALSE (shown (editor, "SFX MIX"));
        // The picture is checked besides the visible flags, because hidden controls do not prove
        // that the painted type box is gone.
        EXPECT_TRUE (drawnAs (renderToPng (editor, "editor-effect-page-left.png"), 530, 160, glass, 12));

        // Closed already: nothing changes.
        click (editor, "LOAD");
        EXPECT_FALSE (shown (editor, "ROUTING"));
        // FX2 is not clicked again: the page reopens on the slot chosen before it was left.
        click (editor, "SFX");
        EXPECT_TRUE (shown (editor, "EFFECT TYPE B"));
    });
}

TEST_F (EffectPage, TheTimerBindsARestoredSlotTypeWithoutRaisingControlsAboveAnOverlay)
{
    // A saved state with slot B on METAL ZONE.
    juce::MemoryBlock state;
    {
        ZUVBrovSamplerAudioProcessor saved;
        setFromHost (saved, "sfxTypeB", 5.0f);
        setFromHost (saved, "metalBDist", 0.8f);
        saved.getStateInformation (state);
    }

    // Slot B starts on REVERB so that restoring METAL ZONE is a change the tick has to notice.
    setFromHost (p, "sfxTypeB", 1.0f);

    withEditor (p, [&] (Editor& editor)
    {
        click (editor, "SFX");
        click (editor, "FX2");
        editor.timerCallback();
        EXPECT_TRUE (shown (editor, "REVERB SPACE"));

        // An overlay covers the whole window, on top.
        juce::Component overlay;
        editor.addAndMakeVisible (overlay);
        overlay.setBounds (editor.getLocalBounds());

        p.setStateInformation (state.getData(), (int) state.getSize());
        // JUCE keeps children in back-to-front order, so controls shown by this tick must keep an
        // index below the overlay's. Bringing one to the front would draw it over the overlay.
        editor.timerCallback();

        EXPECT_EQ (find<juce::ComboBox> (editor, "EFFECT TYPE B").getSelectedId(), 6);
        EXPECT_FALSE (shown (editor, "REVERB SPACE"));
        // Nothing shown lies above it (the window's own overlays, hidden, always stay on top).
        for (int i = editor.getIndexOfChildComponent (&overlay) + 1; i < editor.getNumChildComponents(); ++i)
            EXPECT_FALSE (editor.getChildComponent (i)->isVisible());
        // Read before the helper below moves knob 1, while it still holds the restored 0.8.
        EXPECT_NEAR (find<juce::Slider> (editor, "METAL ZONE 1").getValue(), 0.8, 1.0e-3);
        expectMetalKnobsBoundTo (editor, 'B');

        editor.removeChildComponent (&overlay);
    });
}
} // namespace
