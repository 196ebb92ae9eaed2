/*
 * Renders the plug-in editor to off-screen images and compares pixels, either with fixed colours
 * at fixed window coordinates or with another rendering of the same editor. The tests drive it by
 * hand: they put state into a processor, run a timer tick themselves, then paint. The repaint test
 * also keeps one image alive across a series of changes, repaints only the reported areas over it
 * and compares the result with a whole paint. Coordinates are window pixels, so moving the layout
 * means moving the probes too.
 */
#include "support/EditorRig.h"

#include "editor/EditorPalette.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

namespace
{
using namespace editortest;
using Editor = ZUVBrovSamplerAudioProcessorEditor;

::testing::AssertionResult near (juce::Colour actual, juce::Colour expected, int tolerance)
{
    // The channels are 8-bit unsigned values that widen to int before the subtraction, so a
    // negative difference is kept for abs. Alpha is not compared.
    if (std::abs (actual.getRed() - expected.getRed()) <= tolerance && std::abs (actual.getGreen() - expected.getGreen()) <= tolerance
        && std::abs (actual.getBlue() - expected.getBlue()) <= tolerance)
        return ::testing::AssertionSuccess();

    // The false argument leaves alpha out of the printed colours, matching the comparison above.
    return ::testing::AssertionFailure() << actual.toDisplayString (false) << " is not near " << expected.toDisplayString (false);
}

// A sample of `channels` channels: silence for its first twentieth (where the rack strip's
// channel labels stand), then a decaying tone, different on each channel.
std::shared_ptr<juce::AudioBuffer<float>> makeSample (int channels, int frames = 44100)
{
    auto buffer = std::make_shared<juce::AudioBuffer<float>> (channels, frames);

    // With 44100 frames the first 2205 are silent. The envelope then falls towards exp(-3), about
    // 0.05, while channel 0 peaks below 0.9 and a second channel runs at twice the frequency below
    // 0.5, so swapped or merged channels would look different.
    for (int c = 0; c < channels; ++c)
        for (int f = 0; f < frames; ++f)
            buffer->setSample (c, f, f < frames / 20 ? 0.0f
                                                     : std::exp (-3.0f * (float) f / (float) frames) * std::sin (0.01f * (float) f * (float) (c + 1))
                                                           * (c == 0 ? 0.9f : 0.5f));

    return buffer;
}

// Paints the editor with its children in one unclipped pass. This is the reference that partial
// repaints are measured against.
juce::Image paintWhole (Editor& editor)
{
    // The last argument clears the image first, so pixels the editor leaves unpainted are
    // transparent instead of random memory.
    juce::Image frame (juce::Image::ARGB, Editor::windowWidth, Editor::windowHeight, true);
    juce::Graphics g (frame);
    editor.paintEntireComponent (g, true);
    return frame;
}

// How each control of the window looks on its own; a control that changes repaints itself.
std::vector<juce::Image> controlLooks (Editor& editor)
{
    std::vector<juce::Image> looks;

    // A hidden child gets a null image rather than being skipped, which keeps index i here equal
    // to the child's index in the editor. paintRepaintedAreas relies on that.
    for (auto* child : editor.getChildren())
        looks.push_back (child->isVisible() ? child->createComponentSnapshot (child->getLocalBounds(), true, 1.0f) : juce::Image());

    return looks;
}

// Exact comparison of two control snapshots, where a null image stands for a hidden control.
bool sameLook (const juce::Image& a, const juce::Image& b)
{
    // A control that was shown or hidden in between differs in validity, and one that was resized
    // differs in bounds. Both count as changed.
    if (a.isValid() != b.isValid() || a.getBounds() != b.getBounds())
        return false;

    // Both are null here, so the control was hidden both times. Returning now also keeps
    // BitmapData away from null images.
    if (! a.isValid())
        return true;

    const juce::Image::BitmapData left (a, juce::Image::BitmapData::readOnly), right (b, juce::Image::BitmapData::readOnly);

    // Rows are compared one at a time over width times pixel stride, because a line may be
    // followed by padding bytes that are not part of the picture.
    for (int y = 0; y < a.getHeight(); ++y)
        if (std::memcmp (left.getLinePointer (y), right.getLinePointer (y), (size_t) (a.getWidth() * left.pixelStride)) != 0)
            return false;

    return true;
}

// Paints over `frame`, as the window's peer does, what the last tick asked for and the controls
// that repainted themselves since `before`.
void paintRepaintedAreas (Editor& editor, juce::Image& frame, const std::vector<juce::Image>& before)
{
    // A local copy of the tick's list, so adding control bounds below leaves the editor's own
    // record as it was.
    auto areas = editor.getLastTickRepaint();
    const auto after = controlLooks (editor);

    // The index is used for both lists and for the child lookup, so no child may be added, removed
    // or reordered between taking `before` and this call.
    for (size_t i = 0; i < after.size(); ++i)
        if (! sameLook (before[i], after[i]))
            areas.add (editor.getChildComponent ((int) i)->getBounds());

    for (const auto& area : areas)
    {
        // A graphics context's clip can only shrink, so a new one is made for each area. With a
        // shared context the second area would be cut down to its overlap with the first.
        juce::Graphics g (frame);
        g.reduceClipRegion (area);
        editor.paintEntireComponent (g, true);
    }
}

// Where two frames differ, for a failure's message.
juce::String firstDifferences (const juce::Image& a, const juce::Image& b)
{
    juce::String places;
    // Both loop conditions test this count, so the search ends after six places and the failure
    // message stays short. The comparison is exact, so it can also list pixels that
    // differingPixels tolerates.
    int found = 0;

    for (int y = 0; y < a.getHeight() && found < 6; ++y)
        for (int x = 0; x < a.getWidth() && found < 6; ++x)
            if (a.getPixelAt (x, y) != b.getPixelAt (x, y))
            {
                places << " (" << x << ", " << y << ") " << a.getPixelAt (x, y).toDisplayString (true) << " vs " << b.getPixelAt (x, y).toDisplayString (true);
                ++found;
            }

    return places;
}

// Pixels further apart than one step of rounding in any channel. The library draws a few
// controls' gradients one level apart when clipped to part of them; stale or missing drawing
// differs by far more.
int differingPixels (const juce::Image& a, const juce::Image& b, int tolerance = 1)
{
    // Both images need the same size and pixel format, because the left one's dimensions and
    // stride drive the walk through both.
    const juce::Image::BitmapData left (a, juce::Image::BitmapData::readOnly), right (b, juce::Image::BitmapData::readOnly);
    int count = 0;

    for (int y = 0; y < a.getHeight(); ++y)
    {
        const auto* p = left.getLinePointer (y);
        const auto* q = right.getLinePointer (y);

        for (int x = 0; x < a.getWidth(); ++x, p += left.pixelStride, q += right.pixelStride)
            for (int channel = 0; channel < left.pixelStride; ++channel)
                if (std::abs ((int) p[channel] - (int) q[channel]) > tolerance)
                {
                    // Leaving the channel loop at the first mismatch counts a pixel once, however
                    // many of its channels differ.
                    ++count;
                    break;
                }
    }

    return count;
}

// The drive 07 on its LED (912, 415, 44, 30 once the row is shifted): digits 9.55 apart from pen
// 925.125, cells from y 421; the 7's top segment lit, the 0's middle one dark.
struct PanelProbe { const char* what; int x, y; juce::Colour colour; int tolerance; };

void expectProbes (const juce::Image& image, std::initializer_list<PanelProbe> probes)
{
    // EXPECT does not stop at a failure, so one run reports all the probes that miss, each with
    // its name and position.
    for (const auto& probe : probes)
        EXPECT_TRUE (near (image.getPixelAt (probe.x, probe.y), probe.colour, probe.tolerance)) << probe.what << " at " << probe.x << ", " << probe.y;
}

// Runs six cases, two themes by three sample states, through the same steps: fill the processor,
// open the editor, tick, render, then probe. Elements common to all six are checked first,
// followed by those that depend on the sample or theme.
TEST (FrontPanel, SnapshotsOfBothThemesShowEachElementAtItsPlace)
{
    enum class Sample { none, mono, stereo };
    struct Case { const char* name; bool rack; Sample sample; };
    const Case cases[] = {
        { "keyboard-no-sample", false, Sample::none }, { "keyboard-mono", false, Sample::mono }, { "keyboard-stereo", false, Sample::stereo },
        { "rack-no-sample", true, Sample::none },      { "rack-mono", true, Sample::mono },      { "rack-stereo", true, Sample::stereo },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        // A new processor for each case keeps zones and parameter values from leaking into the
        // next one.
        ZUVBrovSamplerAudioProcessor p;

        // Zone 0 spans the whole keyboard; zone 2, selected, keys 48 to 59 with root 48.
        if (c.sample != Sample::none)
        {
            const int channels = c.sample == Sample::stereo ? 2 : 1;
            // Outside a lambda a failed ASSERT ends the whole test, so the remaining cases are not
            // run either.
            ASSERT_TRUE (p.installSampleInZone (0, makeSample (channels), 44100.0, {}, "LOW"));
            ASSERT_TRUE (p.installSampleInZone (2, makeSample (channels), 44100.0, {}, "MID"));
            p.setZoneLowNote (2, 48);
            p.setZoneHighNote (2, 59);
            p.setZoneRootNote (2, 48);
        }

        setFromHost (p, "characterDrive", 7.0f);
        setFromHost (p, "characterBits", 2.0f);
        setFromHost (p, "characterRate", 22050.0f);
        setFromHost (p, "sampleStart", 0.1f);
        setFromHost (p, "playbackMode", 1.0f);
        setFromHost (p, "loopStart", 0.25f);
        setFromHost (p, "loopEnd", 0.75f);
        setFromHost (p, "sustain", 0.0f);
        // The display probes expect 0.5 at x 442 + 494 * 0.5 = 689. The sample start of 0.1 set
        // above lands at 442 + 49.4 = 491.4 by the same mapping.
        p.getDisplayState().playheadPosition.store (0.5f);

        withEditor (p, [&] (Editor& editor)
        {
            editor.setRackTheme (c.rack);
            p.getDisplayState().outputPeakLeft.store (0.9f);
            p.getDisplayState().outputPeakRight.store (0.5f);
            p.getDisplayState().midiActivity.store (true);
            // The tick is called directly, after the peaks and MIDI flag are stored, so the
            // picture does not depend on a running timer or its timing.
            editor.timerCallback();
            editor.showValueReadout ("CUTOFF  1000 Hz");

            const auto image = renderToPng (editor, juce::String ("front-panel-") + c.name + ".png");

            // The left bar's top is at 536 - 100.8 = 435.2 and the right one's at 467.2, so y 522
            // is inside both and y 462 is above the right bar only. Red is expected even near the
            // left bar's foot: the level colours the whole bar, not the height. The gap probe at y
            // 520 is 420 + 5 * 20. Tolerances are wider where edges or glows blend.
            expectProbes (image, {
                { "window fill above the body", 640, 10, juce::Colour (0xff202327), 1 },
                { "MIDI lamp lit", 1190, 49, juce::Colour (0xff76df64), 40 },
                { "load lamp's dark lens", 66, 295, juce::Colour (0xff477764), 4 },
                { "drive LED: the 7's top segment", 938, 421, EditorPalette::orange, 12 },
                { "drive LED: the 0's dark middle", 929, 430, juce::Colour (0xff0b1417).overlaidWith (EditorPalette::orange.withAlpha (0.1f)), 8 },
                // 0.9 is red, 0.5 green: bars 100.8 and 68.8 high from y 536, between gaps at 420 + 5k.
                { "left meter bar", 1064, 522, juce::Colour (0xffe56a4f), 2 },
                { "right meter bar", 1078, 522, juce::Colour (0xff79bd68), 2 },
                { "right meter well above its bar", 1078, 462, juce::Colour (0xff14211d), 2 },
                { "segment gap", 1064, 520, juce::Colour (0xff0d1516), 2 },
                { "status box", 42, 716, juce::Colour (0xff111512), 2 },
                { "PAN face's accent ring", 1020, 486, EditorPalette::rose, 20 },
                { "readout box", 444, 301, juce::Colours::black, 20 },
            });

            // The readout's thin white text in the middle of its box.
            int bright = 0;

            // Counting bright pixels over a 180 by 18 area avoids depending on where single glyph
            // strokes fall. More than 40 of its 3240 pixels must be bright.
            for (int y = 292; y < 310; ++y)
                for (int x = 600; x < 780; ++x)
                    bright += image.getPixelAt (x, y).getBrightness() > 0.7f ? 1 : 0;

            EXPECT_GT (bright, 40);

            // The WHEELS panel's rose tick, shifted with its row: (42 + 5, 378, 2, 8).
            const auto tick = image.getPixelAt (48, 382);
            // The probe is inside the tick, which covers x 47 to 49 and y 378 to 386. Only the
            // lead of red over green is tested, leaving room for blending.
            EXPECT_GT (tick.getRed(), tick.getGreen() + 40) << tick.toDisplayString (false);

            if (c.sample != Sample::none)
            {
                // Must equal makeSample's default frame count, since the mark positions below
                // divide by it.
                const int n = 44100;
                // The loop is read back from the processor instead of being worked out from 0.25
                // and 0.75, so the marks are compared with the frames it really uses.
                const auto loop = p.getEffectiveLoopForZone (p.getSelectedZone());
                ASSERT_GT (loop.endFrame, loop.startFrame);

                // A mark at frame 11025, for example, would be at 442 + 494 * 0.25 = 565.5, and
                // floor picks pixel column 565.
                for (const auto frame : { loop.startFrame, loop.endFrame })
                    expectProbes (image, { { "loop mark", (int) std::floor (442.0 + 494.0 * (double) frame / n), 160, juce::Colour (0xffef5c9d), 2 } });

                expectProbes (image, { { "playhead", 689, 250, juce::Colour (0xff76e56c), 2 } });
                EXPECT_GT (image.getPixelAt (491, 200).getBrightness(), 0.8f) << "play-range start at 491.4";
            }
            else
            {
                // The flat line at y 229 lies across rows 228 and 229; the playhead, but no range marks.
                EXPECT_GT (image.getPixelAt (700, 229).getBlue(), image.getPixelAt (700, 222).getBlue() + 10);
                // The same pixel that must be bright with a sample has to stay dark without one.
                EXPECT_LT (image.getPixelAt (491, 200).getBrightness(), 0.5f);
                expectProbes (image, { { "playhead", 689, 250, juce::Colour (0xff76e56c), 2 } });
            }

            // Over the keyboard: zone 0's bar (red, unselected) and zone 2's (blue, selected,
            // taller) with its root key lit; in the rack theme only the divider.
            auto* keys = dynamic_cast<juce::MidiKeyboardComponent*> (findByName (editor, "KEYBOARD"));
            // The cast gives null when the name is not found or belongs to another type. The
            // ASSERT leaves the lambda before the pointer is used.
            ASSERT_NE (keys, nullptr);
            // Key rectangles are relative to the keyboard, so its own x is added to get a window
            // position.
            const auto keyX = [&] (int note) { return keys->getX() + (int) keys->getRectangleForKey (note).getCentreX(); };
            // Key 100 is outside zone 2's 48 to 59, so only zone 0 can colour it, while key 54 is
            // within zone 2.
            const auto lowBar = image.getPixelAt (keyX (100), 584), midBar = image.getPixelAt (keyX (54), 581);

            if (c.rack || c.sample == Sample::none)
            {
                EXPECT_TRUE (near (lowBar, juce::Colour (0xff13191c), 2));
                EXPECT_TRUE (near (midBar, juce::Colour (0xff13191c), 2));
            }
            else
            {
                // The expected colour is blended as a translucent bar over the divider. Red, for
                // instance, comes to 19 * 0.38 + 199 * 0.62, about 131.
                EXPECT_TRUE (near (lowBar, juce::Colour (0xff13191c).overlaidWith (juce::Colour (0xffc7595c).withAlpha (0.62f)), 4));
                EXPECT_TRUE (near (midBar, juce::Colour (0xff13191c).overlaidWith (juce::Colour (0xff5da6d8).withAlpha (0.95f)), 4));
                const auto root = image.getPixelAt (keyX (48), 680);
                EXPECT_GT (root.getBlue(), root.getRed() + 10) << "root key 48 in blue: " << root.toDisplayString (false);
            }

            if (c.rack)
            {
                // The frame's top edge lies across rows 589 and 590.
                const auto frame = image.getPixelAt (640, 590);
                EXPECT_GT (frame.getBlue(), frame.getRed() + 60) << frame.toDisplayString (false);
                // A line centred on x 640 straddles columns 639 and 640, so the brighter of the
                // two is taken.
                EXPECT_GT (std::max (image.getPixelAt (639, 600).getBrightness(), image.getPixelAt (640, 600).getBrightness()), 0.45f) << "playhead at x 640";

                int labelPixels = 0;

                for (int y = 596; y < 606; ++y)
                    for (int x = 28; x < 36; ++x)
                        labelPixels += image.getPixelAt (x, y).getBrightness() > 0.4f ? 1 : 0;

                // Comparing two booleans tests both directions: a stereo sample must show the
                // label, and mono or no sample must leave the area dark. The silent start of the
                // sample keeps the waveform from adding bright pixels here.
                EXPECT_EQ (labelPixels > 0, c.sample == Sample::stereo) << "the L label only for a stereo sample";
            }
        });
    }
}

// Sets values at or beyond the ends of their ranges, so the bars are plainly full or empty and can
// be told apart by brightness alone.
TEST (FrontPanel, EffectPageShowsTheShownSlotsValuesOnTheLcd)
{
    ZUVBrovSamplerAudioProcessor p;
    setFromHost (p, "sfxMix", 0.0f);
    setFromHost (p, "sfxWidth", 2.0f);
    setFromHost (p, "sfxOutput", -30.0f);
    setFromHost (p, "sfxTypeB", 1.0f); // REVERB on slot B
    setFromHost (p, "sfxReverbBDamping", 1.0f);

    withEditor (p, [&] (Editor& editor)
    {
        // The click handlers are called directly and finish before the next line. The page has to
        // be opened before its slot button is used, and the tick after both brings the LCD up to
        // date.
        find<juce::TextButton> (editor, "SFX").onClick();
        find<juce::TextButton> (editor, "FX2").onClick();
        editor.timerCallback();
        // Asks for a readout that must not appear. The probe at (444, 301) below is the point
        // where the first test finds the black readout box.
        editor.showValueReadout ("NEVER ON THIS PAGE");
        const auto image = renderToPng (editor, "front-panel-effect-page.png");

        const auto ink = EditorPalette::sfxInk;
        auto onBox = [&] (int x, int y) { return image.getPixelAt (x, y); };

        // Bars at y 244: MIX empty, STEREO full, OUTPUT (clamped to -24) empty.
        EXPECT_LT (onBox (740, 245).getBrightness(), onBox (470, 245).getBrightness() - 0.2f);
        // Filled bars are dark ink on a pale LCD, so the full bar must be darker than the empty
        // ones on both sides by at least 0.2.
        EXPECT_LT (onBox (740, 245).getBrightness(), onBox (900, 245).getBrightness() - 0.2f);
        // HF DAMP at 100 %: its slider filled to the end, with the disc at x 780 + 9 + 128.
        EXPECT_TRUE (near (onBox (900, 294), ink, 40));
        // No readout box over the LCD.
        EXPECT_GT (onBox (444, 301).getBrightness(), 0.4f);
        // Pale LCD, green-grey.
        EXPECT_GT (onBox (700, 185).getBrightness(), 0.55f);
    });
}

// Ticks repaint only what changed; painting just those areas over the last frame gives the
// frame a whole paint gives, and the cached layer gives the pixels of a paint without it.
TEST (FrontPanel, PartialRepaintsEqualAWholePaintAfterEveryChange)
{
    for (const bool rack : { false, true })
    {
        SCOPED_TRACE (rack ? "RACK" : "KEYBOARD");
        ZUVBrovSamplerAudioProcessor p;
        ASSERT_TRUE (p.installSampleInZone (1, makeSample (2), 44100.0, {}, "ONE"));

        withEditor (p, [&] (Editor& editor)
        {
            editor.setRackTheme (rack);
            // This tick takes in the theme and the installed sample before the starting frame is
            // painted, so the first step is measured from a settled picture.
            editor.timerCallback();
            // This image is carried through all the steps and never repainted whole. An area that
            // a tick forgets therefore stays stale and shows up in the comparison.
            auto frame = paintWhole (editor);

            // The steps build on each other, so their order matters: the readout step also sets
            // the first LFO's destination back to 0, and the playhead is moved to 0.3 before -1 is
            // stored. An ASSERT inside an entry leaves only that entry, not the loop. The two
            // empty entries run ticks with no new input.
            const std::function<void()> changes[] = {
                [&] { p.getDisplayState().outputPeakLeft.store (0.8f); p.getDisplayState().midiActivity.store (true); },
                [&] { p.getDisplayState().playheadPosition.store (0.3f); p.getDisplayState().cpuLoad.store (0.25f); p.getDisplayState().activeVoiceCount.store (3); },
                [&] { p.getDisplayState().pitchWheelDisplay.store (0.5f); p.getDisplayState().modWheelDisplay.store (0.7f); },
                [&] { setFromHost (p, "characterDrive", 42.0f); setFromHost (p, "characterBits", 1.0f); setFromHost (p, "characterRate", 30000.0f); },
                [&] { setFromHost (p, "attack", 0.5f); setFromHost (p, "sampleStart", 0.2f); setFromHost (p, "polyphony", 8.0f); },
                [&] { ASSERT_TRUE (p.installSampleInZone (5, makeSample (1, 20000), 44100.0, {}, "FIVE")); },
                [&] { setFromHost (p, "lfo1Waveform", 1.0f); setFromHost (p, "lfo1Depth", 1.0f); setFromHost (p, "lfo1Destination", 1.0f); },
                [&] { setFromHost (p, "lfo2Waveform", 3.0f); setFromHost (p, "lfo2Depth", 0.6f); setFromHost (p, "lfo2Destination", 3.0f); },
                [&] { setFromHost (p, "lfo1Destination", 0.0f); editor.showValueReadout ("TEST  1"); },
                [&] { p.getDisplayState().playheadPosition.store (-1.0f); p.getDisplayState().activeVoiceCount.store (0); },
                [&] { p.selectZone (1); setFromHost (p, "rootNote", 64.0f); },
                [] {},
                [] {},
            };

            for (size_t step = 0; step < std::size (changes); ++step)
            {
                SCOPED_TRACE ("step " + juce::String ((int) step));
                // Has to be taken before the change, or a control that repaints itself at once
                // would look the same in both snapshots and its area would be missed.
                const auto before = controlLooks (editor);
                changes[step]();
                editor.timerCallback();
                // Holds for the empty steps too: a tick without new input must still report some
                // area.
                EXPECT_FALSE (editor.getLastTickRepaint().isEmpty());
                EXPECT_FALSE (editor.getLastTickRepaint().containsRectangle (editor.getLocalBounds())) << "a tick repaints parts, not the window";
                paintRepaintedAreas (editor, frame, before);

                const auto whole = paintWhole (editor);
                // Stops at the first mismatch because the frame carries over, and a stale area
                // would make later steps fail as well. Only this lambda is left, so the other
                // theme still gets its turn.
                ASSERT_EQ (differingPixels (frame, whole), 0) << firstDifferences (frame, whole);
            }

            // Taken while the cache is still on, after all the changes, so a layer that had not
            // followed one of them would show against the fresh paint.
            const auto cached = paintWhole (editor);
            editor.setStaticLayerCached (false);
            const auto fresh = paintWhole (editor);
            // Zero tolerance works here because both images are unclipped whole paints, without
            // the rounding that clipped gradients bring.
            EXPECT_EQ (differingPixels (cached, fresh, 0), 0) << "the cached layers draw as a fresh paint:" << firstDifferences (cached, fresh);
            renderToPng (editor, rack ? "front-panel-after-changes-rack.png" : "front-panel-after-changes-keyboard.png");
        });
    }
}
// Zones below the keyboard's range shrink to its lowest key; an overlay covering the window hides
// everything drawn over the controls, the status line included.
TEST (FrontPanel, LowZonesSitOnTheLowestKeyAndAnOverlayHidesTheStrip)
{
    // Zone 3 covers notes 0 to 10, all below key 24, the lowest one on the keyboard, so its bar
    // has no key of its own to stand over.
    ZUVBrovSamplerAudioProcessor p;
    ASSERT_TRUE (p.installSampleInZone (3, makeSample (1, 2000), 44100.0, {}, "LOW"));
    p.setZoneLowNote (3, 0);
    p.setZoneHighNote (3, 10);

    withEditor (p, [&] (Editor& editor)
    {
        auto& keys = find<juce::MidiKeyboardComponent> (editor, "KEYBOARD");
        // Only x is moved into window coordinates, since the probes below use fixed y values.
        const auto key24 = keys.getRectangleForKey (24).translated ((float) keys.getX(), 0.0f);
        const auto image = renderToPng (editor, "front-panel-low-zone.png");
        const juce::Colour divider (0xff13191c), selectedBar = divider.overlaidWith (juce::Colour (0xffd5ad54).withAlpha (0.95f));

        // Zone 3 is selected: the taller bar (y 580 to 588) over key 24 alone.
        EXPECT_TRUE (near (image.getPixelAt ((int) key24.getCentreX(), 584), selectedBar, 4));
        // Three pixels past the key's right edge the divider must be bare, which shows that the
        // bar is no wider than one key.
        EXPECT_TRUE (near (image.getPixelAt ((int) key24.getRight() + 3, 584), divider, 2));

        struct Cover : juce::Component
        {
            Cover() { setOpaque (true); }
            void paint (juce::Graphics& g) override { g.fillAll (juce::Colours::black); }
        } overlay;

        // Added last, the overlay lies in front of the other controls. What the editor draws after
        // its children would still come out on top of it unless the editor holds that drawing
        // back.
        editor.addAndMakeVisible (overlay);
        overlay.setBounds (editor.getLocalBounds());
        const auto covered = editor.createComponentSnapshot (editor.getLocalBounds(), true, 1.0f);

        // The second and third points are the status box and the PAN accent ring that the first
        // test finds lit or filled. They must now be exactly black, with no tolerance.
        for (const auto& [x, y] : { std::pair { (int) key24.getCentreX(), 584 }, std::pair { 42, 716 }, std::pair { 1020, 486 } })
            EXPECT_EQ (covered.getPixelAt (x, y), juce::Colours::black) << x << ", " << y;

        // The overlay is a local object that the editor does not own, so it is taken out before it
        // goes out of scope.
        editor.removeChildComponent (&overlay);
    });
}
} // namespace
