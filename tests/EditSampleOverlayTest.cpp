/*
 * Drives the sample editing overlay through its own buttons, handles and timer callback, then
 * checks the processor's zones, loops and parameters, the dialogs asked for and the pixels
 * painted. The fixture joins a processor rig to an overlay built on the same processor, so a
 * button press changes state the test can read back at once. Dialog requests pile up in a fake,
 * and cases that check messages clear it first. Cases looped inside one test share the processor
 * and overlay, so they must reset whatever an earlier case changed.
 */
#include <gtest/gtest.h>

#include "editor/EditorFontResolver.h"
#include "overlays/EditSampleOverlay.h"
#include "overlays/SliceSoundOverlay.h"
#include "overlays/WaveformDisplayCache.h"
#include "support/EditorRig.h"
#include "support/FakeEditorDialogs.h"
#include "support/ProcessorRig.h"

#include <cmath>
#include <cstring>
#include <functional>

using processortest::Buffer;
using processortest::makeAudio;
using processortest::ProcessorRig;
using processortest::SharedBuffer;

namespace
{
constexpr double pi = 3.14159265358979323846;
const juce::Colour selectedColour { 0xff338451 };
const juce::Colour normalColour { 0xff353a36 };

// The period is in frames, so 44100 frames at period 100 hold 441 whole cycles. The lambda ignores
// the channel, giving the channels identical content.
SharedBuffer makeSine (int frames, double period, float level = 0.5f)
{
    return makeAudio (frames, [=] (int, int i) { return level * (float) std::sin (2.0 * pi * i / period); });
}

SharedBuffer makeNoise (int frames, int seed = 7)
{
    juce::Random random (seed);
    return makeAudio (frames, [&random] (int, int) { return random.nextFloat() - 0.5f; });
}

// Compares channel 0 bit for bit, with no tolerance, so a restored sample must be exact. The
// channel and length checks come first, which keeps memcmp from reading past the shorter buffer.
bool sameSamples (const Buffer& a, const Buffer& b)
{
    return a.getNumChannels() == b.getNumChannels() && a.getNumSamples() == b.getNumSamples()
        && std::memcmp (a.getReadPointer (0), b.getReadPointer (0), sizeof (float) * (size_t) a.getNumSamples()) == 0;
}

// The tolerance applies to red, green and blue separately, and alpha is ignored. It absorbs
// rounding in the renderer's blending.
bool near (juce::Colour a, juce::Colour b, int tolerance)
{
    return std::abs (a.getRed() - b.getRed()) <= tolerance && std::abs (a.getGreen() - b.getGreen()) <= tolerance
        && std::abs (a.getBlue() - b.getBlue()) <= tolerance;
}

juce::MouseEvent mouseEvent (juce::Component& c, juce::Point<float> at)
{
    return editortest::mouseAt (c, at);
}

class EditSampleOverlayTest : public ::testing::Test, protected ProcessorRig
{
protected:
    // Holds a reference for the life of the fixture, so the shared resolver is not torn down and
    // rebuilt when makeOverlay replaces the overlay.
    juce::SharedResourcePointer<EditorFontResolver> fonts;
    FakeEditorDialogs dialogs;
    WaveformDisplayCache cache;
    // Counts calls of the close callback given to the overlay, which tells leaving the overlay
    // apart from merely closing a panel inside it.
    int closeCalls = 0;
    std::unique_ptr<EditSampleOverlay> overlay;

    void SetUp() override { makeOverlay(); }
    // The overlay was given the processor, the cache and a callback into this fixture, so it goes
    // first, while all of them are still alive.
    void TearDown() override { overlay.reset(); }

    // Can be called again within a test: the new overlay is built from the processor's present
    // state before the old one is destroyed. The width sets the horizontal pixel scale, so tests
    // with pixel arithmetic depend on it.
    void makeOverlay (int width = 1280)
    {
        overlay = std::make_unique<EditSampleOverlay> (p, cache, [this] { ++closeCalls; });
        overlay->setBounds (0, 0, width, 731);
        overlay->setVisible (true);
    }

    template <typename Control>
    Control& control (const char* name) { return editortest::find<Control> (*overlay, name); }

    // Runs the click handler directly, so its effects are in place on return without a message
    // loop. The lookup does not depend on the text shown: "PAC-MAN" still finds its button while
    // that reads "CLOSE".
    void press (const char* caption) { control<juce::TextButton> (caption).onClick(); }

    juce::Colour colourOf (const char* caption)
    {
        return control<juce::TextButton> (caption).findColour (juce::TextButton::buttonColourId);
    }

    SharedBuffer selected()
    {
        // The lock covers fetching the buffer handle only; it is released on return, before the
        // caller looks at the samples.
        const juce::ScopedLock sl (p.getProcessorLock());
        return p.getCurrentSampleBuffer();
    }

    // Joins title and text as "title: text", in the order the dialogs were requested, so one
    // comparison covers wording, count and order.
    juce::StringArray messages() const
    {
        juce::StringArray texts;

        for (const auto& shown : dialogs.requests)
            texts.add (shown.request.title + ": " + shown.request.text);

        return texts;
    }

    // A drag on a handle as the mouse makes it: press, move up by `pixels`, release.
    void dragHandle (const char* parameterID, float pixels)
    {
        auto& slider = control<juce::Slider> (parameterID);
        const juce::Point<float> centre { 27.0f, 27.0f };
        slider.mouseDown (mouseEvent (slider, centre));
        // Component y grows downwards, so moving up subtracts. With 40 pixels the pointer ends at
        // y = 27 - 40 = -13, outside the handle, which a drag in progress allows.
        slider.mouseDrag (mouseEvent (slider, centre.translated (0.0f, -pixels)));
        slider.mouseUp (mouseEvent (slider, centre.translated (0.0f, -pixels)));
    }
};
} // namespace

//==============================================================================
TEST_F (EditSampleOverlayTest, PlaybackModeButtonsSetTheModeAndLightOnlyTheirOwn)
{
    install (0, makeSine (44100, 100.0));
    struct Case { const char* caption; int mode; };
    // ONCE stands last, so mode 0 has to be set from mode 2 and cannot pass just because it was
    // the mode at the start.
    const Case cases[] = { { "LOOP FORWARD", 1 }, { "BACKWARD", 3 }, { "LOOP & RELEASE", 4 },
                           { "LOOP BIDIRECTIONAL", 2 }, { "ONCE", 0 } };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.caption);
        press (c.caption);
        EXPECT_EQ ((int) parameter ("playbackMode"), c.mode);
        EXPECT_EQ (p.getEffectiveLoopForZone (0).mode, c.mode);

        // Checks all five buttons after each press, so a button left lit from the previous mode
        // fails as surely as one that did not light.
        for (const auto& other : cases)
            EXPECT_EQ (colourOf (other.caption), other.mode == c.mode ? selectedColour : normalColour) << other.caption;
    }

    // A new overlay lights the mode in force, LOOP & RELEASE included.
    press ("LOOP & RELEASE");
    makeOverlay();
    EXPECT_EQ (colourOf ("LOOP & RELEASE"), selectedColour);
    EXPECT_EQ (colourOf ("BACKWARD"), normalColour);
}

TEST_F (EditSampleOverlayTest, ZoomCentresOnTheActiveRegionAndStaysInsideTheSample)
{
    struct Case { float sampleStart, sampleEnd, expectedStart; };
    // One step shows 1 / 1.333333 = 0.75 of the sample. A region centred on 0.5 gives 0.5 - 0.375
    // = 0.125. One centred on 0.1 gives -0.275, held at 0; one centred on 0.95 gives 0.575, held
    // at 1 - 0.75 = 0.25.
    const Case cases[] = { { 0.0f, 1.0f, 0.125f }, { 0.0f, 0.2f, 0.0f }, { 0.9f, 1.0f, 0.25f }, { 0.4f, 0.6f, 0.125f } };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.sampleStart);
        setParameter ("sampleStart", c.sampleStart);
        setParameter ("sampleEnd", c.sampleEnd);

        press ("ZOOM +");
        EXPECT_FLOAT_EQ (overlay->getZoom(), 1.333333f);
        EXPECT_NEAR (overlay->getViewStart(), c.expectedStart, 1e-6);
        EXPECT_NEAR (overlay->getViewEnd() - overlay->getViewStart(), 1.0 / 1.333333, 1e-6);

        press ("ZOOM -"); // 0.99999976, which is no zoom
        // The comparison is exact on purpose: the rounding left by a step in and out must be
        // snapped to 1, or the view would count as zoomed and keep a window slightly off the full
        // range.
        EXPECT_EQ (overlay->getZoom(), 1.0f);
        EXPECT_EQ (overlay->getViewStart(), 0.0f);
        EXPECT_EQ (overlay->getViewEnd(), 1.0f);
    }

    // An empty region still has a middle, 0.5, for the zoom to centre on.
    setParameter ("sampleStart", 0.5f);
    setParameter ("sampleEnd", 0.5f);

    // Starting from 1, nine steps reach about 13.3. The tenth would give about 17.8 and is held at
    // 16, where the window is 1/16 = 0.0625 wide, 0.03125 either side of the centre.
    for (int i = 0; i < 9; ++i)
        press ("ZOOM +");

    EXPECT_LT (overlay->getZoom(), 16.0f);
    press ("ZOOM +");
    EXPECT_EQ (overlay->getZoom(), 16.0f);
    press ("ZOOM +");
    EXPECT_EQ (overlay->getZoom(), 16.0f);
    EXPECT_FLOAT_EQ (overlay->getViewStart(), 0.5f - 0.03125f);
    EXPECT_FLOAT_EQ (overlay->getViewEnd(), 0.5f + 0.03125f);
}

TEST_F (EditSampleOverlayTest, DraggingPansOnlyAZoomedWaveform)
{
    // At this width the drag scale is 876 pixels for the visible window, the divisor used in the
    // expected value below.
    makeOverlay (1000);
    const auto drag = [this] (float fromX, float fromY, float toX)
    {
        overlay->mouseDown (mouseEvent (*overlay, { fromX, fromY }));
        overlay->mouseDrag (mouseEvent (*overlay, { toX, fromY }));
        overlay->mouseUp (mouseEvent (*overlay, { toX, fromY }));
    };

    drag (500, 300, 400);
    EXPECT_EQ (overlay->getViewStart(), 0.0f);

    // With the full sample active, zoom 2 shows half of it around 0.5, so the window starts at
    // 0.25.
    overlay->updateZoom (2.0f);
    ASSERT_FLOAT_EQ (overlay->getViewStart(), 0.25f);

    drag (500, 460, 400); // below the waveform
    EXPECT_FLOAT_EQ (overlay->getViewStart(), 0.25f);

    drag (500, 300, 400); // 100 pixels left: the window moves right
    // A drag moves the view by its share of the width times the visible half: 100 / 876 * 0.5 is
    // about 0.057, so the start goes from 0.25 to about 0.307.
    EXPECT_NEAR (overlay->getViewStart(), 0.25 + 100.0 / 876.0 * 0.5, 1e-6);
    EXPECT_NEAR (overlay->getViewEnd() - overlay->getViewStart(), 0.5, 1e-6);

    // 800 pixels right would move the start back by about 0.457, more than the 0.307 available, so
    // it stops at 0.
    drag (100, 300, 900); // far right: held at the start
    EXPECT_EQ (overlay->getViewStart(), 0.0f);
}

TEST_F (EditSampleOverlayTest, AutoLoopFillsTheLoopAndCancelBringsBackTheLoopFromBeforeTheFirst)
{
    install (0, makeSine (44100, 100.0));
    setParameter ("loopStart", 0.1f);
    setParameter ("loopEnd", 0.3f);
    // Starting from ONCE makes the switch to forward looping visible, and gives CANCEL a mode to
    // restore as well as two positions.
    press ("ONCE");
    const auto before = p.getZoneWorkingLoop (0);

    press ("AUTO LOOP");
    const auto first = p.getZoneWorkingLoop (0);
    ASSERT_TRUE (first.loopEnabled);
    EXPECT_EQ (first.loopMode, 1);
    // The sine repeats every 100 frames, so a loop whose length is a multiple of 100 joins at the
    // same phase. Only the length is tested, since several start points are equally good.
    EXPECT_EQ ((first.loopEndFrame - first.loopStartFrame) % 100, 0) << first.loopStartFrame << ".." << first.loopEndFrame;
    EXPECT_FLOAT_EQ ((float) control<juce::Slider> ("loopStart").getValue(), p.loopFrameToNormalizedPosition (0, first.loopStartFrame));
    EXPECT_FLOAT_EQ ((float) control<juce::Slider> ("loopEnd").getValue(), p.loopFrameToNormalizedPosition (0, first.loopEndFrame));
    EXPECT_EQ (colourOf ("LOOP FORWARD"), selectedColour);
    EXPECT_EQ (colourOf ("ONCE"), normalColour);

    // A second search over a narrower region; CANCEL still goes back to the loop before the first.
    setParameter ("sampleStart", 0.5f);
    press ("AUTO LOOP");
    // The active region now begins at 0.5 * 44100 = 22050, and the search may not start a loop
    // before it.
    EXPECT_GE (p.getZoneWorkingLoop (0).loopStartFrame, 22050);

    press ("CANCEL");
    EXPECT_EQ (p.getZoneWorkingLoop (0).loopEnabled, before.loopEnabled);
    EXPECT_FLOAT_EQ (parameter ("loopStart"), 0.1f);
    EXPECT_FLOAT_EQ (parameter ("loopEnd"), 0.3f);
    EXPECT_EQ ((int) parameter ("playbackMode"), 0);
    EXPECT_FLOAT_EQ ((float) control<juce::Slider> ("loopStart").getValue(), 0.1f);
    EXPECT_FLOAT_EQ ((float) control<juce::Slider> ("loopEnd").getValue(), 0.3f);
    EXPECT_EQ (colourOf ("ONCE"), selectedColour);
    // CANCEL uses up the undo. That is why the next CANCEL must leave a newly set loop start alone
    // instead of writing 0.1 over it.
    EXPECT_FALSE (overlay->hasAutoLoopUndo());

    setParameter ("loopStart", 0.2f);
    press ("CANCEL"); // nothing left to undo
    EXPECT_FLOAT_EQ (parameter ("loopStart"), 0.2f);
    EXPECT_TRUE (dialogs.requests.empty());
}

TEST_F (EditSampleOverlayTest, AutoLoopWithoutRoomSaysSoAndWithoutAudioDoesNothing)
{
    struct Case { const char* name; int frames; bool told; };
    // The first three cases stay silent: there is no audio, or too little of it in the region.
    // Only the last, 1000 frames of noise with the whole sample active, is answered with a
    // message.
    const Case cases[] = { { "no sample", 0, false }, { "31 frames", 31, false }, { "a region of 20 frames", 1000, false },
                           { "1000 frames", 1000, true } };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        dialogs.requests.clear();
        // Empties the zone so that audio from the previous case cannot stand in for "no sample".
        p.clearZone (0, true);
        p.selectZone (0);
        setParameter ("sampleStart", 0.0f);
        // The case name picks the region: 0.02 of 1000 frames leaves 20, although the sample
        // itself is long enough.
        setParameter ("sampleEnd", juce::String (c.name).startsWith ("a region") ? 0.02f : 1.0f);

        if (c.frames > 0)
            install (0, makeNoise (c.frames));

        press ("AUTO LOOP");
        EXPECT_EQ (messages(), c.told ? juce::StringArray ("Auto Loop: No valid loop of sufficient length was found in the active region.")
                                      : juce::StringArray());
        EXPECT_FALSE (p.getZoneWorkingLoop (0).loopEnabled);
    }
}

TEST_F (EditSampleOverlayTest, AnAutoLoopUndoIsDroppedWhenAnotherZoneIsSelected)
{
    install (0, makeSine (44100, 100.0));
    install (1, makeSine (44100, 64.0));
    p.selectZone (0);

    press ("AUTO LOOP");
    // Taken after the search, because the found loop is what must survive in zone 0. CANCEL
    // pressed with zone 1 selected may neither revert it nor change whether zone 1 loops.
    const auto looped = p.getZoneWorkingLoop (0);
    ASSERT_TRUE (looped.loopEnabled);
    ASSERT_TRUE (overlay->hasAutoLoopUndo());

    p.selectZone (1);
    const auto other = p.getZoneWorkingLoop (1);
    press ("CANCEL");

    EXPECT_FALSE (overlay->hasAutoLoopUndo());
    EXPECT_EQ (p.getZoneWorkingLoop (0).loopStartFrame, looped.loopStartFrame);
    EXPECT_EQ (p.getZoneWorkingLoop (0).loopEndFrame, looped.loopEndFrame);
    EXPECT_EQ (p.getZoneWorkingLoop (1).loopEnabled, other.loopEnabled);
}

TEST_F (EditSampleOverlayTest, NormaliseAndTruncateEditTheSelectedSample)
{
    install (0, makeAudio (1000, [] (int, int i) { return 0.25f * (float) std::sin (i * 0.05); }));
    const auto original = selected();

    press ("NORMALIZE");
    // Compares handles, not samples: the edit must install a new buffer. Holding the original
    // keeps its address from being reused, which could make the two look equal.
    ASSERT_NE (selected(), original);
    EXPECT_GT (selected()->getMagnitude (0, 1000), 0.5f);

    setParameter ("sampleStart", 0.25f);
    setParameter ("sampleEnd", 0.75f);
    press ("TRUNCATE");
    // The region from 0.25 to 0.75 of 1000 frames keeps 500. The start then returns to 0, since
    // the old fraction would cut into the shortened sample again.
    EXPECT_EQ (selected()->getNumSamples(), 500);
    EXPECT_FLOAT_EQ (parameter ("sampleStart"), 0.0f);
}

TEST_F (EditSampleOverlayTest, DeclickTwiceThenCancelGivesBackTheSampleFromBeforeTheFirst)
{
    install (0, makeNoise (20000));
    setParameter ("loopStart", 0.2f);
    setParameter ("loopEnd", 0.8f);
    const auto original = selected();

    press ("DECLICK");
    EXPECT_TRUE (overlay->hasPendingDeclickUndo());
    EXPECT_EQ (colourOf ("DECLICK"), selectedColour);
    EXPECT_FALSE (sameSamples (*selected(), *original));

    // Moves the loop end so the second de-click works at another place. Its own starting point is
    // audio already de-clicked, so an undo taken there would not match the original.
    setParameter ("loopEnd", 0.7f);
    press ("DECLICK");
    press ("CANCEL");
    EXPECT_TRUE (sameSamples (*selected(), *original));
    EXPECT_FALSE (overlay->hasPendingDeclickUndo());
    EXPECT_EQ (colourOf ("DECLICK"), normalColour);

    // Refused (a loop of under 32 frames): no undo is kept.
    setParameter ("loopStart", 0.5f);
    // 0.001 of 20000 frames is a loop of only about 20.
    setParameter ("loopEnd", 0.501f);
    press ("DECLICK");
    EXPECT_FALSE (overlay->hasPendingDeclickUndo());
    EXPECT_EQ (colourOf ("DECLICK"), normalColour);
}

// The undo belongs to the zone and the audio the de-click made: it never lands in another zone or
// brings back longer audio over a truncation.
TEST_F (EditSampleOverlayTest, DeclickUndoRestoresOnlyWhileItsZoneHoldsTheDeclickedAudio)
{
    // `meanwhile` runs between DECLICK and CANCEL; `restored` says whether zone 0 should get its
    // earlier audio back after it.
    struct Case { const char* name; std::function<void()> meanwhile; bool restored; };
    const Case cases[] = {
        { "nothing else", [] {}, true },
        { "another zone selected", [this] { p.selectZone (1); }, true },
        { "truncated", [this]
          {
              setParameter ("sampleEnd", 0.5f);
              press ("TRUNCATE");
          }, false },
        { "new audio loaded", [this] { install (0, makeNoise (20000, 11)); }, false },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        install (1, makeNoise (5000, 3));
        install (0, makeNoise (20000));
        // Parameters outlive a case, and the truncating one moves the sample end, so the full
        // region is set again before the loop.
        setParameter ("sampleStart", 0.0f);
        setParameter ("sampleEnd", 1.0f);
        setParameter ("loopStart", 0.2f);
        setParameter ("loopEnd", 0.8f);
        const auto original = selected();
        const auto zoneOneAudio = zoneBuffer (1);

        press ("DECLICK");
        c.meanwhile();
        // When the undo is refused, zone 0 must keep this very buffer, so the later check compares
        // handles. A restored sample is compared by content instead.
        const auto zeroBeforeCancel = zoneBuffer (0);
        press ("CANCEL");

        EXPECT_FALSE (overlay->hasPendingDeclickUndo());
        EXPECT_EQ (zoneBuffer (1), zoneOneAudio);

        if (c.restored)
            EXPECT_TRUE (sameSamples (*zoneBuffer (0), *original));
        else
            EXPECT_EQ (zoneBuffer (0), zeroBeforeCancel);

        // The second case leaves zone 1 selected; without this the next case could de-click the
        // wrong zone.
        p.selectZone (0);
    }
}

TEST_F (EditSampleOverlayTest, OnlyADragOnALoopHandleMovesTheZoneLoop)
{
    install (0, makeSine (44100, 100.0));
    setParameter ("loopStart", 0.0f);
    setParameter ("loopEnd", 1.0f);

    setParameter ("loopStart", 0.25f); // from the host
    EXPECT_FALSE (p.getZoneWorkingLoop (0).loopEnabled);

    overlay->updatePlaybackModeButtons (2); // the overlay's own refresh moves nothing either
    EXPECT_FALSE (p.getZoneWorkingLoop (0).loopEnabled);

    press ("LOOP BIDIRECTIONAL");
    // Drops whatever working loop the mode button left, so an enabled loop afterwards can only
    // come from the drag.
    p.clearZoneWorkingLoop (0);
    dragHandle ("loopStart", 40.0f);
    const auto loop = p.getZoneWorkingLoop (0);
    ASSERT_TRUE (loop.loopEnabled);
    EXPECT_EQ (loop.loopMode, 2);
    // The handle stood at 0.25, frame 11025, and an upward drag must raise it. The next check ties
    // the stored frame to the handle's final value, so display and zone agree.
    EXPECT_GT (loop.loopStartFrame, 0.25 * 44100);
    EXPECT_EQ (loop.loopStartFrame, p.normalizedLoopPositionToFrame (0, (float) control<juce::Slider> ("loopStart").getValue()));
}

TEST_F (EditSampleOverlayTest, PacmanRunsAcrossThePanelTurnsAtTheEdgesAndStopsWithBack)
{
    press ("PAC-MAN");
    ASSERT_TRUE (overlay->isPacmanActive());
    EXPECT_EQ (control<juce::TextButton> ("PAC-MAN").getButtonText(), "CLOSE");
    EXPECT_TRUE (p.isPacmanMusicPlaying());
    EXPECT_EQ (overlay->getTimerInterval(), 1000 / 24);
    EXPECT_FLOAT_EQ (overlay->getPacmanX(), 0.18f);

    // Independent walk: 0.0125 per tick, held and turned at 0.92 and 0.08.
    double x = 0.18;
    int direction = 1;

    // Calling the timer by hand makes the walk independent of real time. From 0.18 it turns at
    // 0.92 on tick 60, at 0.08 on tick 128 and at 0.92 again on tick 196, so 200 ticks cover both
    // edges.
    for (int tick = 1; tick <= 200; ++tick)
    {
        overlay->timerCallback();
        x += 0.0125 * direction;

        if (x >= 0.92 - 1e-4) { x = 0.92; direction = -1; }
        else if (x <= 0.08 + 1e-4) { x = 0.08; direction = 1; }

        ASSERT_NEAR (overlay->getPacmanX(), x, 1e-4) << tick;
        ASSERT_EQ (overlay->getPacmanDirection(), direction) << tick;
        ASSERT_EQ (overlay->getPacmanMouthFrame(), tick % 2) << tick;
    }

    // The mouth: wide open, then nearly shut, on alternate ticks.
    const auto mouthPixel = [this]
    {
        const auto image = editortest::renderToPng (*overlay, juce::String ("edit-sample-pacman-") + juce::String (overlay->getPacmanMouthFrame()) + ".png");
        // Samples a point 10 pixels ahead of the centre in the direction of travel, where the
        // mouth opens. The background shows there on frame 0, the body's yellow on frame 1.
        const auto x = 62.0f + 1156.0f * overlay->getPacmanX() + 10.0f * (float) overlay->getPacmanDirection();
        return image.getPixelAt (juce::roundToInt (x), 290);
    };

    const auto yellow = juce::Colour (0xffffd34e);
    EXPECT_EQ (near (mouthPixel(), yellow, 30), overlay->getPacmanMouthFrame() == 1);
    overlay->timerCallback();
    EXPECT_EQ (near (mouthPixel(), yellow, 30), overlay->getPacmanMouthFrame() == 1);

    press ("BACK");
    EXPECT_FALSE (overlay->isPacmanActive());
    EXPECT_EQ (control<juce::TextButton> ("PAC-MAN").getButtonText(), "PAC-MAN");
    EXPECT_EQ (colourOf ("PAC-MAN"), normalColour);
    EXPECT_FALSE (p.isPacmanMusicPlaying());
    EXPECT_FALSE (overlay->isTimerRunning());
    EXPECT_EQ (closeCalls, 1);
}

TEST_F (EditSampleOverlayTest, SliceSoundOpensTheSlicingPanelWhoseBackReturnsHere)
{
    install (0, makeNoise (44100));
    press ("SLICE SOUND");
    auto& slicing = overlay->getSliceSoundOverlay();
    ASSERT_TRUE (slicing.isVisible());
    EXPECT_EQ (slicing.getBounds(), overlay->getLocalBounds());
    EXPECT_TRUE (dialogs.requests.empty());

    // Returning from the slicing panel only hides it. The overlay stays visible and its close
    // callback is not called, unlike BACK on the overlay itself.
    dynamic_cast<juce::Button*> (slicing.findChildWithID ("backButton"))->onClick();
    EXPECT_FALSE (slicing.isVisible());
    EXPECT_TRUE (overlay->isVisible());
    EXPECT_EQ (closeCalls, 0);

    // Refusals: an empty zone, and a slice whose program is gone with its source.
    struct Case { const char* name; std::function<void()> setUp; const char* text; };
    const Case cases[] = {
        { "empty zone", [this] { p.selectZone (5); }, "Select a sample at least 5 ms long." },
        { "orphaned slice", [this]
          {
              juce::String error;
              int key = -1;
              // The three boundaries make two slices of 22050 frames. ASSERT_TRUE is usable here
              // because the lambda returns void, but a failure leaves only the lambda, not the
              // test.
              ASSERT_TRUE (p.createSliceZones (0, { 0, 22050, 44100 }, 36, true, key, error, nullptr)) << error;
              const int slice = p.getSelectedZone();
              p.clearZone (0, true);
              p.selectZone (slice);
              // Confirms the zone still counts as a slice after its source is cleared; otherwise
              // the refusal could have a different cause.
              ASSERT_GT (p.getZoneSliceRange (slice).second, 0);
          },
          "This slice has no editable source program. Select its original source." },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        dialogs.requests.clear();
        c.setUp();
        press ("SLICE SOUND");
        EXPECT_FALSE (slicing.isVisible());
        EXPECT_EQ (messages(), juce::StringArray (juce::String ("Slice Sound: ") + c.text));
    }
}

TEST_F (EditSampleOverlayTest, PaintsTheWaveformMarkersFadesAndPlayheadWhereTheyBelong)
{
    install (0, makeSine (44100, 441.0, 0.8f));
    setParameter ("sampleStart", 0.12f);
    setParameter ("sampleEnd", 0.9f);
    setParameter ("loopStart", 0.3f);
    setParameter ("loopEnd", 0.7f);
    setParameter ("fadeIn", 0.5f);
    p.getDisplayState().playheadPosition.store (0.55f);

    const auto image = editortest::renderToPng (*overlay, "edit-sample.png");
    // x(p) = 74 + p * 1130 at no zoom on the 1280-wide overlay. A one-pixel line at a whole x
    // covers half of the pixels either side of it, over the panel's background.
    const auto xOf = [] (double position) { return 74.0 + position * 1130.0; };
    const juce::Colour background { 0xff020b10 };
    const auto lineAt = [&image, background] (double x, juce::Colour colour, juce::Colour rightBackground)
    {
        // The colour is checked on both sides of the line, each pixel being half line and half
        // what lies behind. The right side takes its own background because shading may begin
        // exactly at the line.
        const auto column = juce::roundToInt (x);
        return near (image.getPixelAt (column - 1, 445), background.interpolatedWith (colour, 0.5f), 10)
            && near (image.getPixelAt (column, 445), rightBackground.interpolatedWith (colour, 0.5f), 10);
    };

    // The loop start's right half lies on the fade-in shading.
    EXPECT_TRUE (lineAt (xOf (0.3), juce::Colour (0xffd9ffd0), background.overlaidWith (juce::Colour (0xff80dc70).withAlpha (0.14f))));
    EXPECT_TRUE (lineAt (xOf (0.7), juce::Colour (0xffd9ffd0), background)); // loop end
    EXPECT_TRUE (lineAt (xOf (0.12), juce::Colours::white, background));     // sample start
    EXPECT_TRUE (lineAt (xOf (0.9), juce::Colours::white, background));      // sample end
    // A control: with no marker at 0.5, the check must fail there, which shows it does not accept
    // plain background.
    EXPECT_FALSE (lineAt (xOf (0.5), juce::Colours::white, background));
    EXPECT_TRUE (near (image.getPixelAt (695, 445), juce::Colour (0xff76e56c), 4)); // playhead, 694.5 .. 696.5

    // The mode in force is lit: ONCE, not BACKWARD below it.
    EXPECT_GT (image.getPixelAt (100, 492).getGreen(), image.getPixelAt (100, 524).getGreen() + 30);

    // Zoomed in, the markers follow the window: 0.75 of the sample centred on the region's middle.
    press ("ZOOM +");
    const auto zoomed = editortest::renderToPng (*overlay, "edit-sample-zoomed.png");
    // The region's middle is 0.51, so the window starts at 0.51 - 0.375 = 0.135. The loop end at
    // 0.7 then moves from x = 865 to about 925.
    const auto viewStart = (0.12 + 0.9) / 2.0 - 0.75 / 2.0;
    const auto zoomedX = [viewStart] (double position) { return 74.0 + (position - viewStart) / 0.75 * 1130.0; };
    const auto column = juce::roundToInt (zoomedX (0.7));
    EXPECT_TRUE (near (zoomed.getPixelAt (column - 1, 445), background.interpolatedWith (juce::Colour (0xffd9ffd0), 0.5f), 10))
        << column;

    // The fade-in ramp shades the first half of the loop, not the second.
    const auto shaded = image.getPixelAt ((int) xOf (0.35), 147), plain = image.getPixelAt ((int) xOf (0.65), 147);
    EXPECT_GT (shaded.getGreen(), plain.getGreen() + 4);

    // The panel background outside the waveform lanes, and the title in its red.
    EXPECT_TRUE (near (image.getPixelAt ((int) xOf (0.2), 141), juce::Colour (0xff020b10), 12));
    bool titleDrawn = false;

    // Glyph positions depend on the font, so a box is searched and one pixel close to the title
    // colour is enough.
    for (int x = 56; x < 200 && ! titleDrawn; ++x)
        for (int y = 52; y < 72 && ! titleDrawn; ++y)
            titleDrawn = near (image.getPixelAt (x, y), juce::Colour (0xffb84a4e), 20);

    EXPECT_TRUE (titleDrawn);
}
