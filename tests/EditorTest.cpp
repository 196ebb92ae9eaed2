/*
 * Drives the sampler's editor window as a user, a host and the editor's timer would, and checks
 * what reaches the processor and what the controls then show. The fixture owns one processor and a
 * listener that counts parameter changes; each test opens a window on that processor through
 * withEditor, looks controls up by name and works on them inside the callback. Bindings are
 * checked both ways: control to parameter, and parameter back to control, where some controls
 * follow at once and others after a call to timerCallback. Further tests cover wheels, played
 * notes, layout, scaling, zone strips and repeated opening and closing.
 */
#include "support/EditorRig.h"

#include "core/ParameterLayout.h"
#include "engine/voice/ZUVSamplerVoice.h"

#include <gtest/gtest.h>

#include <cmath>
#include <map>

namespace
{
using namespace editortest;
using Editor = ZUVBrovSamplerAudioProcessorEditor;

// Counts the changes the host hears, per parameter index.
struct HostListener : juce::AudioProcessorListener
{
    // Counts only grow during a test, so a test that needs the effect of one action compares the
    // count before and after it.
    std::map<int, int> changes;

    // Both a control's edit and setFromHost end up here, so a count alone does not tell which side
    // made the change.
    void audioProcessorParameterChanged (juce::AudioProcessor*, int index, float) override { ++changes[index]; }
    void audioProcessorChanged (juce::AudioProcessor*, const ChangeDetails&) override {}
};

// Each test gets a fresh processor with its parameters at their defaults. The processor keeps a
// bare pointer to the listener, and host is destroyed before p because it is declared after it, so
// TearDown takes the listener off while both still exist.
class EditorTest : public ::testing::Test
{
protected:
    ZUVBrovSamplerAudioProcessor p;
    HostListener host;

    void SetUp() override { p.addListener (&host); }
    void TearDown() override { p.removeListener (&host); }

    // The ID must exist: an unknown one gives a null pointer, which is dereferenced here and in
    // plain.
    juce::RangedAudioParameter& parameterNamed (const juce::String& id) { return *p.getValueTreeState().getParameter (id); }
    // Reads the value in the parameter's own units, such as 2500 for a cutoff, not the 0 to 1
    // value a host works with.
    float plain (const juce::String& id) { return p.getValueTreeState().getRawParameterValue (id)->load(); }

    // As a host or a preset sets a parameter.
    void setFromHost (const juce::String& id, float plainValue)
    {
        // setValueNotifyingHost takes a normalised value, so the plain one goes through the
        // parameter's range first. The call also adds to the host's count, so checks on a
        // control's own reports must come before it.
        auto& parameter = parameterNamed (id);
        parameter.setValueNotifyingHost (parameter.convertTo0to1 (plainValue));
    }

    // Indexing the map adds a zero entry for a parameter not heard of yet, so the answer is 0
    // rather than an error.
    int hostChanges (const juce::String& id) { return host.changes[parameterNamed (id).getParameterIndex()]; }
};

// Each knob is moved first and its parameter read, then the parameter is set and the knob read. No
// timer tick or message pump stands between, so both directions must work within the call itself.
TEST_F (EditorTest, EveryKnobMovesItsParameterAndFollowsTheHost)
{
    // The two values of a row differ, so the check of the host's direction cannot pass on what the
    // knob was left at by the first move.
    struct Case { const char* control; const char* parameter; float moved, fromHost; };
    const Case cases[] = {
        { "START", "sampleStart", 0.25f, 0.75f },       { "END", "sampleEnd", 0.4f, 0.9f },
        { "TUNE", "tune", -7.5f, 12.0f },               { "ATTACK", "attack", 1.2f, 3.0f },
        { "DECAY", "decay", 0.5f, 2.0f },               { "SUSTAIN", "sustain", 0.3f, 0.6f },
        { "RELEASE", "release", 1.0f, 2.5f },           { "MASTER", "master", 0.5f, 0.25f },
        { "NOISE", "noise", 0.2f, 0.4f },               { "VEL > AMP", "velocityAmp", 0.3f, 0.1f },
        { "VEL > FC", "velocityFc", 0.6f, 0.2f },       { "VEL > PAN", "velocityPan", 0.7f, 0.9f },
        { "PAN", "pan", -0.4f, 0.6f },                  { "GLIDE", "glide", 0.35f, 0.05f },
        { "TIME", "time", 0.45f, 0.15f },               { "CUTOFF", "cutoff", 2500.0f, 500.0f },
        { "RESONANCE", "resonance", 0.3f, 0.7f },       { "FILTER ATTACK", "filterAttack", 0.1f, 0.2f },
        { "FILTER DECAY", "filterDecay", 0.3f, 0.4f },  { "FILTER SUSTAIN", "filterSustain", 0.5f, 0.6f },
        { "FILTER RELEASE", "filterRelease", 0.7f, 0.8f },
        { "LFO 1 RATE", "lfo1Rate", 0.25f, 0.5f },      { "LFO 1 DEPTH", "lfo1Depth", 0.75f, 0.125f },
        { "LFO 2 RATE", "lfo2Rate", 0.3f, 0.6f },       { "LFO 2 DEPTH", "lfo2Depth", 0.9f, 0.45f },
        { "CHARACTER DRIVE", "characterDrive", 42.0f, 7.0f },
        { "CHARACTER BITS", "characterBits", 1.0f, 0.0f },
        { "CHARACTER RATE", "characterRate", 30000.0f, 22050.0f },
        { "SFX MIX", "sfxMix", 0.5f, 0.2f },            { "SFX OUTPUT", "sfxOutput", -6.5f, 3.2f },
        { "SFX STEREO", "sfxWidth", 1.5f, 0.5f },
        { "REVERB PRE-DELAY", "sfxReverbAPreDelay", 40.5f, 100.0f },
        { "REVERB DAMPING", "sfxReverbADamping", 0.3f, 0.8f },
    };

    withEditor (p, [&] (Editor& editor)
    {
        for (const auto& c : cases)
        {
            SCOPED_TRACE (c.control);
            auto& knob = find<juce::Slider> (editor, c.control);
            // The tolerance grows with the size of the values, since float rounding through the 0
            // to 1 range does too. CUTOFF gets 0.0001 * (2500 + 500) = 0.3, while MASTER, whose
            // sum is 0.75, falls back to the floor of 0.0001. The absolute values keep negative
            // settings such as TUNE's from shrinking it.
            const float tolerance = 1.0e-4f * std::max (1.0f, std::abs (c.moved) + std::abs (c.fromHost));
            // Taken before the knob moves; one or more reports after that will do, so the test
            // does not depend on how many a single move makes.
            const int heardBefore = hostChanges (c.parameter);

            knob.setValue (c.moved, juce::sendNotificationSync);
            EXPECT_NEAR (plain (c.parameter), c.moved, tolerance);
            EXPECT_GT (hostChanges (c.parameter), heardBefore);

            setFromHost (c.parameter, c.fromHost);
            EXPECT_NEAR (knob.getValue(), c.fromHost, tolerance);
        }
    });
}

// Covers the boxes whose items stand in the order of the parameter's choices, so that item index
// and choice index agree. The effect type and filter boxes go by item ID and have their own test.
TEST_F (EditorTest, BoundComboBoxesListTheChoicesInOrderAndWorkBothWays)
{
    // Item texts "1" to "128", so an item's index is one less than the voice count it shows.
    juce::StringArray voiceCounts;

    for (int i = 1; i <= 128; ++i)
        voiceCounts.add (juce::String (i));

    // Both indices count from 0: for VOICES, index 99 is the item "100" and index 6 the item "7".
    struct Case { const char* control; const char* parameter; juce::StringArray items; int movedIndex, hostIndex; };
    const Case cases[] = {
        { "VOICES", "polyphony", voiceCounts, 99, 6 },
        { "ROUTING", "sfxRouting", effectRoutingChoices(), 5, 2 },
        { "SYNC DIVISION", "sfxSyncDivision", syncDivisionChoices(), 3, 0 },
        { "REVERB SPACE", "sfxReverbAMode", reverbModeChoices(), 2, 1 },
        { "LFO 1 WAVE", "lfo1Waveform", lfoWaveformChoices(), 5, 2 },
        { "LFO 2 WAVE", "lfo2Waveform", lfoWaveformChoices(), 3, 1 },
    };

    withEditor (p, [&] (Editor& editor)
    {
        for (const auto& c : cases)
        {
            SCOPED_TRACE (c.control);
            auto& box = find<juce::ComboBox> (editor, c.control);
            auto& parameter = parameterNamed (c.parameter);

            // A failed ASSERT returns from the callback, which skips the remaining rows too. The
            // count has to match before the loop below compares items by index.
            ASSERT_EQ (box.getNumItems(), c.items.size());

            for (int i = 0; i < c.items.size(); ++i)
                ASSERT_EQ (box.getItemText (i), c.items[i]) << "item " << i;

            // The box opens on the parameter's current choice.
            EXPECT_EQ (box.getSelectedItemIndex(), juce::roundToInt (parameter.getValue() * (float) (c.items.size() - 1)));

            const int heardBefore = hostChanges (c.parameter);
            box.setSelectedItemIndex (c.movedIndex, juce::sendNotificationSync);
            // Comparing the text rather than the number leaves open whether the parameter's plain
            // values start at 0 or at 1.
            EXPECT_EQ (parameter.getCurrentValueAsText(), c.items[c.movedIndex]);
            EXPECT_GT (hostChanges (c.parameter), heardBefore);

            // Steps from the current plain value by the distance between the two items, which
            // works wherever the plain values start. VOICES goes down 99 - 6 = 93 steps, from
            // "100" to "7".
            parameter.setValueNotifyingHost (parameter.convertTo0to1 (plain (c.parameter) - (float) (c.movedIndex - c.hostIndex)));
            EXPECT_EQ (box.getSelectedItemIndex(), c.hostIndex);
        }
    });
}

TEST_F (EditorTest, EffectToggleButtonsWorkBothWays)
{
    withEditor (p, [&] (Editor& editor)
    {
        for (const auto& [control, parameter] : { std::pair { "SFX SYNC", "sfxSync" }, std::pair { "BYP", "sfxBypass" } })
        {
            SCOPED_TRACE (control);
            auto& button = find<juce::Button> (editor, control);
            // The button has to flip its own state on a click; setToggleState below would change
            // it even if a user's click did not.
            EXPECT_TRUE (button.getClickingTogglesState());

            button.setToggleState (true, juce::sendNotificationSync);
            EXPECT_EQ (plain (parameter), 1.0f);
            // Zero is a fair baseline, as each parameter is touched once in this test, but the
            // check must precede setFromHost, which adds a report of its own.
            EXPECT_GT (hostChanges (parameter), 0);

            setFromHost (parameter, 0.0f);
            EXPECT_FALSE (button.getToggleState());
        }
    });
}

// From control to parameter these boxes act at once; from parameter to control they wait for the
// editor's timer. The test calls timerCallback itself, so it does not depend on real time passing.
TEST_F (EditorTest, EffectTypeAndFilterBoxesFollowTheirParametersOnTheTimer)
{
    withEditor (p, [&] (Editor& editor)
    {
        const std::pair<const char*, const char*> effectBoxes[] { { "EFFECT TYPE A", "sfxType" }, { "EFFECT TYPE B", "sfxTypeB" } };

        for (const auto& [control, parameter] : effectBoxes)
        {
            SCOPED_TRACE (control);
            auto& box = find<juce::ComboBox> (editor, control);
            ASSERT_EQ (box.getNumItems(), effectTypeChoices().size());

            // Item ID = choice + 1, whatever the display order.
            for (int choice = 0; choice < effectTypeChoices().size(); ++choice)
            {
                SCOPED_TRACE (choice);
                EXPECT_EQ (box.getItemText (box.indexOfItemId (choice + 1)), effectTypeChoices()[choice]);

                // JUCE sends no change when the chosen item is already showing, so each step
                // checks the parameter's value, and the host's count is looked at only once after
                // the loop.
                box.setSelectedId (choice + 1, juce::sendNotificationSync);
                EXPECT_EQ ((int) plain (parameter), choice);
            }

            EXPECT_GT (hostChanges (parameter), 0);
            // The loop left the parameter on its last choice, so choice 2 is a real change; it has
            // to show as item ID 2 + 1 = 3.
            setFromHost (parameter, 2.0f);
            editor.timerCallback();
            EXPECT_EQ (box.getSelectedId(), 3);
        }

        auto& filter = find<juce::ComboBox> (editor, "FILTER");
        // One item fewer than there are choices: type 8 has no item in this box, so the loop below
        // passes over it.
        ASSERT_EQ (filter.getNumItems(), filterTypeChoices().size() - 1);

        for (int type = 0; type < filterTypeChoices().size(); ++type)
            if (type != 8)
                EXPECT_EQ (filter.getItemText (filter.indexOfItemId (type + 1)), filterTypeChoices()[type]) << type;

        // The rows depend on their order. Type 13 shows ID 14, type 8 has no item and must leave
        // 14 standing, and type 0 then proves that the box still follows. With type 8 first, the
        // expected ID would be a different one.
        struct Case { int filterType, shownId; };
        const Case cases[] = { { 4, 5 }, { 13, 14 }, { 8, 14 }, { 0, 1 } }; // NORTH POLE keeps the previous item

        for (const auto& c : cases)
        {
            SCOPED_TRACE (c.filterType);
            setFromHost ("filterType", (float) c.filterType);
            editor.timerCallback();
            EXPECT_EQ (filter.getSelectedId(), c.shownId);
        }
    });
}

// Walks through one session on the effect page, and every step builds on the state left by those
// before it: the page opened, the slot chosen, the type of each slot and the values already
// written.
TEST_F (EditorTest, TheEffectPageShowsAndBindsTheChosenSlotsControls)
{
    withEditor (p, [&] (Editor& editor)
    {
        auto click = [&] (const char* name)
        {
            // triggerClick only posts a message, so the click takes effect once the message loop
            // runs. Without the pump the checks after it would see the old page.
            find<juce::Button> (editor, name).triggerClick();
            pumpMessages (20);
        };
        // isVisible reads the component's own flag, not its parents', so the editor must hide each
        // control itself for these checks to pass.
        auto shown = [&] (const char* name) { return find<juce::Component> (editor, name).isVisible(); };

        // The page starts closed, and the first click on SFX opens it with slot A chosen.
        EXPECT_FALSE (shown ("ROUTING"));
        EXPECT_FALSE (shown ("EFFECT TYPE A"));
        click ("SFX");
        EXPECT_TRUE (shown ("ROUTING"));
        EXPECT_TRUE (shown ("EFFECT TYPE A"));
        EXPECT_FALSE (shown ("EFFECT TYPE B"));
        EXPECT_FALSE (shown ("REVERB SPACE"));

        // Both slots on REVERB: the reverb controls follow the chosen slot.
        find<juce::ComboBox> (editor, "EFFECT TYPE A").setSelectedId (2, juce::sendNotificationSync);
        // Choice 1 is the type that item ID 2 selects in slot A. Slot B's box is hidden at this
        // point, so its type arrives as from a host and the tick lets the editor take it in.
        setFromHost ("sfxTypeB", 1.0f);
        editor.timerCallback();
        EXPECT_TRUE (shown ("REVERB SPACE"));
        find<juce::Slider> (editor, "REVERB PRE-DELAY").setValue (33.0, juce::sendNotificationSync);
        EXPECT_FLOAT_EQ (plain ("sfxReverbAPreDelay"), 33.0f);

        click ("FX2");
        EXPECT_TRUE (shown ("EFFECT TYPE B"));
        // 18 is slot B's own untouched value. Seeing it instead of the 33 just set for slot A
        // shows that the same knob now reads the other slot's parameter.
        EXPECT_DOUBLE_EQ (find<juce::Slider> (editor, "REVERB PRE-DELAY").getValue(), 18.0);
        find<juce::Slider> (editor, "REVERB PRE-DELAY").setValue (77.0, juce::sendNotificationSync);
        EXPECT_FLOAT_EQ (plain ("sfxReverbBPreDelay"), 77.0f);
        // Slot A must keep its 33: a binding to the old slot that outlived the switch would have
        // written 77 there as well.
        EXPECT_FLOAT_EQ (plain ("sfxReverbAPreDelay"), 33.0f);

        // METAL ZONE in slot B: eight knobs bound to the slot-B parameters.
        find<juce::ComboBox> (editor, "EFFECT TYPE B").setSelectedId (6, juce::sendNotificationSync);
        EXPECT_FALSE (shown ("REVERB SPACE"));
        EXPECT_TRUE (shown ("METAL ZONE 8"));
        find<juce::Slider> (editor, "METAL ZONE 1").setValue (0.9, juce::sendNotificationSync);
        EXPECT_FLOAT_EQ (plain ("metalBDist"), 0.9f);
        find<juce::Slider> (editor, "METAL ZONE 8").setValue (12.0, juce::sendNotificationSync);
        EXPECT_FLOAT_EQ (plain ("metalBInput"), 12.0f);
        // Slot A's counterpart of the first knob is still at its default, so the edit went to slot
        // B alone.
        EXPECT_FLOAT_EQ (plain ("metalADist"), 0.45f);
        // Leaves a picture of the open page to look at; no pixel of it is checked here.
        renderToPng (editor, "editor-effect-page.png");

        // Slot A on DELAY: the knobs go, the tempo sync comes.
        setFromHost ("sfxType", 2.0f);
        // Slot A's type changed while slot B was showing, so the click on FX1 has to bring up the
        // controls for DELAY, not those slot A had when it was last seen.
        click ("FX1");
        EXPECT_FALSE (shown ("METAL ZONE 1"));
        EXPECT_TRUE (find<juce::Component> (editor, "SFX SYNC").isEnabled());
        EXPECT_TRUE (find<juce::Component> (editor, "SYNC DIVISION").isEnabled());

        // The second click on SFX closes the page, which must hide the shared controls such as SFX
        // MIX along with the slot's own.
        click ("SFX");
        EXPECT_FALSE (shown ("ROUTING"));
        EXPECT_FALSE (shown ("EFFECT TYPE A"));
        EXPECT_FALSE (shown ("SFX MIX"));
    });
}

TEST_F (EditorTest, LfoSyncButtonsToggleTheirParameterThroughTheHost)
{
    withEditor (p, [&] (Editor& editor)
    {
        for (const auto& [control, parameter] : { std::pair { "LFO 1 SYNC", "lfo1Sync" }, std::pair { "LFO 2 SYNC", "lfo2Sync" } })
        {
            SCOPED_TRACE (control);
            auto& button = find<juce::Button> (editor, control);

            // Three clicks from off give on, off, on, so a button that could only switch its
            // parameter one way would fail.
            for (const float expected : { 1.0f, 0.0f, 1.0f })
            {
                button.triggerClick();
                pumpMessages (20);
                EXPECT_EQ (plain (parameter), expected);
            }

            // An exact count, unlike the other tests: each click must reach the host once, neither
            // silently nor twice.
            EXPECT_EQ (hostChanges (parameter), 3);
        }
    });
}

// No note is played and no block is rendered here, so the wheel values have to reach even an idle
// voice directly.
TEST_F (EditorTest, WheelsSendBothValuesAndThePitchWheelSpringsBack)
{
    withEditor (p, [&] (Editor& editor)
    {
        auto& pitch = find<juce::Slider> (editor, "PITCH WHEEL");
        auto& mod = find<juce::Slider> (editor, "MOD WHEEL");
        EXPECT_EQ (pitch.getMinimum(), -1.0);
        EXPECT_EQ (mod.getMinimum(), 0.0);

        mod.setValue (0.75, juce::sendNotificationSync);
        pitch.setValue (0.5, juce::sendNotificationSync);
        EXPECT_FLOAT_EQ (p.getDisplayState().pitchWheelDisplay.load(), 0.5f);
        EXPECT_FLOAT_EQ (p.getModWheelValue(), 0.75f);
        // The voice gets the wheel as a 7-bit MIDI value: 0.75 * 127 = 95.25 becomes 95, and 95 /
        // 127 is about 0.748. The processor's own value stays at exactly 0.75.
        EXPECT_FLOAT_EQ (p.getVoice (17)->getNoteState().modWheel, 95.0f / 127.0f); // round (0.75 * 127)
        // Half of the wheel's upward travel gives a bend of 3; the tolerance leaves room for
        // rounding on the way.
        EXPECT_NEAR (p.getVoice (17)->getNoteState().pitchBend, 3.0f, 0.001f);

        // A drag on the pitch wheel, let go: it returns to the centre; the mod wheel stays.
        const juce::Point<float> centre (14.0f, 43.0f);
        // The wheel is 28 by 86 pixels, so (14, 43) is its middle. Y grows downwards, which makes
        // the drag by -30 an upward one.
        pitch.mouseDown (mouseAt (pitch, centre));
        pitch.mouseDrag (mouseAt (pitch, centre.translated (0.0f, -30.0f)));
        EXPECT_GT (p.getDisplayState().pitchWheelDisplay.load(), 0.5f);
        // Letting go is what springs the wheel back, so the check for a value above 0.5 has to
        // come before this call.
        pitch.mouseUp (mouseAt (pitch, centre.translated (0.0f, -30.0f)));

        EXPECT_EQ (pitch.getValue(), 0.0);
        EXPECT_FLOAT_EQ (p.getDisplayState().pitchWheelDisplay.load(), 0.0f);
        EXPECT_FLOAT_EQ (p.getVoice (17)->getNoteState().pitchBend, 0.0f);
        EXPECT_FLOAT_EQ (p.getModWheelValue(), 0.75f);

        // Incoming MIDI moves the wheels on the next tick.
        p.setModWheelFromUI (0.25f);
        editor.timerCallback();
        EXPECT_DOUBLE_EQ (mod.getValue(), 0.25);
    });
}

// Follows one note all the way: mouse to keyboard component, to the processor's keyboard state, to
// a voice, to sound in the block, and then back to silence of the key.
TEST_F (EditorTest, AClickOnAKeyPlaysTheNoteThroughTheProcessor)
{
    constexpr double rate = 44100.0;
    p.prepareToPlay (rate, 512);

    // One second of mono sine at middle C's pitch with a peak of 0.5, far above the 0.01 that the
    // rendered block must exceed.
    auto sine = std::make_shared<juce::AudioBuffer<float>> (1, 44100);

    for (int i = 0; i < sine->getNumSamples(); ++i)
        sine->setSample (0, i, 0.5f * (float) std::sin (juce::MathConstants<double>::twoPi * 261.63 * i / rate));

    ASSERT_TRUE (p.installSampleInZone (0, sine, rate, {}, "SINE"));

    juce::AudioBuffer<float> block (2, 512);
    juce::MidiBuffer midi;
    // Renders one block of 512 samples. The MIDI buffer is emptied each time, so a note can only
    // come from the keyboard state.
    auto render = [&]
    {
        block.clear();
        midi.clear();
        p.processBlock (block, midi);
    };

    // A released voice may still be active while its release fades out, so the test for a held key
    // is what tells playing from ringing on.
    auto playing = [&] (int note)
    {
        for (int v = 0; v < ZUVBrovSamplerAudioProcessor::numVoices; ++v)
            if (p.getVoice (v)->isVoiceActive() && p.getVoice (v)->getCurrentlyPlayingNote() == note && p.getVoice (v)->isKeyDown())
                return true;

        return false;
    };

    withEditor (p, [&] (Editor& editor)
    {
        // The keyboard plays only what lies under the mouse on screen, so the window is shown.
        showOnDesktop (editor);
        auto& keyboard = find<juce::MidiKeyboardComponent> (editor, "KEYBOARD");

        // Middle C (60) is the 22nd white key from 24; a click low on the key misses the black keys.
        const float keyWidth = 1280.0f / 57.0f;
        // Three octaves of seven white keys lie between 24 and 60, so middle C has index 21 and
        // its middle is at 21.5 key widths, about x = 483. Y = 100 is near the bottom of the 111
        // pixel high keyboard.
        const juce::Point<float> onMiddleC (21.5f * keyWidth, 100.0f);

        keyboard.mouseDown (mouseAt (keyboard, onMiddleC));
        EXPECT_TRUE (p.getKeyboardState().isNoteOn (1, 60));
        // The mouse only changes the keyboard state; the voice starts when the next block is
        // processed. The release below needs a block for the same reason.
        render();
        EXPECT_TRUE (playing (60));
        EXPECT_GT (block.getMagnitude (0, 0, block.getNumSamples()), 0.01f);

        keyboard.mouseUp (mouseAt (keyboard, onMiddleC));
        // The mask 0xffff stands for all 16 MIDI channels, so the note may not be left on in any
        // of them.
        EXPECT_FALSE (p.getKeyboardState().isNoteOnForChannels (0xffff, 60));
        render();
        EXPECT_FALSE (playing (60));
    });
}

TEST_F (EditorTest, ControlsSitAtTheirPlacesInBothThemes)
{
    struct Case { const char* control; juce::Rectangle<int> bounds; };
    // Bounds are relative to the parent and are checked for hidden controls too, as the effect
    // page is never opened here. Places may therefore overlap: REVERB DAMPING starts at x 787
    // while METAL ZONE 7 runs to 796 on nearly the same rows, and the two are not shown together.
    const Case cases[] = {
        { "MENU", { 28, 20, 90, 30 } },                   { "TITLE", { 234, 40, 220, 24 } },
        { "PRESET NAME", { 450, 106, 360, 34 } },         { "PRESET NAME EDITOR", { 450, 106, 250, 34 } },
        { "OK", { 763, 106, 55, 34 } },                   { "NEXT PRESET", { 896, 106, 36, 34 } },
        { "BANK", { 240, 138, 160, 30 } },                { "KARVO", { 240, 264, 126, 36 } },
        { "AUTO SAMPLE", { 502, 326, 130, 28 } },         { "SFX", { 866, 326, 84, 28 } },
        { "EFFECT TYPE B", { 442, 150, 140, 34 } },       { "BYP", { 900, 150, 48, 34 } },
        { "SFX STEREO", { 617, 194, 146, 60 } },          { "REVERB DAMPING", { 787, 281, 132, 21 } },
        { "METAL ZONE 1", { 454, 258, 108, 24 } },        { "METAL ZONE 7", { 688, 282, 108, 24 } },
        { "PITCH WHEEL", { 57, 438, 28, 86 } },           { "MOD WHEEL", { 87, 438, 28, 86 } },
        { "TUNE", { 264, 395, 56, 86 } },                 { "TUNE LABEL", { 264, 461, 56, 18 } },
        { "ROOT", { 176, 528, 126, 34 } },                { "RELEASE", { 516, 395, 52, 86 } },
        { "VEL > FC", { 464, 487, 52, 52 } },             { "VEL > PAN LABEL", { 516, 543, 52, 18 } },
        { "LFO 2 WAVE", { 716, 400, 112, 26 } },          { "LFO 1 DEPTH", { 640, 470, 56, 86 } },
        { "LFO 2 MATRIX", { 774, 546, 58, 24 } },         { "CHARACTER BITS", { 848, 456, 60, 60 } },
        { "MASTER", { 988, 395, 64, 86 } },               { "MASTER LABEL", { 982, 463, 76, 18 } },
        { "PAN", { 988, 464, 64, 86 } },                  { "VOICES", { 1124, 406, 102, 30 } },
        { "TIME", { 1134, 514, 80, 40 } },                { "GLIDE LABEL", { 1124, 496, 100, 16 } },
        { "FILTER", { 1094, 86, 134, 30 } },              { "CUTOFF", { 1018, 118, 104, 110 } },
        { "RESONANCE LABEL", { 1150, 213, 44, 18 } },     { "FILTER SUSTAIN", { 1122, 240, 48, 48 } },
        { "FILTER RELEASE LABEL", { 1166, 288, 52, 16 } }, { "KEYBOARD", { 0, 590, 1280, 111 } },
    };

    withEditor (p, [&] (Editor& editor)
    {
        for (const bool rack : { false, true })
        {
            SCOPED_TRACE (rack ? "RACK" : "KEYBOARD");
            editor.setRackTheme (rack);

            for (const auto& c : cases)
            {
                SCOPED_TRACE (c.control);
                EXPECT_EQ (find<juce::Component> (editor, c.control).getBounds(), c.bounds);
            }

            auto& keyboard = find<juce::MidiKeyboardComponent> (editor, "KEYBOARD");
            // RACK only hides the keyboard; its bounds, key width and range must stay the same in
            // both themes.
            EXPECT_EQ (keyboard.isVisible(), ! rack);
            // Keys 24 to 120 are eight octaves of seven white keys plus the top C, 57 in all, and
            // they fill the 1280 pixels exactly.
            EXPECT_FLOAT_EQ (keyboard.getKeyWidth(), 1280.0f / 57.0f);
            EXPECT_EQ (keyboard.getRangeStart(), 24);
            EXPECT_EQ (keyboard.getRangeEnd(), 120);
        }
    });
}

TEST_F (EditorTest, TheWindowScalesAsAWholeAndANewWindowStartsAtFullSizeWithTheKeyboard)
{
    withEditor (p, [&] (Editor& editor)
    {
        // Sizes are rounded to whole pixels: 731 * 0.6 = 438.6 gives 439, and 731 * 0.8 = 584.8
        // gives 585.
        struct Case { float scale; int width, height; };
        const Case cases[] = { { 0.6f, 768, 439 }, { 0.8f, 1024, 585 }, { 1.0f, 1280, 731 } };

        for (const auto& c : cases)
        {
            SCOPED_TRACE (c.scale);
            editor.setWindowScale (c.scale);
            // getBoundsInParent includes the component's transform and getLocalBounds does not.
            // Together they show that the scale is a transform on the whole window, while the
            // layout inside keeps its 1280 by 731 coordinates.
            EXPECT_EQ (editor.getBoundsInParent(), juce::Rectangle<int> (0, 0, c.width, c.height));
            EXPECT_EQ (editor.getLocalBounds(), juce::Rectangle<int> (0, 0, 1280, 731));
            EXPECT_EQ (find<juce::Component> (editor, "MENU").getBounds(), juce::Rectangle<int> (28, 20, 90, 30));
            EXPECT_EQ (find<juce::Component> (editor, "KEYBOARD").getBounds(), juce::Rectangle<int> (0, 590, 1280, 111));
        }

        // The first window closes with both settings away from their defaults, so the second one
        // shows that neither is carried over by the processor.
        editor.setWindowScale (0.6f);
        editor.setRackTheme (true);
    });

    withEditor (p, [&] (Editor& editor)
    {
        EXPECT_EQ (editor.getWindowScale(), 1.0f);
        EXPECT_FALSE (editor.isRackTheme());
        EXPECT_TRUE (editor.getTransform().isIdentity());
        EXPECT_TRUE (find<juce::Component> (editor, "KEYBOARD").isVisible());
    });
}

class ZoneStripTest : public EditorTest
{
protected:
    void loadZone (int zone, int low, int high)
    {
        ASSERT_TRUE (p.installSampleInZone (zone, std::make_shared<juce::AudioBuffer<float>> (1, 64), 44100.0, {}, "Z"));
        // Dropping the low note to 0 first keeps it from standing above the high note between the
        // calls, whatever range the zone had before. For 45 to 60 the steps are 0, 60, 45.
        p.setZoneLowNote (zone, 0);
        p.setZoneHighNote (zone, high);
        p.setZoneLowNote (zone, low);
    }

    // The middle of white key `whiteIndex` (0 = key 24) across the window's 57 white keys.
    static float whiteKeyMiddle (int whiteIndex) { return (whiteIndex + 0.5f) * 1280.0f / 57.0f; }
};

TEST_F (ZoneStripTest, AClickOnAStripSelectsTheHighestZoneUnderIt)
{
    loadZone (3, 40, 50);  // keys E1..D2: white keys 9..15
    loadZone (7, 45, 60);  // overlaps zone 3 from A1
    loadZone (10, 5, 30);  // starts below the keyboard: its strip starts at key 24
    loadZone (12, 127, 127); // above the keyboard: the strip of key 120
    loadZone (20, 5, 12);    // entirely below the keyboard: the strip of key 24 alone
    p.selectZone (0);

    // Zone 0 is selected before every click, so an expected 0 means that the click selected
    // nothing. In y, 583 hits the strip, while 581 lies above it and 590 is already the keyboard's
    // top row.
    struct Case { const char* what; float x, y; bool rack; int selected; };
    const Case cases[] = {
        { "zone 3 alone", whiteKeyMiddle (10), 583.0f, false, 3 },
        { "both strips: the higher zone", whiteKeyMiddle (13), 583.0f, false, 7 },
        { "zone 20 on key 24, over zone 10", whiteKeyMiddle (0), 583.0f, false, 20 },
        { "zone 10 clamped to start at key 24", whiteKeyMiddle (1), 583.0f, false, 10 },
        { "zone 12 on key 120", 1279.0f, 583.0f, false, 12 },
        { "above the strip", whiteKeyMiddle (10), 581.0f, false, 0 },
        { "on the keyboard's edge", whiteKeyMiddle (10), 590.0f, false, 0 },
        { "past the last zone", whiteKeyMiddle (40), 583.0f, false, 0 },
        { "RACK theme", whiteKeyMiddle (10), 583.0f, true, 0 },
    };

    withEditor (p, [&] (Editor& editor)
    {
        for (const auto& c : cases)
        {
            SCOPED_TRACE (c.what);
            p.selectZone (0);
            editor.setRackTheme (c.rack);
            // The editor's handler is called directly, so no child component can take the click
            // first.
            editor.mouseDown (mouseAt (editor, { c.x, c.y }));
            EXPECT_EQ (p.getSelectedZone(), c.selected);
        }

    });
}

// Opens and closes the window 20 times on one processor, with blocks rendered in between, and then
// stirs everything a closed window might still be attached to.
TEST_F (EditorTest, OpeningAndClosingWhilePlayingLeavesNothingBehind)
{
    p.prepareToPlay (44100.0, 256);
    juce::AudioBuffer<float> block (2, 256);
    juce::MidiBuffer midi;

    for (int cycle = 0; cycle < 20; ++cycle)
    {
        withEditor (p, [&] (Editor& editor)
        {
            // The interval is in whole milliseconds: 1000 / 60 is integer division and gives 16.
            EXPECT_EQ (editor.getTimerInterval(), 1000 / 60);
            editor.timerCallback();
            // The value differs from cycle to cycle, 1000 up to 1019, so each new window's knob
            // has a change to send.
            find<juce::Slider> (editor, "CUTOFF").setValue (1000.0 + cycle, juce::sendNotificationSync);
            editor.setRackTheme (cycle % 2 == 0);
            pumpMessages (5);
        });

        EXPECT_EQ (p.getActiveEditor(), nullptr);
        // No note-off follows, so held notes pile up over the cycles: 60 to 71 in the first
        // twelve, then 60 to 67 once more.
        midi.addEvent (juce::MidiMessage::noteOn (1, 60 + cycle % 12, (juce::uint8) 100), 0);
        p.processBlock (block, midi);
        midi.clear();
    }

    // Every parameter, the keyboard state and the message loop are touched again with no editor:
    // a binding, listener or timer left behind would run on freed memory.
    for (auto* parameter : p.getParameters())
        parameter->setValueNotifyingHost (1.0f - parameter->getValue());

    // A note on and an all-notes-off each notify the keyboard state's listeners, and the pump
    // after them gives leftover timers and posted messages time to fire.
    p.getKeyboardState().noteOn (1, 64, 1.0f);
    p.getKeyboardState().allNotesOff (1);
    pumpMessages (50);
    p.processBlock (block, midi);
}
} // namespace
