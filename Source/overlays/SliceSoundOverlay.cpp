/*
 * Lets the user cut a loaded sample into slices on a waveform panel and hands the result to the
 * processor as a slice program. Cut points live in `plan`, while `definitions` holds notes, name
 * and play settings per slice, so n markers must go with n - 1 definitions. Marker edits change
 * the plan first, then bring the definitions along and record a history step; undo and redo step
 * the plan's history and three parallel vectors here together. Transient detection runs on a
 * second thread with its own plan, and a timer on the message thread collects the result.
 * commitSlices() joins markers and definitions, creating the program's zones first if there is no
 * program yet.
 */
#include "overlays/SliceSoundOverlay.h"

#include "core/PluginProcessor.h"
#include "editor/EditorDialogs.h"
#include "editor/HardwareDrawing.h"

#include <algorithm>
#include <bitset>
#include <cmath>

namespace
{
// The values double as combo box item ids. They start at 1 because JUCE uses id 0 for "nothing
// selected".
enum Mode
{
    manual = 1,
    equalParts = 2,
    transients = 3
};

constexpr float panelX = 60.0f;
constexpr float panelY = 145.0f;
constexpr float panelHeight = 300.0f;
// Shared by frameAt(), xForFrame() and the waveform drawing in paint(). All three must use the
// same inset, or the marker lines drift away from the audio they cut.
constexpr float waveformInset = 8.0f;
// Reach in pixels to either side of a marker line: one drawn at x = 200 can be picked up from 193
// to 207.
constexpr float grabDistance = 7.0f;
constexpr int maxMidiNote = 127;

const juce::Colour buttonColour { 0xff373c40 };
const juce::Colour buttonOnColour { 0xffb96a42 };
const juce::Colour createColour { 0xff338451 };
const juce::Colour fieldColour { 0xff15323c };
const juce::Colour hintColour { 0xff9cb5bc };
const juce::Colour titleColour { 0xffb84a4e };
const juce::Colour panelColour { 0xff020b10 };
const juce::Colour gridColour { 0xff24414b };
const juce::Colour selectionColour { 0xff9fe6f3 };
const juce::Colour markerColour { 0xff72d5ea };
const juce::Colour selectedMarkerColour { 0xfff2a4ba };
const juce::Colour textColour { 0xffb9e5ee };
const juce::Colour analysingColour { 0xfff0a85d };

constexpr const char* boxTitle = "Slice Sound";
constexpr const char* noTransientsText = "No reliable transients found. Try Equal Parts or place markers manually.";
constexpr const char* duplicateNotesText = "Assign each slice a different MIDI note.";

// A function's rounding: to nearest, halves to the even neighbour.
int rounded (double value)
{
    // std::nearbyint follows the current floating-point rounding mode, by default half to even:
    // 2.5 gives 2 and 3.5 gives 4, where std::round would give 3 for the first.
    return (int) std::nearbyint (value);
}

// Makes one pass with one bit per MIDI note and stops at the first note that is out of range or
// already taken: 36, 37, 36 fails at the third slice. An empty list passes.
bool notesAreUsable (const std::vector<ZUVSliceDefinition>& slices)
{
    std::bitset<maxMidiNote + 1> seen;

    for (const auto& slice : slices)
    {
        // The range test has to come first: std::bitset's operator[] does no bounds check, and the
        // short circuit keeps a negative or too large note from being used as an index.
        if (! juce::isPositiveAndNotGreaterThan (slice.note, maxMidiNote) || seen[(size_t) slice.note])
            return false;

        seen.set ((size_t) slice.note);
    }

    return true;
}
} // namespace

//==============================================================================
SliceSoundOverlay::SliceSoundOverlay (ZUVBrovSamplerAudioProcessor& p, WaveformDisplayCache& cache,
                                      std::function<void()> closeCallback)
    : processor (p), waveformCache (cache), onClose (std::move (closeCallback))
{
    // Tells JUCE that it need not paint what lies behind, so paint() has to cover the whole
    // component.
    setOpaque (true);
    // Ranges and start values are set before any handler is attached, so the set-up cannot run a
    // handler or record a history step.
    styleControls();
    attachHandlers();
}

SliceSoundOverlay::~SliceSoundOverlay()
{
    // The name editor may lose the focus while the members it would record into are going.
    nameEditor.onFocusLost = nullptr;
    // The order matters: first no more timer callbacks, then the cancel flag, then the wait for
    // the worker. The worker writes into members of this object, and destroying a std::thread that
    // is still joinable ends the process.
    stopTimer();
    cancelRequested = true;

    if (analysisThread.joinable())
        analysisThread.join();
}

void SliceSoundOverlay::styleControls()
{
    const std::pair<juce::TextButton*, const char*> buttons[] = {
        { &backButton, "backButton" },       { &applyButton, "applyButton" },       { &addMarkerButton, "addMarkerButton" },
        { &removeMarkerButton, "removeMarkerButton" }, { &cancelButton, "cancelButton" }, { &undoButton, "undoButton" },
        { &redoButton, "redoButton" },       { &zoomInButton, "zoomInButton" },     { &zoomOutButton, "zoomOutButton" },
        { &playSliceButton, "playSliceButton" }, { &playAllButton, "playAllButton" }, { &stopButton, "stopButton" },
        { &createButton, "createButton" },
    };

    for (auto [button, id] : buttons)
    {
        button->setComponentID (id);
        button->setColour (juce::TextButton::buttonColourId, buttonColour);
        button->setColour (juce::TextButton::buttonOnColourId, buttonOnColour);
        button->setColour (juce::TextButton::textColourOffId, juce::Colours::white);
        button->setColour (juce::TextButton::textColourOnId, juce::Colours::white);
        button->setLookAndFeel (&hardwareLookAndFeel);
        addAndMakeVisible (button);
    }

    // Has to follow the loop, which gave this button the common colours. Both states get the same
    // colour, so it looks alike on and off.
    createButton.setColour (juce::TextButton::buttonColourId, createColour);
    createButton.setColour (juce::TextButton::buttonOnColourId, createColour);
    // The loop made all buttons visible; this one is shown by setAnalysisControls() while an
    // analysis runs.
    cancelButton.setVisible (false);

    addMarkerButton.setTooltip ("ADD MARKER IN SELECTED SLICE");
    removeMarkerButton.setTooltip ("REMOVE SELECTED MARKER");
    zoomInButton.setTooltip ("ZOOM IN WAVEFORM");
    zoomOutButton.setTooltip ("ZOOM OUT WAVEFORM");

    modeBox.addItem ("MANUAL", manual);
    modeBox.addItem ("EQUAL PARTS", equalParts);
    modeBox.addItem ("TRANSIENTS", transients);
    modeBox.setSelectedId (manual, juce::dontSendNotification);
    // The mode was selected without notification, so modeChanged() did not run and the button has
    // to be disabled by hand.
    applyButton.setEnabled (false);
    // The ids are one above the values stored in a definition, since an id cannot be 0: ONE-SHOT
    // is id 1 and mode 0, GATE is id 2 and mode 1. The direction box works the same way, so
    // REVERSE is stored as 1.
    playbackBox.addItem ("ONE-SHOT", 1);
    playbackBox.addItem ("GATE", 2);
    directionBox.addItem ("FORWARD", 1);
    directionBox.addItem ("REVERSE", 2);

    const std::pair<juce::ComboBox*, const char*> boxes[] = {
        { &modeBox, "modeBox" }, { &playbackBox, "playbackBox" }, { &directionBox, "directionBox" }
    };

    for (auto [box, id] : boxes)
    {
        box->setComponentID (id);
        box->setColour (juce::ComboBox::backgroundColourId, fieldColour);
        box->setColour (juce::ComboBox::textColourId, juce::Colours::white);
        addAndMakeVisible (box);
    }

    struct SliderSetup
    {
        juce::Slider* slider;
        const char* id;
        double minimum, maximum, step, value;
    };

    const SliderSetup sliders[] = {
        { &partsSlider, "partsSlider", 2.0, 127.0, 1.0, 16.0 },
        { &sensitivitySlider, "sensitivitySlider", 0.0, 1.0, 0.01, 0.5 },
        { &firstNoteSlider, "firstNoteSlider", 0.0, 127.0, 1.0, 36.0 },
        { &noteSlider, "noteSlider", 0.0, 127.0, 1.0, 0.0 },
        { &rootSlider, "rootSlider", 0.0, 127.0, 1.0, 0.0 },
        { &minimumGapSlider, "minimumGapSlider", 5.0, 100.0, 1.0, 5.0 },
    };

    for (const auto& s : sliders)
    {
        s.slider->setComponentID (s.id);
        s.slider->setSliderStyle (juce::Slider::LinearHorizontal);
        s.slider->setTextBoxStyle (juce::Slider::TextBoxRight, false, 55, 26);
        s.slider->setColour (juce::Slider::textBoxTextColourId, juce::Colours::white);
        s.slider->setColour (juce::Slider::textBoxBackgroundColourId, fieldColour);
        addAndMakeVisible (s.slider);
        // The range goes before the value because a slider clamps what it is given: with JUCE's
        // default range of 0 to 10, the 16 parts would end up as 10.
        s.slider->setRange (s.minimum, s.maximum, s.step);
        s.slider->setValue (s.value, juce::dontSendNotification);
    }

    nameEditor.setComponentID ("nameEditor");
    nameEditor.setColour (juce::TextEditor::backgroundColourId, fieldColour);
    nameEditor.setColour (juce::TextEditor::textColourId, juce::Colours::white);
    nameEditor.setTextToShowWhenEmpty ("SLICE NAME", hintColour);
    addAndMakeVisible (nameEditor);
    enabledToggle.setComponentID ("enabledToggle");
    addAndMakeVisible (enabledToggle);
    edgeFadeToggle.setComponentID ("edgeFadeToggle");
    edgeFadeToggle.setToggleState (true, juce::dontSendNotification);
    addAndMakeVisible (edgeFadeToggle);
}

void SliceSoundOverlay::attachHandlers()
{
    modeBox.onChange = [this] { modeChanged(); };
    // Takes the one off again that separates item ids from stored values; updateSliceControls()
    // adds it back when showing a slice.
    playbackBox.onChange = [this] { changeSelectedDefinition ([this] (auto& d) { d.mode = playbackBox.getSelectedId() - 1; }); };
    directionBox.onChange = [this] { changeSelectedDefinition ([this] (auto& d) { d.direction = directionBox.getSelectedId() - 1; }); };

    backButton.onClick = [this] { close(); };
    applyButton.onClick = [this] { applyClicked(); };
    addMarkerButton.onClick = [this] { addMarkerClicked(); };
    removeMarkerButton.onClick = [this] { removeMarkerClicked(); };
    // Merely raises the flag. The worker polls it, and timerCallback() tidies up once the worker
    // has reported that it is done.
    cancelButton.onClick = [this] { cancelRequested = true; };
    undoButton.onClick = [this] { undoClicked(); };
    redoButton.onClick = [this] { redoClicked(); };
    zoomInButton.onClick = [this] { zoomIn(); };
    zoomOutButton.onClick = [this] { zoomOut(); };
    playSliceButton.onClick = [this] { playSlice(); };
    playAllButton.onClick = [this] { playAll(); };
    stopButton.onClick = [this] { processor.stopSlicePreview(); };
    createButton.onClick = [this] { commitSlices(); };

    enabledToggle.onClick = [this] { changeSelectedDefinition ([this] (auto& d) { d.enabled = enabledToggle.getToggleState(); }); };
    // The fade belongs to the whole program and not to a slice, so there is no definition to
    // change; recordHistory() reads the toggle itself.
    edgeFadeToggle.onClick = [this]
    {
        if (hasSample())
            recordSettingsStep();
    };

    minimumGapSlider.onValueChange = [this] { minimumGapChanged(); };
    firstNoteSlider.onValueChange = [this] { firstNoteChanged(); };
    noteSlider.onValueChange = [this]
    {
        changeSelectedDefinition ([this] (auto& d) { d.note = rounded (noteSlider.getValue()); });
        repaint();
    };
    rootSlider.onValueChange = [this] { changeSelectedDefinition ([this] (auto& d) { d.root = rounded (rootSlider.getValue()); }); };

    // Each keystroke goes straight into the definition but takes no history step. nameCommitted()
    // records the step on Return or when the focus leaves, so a typed name costs one undo and not
    // one per letter.
    nameEditor.onTextChange = [this]
    {
        if (! updatingControls && juce::isPositiveAndBelow (selectedSlice, (int) definitions.size()))
            definitions[(size_t) selectedSlice].name = nameEditor.getText();
    };
    nameEditor.onReturnKey = [this] { nameCommitted(); };
    nameEditor.onFocusLost = [this] { nameCommitted(); };
}

void SliceSoundOverlay::resized()
{
    // Most places are fixed and match the caption coordinates in paint(), so a control and its
    // caption must be moved together. The right-hand controls follow the width: at 1240 the name
    // editor is 230 wide and the create button starts at 960.
    const auto width = getWidth();

    modeBox.setBounds (60, 515, 245, 29);
    playbackBox.setBounds (60, 99, 150, 29);
    directionBox.setBounds (230, 99, 150, 29);
    partsSlider.setBounds (330, 515, 235, 29);
    sensitivitySlider.setBounds (590, 515, 245, 29);
    firstNoteSlider.setBounds (60, 634, 245, 30);
    noteSlider.setBounds (540, 99, 180, 29);
    rootSlider.setBounds (745, 99, 180, 29);
    minimumGapSlider.setBounds (540, 634, 220, 30);
    edgeFadeToggle.setBounds (330, 634, 170, 30);
    enabledToggle.setBounds (405, 99, 110, 29);
    nameEditor.setBounds (950, 99, std::max (150, width - 1010), 29);
    backButton.setBounds (width - 170, 35, 110, 30);
    applyButton.setBounds (860, 515, 125, 29);
    addMarkerButton.setBounds (60, 563, 46, 29);
    removeMarkerButton.setBounds (112, 563, 46, 29);
    cancelButton.setBounds (995, 515, 125, 29);
    undoButton.setBounds (180, 563, 92, 29);
    redoButton.setBounds (280, 563, 92, 29);
    zoomInButton.setBounds (400, 563, 46, 29);
    zoomOutButton.setBounds (452, 563, 46, 29);
    playSliceButton.setBounds (666, 563, 126, 29);
    playAllButton.setBounds (530, 563, 126, 29);
    stopButton.setBounds (802, 563, 80, 29);
    createButton.setBounds (width - 280, 634, 220, 33);
}

//==============================================================================
juce::Rectangle<float> SliceSoundOverlay::waveformBounds() const
{
    // Leaves 60 pixels on either side but does not shrink below 300: a component 1240 wide gets a
    // panel from x = 60 to 1180.
    return { panelX, panelY, (float) std::max (300, getWidth() - 120), panelHeight };
}

// Positions are mapped in double: in single precision a sample longer than 2^24 frames could
// only be cut at every other frame or coarser.
int SliceSoundOverlay::frameAt (float x) const
{
    const auto frames = sourceBuffer != nullptr ? (double) sourceBuffer->getNumSamples() : 0.0;
    const auto inner = std::max (0.0, (double) waveformBounds().getWidth() - 2.0 * waveformInset);
    // The position within the inset waveform, clamped to 0..1, so a pointer dragged past either
    // edge yields the frame at that edge of the view.
    const auto t = inner > 0.0 ? juce::jlimit (0.0, 1.0, ((double) x - (panelX + waveformInset)) / inner) : 0.0;
    // The view is held as fractions of the sample. With 100000 frames, a start of 0.25, a width of
    // 0.5 and the pointer in the middle, this gives 0.25 + 0.5 * 0.5 = 0.5, hence frame 50000. The
    // far right of a full view gives the frame count itself, one past the last frame.
    return rounded (frames * (t * (double) viewWidth + (double) viewStart));
}

// The inverse of frameAt(), but without its clamp: a frame outside the view gets an x outside the
// waveform, and paint() relies on clipping for those. In a panel 1120 wide showing 0.25 to 0.75,
// frame 50000 of 100000 lands at 0.25 / 0.5 * 1104 + 68 = 620. The division holds because zooming
// keeps the view at least 0.01 wide.
float SliceSoundOverlay::xForFrame (int frame) const
{
    const auto frames = sourceBuffer != nullptr ? (double) sourceBuffer->getNumSamples() : 0.0;
    const auto inner = std::max (0.0, (double) waveformBounds().getWidth() - 2.0 * waveformInset);
    const auto fraction = frames > 0.0 ? (double) frame / frames : 0.0;
    return (float) ((fraction - (double) viewStart) / (double) viewWidth * inner + (panelX + waveformInset));
}

int SliceSoundOverlay::firstNote() const
{
    return rounded (firstNoteSlider.getValue());
}

double SliceSoundOverlay::sourceRate() const
{
    return processor.getZoneSourceRate (sourceZone);
}

int SliceSoundOverlay::sliceCount() const
{
    // The markers include both outer borders, so five markers enclose four slices.
    return (int) plan.markers().size() - 1;
}

ZUVSliceDefinition SliceSoundOverlay::newDefinition (int note) const
{
    // Root and note start out equal, which firstNoteChanged() takes as the sign that the root
    // should follow the note. The start and end are filled in later, by commitSlices().
    ZUVSliceDefinition d;
    d.id = juce::Uuid().toString();
    d.note = d.root = note;
    return d;
}

//==============================================================================
bool SliceSoundOverlay::open()
{
    // Returns false and leaves the overlay closed if the selected zone cannot be sliced. Otherwise
    // it resumes the program that the zone belongs to, or starts with a single slice over the
    // sample's start and end settings.
    const auto selected = juce::jlimit (0, ZUVBrovSamplerAudioProcessor::numZones - 1, processor.getSelectedZone());
    sourceZone = selected;
    programIndex = -1;

    const auto programs = processor.getSlicePrograms();
    const ZUVSliceProgram* program = nullptr;

    // Ends at the first match. If the selected zone is one of a program's slices, the source zone
    // switches to that program's source, so the whole set is edited. `program` points into the
    // local `programs`, which therefore has to outlive its last use below.
    for (size_t i = 0; i < programs.size() && program == nullptr; ++i)
    {
        const auto& candidate = programs[i];
        const auto holdsSelected = std::any_of (candidate.slices.begin(), candidate.slices.end(),
                                                [selected] (const ZUVSliceDefinition& s) { return s.zone == selected; });

        if (candidate.sourceZone == selected || holdsSelected)
        {
            program = &candidate;
            sourceZone = candidate.sourceZone;
            programIndex = (int64_t) i;
        }
    }

    // The zone reports a slice range although no program claims it, so there is nothing to resume,
    // and it is not treated as a fresh source either.
    if (program == nullptr && processor.getZoneSliceRange (selected).second > 0)
        return false;

    {
        // The lock covers just the taking of the handle and is released before the longer work
        // below. The handle then keeps the samples alive even if the processor moves on to another
        // buffer.
        const juce::ScopedLock sl (processor.getProcessorLock());
        sourceBuffer = processor.getCurrentSampleBuffer();
    }

    // A refusal from here on leaves the overlay closed, so it lets go of the sample again.
    const auto refuse = [this]
    {
        sourceBuffer.reset();
        return false;
    };

    if (sourceBuffer == nullptr)
        return false;

    const auto frames = sourceBuffer->getNumSamples();

    if (! plan.reset (frames, sourceRate()))
        return refuse();

    definitions.clear();

    if (program == nullptr)
    {
        const auto rawStart = (double) processor.getValueTreeState().getRawParameterValue ("sampleStart")->load();
        const auto rawEnd = (double) processor.getValueTreeState().getRawParameterValue ("sampleEnd")->load();
        // The settings are fractions of the sample: 1000 frames with 0.25 and 0.75 give the region
        // 250 to 750. Stopping the start at the last frame leaves room for at least one; an end of
        // 0.2 would lie before the start, so the region becomes 250 to 251.
        const auto start = juce::jlimit (0, frames - 1, rounded (frames * rawStart));
        const auto end = rounded (frames * rawEnd);

        if (! plan.setRegion (start, end > start ? std::min (end, frames) : start + 1))
            return refuse();

        // Has to come before firstNote() is read: the slider may still hold a value from the last
        // time the panel was open, and the new range clamps it.
        fitFirstNoteRange();
        definitions.push_back (newDefinition (firstNote()));
    }
    else
    {
        if (! plan.setRegion (program->regionStart, program->regionEnd))
            return refuse();

        // Rebuilds the marker list from the region start and the end of each slice: slices 0 to
        // 100 and 100 to 250 give 0, 100, 250.
        std::vector<int> markers { program->regionStart };

        for (const auto& slice : program->slices)
        {
            // A marker list can only describe slices that touch, so a gap or an overlap between
            // stored slices refuses the program.
            if (slice.start != markers.back())
                return refuse();

            markers.push_back (slice.end);
        }

        if (! plan.restoreMarkers (std::move (markers)))
            return refuse();

        definitions = program->slices;
        // The range depends on the markers just restored and must be set before the value, which
        // would otherwise be clamped to the old range.
        fitFirstNoteRange();
        firstNoteSlider.setValue (program->firstNote, juce::dontSendNotification);
        // The panel has a single fade switch, so the first slice's zone speaks for the whole
        // program.
        edgeFadeToggle.setToggleState (processor.getZoneSliceFade (program->slices.front().zone),
                                       juce::dontSendNotification);
    }

    minimumGapSlider.setValue (5.0, juce::dontSendNotification);
    // The opened state is the first history entry, the one that undo can go back to. The three
    // vectors share one index and must keep equal lengths.
    definitionHistory = { definitions };
    firstNoteHistory = { firstNote() };
    edgeFadeHistory = { edgeFadeToggle.getToggleState() };
    definitionHistoryIndex = 0;

    refreshCreateCaption();
    // The mode box keeps its choice from one opening to the next, so the button has to follow it
    // here.
    applyButton.setEnabled (modeBox.getSelectedId() != manual);

    selectedSlice = 0;
    updateSliceControls();
    viewStart = 0.0f;
    viewWidth = 1.0f;
    setVisible (true);
    toFront (false);
    repaint();
    return true;
}

void SliceSoundOverlay::close()
{
    stopTimer();
    cancelRequested = true;

    if (analysisThread.joinable())
        analysisThread.join();

    // With the timer stopped, timerCallback() can no longer unlock the controls, so closing in the
    // middle of an analysis has to do it here.
    setAnalysisControls (false);
    processor.stopSlicePreview();
    sourceBuffer.reset();
    setVisible (false);
}

// The caption follows what the processor holds: once a program of this source exists at
// `programIndex`, a further press updates it, even after an update that failed.
void SliceSoundOverlay::refreshCreateCaption()
{
    bool exists = false;

    if (programIndex >= 0)
    {
        const auto programs = processor.getSlicePrograms();
        // The index alone is not enough, because another program may sit at that place; its source
        // zone has to match as well.
        exists = (size_t) programIndex < programs.size() && programs[(size_t) programIndex].sourceZone == sourceZone;
    }

    createButton.setButtonText (exists ? "UPDATE SLICES" : "CREATE SLICES");
}

void SliceSoundOverlay::setAnalysisControls (bool analysing)
{
    // Locks the controls that would alter the markers, their gap or the history while the worker
    // runs, since its result is later committed to the same plan. The note sliders and the preview
    // buttons stay usable.
    cancelButton.setVisible (analysing);

    for (auto* c : std::initializer_list<juce::Component*> { &applyButton, &addMarkerButton, &removeMarkerButton, &undoButton,
                                                             &redoButton, &createButton, &minimumGapSlider, &modeBox })
        c->setEnabled (! analysing);
}

//==============================================================================
void SliceSoundOverlay::reconcileDefinitions()
{
    // Brings the definitions to one per slice after the markers changed, working at the end of the
    // list alone. A caller that adds or removes a marker in the middle must first insert or erase
    // the matching definition, or the settings slide over to neighbouring slices.
    const auto n = (int) plan.markers().size();

    {
        // Keeps firstNoteChanged() from renumbering the slices should the narrower range move the
        // slider.
        const juce::ScopedValueSetter<bool> quiet (updatingControls, true);
        fitFirstNoteRange();
    }

    if ((int) definitions.size() > n - 1)
        definitions.resize ((size_t) std::max (0, n - 1));

    // New slices continue the note row: with first note 36 and one definition left, three more get
    // 37, 38 and 39. The range set above keeps the last of them within 127.
    while ((int) definitions.size() < n - 1)
        definitions.push_back (newDefinition (firstNote() + (int) definitions.size()));

    updateSelection();
}

// The first note leaves room for every slice below 128; a value above is clamped silently.
void SliceSoundOverlay::fitFirstNoteRange()
{
    // With 17 markers, hence 16 slices, the maximum is 127 + 2 - 17 = 112, and the slices then
    // fill 112 to 127.
    firstNoteSlider.setRange (0.0, (double) (maxMidiNote + 2 - (int) plan.markers().size()), 1.0);
}

void SliceSoundOverlay::updateSliceControls()
{
    if (! juce::isPositiveAndBelow (selectedSlice, (int) definitions.size()))
        return;

    // The handlers of these controls write into the selected definition and record a step, so the
    // flag keeps a mere refresh from counting as an edit.
    const juce::ScopedValueSetter<bool> quiet (updatingControls, true);
    const auto& d = definitions[(size_t) selectedSlice];
    playbackBox.setSelectedId (d.mode + 1, juce::dontSendNotification);
    directionBox.setSelectedId (d.direction + 1, juce::dontSendNotification);
    enabledToggle.setToggleState (d.enabled, juce::dontSendNotification);
    noteSlider.setValue (d.note, juce::dontSendNotification);
    rootSlider.setValue (d.root, juce::dontSendNotification);
    nameEditor.setText (d.name, false);
}

void SliceSoundOverlay::updateSelection()
{
    // The last slice has the index of the marker before the final one: five markers allow 0 to 3.
    // An index of -1 becomes 0.
    selectedSlice = juce::jlimit (0, std::max (0, (int) plan.markers().size() - 2), selectedSlice);
    updateSliceControls();
}

void SliceSoundOverlay::recordHistory()
{
    // Drops what could have been redone. With the index at 2 out of five entries, the first three
    // stay and the new state becomes entry 3. Call this once for each step the plan has taken,
    // after the edit, because an entry holds the state that the edit led to.
    const auto keep = definitionHistoryIndex + 1;
    definitionHistory.resize (keep);
    firstNoteHistory.resize (keep);
    edgeFadeHistory.resize (keep);

    definitionHistory.push_back (definitions);
    firstNoteHistory.push_back (firstNote());
    edgeFadeHistory.push_back (edgeFadeToggle.getToggleState());
    ++definitionHistoryIndex;

    // The limit is the plan's own constant, as both histories have to cover the same steps.
    // Dropping the oldest entry shifts the rest down, so the index goes down with them.
    if (definitionHistory.size() > ZUVSliceSoundPlan::maxHistory)
    {
        definitionHistory.erase (definitionHistory.begin());
        firstNoteHistory.erase (firstNoteHistory.begin());
        edgeFadeHistory.erase (edgeFadeHistory.begin());
        --definitionHistoryIndex;
    }
}

void SliceSoundOverlay::restoreHistory()
{
    // The caller has already moved the index; one past the end leaves the controls and definitions
    // as they are.
    if (definitionHistoryIndex >= definitionHistory.size())
        return;

    definitions = definitionHistory[definitionHistoryIndex];

    // The step's marker count may differ from the one the note range was last set for: set it
    // again, so the restored first note never reaches past 127 with the restored slices.
    fitFirstNoteRange();
    firstNoteSlider.setValue (firstNoteHistory[definitionHistoryIndex], juce::dontSendNotification);
    edgeFadeToggle.setToggleState (edgeFadeHistory[definitionHistoryIndex], juce::dontSendNotification);
    // The restored step may have fewer slices than the current selection assumes, so the selection
    // is clamped before its controls are refreshed.
    updateSelection();
}

// A settings change that leaves the markers alone still takes one step of the shared history.
void SliceSoundOverlay::recordSettingsStep()
{
    // If the plan takes no step, none is recorded here either, or one undo would no longer reach
    // the same state on both sides.
    if (plan.checkpoint())
        recordHistory();
}

void SliceSoundOverlay::changeSelectedDefinition (const std::function<void (ZUVSliceDefinition&)>& change)
{
    if (updatingControls || ! juce::isPositiveAndBelow (selectedSlice, (int) definitions.size()))
        return;

    change (definitions[(size_t) selectedSlice]);
    recordSettingsStep();
}

//==============================================================================
void SliceSoundOverlay::modeChanged()
{
    // Choosing a mode leaves the markers alone; they change when the apply button is pressed.
    const auto mode = modeBox.getSelectedId();
    applyButton.setEnabled (mode != manual);
    applyButton.setButtonText (mode == transients ? "REANALYZE" : "APPLY");
}

void SliceSoundOverlay::applyClicked()
{
    // Equal parts are applied at once, while transients merely start the worker here and are taken
    // over in timerCallback(). If the plan refuses the division, markers, definitions and history
    // all stay as they were.
    const auto mode = modeBox.getSelectedId();

    if (mode == equalParts)
    {
        if (plan.equalParts (rounded (partsSlider.getValue())))
        {
            selectedSlice = 0;
            reconcileDefinitions();
            recordHistory();
            updateSliceControls();
            repaint();
        }
    }
    else if (mode == transients && hasSample())
    {
        startAnalysis();
    }
}

void SliceSoundOverlay::addMarkerClicked()
{
    const auto& m = plan.markers();

    if (! juce::isPositiveAndBelow (selectedSlice, (int) m.size() - 1))
        return;

    // Added in 64 bits because two large frame numbers can exceed an int: 1500000000 + 1600000000
    // would overflow, though their middle, 1550000000, fits.
    const auto frame = (int) (((int64_t) m[(size_t) selectedSlice] + m[(size_t) selectedSlice + 1]) / 2);

    if (! plan.add (frame))
        return;

    insertDefinitionAfterSelectedSlice();
    updateSliceControls();
    repaint();
}

// A marker just added split the selected slice: its second half gets a definition of its own.
void SliceSoundOverlay::insertDefinitionAfterSelectedSlice()
{
    // Splitting slice 1 of three puts the new definition at index 2 and moves the old third one to
    // 3. This has to happen before reconcileDefinitions(), which would otherwise append one at the
    // end and leave the later slices with the wrong settings.
    const auto position = std::min ((size_t) selectedSlice + 1, definitions.size());
    definitions.insert (definitions.begin() + (long) position,
                        newDefinition (std::min (maxMidiNote, firstNote() + selectedSlice + 1)));
    reconcileDefinitions();
    recordHistory();
}

void SliceSoundOverlay::removeMarkerClicked()
{
    // A slice has the index of the marker on its left, so removing that marker joins the slice to
    // the one before it. With markers 0, 100, 200, 300 and slice 2 selected, marker 200 goes, the
    // third definition is erased, and slice 1 now runs from 100 to 300 and becomes the selected
    // one.
    if (! plan.remove (selectedSlice))
        return;

    if (juce::isPositiveAndBelow (selectedSlice, (int) definitions.size()))
        definitions.erase (definitions.begin() + selectedSlice);

    --selectedSlice;
    reconcileDefinitions();
    recordHistory();
    updateSliceControls();
    repaint();
}

void SliceSoundOverlay::undoClicked()
{
    // The plan goes first and decides whether there is a step at all; the index follows it, so
    // that markers and definitions come from the same step.
    if (! plan.undo())
        return;

    definitionHistoryIndex = definitionHistoryIndex > 0 ? definitionHistoryIndex - 1 : 0;
    restoreHistory();
    repaint();
}

void SliceSoundOverlay::redoClicked()
{
    if (! plan.redo())
        return;

    ++definitionHistoryIndex;
    restoreHistory();
    repaint();
}

void SliceSoundOverlay::zoomIn()
{
    viewWidth = std::max (0.01f, viewWidth * 0.5f);
    // Uses the width already halved, so the start moves by a quarter of the old width and the
    // middle stays put: a view from 0 to 1 becomes 0.25 to 0.75.
    viewStart = juce::jlimit (0.0f, 1.0f - viewWidth, viewStart + viewWidth * 0.5f);
    repaint();
}

void SliceSoundOverlay::zoomOut()
{
    viewWidth = std::min (1.0f, viewWidth * 2.0f);
    // Undoes a zoom-in step: start 0.25 and width 0.5 go back to 0 and 1. Near the ends the clamp
    // wins over keeping the middle, so the view stays within the sample.
    viewStart = juce::jlimit (0.0f, 1.0f - viewWidth, viewStart - viewWidth * 0.25f);
    repaint();
}

void SliceSoundOverlay::playAll()
{
    // Plays the region forward and without fades, whatever the fade switch and the slices'
    // directions say.
    if (hasSample())
        processor.startSlicePreview (sourceZone, plan.getRegionStart(), plan.getRegionEnd(), false, false);
}

void SliceSoundOverlay::playSlice()
{
    const auto& m = plan.markers();

    if (! hasSample() || ! juce::isPositiveAndBelow (selectedSlice, sliceCount()))
        return;

    // Direction 1 is reverse. The bounds come from the plan, so edits are heard before they are
    // committed.
    const auto reverse = juce::isPositiveAndBelow (selectedSlice, (int) definitions.size())
                      && definitions[(size_t) selectedSlice].direction == 1;
    processor.startSlicePreview (sourceZone, m[(size_t) selectedSlice], m[(size_t) selectedSlice + 1],
                                 edgeFadeToggle.getToggleState(), reverse);
}

void SliceSoundOverlay::minimumGapChanged()
{
    if (! hasSample())
        return;

    const auto rate = sourceRate();

    // If the plan refuses the gap, the slider goes back to the one in force, converted from frames
    // to milliseconds: 441 frames at 44100 Hz show as 10. Doing so silently keeps this handler
    // from calling itself.
    if (! plan.setMinimumGap (minimumGapSlider.getValue(), rate))
        minimumGapSlider.setValue (plan.getMinSliceFrames() * 1000.0 / rate, juce::dontSendNotification);
}

void SliceSoundOverlay::firstNoteChanged()
{
    if (updatingControls || definitions.empty())
        return;

    const auto first = firstNote();

    // Numbers all slices upwards from the first note and so replaces notes that were set one by
    // one.
    for (size_t i = 0; i < definitions.size(); ++i)
    {
        auto& d = definitions[i];
        const auto note = std::min (maxMidiNote, first + (int) i);

        // Has to be tested before the note is overwritten. When the first note goes from 36 to 48,
        // slice 2 with note and root 38 gets 50 for both, while a root of 60 set by hand stays at
        // 60.
        if (d.root == d.note)
            d.root = note;

        d.note = note;
    }

    recordSettingsStep();
    updateSliceControls();
    repaint();
}

void SliceSoundOverlay::nameCommitted()
{
    if (! juce::isPositiveAndBelow (selectedSlice, (int) definitions.size())
        || definitionHistoryIndex >= definitionHistory.size())
        return;

    // Typing has already changed the definition, so the name is compared with the current history
    // entry. This keeps Return followed by a loss of focus from recording the same name twice.
    const auto& recorded = definitionHistory[definitionHistoryIndex];
    const auto sel = (size_t) selectedSlice;

    if (sel >= recorded.size() || recorded[sel].name != definitions[sel].name)
        recordSettingsStep();
}

//==============================================================================
void SliceSoundOverlay::mouseDown (const juce::MouseEvent& e)
{
    if (isAnalysing() || ! hasSample() || ! waveformBounds().contains (e.position))
        return;

    dragMarker = -1;
    const auto& m = plan.markers();
    const auto n = (int) m.size();

    // Leaves out the first and last marker, the borders of the region, which cannot be dragged.
    // Markers are tried before panning and selecting, the leftmost one in reach wins, and taking
    // one also selects the slice to its right.
    for (int i = 1; i < n - 1; ++i)
    {
        if (std::abs (xForFrame (m[(size_t) i]) - e.position.x) <= grabDistance)
        {
            dragMarker = i;
            selectedSlice = i;
            updateSliceControls();
            repaint();
            return;
        }
    }

    if (e.mods.isRightButtonDown())
    {
        panning = true;
        panStartX = e.x;
        panStartViewStart = viewStart;
        return;
    }

    const auto frame = frameAt (e.position.x);
    // Finds the slice around the frame: with markers 0, 100, 200, frame 150 gives 2 - 1 = slice 1,
    // and frame 100 also belongs to slice 1. Frames before the first or after the last marker are
    // clamped to the nearest slice.
    const auto atOrBefore = (int) (std::upper_bound (m.begin(), m.end(), frame) - m.begin());
    selectedSlice = juce::jlimit (0, std::max (0, n - 2), atOrBefore - 1);

    // plan.add() stands last because it changes the plan, which must happen only on a double click
    // in manual mode. The selection still names the slice that was split, as the insertion
    // expects.
    if (modeBox.getSelectedId() == manual && e.getNumberOfClicks() >= 2 && plan.add (frame))
        insertDefinitionAfterSelectedSlice();

    updateSliceControls();
    repaint();
}

void SliceSoundOverlay::mouseDrag (const juce::MouseEvent& e)
{
    if (isAnalysing() || ! hasSample())
        return;

    if (dragMarker > 0)
    {
        // Moving a marker leaves the number of slices alone, so the definitions need no matching,
        // only a history entry for the step.
        if (plan.move (dragMarker, frameAt (e.position.x)))
        {
            recordHistory();
            repaint();
        }
    }
    else if (panning)
    {
        const auto width = waveformBounds().getWidth();
        // Measured from where the drag began, so small errors do not add up over many events. In a
        // panel 1120 wide with a view of 0.5, dragging 112 pixels to the right moves the start
        // back by 0.05.
        viewStart = juce::jlimit (0.0f, 1.0f - viewWidth, panStartViewStart - (e.position.x - (float) panStartX) / width * viewWidth);
        repaint();
    }
}

void SliceSoundOverlay::mouseUp (const juce::MouseEvent&)
{
    dragMarker = -1;
    panning = false;
}

void SliceSoundOverlay::mouseWheelMove (const juce::MouseEvent& e, const juce::MouseWheelDetails& wheel)
{
    const auto panel = waveformBounds();

    if (! panel.contains (e.position))
        return;

    const auto factor = wheel.deltaY > 0.0f ? 0.8f : 1.25f;
    const auto newWidth = juce::jlimit (0.01f, 1.0f, viewWidth * factor);
    const auto anchor = juce::jlimit (0.0f, 1.0f, (e.position.x - panelX) / panel.getWidth());
    // Keeps the spot under the pointer nearly still: from a full view with the pointer a quarter
    // of the way in, the width becomes 0.8 and the start 0.2 * 0.25 = 0.05, and 0.05 + 0.8 * 0.25
    // is 0.25 again. The old width is needed here, so it is replaced afterwards.
    viewStart = juce::jlimit (0.0f, 1.0f - newWidth, viewStart + (viewWidth - newWidth) * anchor);
    viewWidth = newWidth;
    repaint();
}

//==============================================================================
void SliceSoundOverlay::startAnalysis()
{
    if (isAnalysing() || ! hasSample())
        return;

    // The worker and the timer both use these values, so they are reset before the thread starts.
    cancelRequested = false;
    analysisDone = false;
    analysisProgress = 0.0;
    analysisSucceeded = false;
    detectedMarkers.clear();
    setAnalysisControls (true);

    // Settings are read here, on the message thread, and captured by value, so the worker touches
    // neither controls nor the visible plan. Its own handle keeps the samples alive. An earlier
    // thread must have been joined by now, since assigning over a joinable std::thread ends the
    // process.
    analysisThread = std::thread ([this, buffer = sourceBuffer, rate = processor.getZoneSourceRate (sourceZone),
                                   start = plan.getRegionStart(), end = plan.getRegionEnd(),
                                   sensitivity = (float) sensitivitySlider.getValue(),
                                   gap = minimumGapSlider.getValue()]() mutable
    {
        {
            ZUVSliceSoundPlan worker;

            if (worker.reset (buffer->getNumSamples(), rate) && worker.setRegion (start, end)
                && worker.setMinimumGap (gap, rate))
            {
                analysisSucceeded = worker.detectTransients (*buffer, rate, sensitivity,
                                                             [this] (double v) { analysisProgress = v; },
                                                             [this] { return cancelRequested.load(); });

                if (analysisSucceeded && ! cancelRequested)
                    detectedMarkers = worker.markers();
            }

            // Comes after the result has been written, because timerCallback() takes this flag as
            // leave to collect it; it is also set when the worker's plan refused its settings.
            analysisDone = true;
        }

        buffer.reset();
    });

    startTimerHz (30);
}

void SliceSoundOverlay::timerCallback()
{
    // Keeps the percentage moving while the worker runs.
    repaint();

    if (! analysisDone)
        return;

    // Stopped first, so that one finished analysis is handled once.
    stopTimer();

    if (analysisThread.joinable())
        analysisThread.join();

    setAnalysisControls (false);

    // A cancelled run leaves markers, definitions and history untouched and shows no message.
    if (cancelRequested)
        return;

    // The message below covers both outcomes that lead there: nothing usable was detected, or the
    // plan refused the detected markers.
    if (analysisSucceeded && plan.commit (std::move (detectedMarkers)))
    {
        selectedSlice = 0;
        reconcileDefinitions();
        recordHistory();
        updateSliceControls();
        repaint();
        return;
    }

    showBox (juce::MessageBoxIconType::InfoIcon, noTransientsText);
}

//==============================================================================
void SliceSoundOverlay::commitSlices()
{
    const auto& m = plan.markers();

    if (! hasSample() || (int) definitions.size() != sliceCount())
        return;

    // Takes the text as it stands in the editor, so a name still being typed is part of the
    // commit.
    if (juce::isPositiveAndBelow (selectedSlice, (int) definitions.size()))
        definitions[(size_t) selectedSlice].name = nameEditor.getText();

    // A working copy: the slice bounds are written from the markers into the program here, not
    // into `definitions`, whose bounds are not kept up to date during editing.
    ZUVSliceProgram program { sourceZone, plan.getRegionStart(), plan.getRegionEnd(), firstNote(), definitions };

    for (size_t i = 0; i < program.slices.size(); ++i)
    {
        program.slices[i].start = m[i];
        program.slices[i].end = m[i + 1];
    }

    // Checked before the processor is called, so a clash of notes changes nothing there.
    if (! notesAreUsable (program.slices))
    {
        showBox (juce::MessageBoxIconType::WarningIcon, duplicateNotesText);
        return;
    }

    juce::String error;
    const auto edgeFade = edgeFadeToggle.getToggleState();

    // The first commit takes two calls: one creates the zones, the other, further down, applies
    // the panel's settings. Once the index is set, a later press skips the creation.
    if (programIndex == -1)
    {
        int sourceKey = -1;

        if (! processor.createSliceZones (sourceZone, m, program.firstNote, edgeFade, sourceKey, error, sourceBuffer.get()))
        {
            showBox (juce::MessageBoxIconType::WarningIcon, error);
            return;
        }

        // The new program is the last; its zones are then given this panel's notes and settings.
        const auto programs = processor.getSlicePrograms();
        programIndex = (int64_t) programs.size() - 1;
        const auto& created = programs.back().slices;

        // The processor gave the new slices ids of their own. They go into the program for the
        // update below and into the definitions too, so that another press after a failed update
        // still names the same slices.
        for (size_t i = 0; i < program.slices.size() && i < created.size(); ++i)
            program.slices[i].id = definitions[i].id = created[i].id;
    }

    if (processor.updateSliceProgram ((size_t) programIndex, std::move (program), edgeFade, error, sourceBuffer.get()))
    {
        close();

        // Comes last and works on nothing of this object afterwards, since the owner decides what
        // happens to the overlay from here.
        if (onClose != nullptr)
            onClose();

        return;
    }

    // The creation may have succeeded even though the update failed, and then the button has to
    // offer an update.
    refreshCreateCaption();
    showBox (juce::MessageBoxIconType::WarningIcon, error);
}

void SliceSoundOverlay::showBox (juce::MessageBoxIconType icon, const juce::String& text)
{
    EditorDialogs::get().showMessage (icon, boxTitle, text);
}

//==============================================================================
void SliceSoundOverlay::paint (juce::Graphics& g)
{
    drawRackOverlaySurface (g, getLocalBounds().toFloat());

    const juce::Font titleFont (21.0f, juce::Font::bold);
    g.setColour (titleColour);
    g.setFont (titleFont);
    g.drawText ("SLICE SOUND", juce::Rectangle<float> (45.0f, 34.0f, 290.0f, 32.0f), juce::Justification::centredLeft, true);

    const auto panel = waveformBounds();
    const auto panelRight = panel.getRight();
    g.setColour (panelColour);
    g.fillRect (panel);
    g.setColour (gridColour);

    // The lines are 40 pixels apart on screen and do not follow the zoom.
    for (int x = (int) panelX; (float) x < panelRight; x += 40)
        g.drawVerticalLine (x, panelY, panelY + panelHeight);

    if (! hasSample())
        return;

    drawPrecisionWaveform (g, panel, waveformCache, sourceBuffer, viewStart, viewStart + viewWidth, waveformInset, waveformInset);

    const auto& m = plan.markers();
    const auto slices = sliceCount();

    if (juce::isPositiveAndBelow (selectedSlice, slices))
    {
        const auto x1 = xForFrame (m[(size_t) selectedSlice]);
        const auto x2 = xForFrame (m[(size_t) selectedSlice + 1]);
        // The clip region is set up further down, so the highlight is cut to the panel by hand:
        // with the panel starting at 60, a slice from x = 20 to 300 is filled from 60 with a width
        // of 240. One outside the view gets width 0.
        const auto left = std::max (panelX, x1);
        g.setColour (selectionColour.withAlpha (0.13f));
        g.fillRect (juce::Rectangle<float> (left, panelY, std::max (0.0f, std::min (x2, panelRight) - left), panelHeight));
    }

    {
        // Markers outside the view have an x outside the panel, and the clip keeps their lines and
        // numbers off the rest of the overlay. The saved state lifts it again at the end of the
        // block.
        const juce::Graphics::ScopedSaveState saved (g);
        g.reduceClipRegion ((int) panelX, (int) panelY, rounded (panel.getWidth()), (int) panelHeight);
        g.setFont (titleFont);

        for (size_t i = 0; i < m.size(); ++i)
        {
            g.setColour ((int) i == selectedSlice ? selectedMarkerColour : markerColour);
            const auto x = rounded (xForFrame (m[i]));
            g.drawVerticalLine (x, panelY, panelY + panelHeight);

            // The last marker closes the final slice and opens none, so it gets no number.
            if (i + 1 < m.size())
                g.drawText (juce::String (i + 1), x + 3, 151, 40, 16, juce::Justification::centredLeft, true);
        }
    }

    g.setColour (textColour);
    g.setFont (juce::Font (14.0f));

    const auto rate = sourceRate();
    // Markers at 22050 and 66150 in a 44100 Hz source give 1.000 s.
    const auto seconds = juce::isPositiveAndBelow (selectedSlice, slices)
                           ? ((double) m[(size_t) selectedSlice + 1] - m[(size_t) selectedSlice]) / rate
                           : 0.0;
    g.drawText (juce::String (slices) + " SLICES   SELECTED " + juce::String (selectedSlice + 1) + "   "
                    + juce::String (seconds, 3) + " s",
                60, 455, 500, 22, juce::Justification::centredLeft, true);

    // The source keeps a key outside the slice range.
    auto key = processor.getZoneRootNote (sourceZone);
    const auto first = firstNote();

    // With first note 36 and four slices, 36 to 39 are taken, so a key of 38 is shown as 0. If the
    // slices start at 0, there is no room below, and the first note above them is shown instead,
    // here 4.
    if (first <= key && key < first + slices)
        key = first > 0 ? 0 : first + slices;

    g.drawText ("SOURCE KEY " + juce::String (key) + "   CURRENT PRESET", 600, 455, 580, 22,
                juce::Justification::centredRight, true);

    if (isAnalysing())
    {
        g.setColour (analysingColour);
        g.drawText ("ANALYZING " + juce::String (rounded (100.0 * analysisProgress.load())) + "%", 420, 455, 180, 22,
                    juce::Justification::centred, true);
        // The captions below are drawn in the text colour, so it has to be put back.
        g.setColour (textColour);
    }

    struct Caption
    {
        const char* text;
        int x, y, w, h;
    };

    static constexpr Caption captions[] = {
        { "PLAYBACK", 60, 76, 150, 18 },         { "DIRECTION", 230, 76, 150, 18 },      { "MIDI NOTE", 540, 76, 150, 18 },
        { "ROOT NOTE", 745, 76, 150, 18 },       { "SLICE NAME", 950, 76, 175, 18 },     { "MODE", 60, 492, 100, 20 },
        { "PARTS", 330, 492, 90, 20 },           { "SENSITIVITY", 590, 492, 130, 20 },   { "FIRST MIDI NOTE", 60, 610, 160, 20 },
        { "MINIMUM GAP (MS)", 540, 610, 175, 20 },
    };

    for (const auto& c : captions)
        g.drawText (c.text, c.x, c.y, c.w, c.h, juce::Justification::centredLeft, true);

    // The gap follows the slider, while the 127 is fixed text and has to be changed together with
    // the upper end of the parts slider.
    g.drawText (juce::String (rounded (minimumGapSlider.getValue())) + " ms MINIMUM    127 SLICES MAXIMUM", 790, 610,
                390, 20, juce::Justification::centredRight, true);
}
