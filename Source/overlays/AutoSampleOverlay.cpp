/*
 * Runs an automatic sampling session: for each semitone of a range it sends a MIDI note, records
 * the input for a set time and keeps the take, then offers the finished set for import or export.
 * startClicked() resets the session and calls startNextNote(); from there timerCallback() closes
 * each note and starts the next. The controls are derived from the session state, so
 * updateControlState() has to follow a change of running or finished. The takes belong to one
 * start note and octave count, so changing either discards them.
 */
#include "overlays/AutoSampleOverlay.h"

#include "core/PluginProcessor.h"
#include "editor/EditorDialogs.h"
#include "editor/EditorPalette.h"
#include "editor/HardwareDrawing.h"
#include "editor/NoteName.h"
#include "overlays/CaptureControls.h"

#include <cmath>

namespace
{
const juce::String autoZonePrefix { "AUTO ZONE " };

// A range has to fit between these two notes, so four octaves can start no higher than 120 - 48 =
// 72.
constexpr int lowestStartNote = 24;
constexpr int highestNote = 120;
constexpr std::array<float, 10> durationChoices { 0.5f, 1.0f, 2.0f, 3.0f, 5.0f, 10.0f, 20.0f, 30.0f, 45.0f, 60.0f };

const juce::Colour green (0xff247441), red (0xffa13b42), idleGrey (0xff353a36), dimBack (0xff171b18),
    roseText (0xffd8798a), completeGreen (0xff61d477), pendingAmber (0xffffb866), ink (0xffe5e1d6), cyanOutline (0xff6b9eb2);

// The zone the import puts note `zone` + 1 of a run into: its own number alone, or that number
// followed by " - " and the set's name. "AUTO ZONE 12" is not zone 1's.
bool isAutoZoneOf (const juce::String& name, int zone)
{
    const auto own = autoZonePrefix + juce::String (zone + 1);
    return name == own || name.startsWith (own + " - ");
}

juce::Font boldFont (float points)
{
    return juce::Font (points, juce::Font::bold);
}

void drawLeft (juce::Graphics& g, const juce::String& text, juce::Rectangle<int> box)
{
    g.drawText (text, box, juce::Justification::centredLeft, true);
}
} // namespace

AutoSampleOverlay::AutoSampleOverlay (ZUVBrovSamplerAudioProcessor& p, std::function<void()> closeCallback)
    : processor (p), onClose (std::move (closeCallback))
{
    setOpaque (true);
    setAlwaysOnTop (true);

    // The shared style comes first, because the setColour() calls after it replace parts of it for
    // single buttons.
    for (auto* button : { &backButton, &startButton, &stopButton, &clearButton, &importButton, &exportButton,
                          &importExportButton, &midiButton, &octavesButton, &octaveDownButton, &octaveUpButton, &durationButton })
        styleButton (*button);

    backButton.setColour (juce::TextButton::buttonColourId, dimBack);
    backButton.setColour (juce::TextButton::textColourOffId, roseText);

    for (auto [button, colour] : { std::pair { &startButton, green }, std::pair { &stopButton, red } })
    {
        button->setColour (juce::TextButton::buttonColourId, colour);
        button->setColour (juce::TextButton::buttonOnColourId, colour);
        button->setColour (juce::TextButton::textColourOnId, EditorPalette::orange);
    }

    clearButton.setTooltip ("Remove Auto Sample zones and reset the sequence");
    octaveDownButton.setTooltip ("Shift the sampling range down one octave");
    octaveUpButton.setTooltip ("Shift the sampling range up one octave");

    midiButton.setButtonText ("MIDI: " + processor.getAutoSampleMidiOutputName());
    // These two literals have to match the initial octaves and durationSeconds; the menu callbacks
    // rewrite the labels only after a choice.
    octavesButton.setButtonText ("OCTAVES: 2");
    durationButton.setButtonText ("DURATION  3.0 s");

    nameEditor.setTextToShowWhenEmpty ("Enter a sample name", juce::Colour (0xff8fabb5));
    nameEditor.setInputRestrictions (80);
    nameEditor.setColour (juce::TextEditor::backgroundColourId, juce::Colour (0xff111b20));
    nameEditor.setColour (juce::TextEditor::textColourId, juce::Colours::white);
    nameEditor.setColour (juce::TextEditor::outlineColourId, cyanOutline);
    // The import and export buttons depend on a usable name, so each edit has to re-evaluate them.
    nameEditor.onTextChange = [this] { updateControlState(); };
    addAndMakeVisible (nameEditor);

    setUpRecordingGainKnob (gainSlider, gainLookAndFeel);
    bindRecordingGain (gainSlider, processor, [this] (float gainDb)
    {
        inputGainDb = gainDb;
        repaint();
    });
    addAndMakeVisible (gainSlider);

    setUpThresholdSlider (thresholdSlider, { juce::Colour (0xffbd6064), juce::Colour (0xffd8848b), juce::Colour (0xff5e3739) });
    thresholdSlider.setLookAndFeel (&hardwareLookAndFeel);
    // startNextNote() passes thresholdDb on for each note. The slider is disabled during a run, so
    // the user cannot change the threshold between two notes of one set.
    thresholdSlider.onValueChange = [this]
    {
        thresholdDb = (float) thresholdSlider.getValue();
        repaint();
    };
    addAndMakeVisible (thresholdSlider);

    backButton.onClick = [this]
    {
        // The session ends before the panel closes, so neither a held MIDI note nor a recording is
        // left behind.
        stopClicked();

        if (onClose != nullptr)
            onClose();
    };
    startButton.onClick = [this] { startClicked(); };
    stopButton.onClick = [this] { stopClicked(); };
    clearButton.onClick = [this] { clearClicked(); };
    importButton.onClick = [this] { importCapturedTakes (true); };
    exportButton.onClick = [this] { exportCapturedTakes (false); };
    importExportButton.onClick = [this] { exportCapturedTakes (true); };
    midiButton.onClick = [this] { showMidiMenu(); };
    octavesButton.onClick = [this] { showOctavesMenu(); };
    octaveDownButton.onClick = [this] { shiftOctave (-1); };
    octaveUpButton.onClick = [this] { shiftOctave (1); };
    durationButton.onClick = [this] { showDurationMenu(); };

    updateControlState();
}

// The timer stops first so that no further tick can start another note during teardown. An
// unfinished session then releases its MIDI note and ends the recording, both of which live in the
// processor and would outlast the panel.
AutoSampleOverlay::~AutoSampleOverlay()
{
    stopTimer();

    if (running || noteOn)
    {
        stopCurrentNote();
        processor.stopAudioRecording();
    }

    // JUCE expects a look and feel to be detached from its components before it is destroyed, so
    // each control that was given one drops it here.
    gainSlider.setLookAndFeel (nullptr);
    thresholdSlider.setLookAndFeel (nullptr);

    for (auto* button : { &backButton, &startButton, &stopButton, &clearButton, &importButton, &exportButton,
                          &importExportButton, &midiButton, &octavesButton, &octaveDownButton, &octaveUpButton, &durationButton })
        button->setLookAndFeel (nullptr);
}

void AutoSampleOverlay::styleButton (juce::TextButton& button)
{
    button.setLookAndFeel (&hardwareLookAndFeel);
    button.setColour (juce::TextButton::buttonColourId, idleGrey);
    button.setColour (juce::TextButton::buttonOnColourId, juce::Colour (0xff4c3424));
    button.setColour (juce::TextButton::textColourOffId, EditorPalette::orange);
    button.setColour (juce::TextButton::textColourOnId, juce::Colours::white);
    addAndMakeVisible (button);
}

// Reaching the end of the range is not enough, since a note that yields no take is passed over.
// With 24 takes out of 25 the set counts as incomplete, and START stays enabled for another
// attempt.
bool AutoSampleOverlay::isSetComplete() const noexcept
{
    return finished && capturedCount == getNoteCount();
}

//==============================================================================
juce::String AutoSampleOverlay::noteLabel (int note) const
{
    // Within the sampled span the window's note names already count octaves from C0 at note 24.
    return noteName (juce::jlimit (lowestStartNote, highestNote, note));
}

// Octaves count from C0 at note 24: a first note of 36 with two octaves gives (36 - 24) / 12 = 1
// and the text "C1 - C3".
juce::String AutoSampleOverlay::rangeLabel (int firstNote, int octaveCount) const
{
    const int octave = (firstNote - lowestStartNote) / 12;
    return "C" + juce::String (octave) + " - C" + juce::String (octave + octaveCount);
}

// Removing characters that are illegal in file names can expose new spaces at the ends, so the
// text is trimmed again: "? Piano" becomes " Piano", then "Piano". A name made only of such
// characters ends up empty, which keeps the import and export buttons disabled.
juce::String AutoSampleOverlay::sampleBaseName() const
{
    return juce::File::createLegalFileName (nameEditor.getText().trim()).trim();
}

juce::String AutoSampleOverlay::noteFileName (int note) const
{
    return sampleBaseName() + " " + noteLabel (note) + ".wav";
}

//==============================================================================
bool AutoSampleOverlay::takesFitInMemory()
{
    // Every take is two channels of floats at the rate the recorder will use, about one duration long.
    const double hostRate = processor.getSynth().getSampleRate();
    // The synth's rate can still be 0 before the host has prepared playback, so the estimate then
    // falls back to 44100 Hz.
    const double rate = hostRate > 0.0 ? hostRate : 44100.0;
    const auto framesPerTake = (juce::int64) std::ceil (durationSeconds * rate);
    // The product is formed in 64 bits because it can pass the 32-bit range: 49 notes of 60 s at
    // 96000 Hz need 49 x 5760000 x 2 x 4 = 2257920000 bytes.
    const auto bytes = (juce::int64) getNoteCount() * framesPerTake * 2 * (juce::int64) sizeof (float);

    if (bytes <= takeMemoryLimit)
        return true;

    EditorDialogs::get().showMessage (juce::MessageBoxIconType::WarningIcon, "SAMPLING NOT STARTED",
                                      "These " + juce::String (getNoteCount()) + " notes of "
                                          + juce::String (durationSeconds, 1) + " s would keep "
                                          + juce::File::descriptionOfSizeInBytes (bytes) + " of takes in memory, more than the "
                                          + juce::File::descriptionOfSizeInBytes (takeMemoryLimit)
                                          + " allowed. Choose fewer octaves or a shorter duration.");
    return false;
}

// Both bounds are inclusive zone indices. A zone goes only while its name still carries its own
// automatic number, so zones the user has renamed otherwise survive. A range whose first index
// exceeds the last, such as 49 to 48 for a four-octave run, removes nothing.
void AutoSampleOverlay::removeAutoZones (int fromZone, int toZone)
{
    for (int zone = fromZone; zone <= toZone; ++zone)
        if (isAutoZoneOf (processor.getZoneName (zone), zone))
            processor.clearZone (zone, true);
}

void AutoSampleOverlay::startClicked()
{
    // This check comes before anything is reset, so a refused start leaves the earlier takes and
    // zones as they were.
    if (! takesFitInMemory())
        return;

    // The old note has to be released before startNextNote() changes currentNote, which is the
    // only record of what is sounding.
    stopCurrentNote();
    processor.stopAudioRecording();

    // Zones of a longer earlier run that this run will not overwrite.
    removeAutoZones (getNoteCount(), 48);

    noteIndex = 0;
    capturedCount = 0;
    takes.clear();
    finished = false;
    running = true;
    updateControlState();
    startNextNote();
}

// Starts the note at noteIndex or, past the end of the range, finishes the session. The limit is
// inclusive because the closing C is sampled too: two octaves from note 24 cover notes 24 to 48,
// which makes 25. getNoteCount() has to agree with this limit, or isSetComplete() would never
// match.
void AutoSampleOverlay::startNextNote()
{
    if (noteIndex > 12 * octaves)
    {
        running = false;
        finished = true;
        updateControlState();
        return;
    }

    currentNote = startNote + noteIndex;
    // Recording is started before the note is sent, so the beginning of the sound is not missed.
    processor.startAudioRecording (thresholdDb);
    capturePoints.fill (0.0f);
    processor.sendAutoSampleMidiNote (currentNote, true);
    noteOn = true;
    // timerCallback() measures the note's duration from this moment.
    noteStartMs = clock();
    repaint();
}

// Does nothing when no note is held, so the stop, clear, start and teardown paths can call it
// freely without sending a second note-off.
void AutoSampleOverlay::stopCurrentNote()
{
    if (! noteOn)
        return;

    processor.sendAutoSampleMidiNote (currentNote, false);
    noteOn = false;
}

// Abandons the note in progress without copying its take, because only timerCallback() collects
// takes. Takes already collected and the finished flag stay untouched, so leaving through the back
// button does not discard a completed set. A later START begins again from the first note.
void AutoSampleOverlay::stopClicked()
{
    running = false;
    stopCurrentNote();
    processor.stopAudioRecording();
    updateControlState();
    repaint();
}

// Works during a run as well, since this button is never disabled; the session is therefore ended
// before its data is dropped.
void AutoSampleOverlay::clearClicked()
{
    running = false;
    stopCurrentNote();
    processor.clearAudioRecording();
    capturePoints.fill (0.0f);

    // Indices 0 to 48 cover the longest possible run, four octaves plus the closing C, whatever
    // range is selected now.
    removeAutoZones (0, 48);
    processor.selectZone (0);

    // Only a preset name that begins with the automatic prefix is reset; a name the user chose
    // stays.
    if (processor.getPresetName().startsWith (autoZonePrefix))
        processor.setPresetName ("INIT PATCH");

    noteIndex = 0;
    currentNote = startNote;
    capturedCount = 0;
    takes.clear();
    finished = false;
    updateControlState();
    repaint();
}

void AutoSampleOverlay::shiftOctave (int direction)
{
    // A complete set is protected here: it has to be cleared before the range can move. An
    // incomplete one is dropped below, because its takes belong to the old range.
    if (running || isSetComplete())
        return;

    // With two octaves the highest start is 120 - 24 = 96, so a step up from 96 is limited to 96
    // again and returns without touching the takes.
    const int newStart = juce::jlimit (lowestStartNote, highestNote - 12 * octaves, startNote + 12 * direction);

    if (newStart == startNote)
        return;

    startNote = currentNote = newStart;
    noteIndex = 0;
    capturedCount = 0;
    takes.clear();
    finished = false;
    updateControlState();
    repaint();
}

// Derives every control's state afresh from running, finished, the take count, the range and the
// name. It changes none of them itself, so it may be called at any time and repeatedly. A complete
// set locks the sampling controls and reveals the name field with the import and export buttons.
void AutoSampleOverlay::updateControlState()
{
    const bool complete = isSetComplete();
    const bool idle = ! running;

    backButton.setColour (juce::TextButton::buttonColourId, complete ? green : dimBack);
    backButton.setColour (juce::TextButton::textColourOffId, complete ? juce::Colours::white : roseText);

    startButton.setEnabled (! complete && idle);
    startButton.setColour (juce::TextButton::buttonColourId, complete ? idleGrey : green);
    stopButton.setEnabled (running);
    stopButton.setColour (juce::TextButton::buttonColourId, complete ? idleGrey : red);

    for (juce::Component* control : { (juce::Component*) &midiButton, (juce::Component*) &octavesButton,
                                      (juce::Component*) &durationButton, (juce::Component*) &gainSlider,
                                      (juce::Component*) &thresholdSlider })
        control->setEnabled (! complete && idle);

    // The same limits as in shiftOctave(), so a button is enabled only where a step would move the
    // range.
    octaveDownButton.setEnabled (! complete && idle && startNote > lowestStartNote);
    octaveUpButton.setEnabled (! complete && idle && startNote + 12 * octaves < highestNote);
    clearButton.setEnabled (true);

    nameEditor.setVisible (complete);
    const bool named = sampleBaseName().isNotEmpty();

    for (auto* button : { &importButton, &exportButton, &importExportButton })
    {
        button->setVisible (complete);
        button->setEnabled (complete && named);
    }
}

//==============================================================================
void AutoSampleOverlay::showMidiMenu()
{
    const auto names = processor.getAutoSampleMidiOutputNames();
    const auto chosen = processor.getAutoSampleMidiOutputName();
    juce::PopupMenu menu;

    // Ids start at 1 because JUCE reports 0 for a menu that was dismissed without a choice.
    for (int i = 0; i < names.size(); ++i)
        menu.addItem (i + 1, names[i], true, names[i] == chosen);

    // The overlay can be deleted while the menu is open, in which case this pointer turns null and
    // the callback does nothing. The callback also holds its own copy of names, so an id still
    // refers to the list that was displayed if the outputs change meanwhile.
    juce::Component::SafePointer<AutoSampleOverlay> safeThis (this);

    EditorDialogs::get().showMenu (std::move (menu), juce::PopupMenu::Options().withTargetComponent (&midiButton),
                                   [safeThis, names] (int itemId)
    {
        if (safeThis == nullptr || itemId < 1 || itemId > names.size())
            return;

        auto& self = *safeThis;
        self.processor.setAutoSampleMidiOutput (names[itemId - 1]);
        // The label is read back from the processor, so it shows the output actually in effect
        // rather than the one requested.
        self.midiButton.setButtonText ("MIDI: " + self.processor.getAutoSampleMidiOutputName());
    });
}

void AutoSampleOverlay::showOctavesMenu()
{
    if (running)
        return;

    juce::PopupMenu menu;

    // The octave count itself serves as the item id. Each label shows the range the choice would
    // lead to, including a lowered start: from note 96, four octaves give min (96, 72) = 72, shown
    // as "C4 - C8".
    for (int count = 2; count <= 4; ++count)
        menu.addItem (count, juce::String (count) + " OCTAVES  (" + rangeLabel (std::min (startNote, highestNote - 12 * count), count) + ")",
                      true, count == octaves);

    juce::Component::SafePointer<AutoSampleOverlay> safeThis (this);

    EditorDialogs::get().showMenu (std::move (menu), juce::PopupMenu::Options().withTargetComponent (&octavesButton),
                                   [safeThis] (int count)
    {
        if (safeThis != nullptr)
            safeThis->octavesChosen (count);
    });
}

void AutoSampleOverlay::octavesChosen (int count)
{
    // A dismissed menu arrives as 0 and is rejected by the lower bound. The running test is
    // repeated because the menu's answer comes later than the check made when it was opened.
    if (count < 2 || count > 4 || running)
        return;

    octaves = count;
    // Lowers the start where the wider range would pass note 120, matching the range announced in
    // the menu.
    startNote = std::min (startNote, highestNote - 12 * octaves);
    noteIndex = 0;
    currentNote = startNote;
    capturedCount = 0;
    takes.clear();
    octavesButton.setButtonText ("OCTAVES: " + juce::String (octaves));
    updateControlState();
    repaint();
}

void AutoSampleOverlay::showDurationMenu()
{
    juce::PopupMenu menu;

    // An id is the position in durationChoices plus one, which the callback reverses. The tick
    // uses a small tolerance instead of exact float equality.
    for (size_t i = 0; i < durationChoices.size(); ++i)
        menu.addItem ((int) i + 1, juce::String (durationChoices[i], 1) + " s / NOTE", true,
                      std::abs (durationChoices[i] - durationSeconds) < 0.01f);

    juce::Component::SafePointer<AutoSampleOverlay> safeThis (this);

    EditorDialogs::get().showMenu (std::move (menu), juce::PopupMenu::Options().withTargetComponent (&durationButton),
                                   [safeThis] (int itemId)
    {
        if (safeThis == nullptr || itemId < 1 || itemId > (int) durationChoices.size())
            return;

        safeThis->durationSeconds = durationChoices[(size_t) itemId - 1];
        safeThis->durationButton.setButtonText ("DURATION  " + juce::String (safeThis->durationSeconds, 1) + " s");
    });
}

//==============================================================================
void AutoSampleOverlay::visibilityChanged()
{
    // This timer also advances the session, so notes progress only while the overlay is visible.
    if (isVisible())
        startTimerHz (30);
    else
        stopTimer();
}

void AutoSampleOverlay::timerCallback()
{
    // Peaks are doubled for display, so an input peak of 0.5 already fills the meter.
    inputLevelLeft = juce::jlimit (0.0f, 1.0f, 2.0f * processor.getRecorder().getInputPeakLeft());
    inputLevelRight = juce::jlimit (0.0f, 1.0f, 2.0f * processor.getRecorder().getInputPeakRight());

    if (running)
    {
        processor.copyRecordingWaveform (capturePoints.data(), (int) capturePoints.size(), durationSeconds);

        // The timer ticks about every 33 ms, so a note can last roughly one tick longer than
        // durationSeconds.
        if (clock() - noteStartMs >= durationSeconds * 1000.0)
        {
            processor.stopAudioRecording();
            double rate = 44100.0;

            // A recording without a take is not counted, yet the run still moves on to the next
            // note; the shortfall shows up at the end as an incomplete set.
            if (auto take = processor.copyRecordedTake (rate))
            {
                // The take is stored with currentNote before startNextNote() replaces it, which
                // ties the audio to the pitch that was played.
                takes.push_back ({ std::move (take), rate, currentNote });
                ++capturedCount;
            }

            // After the recording stopped, so the note's release is not recorded.
            stopCurrentNote();
            ++noteIndex;
            startNextNote();
        }
    }

    repaint();
}

//==============================================================================
void AutoSampleOverlay::paint (juce::Graphics& g)
{
    // The panel width pw leaves 52 pixels on each side and is computed the same way in resized().
    // Text and child components share one set of fixed coordinates, so moving a control there
    // means moving its caption here.
    const int w = getWidth();
    const int pw = std::max (0, w - 104);
    const bool complete = isSetComplete();
    const int n = getNoteCount();

    drawRackOverlaySurface (g, getLocalBounds().toFloat());

    g.setColour (EditorPalette::orange);
    g.setFont (boldFont (21.0f));
    drawLeft (g, "AUTO SAMPLE", { 56, 26, 340, 34 });

    drawZuvLogo (g, (float) (w - 165) * 0.5f, 16.0f);

    const juce::Rectangle<float> capturePanel (52.0f, 86.0f, (float) pw, 280.0f);
    g.setColour (juce::Colour (0xff071117));
    g.fillRoundedRectangle (capturePanel, 5.0f);

    g.setColour (juce::Colour (0xff3f829f).withAlpha (0.33f));

    for (int x = 84; x < pw + 52; x += 42)
        g.fillRect (x, 87, 1, 278);

    for (int y = 114; y < 366; y += 30)
        g.fillRect (53, y, pw - 2, 1);

    g.setColour (cyanOutline.withAlpha (0.7f));
    g.drawRoundedRectangle (capturePanel, 5.0f, 1.0f);

    drawCaptureWaveform (g, { 60.0f, 94.0f, (float) std::max (0, pw - 16), 264.0f }, capturePoints.data(), (int) capturePoints.size());

    g.setColour (complete ? completeGreen : pendingAmber);
    g.setFont (boldFont (28.0f));
    // A run that was stopped early has finished still false, so it reads READY rather than
    // INCOMPLETE.
    const juce::String status = running ? "RUNNING"
                                : finished ? (complete ? "SAMPLING COMPLETE" : "SAMPLING INCOMPLETE")
                                           : "READY";
    drawLeft (g, status, { 76, 104, std::max (0, w - 152), 42 });

    g.setColour (ink.withAlpha (0.95f));
    g.setFont (boldFont (17.0f));
    // After the last note noteIndex equals the note count, so the cap keeps 25 notes from showing
    // as "26 / 25".
    drawLeft (g, "ZONE  " + juce::String (std::min (noteIndex + 1, n)) + " / " + juce::String (n), { 78, 162, 430, 28 });

    if (finished)
    {
        g.setColour (complete ? completeGreen : pendingAmber);
        g.setFont (boldFont (16.0f));
        drawLeft (g, complete ? "All " + juce::String (capturedCount) + " notes captured. Name the set, then choose an action."
                              : juce::String (capturedCount) + " of " + juce::String (n) + " notes captured. Press START to retry.",
                  { 78, 212, pw - 52, 28 });

        if (complete)
        {
            g.setColour (ink);
            drawLeft (g, "SAMPLE NAME", { 78, 250, 130, 30 });
        }
    }

    drawStereoInputMeter (g, { pw - 228, 162, 230, 34 }, inputLevelLeft, inputLevelRight);

    g.setColour (juce::Colour (0xffe18b4b).withAlpha (0.9f));
    g.setFont (boldFont (13.0f));
    drawLeft (g, "Samples every semitone from " + rangeLabel (startNote, octaves) + ". Choose how to use the takes when complete.",
              { 78, 332, pw - 52, 22 });

    const auto knob = gainSlider.getBounds();
    g.setColour (juce::Colour (0xffe8e5dc));
    g.drawText ("GAIN  " + juce::String (inputGainDb, 1) + " dB",
                juce::Rectangle<int> (knob.getX() - 18, knob.getBottom() + 2, knob.getWidth() + 36, 20),
                juce::Justification::centred, true);

    g.setColour (ink);
    drawLeft (g, "THRESHOLD  " + juce::String (juce::roundToInt (thresholdDb)) + " dB", { 578, 392, 260, 24 });
    g.drawText (rangeLabel (startNote, octaves), juce::Rectangle<int> (octavesButton.getX(), 456, octavesButton.getWidth(), 22),
                juce::Justification::centred, true);

    paintCaptions (g);
}

void AutoSampleOverlay::paintCaptions (juce::Graphics& g)
{
    struct Caption { const juce::TextButton& button; const char* text; int length; };

    // The last number is the length of the line leading down to the caption. The middle three
    // buttons sit 130 pixels apart while their captions are 110 + 32 = 142 wide, so neighbours
    // alternate between 46 and 70 to avoid overlapping.
    const Caption captions[] { { midiButton, "SELECT MIDI OUTPUT", 46 }, { startButton, "START SAMPLING", 70 },
                               { stopButton, "STOP SAMPLING", 46 }, { clearButton, "CLEAR SAMPLES", 70 },
                               { octavesButton, "CHOOSE 2, 3 OR 4 OCTAVES", 46 } };

    g.setColour (juce::Colours::white.withAlpha (0.85f));
    g.setFont (boldFont (11.0f));

    for (const auto& caption : captions)
    {
        const auto b = caption.button.getBounds();
        const int cx = b.getX() + b.getWidth() / 2;
        g.drawLine ((float) cx, (float) (b.getBottom() + 5), (float) cx, (float) (b.getBottom() + caption.length), 1.0f);
        g.drawText (caption.text, juce::Rectangle<int> (b.getX() - 16, b.getBottom() + caption.length + 4, b.getWidth() + 32, 18),
                    juce::Justification::centred, true);
    }
}

void AutoSampleOverlay::resized()
{
    const int w = getWidth();
    const int pw = std::max (0, w - 104);
    // Three equal buttons share the panel with 24 pixels at each side and two gaps of 12, which
    // makes 72. At a width of 1000, pw is 896 and bw is 274, placing them at 76, 362 and 648.
    const int bw = (pw - 72) / 3;

    backButton.setBounds (w - 150, 28, 110, 30);
    midiButton.setBounds (52, 526, 260, 30);
    octavesButton.setBounds (w - 312, 526, 260, 30);
    // The two octave buttons straddle the centre of the octaves button, each ending 5 pixels from
    // it.
    octaveDownButton.setBounds (octavesButton.getX() + octavesButton.getWidth() / 2 - 47, 482, 42, 30);
    octaveUpButton.setBounds (octavesButton.getX() + octavesButton.getWidth() / 2 + 5, 482, 42, 30);
    durationButton.setBounds (330, 420, 190, 30);
    gainSlider.setBounds (214, 402, 62, 62);
    thresholdSlider.setBounds (578, 420, 316, 42);
    startButton.setBounds (w / 2 - 168, 526, 110, 30);
    stopButton.setBounds (w / 2 - 38, 526, 110, 30);
    clearButton.setBounds (w / 2 + 92, 526, 110, 30);
    nameEditor.setBounds (212, 248, pw - 186, 34);
    importButton.setBounds (76, 290, bw, 34);
    exportButton.setBounds (88 + bw, 290, bw, 34);
    importExportButton.setBounds (100 + 2 * bw, 290, bw, 34);
}
