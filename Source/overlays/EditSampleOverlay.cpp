/*
 * Draws the selected zone's sample with its trim, loop, fade and slice markers, and edits it
 * through buttons and six knobs. The knobs are attached to the processor's parameters, while
 * dragging a loop knob also writes the zone's loop in frames. Positions are fractions 0..1 of the
 * sample, and viewStart and viewEnd choose the part on screen, which zooming and panning move.
 * CANCEL steps back through two separate undo records, first the de-click and then the auto loop.
 * The Pac-Man view shares the sample panel and is the one user of the timer.
 */
#include "overlays/EditSampleOverlay.h"

#include "core/PluginProcessor.h"
#include "editor/EditorDialogs.h"
#include "editor/HardwareDrawing.h"
#include "overlays/AutoLoopAnalyzer.h"
#include "overlays/SliceSoundOverlay.h"

#include <algorithm>
#include <cmath>

namespace
{
const juce::Colour buttonColour { 0xff353a36 };
const juce::Colour selectedColour { 0xff338451 };
const juce::Colour backColour { 0xff373c40 };
const juce::Colour backOnColour { 0xffb96a42 };
const juce::Colour sliceSoundColour { 0xffc97935 };
const juce::Colour titleColour { 0xffb84a4e };
const juce::Colour panelColour { 0xff020b10 };
const juce::Colour gridColour { 0xff12313d };
const juce::Colour grainColour { 0xffb9d9e6 };
const juce::Colour sliceMarkerColour { 0xff68cde6 };
const juce::Colour fadeFillColour { 0xff80dc70 };
const juce::Colour fadeLineColour { 0xffa6f09a };
// Also colours the loop labels and the captions under the knobs.
const juce::Colour loopColour { 0xffd9ffd0 };
const juce::Colour playheadColour { 0xff76e56c };
const juce::Colour pacmanBackground { 0xff071308 };
const juce::Colour pacmanYellow { 0xffffd34e };

constexpr float panelX = 62.0f;
constexpr float panelY = 140.0f;
constexpr float panelHeight = 310.0f;
constexpr float sampleX = 74.0f; // where fraction viewStart is drawn
constexpr float minimumZoom = 1.0f;
constexpr float maximumZoom = 16.0f;
// A zoom up to this value counts as showing the whole sample, so a rounding remainder from
// repeated zoom steps doesn't leave a tiny pannable view.
constexpr float unzoomed = 1.0001f;
constexpr int pacmanTicksPerSecond = 24;
// Tested twice by autoLoopClicked: on the whole sample, then on the region between the sample
// start and end handles.
constexpr int minimumAutoLoopFrames = 32;

// Entry i here and in actionBounds belongs to actionButtons[i], so both tables must follow the
// order of the Action values and have numActions entries.
const char* const actionCaptions[] = { "ONCE", "AUTO LOOP", "NORMALIZE", "ZOOM -", "ZOOM +", "LOOP FORWARD",
                                       "CANCEL", "TRUNCATE", "LOOP & RELEASE", "LOOP BIDIRECTIONAL", "BACKWARD",
                                       "DECLICK" };

struct Bounds
{
    int x, y, w, h;
};

const Bounds actionBounds[] = { { 64, 486, 150, 25 }, { 240, 486, 116, 29 }, { 384, 486, 116, 29 },
                                { 524, 486, 76, 29 },  { 610, 486, 76, 29 },  { 64, 550, 150, 25 },
                                { 240, 523, 116, 29 }, { 384, 523, 116, 29 }, { 64, 614, 150, 25 },
                                { 64, 582, 150, 25 },  { 64, 518, 150, 25 },  { 240, 560, 116, 29 } };

// The buttons of playback modes 0..4.
constexpr EditSampleOverlay::Action modeButtons[] = { EditSampleOverlay::once, EditSampleOverlay::loopForward,
                                                      EditSampleOverlay::loopBidirectional, EditSampleOverlay::backward,
                                                      EditSampleOverlay::loopAndRelease };

// One knob: its parameter, which also names the slider, and the centre shared by the slider's
// bounds and the drawn knob.
struct Handle
{
    const char* parameterID;
    const char* caption;
    int centreX, centreY;
};

// In the order of handles(): sample start, sample end, loop start, loop end, fade in, fade out.
const Handle handleLayout[] = { { "sampleStart", "SAMPLE START", 762, 497 }, { "sampleEnd", "SAMPLE END", 835, 497 },
                                { "loopStart", "LOOP START", 762, 566 },     { "loopEnd", "LOOP END", 835, 566 },
                                { "fadeIn", "FADE IN", 762, 635 },           { "fadeOut", "FADE OUT", 835, 635 } };
constexpr int handleSize = 54;

juce::Font boldFont (float size) { return juce::Font (size, juce::Font::bold); }

// A closed hand for panning, drawn here: JUCE builds its own dragging-hand cursor from a GIF whose
// decoder reads two bytes before its buffer on the first code, which the sanitised build stops at.
juce::MouseCursor grabbingHandCursor()
{
    juce::Image image (juce::Image::ARGB, 16, 16, true);
    juce::Graphics g (image);
    juce::Path hand;
    hand.addRoundedRectangle (3.0f, 5.0f, 10.0f, 9.0f, 3.0f);

    // Four fingers of 2.5 pixels stand side by side from x = 3 to 13, exactly the width of the
    // palm below them.
    for (int finger = 0; finger < 4; ++finger)
        hand.addRoundedRectangle (3.0f + 2.5f * (float) finger, 3.0f, 2.5f, 4.0f, 1.2f);

    g.setColour (juce::Colours::white);
    g.fillPath (hand);
    g.setColour (juce::Colours::black);
    g.strokePath (hand, juce::PathStrokeType (1.0f));
    // The hot spot is the middle of the 16 by 16 image.
    return { image, 8, 8 };
}

// A start/end pair clamped the way the markers are drawn: end never before start.
std::pair<float, float> orderedPair (double start, double end)
{
    // Start wins when the two cross: 0.6 and 0.4 give 0.6 and 0.6, an empty range rather than a
    // reversed one.
    const auto s = (float) juce::jlimit (0.0, 1.0, start);
    return { s, end < s ? s : (float) std::min (1.0, end) };
}
} // namespace

//==============================================================================
EditSampleOverlay::EditSampleOverlay (ZUVBrovSamplerAudioProcessor& p, WaveformDisplayCache& cache,
                                      std::function<void()> closeCallback)
    : processor (p), waveformCache (cache), onClose (std::move (closeCallback))
{
    // Tells JUCE not to draw what lies behind, so paint() has to cover the whole component.
    setOpaque (true);

    setUpButton (backButton, backColour, backOnColour);
    backButton.onClick = [this]
    {
        // Runs before onClose, so the music and the timer don't go on behind a closed editor.
        if (pacmanActive)
            setPacmanActive (false);

        if (onClose != nullptr)
            onClose();
    };

    setUpButton (pacmanButton, buttonColour, selectedColour);
    pacmanButton.setTooltip ("OPEN PACMAN IN THE SAMPLE VIEW");
    pacmanButton.onClick = [this] { setPacmanActive (! pacmanActive); };

    for (int i = 0; i < numActions; ++i)
    {
        auto& button = actionButtons[(size_t) i];
        button.setButtonText (actionCaptions[i]);
        button.setName (actionCaptions[i]);
        setUpButton (button, buttonColour, selectedColour);
    }

    // The index into modeButtons is the playback mode number itself: the button at index 3,
    // BACKWARD, sets mode 3. Reordering that table would change what the buttons do.
    for (int mode = 0; mode < (int) std::size (modeButtons); ++mode)
        actionButtons[(size_t) modeButtons[mode]].onClick = [this, mode] { setPlaybackMode (mode); };

    actionButtons[autoLoop].onClick = [this] { autoLoopClicked(); };
    actionButtons[cancel].onClick = [this] { cancelClicked(); };
    actionButtons[declick].onClick = [this] { declickClicked(); };
    actionButtons[normalize].onClick = [this]
    {
        processor.normalizeSample();
        repaint();
    };
    actionButtons[truncate].onClick = [this]
    {
        processor.truncateSample();
        repaint();
    };
    // The two factors are inverses, so a step in and a step out cancel (4 to 3 and back to about
    // 4). From 1, ten presses of ZOOM + reach the limit: nine give about 13.3, and the tenth is
    // cut to 16.
    actionButtons[zoomOut].onClick = [this] { updateZoom (zoom * 0.75f); };
    actionButtons[zoomIn].onClick = [this] { updateZoom (zoom * 1.333333f); };

    updatePlaybackModeButtons (playbackModeParameter());
    setUpHandles();

    setUpButton (sliceSoundButton, sliceSoundColour, sliceSoundColour);
    sliceSoundButton.setTooltip ("OPEN SLICE SOUND EDITOR");
    sliceSoundButton.onClick = [this] { sliceSoundClicked(); };

    // Made hidden and added after the other children, so it lies above them once shown. Its close
    // callback closes this whole editor, not just the slice view.
    sliceSoundOverlay = std::make_unique<SliceSoundOverlay> (processor, waveformCache, [this]
    {
        if (onClose != nullptr)
            onClose();
    });
    addChildComponent (*sliceSoundOverlay);
    sliceSoundOverlay->setBounds (getLocalBounds());
}

// A closed editor must not leave the jingle playing with nothing on screen to stop it.
EditSampleOverlay::~EditSampleOverlay()
{
    stopTimer();

    if (pacmanActive)
        processor.stopPacmanMusic();
}

void EditSampleOverlay::setUpButton (juce::TextButton& button, juce::Colour colour, juce::Colour onColour)
{
    // Buttons and knobs share this one look and don't own it, so it must outlive them or be
    // detached first.
    button.setLookAndFeel (&hardwareLookAndFeel);
    button.setColour (juce::TextButton::buttonColourId, colour);
    button.setColour (juce::TextButton::buttonOnColourId, onColour);
    button.setColour (juce::TextButton::textColourOffId, juce::Colours::white);
    button.setColour (juce::TextButton::textColourOnId, juce::Colours::white);
    addAndMakeVisible (button);
}

std::array<InvisibleRotarySlider*, 6> EditSampleOverlay::handles() noexcept
{
    // Index i also selects handleLayout[i] and sliderAttachments[i], and paintKnobs lists its
    // values in the same order. A change of order here has to be made in all of them.
    return { &sampleStartSlider, &sampleEndSlider, &loopStartSlider, &loopEndSlider, &fadeInSlider, &fadeOutSlider };
}

void EditSampleOverlay::setUpHandles()
{
    const auto sliders = handles();

    for (size_t i = 0; i < sliders.size(); ++i)
    {
        auto& slider = *sliders[i];
        slider.setName (handleLayout[i].parameterID);
        slider.setSliderStyle (juce::Slider::RotaryHorizontalVerticalDrag);
        slider.setRange (0.0, 1.0, 0.000001);
        slider.setTextBoxStyle (juce::Slider::NoTextBox, false, 0, 0);
        slider.setLookAndFeel (&hardwareLookAndFeel);
        addAndMakeVisible (slider);
        // The attachment takes the range and current value from the parameter. It is made before
        // onValueChange is set, so this first update doesn't call back into the overlay. It refers
        // to the slider, so it must be destroyed before the slider is.
        sliderAttachments[i] = std::make_unique<juce::AudioProcessorValueTreeState::SliderAttachment> (
            processor.getValueTreeState(), handleLayout[i].parameterID, slider);
        slider.onValueChange = [this] { repaint(); };
    }

    // Only a drag on a loop handle moves the zone's loop; values from the host or from this
    // overlay leave it alone.
    for (auto* slider : { &loopStartSlider, &loopEndSlider })
    {
        slider->onValueChange = [this] { loopHandleChanged(); };
        // A count rather than a flag, because both loop knobs can be held at once on a multi-touch
        // screen; letting go of one must not end the other's drag.
        slider->onDragStart = [this] { ++draggedLoopHandles; };
        slider->onDragEnd = [this] { draggedLoopHandles = std::max (0, draggedLoopHandles - 1); };
    }
}

//==============================================================================
std::shared_ptr<const juce::AudioBuffer<float>> EditSampleOverlay::selectedSample() const
{
    // The lock is held just long enough to copy the shared pointer. The caller's share then keeps
    // the audio alive even if the processor moves on to another buffer. The result is null when
    // there is no sample.
    const juce::ScopedLock sl (processor.getProcessorLock());
    return processor.getCurrentSampleBuffer();
}

int EditSampleOverlay::playbackModeParameter() const
{
    // The pointer is used unchecked, so \"playbackMode\" must be the ID of an existing parameter.
    // The stored float is cut to a whole mode number.
    return (int) processor.getValueTreeState().getRawParameterValue ("playbackMode")->load();
}

void EditSampleOverlay::updatePlaybackModeButtons (int mode)
{
    // Exactly one of the five buttons is lit for modes 0..4; a number outside them lights none.
    for (int m = 0; m < (int) std::size (modeButtons); ++m)
        actionButtons[(size_t) modeButtons[m]].setColour (juce::TextButton::buttonColourId,
                                                          m == mode ? selectedColour : buttonColour);
}

void EditSampleOverlay::setPlaybackMode (int mode)
{
    processor.setPlaybackModeFromUI (mode);
    updatePlaybackModeButtons (mode);
}

void EditSampleOverlay::loopHandleChanged()
{
    // Comes before the early returns, so the markers also follow values set by the host.
    repaint();

    if (updatingLoopSliders || draggedLoopHandles == 0)
        return;

    const auto sample = selectedSample();

    // A sample of one frame or none has no room for a loop.
    if (sample == nullptr || sample->getNumSamples() <= 1)
        return;

    const int zone = processor.getSelectedZone();
    // The processor turns the knob fraction into a frame of this zone, the reverse of the
    // conversion autoLoopClicked uses. The current playback mode is passed along, so dragging
    // changes the loop points but not the mode.
    const auto start = processor.normalizedLoopPositionToFrame (zone, (float) loopStartSlider.getValue());
    const auto end = processor.normalizedLoopPositionToFrame (zone, (float) loopEndSlider.getValue());
    processor.setZoneWorkingLoop (zone, start, end, playbackModeParameter());
}

void EditSampleOverlay::setLoopHandles (float start, float end)
{
    // The values are set without notification, so neither onValueChange nor the parameter
    // attachments react to them. The flag additionally keeps loopHandleChanged from writing the
    // loop back while this runs, and gets its former value back on return.
    const juce::ScopedValueSetter<bool> updating (updatingLoopSliders, true);
    loopStartSlider.setValue (start, juce::dontSendNotification);
    loopEndSlider.setValue (end, juce::dontSendNotification);
}

//==============================================================================
void EditSampleOverlay::updateZoom (float newZoom)
{
    // Each zoom step centres the view again on the middle of the trimmed region, dropping an
    // earlier pan. With handles at 0.2 and 0.4 and a zoom of 4, the centre is 0.3 and the width
    // 0.25, so the view is 0.175..0.425. Near an end the window is shifted to stay inside 0..1 and
    // keeps its width.
    zoom = juce::jlimit (minimumZoom, maximumZoom, newZoom);

    if (zoom <= unzoomed)
    {
        viewStart = 0.0f;
        viewEnd = 1.0f;
    }
    else
    {
        const auto centre = juce::jlimit (0.0f, 1.0f, (float) (sampleStartSlider.getValue() + sampleEndSlider.getValue()) / 2.0f);
        const auto width = 1.0f / zoom;
        viewStart = juce::jlimit (0.0f, 1.0f - width, centre - width / 2.0f);
        viewEnd = viewStart + width;
    }

    repaint();
}

void EditSampleOverlay::mouseDown (const juce::MouseEvent& e)
{
    // The panel's own pixels, with the same minimum width as waveformPanelWidth(): 424 - 63 = 361
    // is the last column of a panel 300 wide starting at 62, and 449 the last row of one 310 high
    // starting at 140.
    const auto inWaveform = e.x >= (int) panelX && e.x <= std::max (getWidth(), 424) - 63 && e.y >= (int) panelY && e.y <= 449;

    if (zoom <= unzoomed || ! inWaveform)
        return;

    isPanning = true;
    // The drag is measured from this fixed start and not from the previous event, so after running
    // into an end the sample lines up with the pointer again once it comes back.
    panStartX = e.x;
    panStartViewStart = viewStart;
    setMouseCursor (grabbingHandCursor());
}

// Dragging right moves the window towards the start of the sample.
void EditSampleOverlay::mouseDrag (const juce::MouseEvent& e)
{
    if (! isPanning)
        return;

    // The span stays the same during a pan. In a component 1024 wide the divisor is 900, so with a
    // span of 0.25 a drag of 90 pixels to the right lowers viewStart by 0.025. The lower bound of
    // 125 on the width keeps the divisor at 1 or more.
    const auto span = std::max (0.0001f, viewEnd - viewStart);
    viewStart = juce::jlimit (0.0f, 1.0f - span,
                              panStartViewStart - (float) (e.x - panStartX) / (float) (std::max (getWidth(), 125) - 124) * span);
    viewEnd = viewStart + span;
    repaint();
}

void EditSampleOverlay::mouseUp (const juce::MouseEvent&)
{
    isPanning = false;
    setMouseCursor (juce::MouseCursor::NormalCursor);
}

//==============================================================================
// A loop saved for CANCEL belongs to the zone it came from; once another zone is selected it
// no longer applies.
void EditSampleOverlay::dropStaleAutoLoopUndo()
{
    // Called first by both auto loop handlers, so a record that is still held after it belongs to
    // the selected zone.
    if (hasSavedLoop && savedLoopZone != processor.getSelectedZone())
        hasSavedLoop = false;
}

void EditSampleOverlay::autoLoopClicked()
{
    dropStaleAutoLoopUndo();
    const auto sample = selectedSample();

    if (sample == nullptr || sample->getNumSamples() < minimumAutoLoopFrames)
        return;

    const int frames = sample->getNumSamples();
    // These limits always give at least two frames in order, even for crossed handles. With 1000
    // frames and handles at 0.5 and 0.2, the end becomes 0.501, the frames 500 and 502, and the
    // length test below then turns the region down.
    const auto s = juce::jlimit (0.0, 0.999, sampleStartSlider.getValue());
    const auto e = juce::jlimit (s + 0.001, 1.0, sampleEndSlider.getValue());
    const auto startFrame = juce::jlimit (0, frames - 2, juce::roundToInt (s * frames));
    const auto endFrame = juce::jlimit (startFrame + 2, frames, juce::roundToInt (e * frames));

    if (endFrame - startFrame < minimumAutoLoopFrames)
        return;

    const int zone = processor.getSelectedZone();

    // Saved once, before the first search, so pressing AUTO LOOP several times still lets CANCEL
    // return to the loop from before the first press.
    if (! hasSavedLoop)
    {
        savedLoopZone = zone;
        savedLoop = processor.getZoneWorkingLoop (zone);
        hasSavedLoop = true;
    }

    // Used when there is no current zone to ask. The lock covers only the read of the rate, so the
    // search itself runs without holding up the processor.
    double rate = 44100.0;

    {
        const juce::ScopedLock sl (processor.getProcessorLock());

        if (processor.getCurrentZone() != nullptr)
            rate = processor.getCurrentZone()->sourceRate;
    }

    // `sample` holds a share of the buffer, so the audio stays valid for the whole search even if
    // the zone's sample is replaced meanwhile.
    const auto result = zuv::autoLoop::Analyzer (*sample, rate, startFrame, endFrame).run();

    if (result.candidates.empty())
    {
        EditorDialogs::get().showMessage (juce::MessageBoxIconType::WarningIcon, "Auto Loop",
                                          "No valid loop of sufficient length was found in the active region.");
        return;
    }

    // Relies on the analyzer putting its best candidate first.
    const auto& best = result.candidates.front();

    // Mode 1 is LOOP FORWARD. If the processor refuses the loop, the knobs and mode buttons are
    // left as they were, so they don't show a loop that was not set.
    if (! processor.setZoneWorkingLoop (zone, best.start, best.end, 1))
        return;

    setLoopHandles (processor.loopFrameToNormalizedPosition (zone, best.start),
                    processor.loopFrameToNormalizedPosition (zone, best.end));
    updatePlaybackModeButtons (1);
    repaint();
}

void EditSampleOverlay::cancelAutoLoopClicked()
{
    dropStaleAutoLoopUndo();

    if (! hasSavedLoop)
        return;

    // The knobs and mode buttons below are read back from the parameters, so the restore has to
    // come first.
    processor.restoreZoneWorkingLoop (savedLoopZone, savedLoop);
    setLoopHandles (processor.getValueTreeState().getRawParameterValue ("loopStart")->load(),
                    processor.getValueTreeState().getRawParameterValue ("loopEnd")->load());
    updatePlaybackModeButtons (playbackModeParameter());
    hasSavedLoop = false;
    repaint();
}

// CANCEL undoes a pending de-click first; one whose audio is gone from its zone (truncated,
// replaced) is dropped, and the auto loop's undo is next in line.
void EditSampleOverlay::cancelClicked()
{
    if (hasDeclickUndo)
    {
        // The de-clicked buffer is held weakly: once nothing else uses it the lock gives null and
        // there is nothing to restore. The restore is addressed to the zone that was de-clicked,
        // which need not be the selected one, and passes the buffer expected there.
        const auto expected = declickResult.lock();
        const bool restored = expected != nullptr
                              && processor.restoreSampleData (declickUndoZone, declickUndoBuffer, expected.get());
        // The record goes whether or not the restore worked, so a failed one can't block the auto
        // loop's undo on later presses.
        dropDeclickUndo();
        repaint();

        // One press undoes one thing; the auto loop's record waits for the next CANCEL.
        if (restored)
            return;
    }

    cancelAutoLoopClicked();
}

bool EditSampleOverlay::declickUndoIsCurrent() const
{
    // Current means that the same zone is selected and still holds the very buffer the de-click
    // made. Buffers are compared by pointer, so equal audio in another buffer doesn't count.
    const auto expected = declickResult.lock();

    if (! hasDeclickUndo || expected == nullptr || declickUndoZone != processor.getSelectedZone())
        return false;

    const juce::ScopedLock sl (processor.getProcessorLock());
    const auto* zone = processor.getZone (declickUndoZone);
    return zone != nullptr && zone->sampleBuffer == expected;
}

void EditSampleOverlay::dropDeclickUndo()
{
    declickUndoBuffer.reset();
    declickResult.reset();
    declickUndoZone = -1;
    hasDeclickUndo = false;
    // A lit DECLICK button means that CANCEL has a de-click to undo, so its colour is reset
    // together with the record.
    actionButtons[declick].setColour (juce::TextButton::buttonColourId, buttonColour);
}

// Repeated de-clicks of one zone keep the audio from before the first for CANCEL.
void EditSampleOverlay::declickClicked()
{
    // A record for another zone or for audio replaced since can't serve this press, so a new one
    // is started below.
    if (hasDeclickUndo && ! declickUndoIsCurrent())
        dropDeclickUndo();

    if (! hasDeclickUndo)
    {
        // Buffer and zone number are read under one lock, so they belong to the same selection.
        // With no sample loaded the buffer is null, no record is made and the de-click isn't
        // tried.
        const juce::ScopedLock sl (processor.getProcessorLock());
        declickUndoBuffer = processor.getCurrentSampleBuffer();
        declickUndoZone = processor.getSelectedZone();
        hasDeclickUndo = declickUndoBuffer != nullptr;
    }

    if (hasDeclickUndo && processor.deClickSample())
    {
        // Fetched after the de-click, so it is the new buffer. CANCEL and declickUndoIsCurrent
        // later compare the zone's audio with it.
        declickResult = selectedSample();
        actionButtons[declick].setColour (juce::TextButton::buttonColourId, selectedColour);
        repaint();
        return;
    }

    dropDeclickUndo();
}

void EditSampleOverlay::sliceSoundClicked()
{
    // open() reports whether the slice editor could be shown. On false, the zone's slice range
    // only decides which of the two explanations is given.
    if (sliceSoundOverlay->open())
        return;

    const bool sliceZone = processor.getZoneSliceRange (processor.getSelectedZone()).second > 0;
    EditorDialogs::get().showMessage (juce::MessageBoxIconType::WarningIcon, "Slice Sound",
                                      sliceZone ? "This slice has no editable source program. Select its original source."
                                                : "Select a sample at least 5 ms long.");
}

//==============================================================================
void EditSampleOverlay::setPacmanActive (bool active)
{
    pacmanActive = active;
    pacmanButton.setButtonText (active ? "CLOSE" : "PAC-MAN");
    pacmanButton.setColour (juce::TextButton::buttonColourId, active ? selectedColour : buttonColour);

    if (active)
    {
        // Each opening starts at 18% of the panel width, moving right.
        pacmanX = 0.18f;
        pacmanDirection = 1;
        processor.startPacmanMusic();
        startTimerHz (pacmanTicksPerSecond);
    }
    else
    {
        processor.stopPacmanMusic();
        stopTimer();
    }

    repaint();
}

void EditSampleOverlay::timerCallback()
{
    if (! pacmanActive)
        return;

    // At 24 ticks a second this is 0.3 of the panel width a second, so a crossing from 0.08 to
    // 0.92 takes about 2.8 seconds. At either limit the position is set to it exactly and the
    // direction turns.
    pacmanX += 0.0125f * (float) pacmanDirection;

    if (pacmanX >= 0.92f)
    {
        pacmanX = 0.92f;
        pacmanDirection = -1;
    }
    else if (pacmanX <= 0.08f)
    {
        pacmanX = 0.08f;
        pacmanDirection = 1;
    }

    // Switches between the wide and the narrow mouth on each tick.
    pacmanMouthFrame = (pacmanMouthFrame + 1) % 2;
    repaint();
}

void EditSampleOverlay::visibilityChanged()
{
    // The selection may have changed while the overlay was hidden, so the saved loop is checked
    // when it is shown again.
    if (isVisible())
        dropStaleAutoLoopUndo();
}

void EditSampleOverlay::resized()
{
    // This button and the slice overlay follow the component's size; the other controls have fixed
    // places.
    backButton.setBounds (getWidth() - 180, 38, 115, 30);
    pacmanButton.setBounds (890, 547, 100, 32);
    sliceSoundButton.setBounds (384, 560, 150, 29);

    for (int i = 0; i < numActions; ++i)
    {
        const auto& b = actionBounds[i];
        actionButtons[(size_t) i].setBounds (b.x, b.y, b.w, b.h);
    }

    const auto sliders = handles();

    for (size_t i = 0; i < sliders.size(); ++i)
        sliders[i]->setBounds (handleLayout[i].centreX - handleSize / 2, handleLayout[i].centreY - handleSize / 2,
                               handleSize, handleSize);

    // Used without a null check, so the constructor has to make the slice overlay before anything
    // resizes this component.
    sliceSoundOverlay->setBounds (getLocalBounds());
}

//==============================================================================
float EditSampleOverlay::waveformPanelWidth() const noexcept
{
    // Leaves 62 pixels on each side, but is never under 300.
    return (float) std::max (300, getWidth() - 124);
}

float EditSampleOverlay::xForPosition (float position) const noexcept
{
    // The 26 pixels are the insets of 12 left and 14 right that paint() hands to the waveform
    // drawing; they must agree, or markers drift off the audio. With a panel of 900, position 1 of
    // an unzoomed view falls at 74 + 874 = 948, 14 pixels short of the panel's right edge.
    // Positions outside the view give an x outside that range.
    const auto drawnWidth = std::max (1.0f, waveformPanelWidth() - 26.0f);
    return sampleX + (position - viewStart) / std::max (viewEnd - viewStart, 0.0001f) * drawnWidth;
}

void EditSampleOverlay::paintGrid (juce::Graphics& g, float panelWidth) const
{
    g.setColour (panelColour);
    g.fillRect (panelX, panelY, panelWidth, panelHeight);

    g.setColour (gridColour.withAlpha (0.62f));

    for (float x = panelX; x <= panelX + (float) juce::roundToInt (panelWidth); x += 42.0f)
        g.drawLine (x, panelY, x, panelY + panelHeight);

    // Two interleaved sets of lines, 69 apart and offset by 34, run from the panel's top at 140 to
    // its bottom at 174 + 276 = 450.
    for (int i = 0; i < 5; ++i)
        for (const float y : { panelY + 69.0f * (float) i, 174.0f + 69.0f * (float) i })
            g.drawLine (panelX, y, panelX + panelWidth, y);

    // A fixed scatter of faint specks, the same on every paint.
    juce::Graphics::ScopedSaveState state (g);
    // Keeps specks near the right and bottom edges from spilling out of the panel; the saved state
    // lifts this clip on return.
    g.reduceClipRegion ((int) panelX, (int) panelY, juce::roundToInt (panelWidth), (int) panelHeight);
    g.setColour (grainColour.withAlpha (0.025f));
    juce::uint32 seed = 0xac564b05u;

    for (int i = 0; i < 720; ++i, seed += 0x2c9277b5u)
    {
        // A hash of the seed gives both coordinates: its remainder sets x, and that of the hash
        // shifted by 8 bits sets y, each as a fraction from 0 to 0.9999. Unsigned arithmetic
        // wraps, so overflow is well defined.
        const juce::uint32 a = (seed ^ (seed >> 16)) * 0x85ebca77u;
        const juce::uint32 h = a ^ (a >> 13);
        g.fillRect (panelX + (float) (h % 10000u) / 10000.0f * panelWidth,
                    panelY + (float) ((h >> 8) % 10000u) / 10000.0f * panelHeight, 0.8f, 0.8f);
    }
}

void EditSampleOverlay::paintMarkers (juce::Graphics& g, float panelWidth, int frames) const
{
    // Expects the clip that paint() sets to the panel, since apart from the slice markers nothing
    // here tests whether a marker is in view. Later items cover earlier ones, with the playhead on
    // top.
    const auto [ss, se] = orderedPair (sampleStartSlider.getValue(), sampleEndSlider.getValue());
    const auto [ls, le] = orderedPair (loopStartSlider.getValue(), loopEndSlider.getValue());
    const auto fi = (float) juce::jlimit (0.0, 1.0, fadeInSlider.getValue());
    const auto fo = (float) juce::jlimit (0.0, 1.0, fadeOutSlider.getValue());

    // Also guards the division by `frames` below; without a sample the slice markers are left out.
    if (frames >= 1)
    {
        const int zone = processor.getSelectedZone();
        g.setFont (juce::Font (10.0f));

        for (const auto& program : processor.getSlicePrograms())
        {
            // A program is shown when the selected zone is its source or plays one of its slices.
            const bool shown = program.sourceZone == zone
                               || std::any_of (program.slices.begin(), program.slices.end(),
                                               [zone] (const ZUVSliceDefinition& slice) { return slice.zone == zone; });

            if (! shown)
                continue;

            g.setColour (sliceMarkerColour.withAlpha (0.82f));

            for (const auto& slice : program.slices)
            {
                const auto x = xForPosition ((float) ((double) slice.start / frames));

                // When zoomed in, slices outside the view are skipped along with their note
                // numbers.
                if (x < panelX || x > panelX + panelWidth)
                    continue;

                const auto column = juce::roundToInt (x);
                g.drawLine ((float) column, panelY, (float) column, panelY + panelHeight);
                g.drawText (juce::String (slice.note), column + 3, 144, 28, 13, juce::Justification::centredLeft);
            }
        }
    }

    const auto xa = xForPosition (ls), xb = xForPosition (le);
    // Fades are fractions of the loop's width on screen. With the loop at x = 100 to 300, a fade
    // in of 0.25 covers 100..150 and a fade out of 0.1 covers 280..300.
    const auto d = std::max (0.0f, xb - xa);

    g.setColour (fadeFillColour.withAlpha (0.14f));

    if (fi > 0.0f)
        g.fillRect (juce::Rectangle<float>::leftTopRightBottom (xa, panelY, xa + d * fi, panelY + panelHeight));

    if (fo > 0.0f)
        g.fillRect (juce::Rectangle<float>::leftTopRightBottom (xb - d * fo, panelY, xb, panelY + panelHeight));

    g.setColour (fadeLineColour.withAlpha (0.9f));

    // y grows downwards, so the fade in line climbs from 438 to 158 and the fade out line falls
    // back.
    if (fi > 0.0f)
        g.drawLine (xa, 438.0f, xa + d * fi, 158.0f, 1.2f);

    if (fo > 0.0f)
        g.drawLine (xb - d * fo, 158.0f, xb, 438.0f, 1.2f);

    const auto verticalLine = [&g] (float x)
    {
        const auto column = (float) juce::roundToInt (x);
        g.drawLine (column, panelY, column, panelY + panelHeight);
    };

    g.setColour (loopColour);
    verticalLine (xa);
    verticalLine (xb);
    g.setColour (juce::Colours::white);
    verticalLine (xForPosition (ss));
    verticalLine (xForPosition (se));

    // Loaded once, so the test and the drawing use the same value even if the playhead moves
    // meanwhile. A negative position draws nothing.
    const auto playhead = processor.getDisplayState().playheadPosition.load();

    if (playhead >= 0.0f)
    {
        g.setColour (playheadColour);
        g.fillRect (xForPosition (playhead) - 1.0f, panelY, 2.0f, panelHeight);
    }
}

void EditSampleOverlay::paintPacman (juce::Graphics& g, float panelWidth) const
{
    // Slightly see-through, so the waveform and markers drawn before it still show faintly.
    g.setColour (pacmanBackground.withAlpha (0.9f));
    g.fillRect (panelX, panelY, panelWidth, panelHeight);

    g.setColour (EditorPalette::orange.withAlpha (0.68f));

    // Two rows of dashes, 24 pixels long with gaps of 18. Dashes and dots have fixed places, while
    // the figure's path scales with the panel width.
    for (int k = 0; k < 12; ++k)
        for (const float y : { 164.0f, 426.0f })
            g.drawLine (80.0f + 42.0f * (float) k, y, 104.0f + 42.0f * (float) k, y, 2.0f);

    g.setColour (pacmanYellow);

    for (int k = 0; k < 28; ++k)
        g.fillEllipse (84.0f + 17.0f * (float) k, 293.0f, 4.0f, 4.0f);

    const auto x = panelX + panelWidth * pacmanX;
    const bool right = pacmanDirection > 0;
    g.fillEllipse (x - 15.0f, 280.0f, 30.0f, 30.0f);

    const auto mouth = pacmanMouthFrame == 0 ? 10.0f : 4.0f;
    // The wedge is painted in the background colour over the disc to cut out the mouth. Its tip
    // lies 17 pixels from the centre, just beyond the radius of 15, so the opening reaches the
    // rim.
    const auto tip = right ? x + 17.0f : x - 17.0f;
    juce::Path wedge;
    wedge.addTriangle (x, 295.0f, tip, 295.0f - mouth, tip, 295.0f + mouth);
    g.setColour (pacmanBackground.withAlpha (0.9f));
    g.fillPath (wedge);

    g.setColour (juce::Colours::white);
    g.fillEllipse (right ? x + 3.0f : x - 7.0f, 287.0f, 4.0f, 4.0f);
}

void EditSampleOverlay::paintKnobs (juce::Graphics& g) const
{
    const auto [ss, se] = orderedPair (sampleStartSlider.getValue(), sampleEndSlider.getValue());
    const auto [ls, le] = orderedPair (loopStartSlider.getValue(), loopEndSlider.getValue());
    // Must stay in the order of handleLayout, as values[i] is drawn at the place and over the
    // caption of entry i.
    const float values[] = { ss, se, ls, le, (float) juce::jlimit (0.0, 1.0, fadeInSlider.getValue()),
                             (float) juce::jlimit (0.0, 1.0, fadeOutSlider.getValue()) };

    for (size_t i = 0; i < std::size (handleLayout); ++i)
    {
        const auto& handle = handleLayout[i];
        drawKnob (g, { (float) handle.centreX, (float) handle.centreY }, 18.0f, EditorPalette::rose, values[i]);
        g.setColour (loopColour);
        g.setFont (boldFont (8.0f));
        g.drawText (handle.caption, handle.centreX - 52, handle.centreY + 24, 104, 14, juce::Justification::centred);
    }
}

void EditSampleOverlay::paint (juce::Graphics& g)
{
    const auto w = getWidth(), h = getHeight();
    const auto panelWidth = waveformPanelWidth();

    drawRackOverlaySurface (g, getLocalBounds().toFloat());
    g.setColour (EditorPalette::rose);
    // The limits at 0 avoid a negative size when the component is smaller than its margins.
    g.drawRoundedRectangle (43.0f, 22.0f, (float) std::max (0, w - 86), (float) std::max (0, h - 44), 8.0f, 1.2f);

    g.setColour (titleColour);
    g.setFont (boldFont (20.0f));
    g.drawText ("EDIT SAMPLE", juce::Rectangle<float> (56.0f, 48.0f, 206.0f, 28.0f), juce::Justification::centredLeft);
    drawZuvLogo (g, (float) (w - 165) / 2.0f, 32.0f);

    paintGrid (g, panelWidth);

    // One share serves the whole paint, so the waveform and the frame count behind the slice
    // markers come from the same buffer.
    const auto sample = selectedSample();

    {
        // The clip ends with this block, because the loop labels below are drawn above the panel
        // and would otherwise be cut off.
        juce::Graphics::ScopedSaveState state (g);
        g.reduceClipRegion ((int) panelX, (int) panelY, juce::roundToInt (panelWidth), (int) panelHeight);
        drawPrecisionWaveform (g, { panelX, panelY, panelWidth, panelHeight }, waveformCache, sample, viewStart, viewEnd,
                               12.0f, 14.0f);
        paintMarkers (g, panelWidth, sample != nullptr ? sample->getNumSamples() : 0);

        if (pacmanActive)
            paintPacman (g, panelWidth);
    }

    const auto [ss, se] = orderedPair (sampleStartSlider.getValue(), sampleEndSlider.getValue());
    const auto [ls, le] = orderedPair (loopStartSlider.getValue(), loopEndSlider.getValue());
    const auto label = [&g] (const char* text, float left, int y, int width)
    { g.drawText (text, (int) left, y, width, 18, juce::Justification::centred); };

    g.setFont (boldFont (12.0f));
    g.setColour (loopColour);
    // With a width of 110, this text is centred 15 pixels right of its marker and LOOP END 15 left
    // of its own, at different heights.
    label ("LOOP START", xForPosition (ls) - 40.0f, 116, 110);
    label ("LOOP END", xForPosition (le) - 70.0f, 104, 110);
    g.setColour (EditorPalette::blue);
    label ("SAMPLE START", xForPosition (ss) - 55.0f, 152, 125);
    label ("SAMPLE END", xForPosition (se) - 55.0f, 152, 125);

    paintKnobs (g);
}
