/*
 * Checks the text an editor shows while a control is being changed, and how long it counts as
 * shown. Processor parameters are set as a host would set them, an editor is opened on that
 * processor, and its controls are found by name. The first tests ask the editor to format a knob
 * directly; the later ones act on the controls and read the stored text and its tick count. No
 * time passes by itself: each timerCallback() call stands for one tick.
 */
#include "support/EditorRig.h"

#include "editor/ValueReadout.h"

#include <gtest/gtest.h>

namespace
{
using namespace editortest;
using Editor = ZUVBrovSamplerAudioProcessorEditor;

// Calls the slider's mouse handlers directly, in the order a real gesture has. Equal points make a
// press without movement, which still counts as a drag start and end.
void pressAndRelease (juce::Slider& knob, juce::Point<float> from, juce::Point<float> to)
{
    knob.mouseDown (mouseAt (knob, from));
    knob.mouseDrag (mouseAt (knob, to));
    knob.mouseUp (mouseAt (knob, to));
}

// The readout converts rather than echoing the parameter: 0.25 of 88200 frames reads 22050
// samples, an lfo1Rate of 0.5 reads 6.00 HZ, and characterBits 0, 1 and 2 read 8, 12 and 16 BIT. A
// pan of 0.004 is under half a percent and reads C, and the cutoff changes from HZ to KHZ at
// exactly 1000.
TEST (ValueReadout, EachKnobReadsItsValueInItsUnit)
{
    // `frames`: the selected sample's length, 0 for none.
    struct Case { const char* control; const char* parameter; float value; int frames; const char* expected; };
    const Case cases[] = {
        { "START", "sampleStart", 0.25f, 88200, "START  22050 SAMPLES  (25%)" },
        { "END", "sampleEnd", 0.5f, 44100, "END  22050 SAMPLES  (50%)" },
        { "START", "sampleStart", 0.0f, 0, "START  0%" },
        { "END", "sampleEnd", 0.333f, 0, "END  33%" },
        { "TUNE", "tune", -7.5f, 0, "TUNE  -7.50 ST" },
        { "ATTACK", "attack", 1.2f, 0, "ATTACK  1.200 S" },
        { "RELEASE", "release", 0.01f, 0, "RELEASE  0.010 S" },
        { "SUSTAIN", "sustain", 0.3f, 0, "SUSTAIN  30%" },
        { "VEL > AMP", "velocityAmp", 0.125f, 0, "VEL > AMP  12%" }, // a half goes to the even neighbour
        { "FILTER RELEASE", "filterRelease", 0.135f, 0, "FILTER RELEASE  14%" },
        { "MASTER", "master", 0.5f, 0, "MASTER  50%" },
        { "RESONANCE", "resonance", 1.0f, 0, "RESONANCE  100%" },
        { "SFX MIX", "sfxMix", 0.25f, 0, "SFX MIX  25%" },
        { "SFX OUTPUT", "sfxOutput", -6.5f, 0, "SFX OUTPUT  -6.5 dB" },
        { "SFX STEREO", "sfxWidth", 1.5f, 0, "SFX STEREO  150%" },
        { "PAN", "pan", 0.004f, 0, "PAN  C" },
        { "PAN", "pan", -0.25f, 0, "PAN  25% L" },
        { "PAN", "pan", 0.5f, 0, "PAN  50% R" },
        { "CUTOFF", "cutoff", 999.0f, 0, "CUTOFF  999 HZ" },
        { "CUTOFF", "cutoff", 1000.0f, 0, "CUTOFF  1.00 KHZ" },
        { "CUTOFF", "cutoff", 2500.0f, 0, "CUTOFF  2.50 KHZ" },
        { "LFO 1 RATE", "lfo1Rate", 0.5f, 0, "LFO 1 RATE  6.00 HZ" },
        { "LFO 2 DEPTH", "lfo2Depth", 0.75f, 0, "LFO 2 DEPTH  75%" },
        { "CHARACTER DRIVE", "characterDrive", 42.0f, 0, "CHARACTER DRIVE  42" },
        { "CHARACTER BITS", "characterBits", 0.0f, 0, "CHARACTER BITS  8 BIT" },
        { "CHARACTER BITS", "characterBits", 1.0f, 0, "CHARACTER BITS  12 BIT" },
        { "CHARACTER BITS", "characterBits", 2.0f, 0, "CHARACTER BITS  16 BIT" },
        { "CHARACTER RATE", "characterRate", 30000.0f, 0, "CHARACTER RATE  30.0 KHZ" },
    };

    // Each case gets its own processor, so no sample or parameter carries over from the case
    // before.
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.expected);
        ZUVBrovSamplerAudioProcessor p;

        // Without a sample there is no length to multiply, and START and END read as a percentage
        // alone.
        if (c.frames > 0)
            ASSERT_TRUE (p.installSampleInZone (3, std::make_shared<juce::AudioBuffer<float>> (1, c.frames), 44100.0, {}, "S"));

        setFromHost (p, c.parameter, c.value);

        withEditor (p, [&] (Editor& editor)
        {
            auto& knob = find<juce::Slider> (editor, c.control);
            EXPECT_EQ (editor.formatValueReadout (knob), c.expected);
        });
    }

    // A name without a unit of its own.
    EXPECT_EQ (formatValueReadoutText ("REVERB", 0.5, std::nullopt), "REVERB  0.500");
}

// With mode 9 and filter type 13 the same knob is still found as CUTOFF, but its readout takes
// another label and shows cmiTrackingRatio instead of a frequency.
TEST (ValueReadout, TheTrackingKnobReadsItsRatio)
{
    ZUVBrovSamplerAudioProcessor p;
    setFromHost (p, "karvoMode", 9.0f);
    setFromHost (p, "filterType", 13.0f);
    setFromHost (p, "cmiTrackingRatio", 0.5f);

    withEditor (p, [&] (Editor& editor)
    {
        EXPECT_EQ (editor.formatValueReadout (find<juce::Slider> (editor, "CUTOFF")), "TRACK RATIO  x0.500");
    });
}

TEST (ValueReadout, TheUsersHandShowsAReadoutForTwoSecondsAndTheHostNone)
{
    ZUVBrovSamplerAudioProcessor p;

    withEditor (p, [&] (Editor& editor)
    {
        auto& cutoff = find<juce::Slider> (editor, "CUTOFF");
        EXPECT_EQ (editor.getValueReadoutTicks(), 0);

        // Host automation and attachments move the knob silently.
        setFromHost (p, "cutoff", 500.0f);
        // Even a notifying setValue() shows nothing: the readout follows the drag, not the value
        // change.
        cutoff.setValue (700.0, juce::sendNotificationSync);
        // A tick with nothing shown must leave the count at 0 and not take it below.
        editor.timerCallback();
        EXPECT_EQ (editor.getValueReadoutTicks(), 0);
        EXPECT_TRUE (editor.getValueReadoutText().isEmpty());

        // A drag: the readout shows at its start and once more with the final value.
        pressAndRelease (cutoff, { 52.0f, 60.0f }, { 52.0f, 20.0f });
        // Dragging up by 40 pixels raises the value, so the text compared next can't be the one
        // for 700.
        EXPECT_GT (cutoff.getValue(), 700.0);
        EXPECT_EQ (editor.getValueReadoutText(), editor.formatValueReadout (cutoff));
        // 120 ticks for two seconds means 60 timer calls a second.
        EXPECT_EQ (editor.getValueReadoutTicks(), 120);

        for (int tick = 1; tick <= 120; ++tick)
        {
            editor.timerCallback();
            // One tick per call, so the count is 119 after the first and 0 after the last.
            ASSERT_EQ (editor.getValueReadoutTicks(), 120 - tick) << "tick " << tick;
        }

        // Every drag starts a fresh two seconds.
        auto& pan = find<juce::Slider> (editor, "PAN");
        // The pointer doesn't move, so the pan stays at its centre and only the gesture itself can
        // restart the count.
        pressAndRelease (pan, { 32.0f, 43.0f }, { 32.0f, 43.0f });
        EXPECT_EQ (editor.getValueReadoutText(), "PAN  C");
        EXPECT_EQ (editor.getValueReadoutTicks(), 120);
    });
}

TEST (ValueReadout, APickedItemReadsInUpperCaseButAnEmptySelectionShowsNothing)
{
    ZUVBrovSamplerAudioProcessor p;

    withEditor (p, [&] (Editor& editor)
    {
        auto& filter = find<juce::ComboBox> (editor, "FILTER");
        filter.setSelectedId (2, juce::sendNotificationSync);
        EXPECT_EQ (editor.getValueReadoutText(), "FILTER  24 DB");

        // The LFO wave box's attachment notifies when the host changes the waveform.
        setFromHost (p, "lfo2Waveform", 5.0f);
        // Unlike the cutoff knob above, this box does show a readout for a host change.
        EXPECT_EQ (editor.getValueReadoutText(), "LFO 2 WAVE  SAMPLE & HOLD");

        auto& voices = find<juce::ComboBox> (editor, "VOICES");
        voices.setSelectedId (64, juce::sendNotificationSync);
        EXPECT_EQ (editor.getValueReadoutText(), "VOICES  64");

        // The filter box follows the host on the timer, without notification: no readout.
        setFromHost (p, "filterType", 4.0f);
        editor.timerCallback();
        // Item ids are the parameter value plus one, because a ComboBox uses id 0 for no
        // selection: filterType 4 is id 5.
        EXPECT_EQ (filter.getSelectedId(), 5);
        EXPECT_EQ (editor.getValueReadoutText(), "VOICES  64");

        // With the timer call above this makes 120 ticks since the VOICES pick, so its readout has
        // just run out.
        for (int tick = 0; tick < 119; ++tick)
            editor.timerCallback();

        // (An attachment would select its parameter's item again; the filter box has none.)
        filter.setSelectedId (0, juce::sendNotificationSync);
        EXPECT_EQ (filter.getSelectedId(), 0);
        EXPECT_EQ (editor.getValueReadoutText(), "VOICES  64");
        // The text outlives its readout, so only the count can show that the empty selection
        // started nothing; a new readout would have set it to 120.
        EXPECT_EQ (editor.getValueReadoutTicks(), 0);
    });
}
} // namespace
