/*
 * Drives the processor's recorder from a panel of buttons and draws what the recorder reports.
 * Clicks call the processor and set the recording and takeLoaded flags; a timer then pulls levels,
 * time and curve into members, and paint draws mostly from those. The usual path is REC, STOP,
 * LOAD TAKE, with the load button enabled only once the recorder says a take is ready. The three
 * callbacks tell the owner to close the panel, refresh after the sample changed, or open the
 * editor.
 */
#include "overlays/AudioSampleRecOverlay.h"

#include "core/PluginProcessor.h"
#include "editor/EditorPalette.h"
#include "editor/HardwareDrawing.h"
#include "editor/NoteName.h"
#include "overlays/CaptureControls.h"

namespace
{
// REC empties the instrument, which leaves zone 1 selected with the fresh root key: LOAD TAKE puts
// the take there, playing at its recorded pitch from this note (C4 as the window names notes).
constexpr int takeRootNote = 72;

const juce::Colour buttonBrown (0xff281b12), buttonBrownOn (0xff4a3020), buttonText (0xffe18b4b), recRed (0xffb84a4e),
    recRedOn (0xffd25d5e), hot (0xfff08b45), idle (0xffffb866), ink (0xffe5e1d6), knobInk (0xffe8e5dc);

juce::Font boldFont (float points)
{
    return juce::Font (points, juce::Font::bold);
}
} // namespace

AudioSampleRecOverlay::AudioSampleRecOverlay (ZUVBrovSamplerAudioProcessor& p, std::function<void()> closeCallback,
                                              std::function<void()> takeChangedCallback, std::function<void()> openEditorCallback)
    : processor (p),
      onClose (std::move (closeCallback)),
      onTakeChanged (std::move (takeChangedCallback)),
      onOpenEditor (std::move (openEditorCallback))
{
    // Promises JUCE that paint covers the whole area, so nothing behind the panel is drawn first.
    setOpaque (true);

    for (auto* button : { &backButton, &recButton, &stopButton, &loadTakeButton, &clearButton, &editButton })
    {
        button->setLookAndFeel (&hardwareLookAndFeel);
        button->setColour (juce::TextButton::buttonColourId, buttonBrown);
        button->setColour (juce::TextButton::buttonOnColourId, buttonBrownOn);
        button->setColour (juce::TextButton::textColourOffId, buttonText);
        button->setColour (juce::TextButton::textColourOnId, juce::Colours::white);
        addAndMakeVisible (button);
    }

    // Has to follow the loop, which gives every button the brown colours.
    recButton.setColour (juce::TextButton::buttonColourId, recRed);
    recButton.setColour (juce::TextButton::buttonOnColourId, recRedOn);

    setUpRecordingGainKnob (gainSlider, gainLookAndFeel);
    bindRecordingGain (gainSlider, processor, [this] (float gainDb)
    {
        inputGainDb = gainDb;
        repaint();
    });
    addAndMakeVisible (gainSlider);

    setUpThresholdSlider (thresholdSlider, { juce::Colour (0xffc47643), juce::Colour (0xffdfa076), juce::Colour (0xff765039) });
    // The recorder takes the threshold at the next REC; until then only the mark moves.
    thresholdSlider.onValueChange = [this]
    {
        thresholdDb = (float) thresholdSlider.getValue();
        repaint();
    };
    addAndMakeVisible (thresholdSlider);

    // There is nothing to load until the recorder reports a finished take.
    loadTakeButton.setEnabled (false);

    backButton.onClick = [this]
    {
        // Calling an empty std::function throws, so each callback is tested first.
        if (onClose != nullptr)
            onClose();
    };
    recButton.onClick = [this] { recClicked(); };
    stopButton.onClick = [this] { stopClicked(); };
    loadTakeButton.onClick = [this] { loadRecordedTakeClicked(); };
    clearButton.onClick = [this] { clearClicked(); };
    editButton.onClick = [this]
    {
        if (onOpenEditor != nullptr)
            onOpenEditor();
    };

    // Every 50 ms, 20 refreshes a second.
    startTimer (50);
}

AudioSampleRecOverlay::~AudioSampleRecOverlay()
{
    // No tick may run while the members are going. The controls also let go of the look-and-feels
    // here, so none holds a pointer to one already destroyed.
    stopTimer();
    gainSlider.setLookAndFeel (nullptr);

    for (auto* button : { &backButton, &recButton, &stopButton, &loadTakeButton, &clearButton, &editButton })
        button->setLookAndFeel (nullptr);
}

//==============================================================================
void AudioSampleRecOverlay::recClicked()
{
    // The old sample goes before recording starts, and the owner is told in between so that it can
    // show the emptied instrument. The threshold is handed over at this point only.
    processor.clearSample();

    if (onTakeChanged != nullptr)
        onTakeChanged();

    processor.startAudioRecording (thresholdDb);
    capturePoints.fill (0.0f);
    recordedSeconds = 0.0;
    recording = true;
    takeLoaded = false;
    repaint();
}

void AudioSampleRecOverlay::stopClicked()
{
    processor.stopAudioRecording();
    recording = false;
    // Asked after the stop, because stopping is what makes the take. If nothing was captured the
    // button follows the recorder's answer.
    loadTakeButton.setEnabled (processor.getRecorder().isTakeReady());
    repaint();
}

void AudioSampleRecOverlay::clearClicked()
{
    processor.clearAudioRecording();
    capturePoints.fill (0.0f);
    recordedSeconds = 0.0;
    recording = false;
    takeLoaded = false;
    loadTakeButton.setEnabled (false);
    repaint();
}

void AudioSampleRecOverlay::loadRecordedTakeClicked()
{
    // A failed load leaves the flags and the status line as they were, and the owner hears
    // nothing.
    if (! processor.loadRecordedTake())
        return;

    // Set before the callback, so an owner that asks isTakeLoaded() from inside it gets the new
    // answer.
    recording = false;
    takeLoaded = true;

    if (onTakeChanged != nullptr)
        onTakeChanged();

    repaint();
}

// Polls the recorder, so the display lags it by up to one tick. A stored peak of 0.25 shows as
// 0.5, and 0.5 or more fills the meter.
void AudioSampleRecOverlay::timerCallback()
{
    // The recorder keeps its peaks halved by its gain stage; doubled they read at unity.
    inputLevelLeft = juce::jlimit (0.0f, 1.0f, 2.0f * processor.getRecorder().getInputPeakLeft());
    inputLevelRight = juce::jlimit (0.0f, 1.0f, 2.0f * processor.getRecorder().getInputPeakRight());
    recordedSeconds = processor.getRecordingDurationSeconds();
    processor.copyRecordingWaveform (capturePoints.data(), (int) capturePoints.size(), 0.0);

    // The recorder stops by itself when its buffer is full; STOP then makes the take.
    if (recording && ! processor.getRecorder().isActive())
    {
        recording = false;
        loadTakeButton.setEnabled (processor.getRecorder().isTakeReady());
    }

    repaint();
}

juce::String AudioSampleRecOverlay::getStatusText() const
{
    // Recording outranks a loaded take. While armed, the trigger decides between waiting and
    // recording.
    if (recording)
        return processor.getRecorder().isTriggered() ? "RECORDING" : "WAITING LEVEL";

    return takeLoaded ? "TAKE LOADED" : "READY";
}

//==============================================================================
void AudioSampleRecOverlay::paint (juce::Graphics& g)
{
    const int w = getWidth();
    // The panel keeps 60 px free on each side: a width of 900 gives 780. Below 120 it becomes 0
    // rather than negative.
    const int pw = std::max (0, w - 120);
    const bool levelReached = processor.getRecorder().isTriggered();

    drawRackOverlaySurface (g, getLocalBounds().toFloat());

    g.setColour (EditorPalette::orange);
    g.setFont (boldFont (21.0f));
    g.drawText ("AUDIO SAMPLE REC", juce::Rectangle<int> (56, 28, 340, 34), juce::Justification::centredLeft, true);

    drawZuvLogo (g, (float) (w - 165) * 0.5f, 18.0f);

    const juce::Rectangle<float> capturePanel (60.0f, 92.0f, (float) pw, 246.0f);
    g.setColour (juce::Colour (0xff071117));
    g.fillRoundedRectangle (capturePanel, 5.0f);

    g.setColour (juce::Colour (0xff3f829f).withAlpha (0.33f));

    // Grid lines stay 1 px inside the panel's outline, from y 93 to 337, and stop before its right
    // edge at pw + 60.
    for (int x = 92; x < pw + 60; x += 42)
        g.fillRect (x, 93, 1, 244);

    for (int k = 0; k < 8; ++k)
        g.fillRect (61, 120 + 30 * k, pw - 2, 1);

    g.setColour (juce::Colour (0xff6b9eb2).withAlpha (0.7f));
    g.drawRoundedRectangle (capturePanel, 5.0f, 1.0f);

    // Drawn after the grid and before the texts, so the curve covers the lines but not the labels.
    drawCaptureWaveform (g, { 68.0f, 100.0f, (float) std::max (0, pw - 16), 230.0f }, capturePoints.data(), (int) capturePoints.size());

    g.setColour (recording ? hot : idle);
    g.setFont (boldFont (28.0f));
    g.drawText (getStatusText(), juce::Rectangle<int> (84, 110, std::max (0, w - 168), 42), juce::Justification::centredLeft, true);

    g.setColour (ink.withAlpha (0.95f));
    g.setFont (boldFont (17.0f));
    g.drawText (recording ? (levelReached ? "INPUT RECORDING" : "INPUT ARMED") : "INPUT READY",
                juce::Rectangle<int> (86, 168, 360, 28), juce::Justification::centredLeft, true);
    g.drawText ("TIME  " + juce::String (recordedSeconds, 2) + " s", juce::Rectangle<int> (86, 204, 260, 28),
                juce::Justification::centredLeft, true);

    // The meter starts at the panel's middle and takes a third of its width: at width 900, x 450
    // and 260 px.
    const int mx = 60 + pw / 2;
    const int mw = pw / 3;
    drawStereoInputMeter (g, { mx, 174, mw, 34 }, inputLevelLeft, inputLevelRight);

    // The threshold mark, linear in dB along the meter's bars: -60 dB at their start, -6 dB at their end.
    const int offset = juce::roundToInt ((thresholdDb + 60.0f) * (float) (mw - 22) / 54.0f);
    g.setColour (hot);
    // At width 900 and -36 dB the offset is 24 * 238 / 54, rounded to 106, so the mark stands at x
    // 573. It reaches 5 px above and below the meter, and the THR label is centred on it.
    g.fillRect (mx + offset + 17, 169, 2, 44);
    g.setFont (boldFont (9.0f));
    g.drawText ("THR", juce::Rectangle<int> (mx + offset + 2, 214, 32, 12), juce::Justification::centred, true);

    g.setColour (buttonText.withAlpha (0.9f));
    g.setFont (boldFont (13.0f));
    g.drawText ("REC records the selected audio input. LOAD TAKE sends the take to the sampler at " + noteName (takeRootNote) + ".",
                juce::Rectangle<int> (86, 290, pw - 52, 22), juce::Justification::centredLeft, true);

    paintGainScale (g);
    paintCaptions (g);
}

void AudioSampleRecOverlay::paintGainScale (juce::Graphics& g)
{
    // Everything here is placed from the knob's bounds, so it follows whatever resized() sets.
    const auto knob = gainSlider.getBounds();
    const int middle = knob.getY() + knob.getHeight() / 2;

    g.setColour (knobInk);
    g.setFont (boldFont (11.0f));
    g.drawText ("GAIN  " + juce::String (inputGainDb, 1) + " dB",
                juce::Rectangle<int> (knob.getX() - 18, knob.getBottom() + 3, knob.getWidth() + 36, 18), juce::Justification::centred, true);

    g.setColour (juce::Colours::white.withAlpha (0.85f));
    g.drawLine ((float) (knob.getX() - 68), (float) middle, (float) (knob.getX() - 10), (float) middle, 1.0f);
    // Right-aligned to end 76 px left of the knob, 8 px before the line begins.
    g.drawText ("GAIN " + juce::String (juce::roundToInt (gainSlider.getMinimum())) + " dB TO GAIN +"
                    + juce::String (juce::roundToInt (gainSlider.getMaximum())) + " dB",
                juce::Rectangle<int> (42, middle - 10, knob.getX() - 118, 20), juce::Justification::centredRight, true);
}

void AudioSampleRecOverlay::paintCaptions (juce::Graphics& g)
{
    // Holds a reference to the button, so captions live only within this call.
    struct Caption { const juce::TextButton& button; juce::String text; int endY; };

    // The end heights alternate because neighbouring buttons are 126 or 139 px apart from centre
    // to centre, while each caption is 140 px wide. On a single row the boxes would overlap.
    const Caption captions[] { { recButton, "RECORD INPUT", 522 }, { stopButton, "STOP RECORDING", 546 },
                               { loadTakeButton, "LOAD TO " + noteName (takeRootNote), 522 }, { clearButton, "CLEAR TAKE", 546 },
                               { editButton, "OPEN EDITOR", 522 } };

    g.setColour (juce::Colours::white.withAlpha (0.85f));
    g.setFont (boldFont (11.0f));

    for (const auto& caption : captions)
    {
        const auto b = caption.button.getBounds();
        const int cx = b.getX() + b.getWidth() / 2;
        g.drawLine ((float) cx, (float) (b.getBottom() + 5), (float) cx, (float) caption.endY, 1.0f);
        g.drawText (caption.text, juce::Rectangle<int> (cx - 70, caption.endY + 4, 140, 18), juce::Justification::centred, true);
    }
}

// The button row hangs on the middle of the width, with 16 px between buttons. EDIT ends at w / 2
// + 430, so the row needs a width of at least 860 to fit.
void AudioSampleRecOverlay::resized()
{
    const int w = getWidth();

    backButton.setBounds (w - 150, 30, 110, 30);
    thresholdSlider.setBounds (w / 2 + 70, 356, 300, 42);
    recButton.setBounds (w / 2 - 210, 438, 110, 30);
    stopButton.setBounds (w / 2 - 84, 438, 110, 30);
    loadTakeButton.setBounds (w / 2 + 42, 438, 136, 30);
    clearButton.setBounds (w / 2 + 194, 438, 110, 30);
    editButton.setBounds (w / 2 + 320, 438, 110, 30);
    // Comes after recButton is placed, since it reads that button's x. At width 900 REC is at 240
    // and the knob at 116.
    gainSlider.setBounds (recButton.getX() - 124, 426, 62, 62);
}
