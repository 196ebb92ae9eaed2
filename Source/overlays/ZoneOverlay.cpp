/*
 * Shows one zone of the processor and writes edits straight back to it, keeping no copy of the
 * zone's values. Nearly every read and write goes through selectedZone, so the paths that change
 * it here also tell the processor, except when the panel is shown, where it takes the processor's
 * own selection. The refresh functions copy the model into the controls without notification; the
 * controls' callbacks carry changes the other way. Much of the panel is painted text rather than
 * child components, so an edit has to end in a repaint as well as a refresh.
 */
#include "overlays/ZoneOverlay.h"

#include "core/PluginProcessor.h"
#include "editor/EditorDialogs.h"
#include "editor/EditorPalette.h"
#include "editor/HardwareDrawing.h"
#include "editor/NoteName.h"
#include "editor/PluginEditor.h"

#include <cmath>

namespace
{
constexpr int numZones = ZUVBrovSamplerAudioProcessor::numZones;

const juce::Colour buttonColour (0xff373c40), buttonOn (0xffb96a42), drumOn (0xff3f9b55), drumOff (0xff39433d),
    disabledNote (0xff757975), sampleCaption (0xffb7e5df);

// The value goes to JUCE as the font height, with no conversion from typographic points.
juce::Font boldFont (float points)
{
    return juce::Font (points, juce::Font::bold);
}

// Draws with the colour and font already set on g, so callers set those first. The last argument
// lets JUCE shorten text that is too wide with an ellipsis.
void drawLeft (juce::Graphics& g, const juce::String& text, int x, int y, int w, int h)
{
    g.drawText (text, x, y, w, h, juce::Justification::centredLeft, true);
}

// Gain as the panel shows it: decibels, never below -60 (silence reads -60).
double gainDb (float gain)
{
    // Testing for a positive gain first keeps log10 away from zero and negatives, which give minus
    // infinity or NaN. A gain of 1.0 reads 0 dB and 0.5 about -6.02; 0.0001 would be -80 and is
    // held at -60, the gain slider's lower end.
    return gain > 0.0f ? juce::jmax (-60.0, 20.0 * std::log10 ((double) gain)) : -60.0;
}

// The button only refers to lookAndFeel and does not own it, which is why the panel's destructor
// detaches it again.
void styleButton (juce::TextButton& button, juce::LookAndFeel& lookAndFeel)
{
    button.setColour (juce::TextButton::buttonColourId, buttonColour);
    button.setColour (juce::TextButton::buttonOnColourId, buttonOn);
    button.setColour (juce::TextButton::textColourOnId, juce::Colours::white);
    button.setColour (juce::TextButton::textColourOffId, EditorPalette::blue);
    button.setLookAndFeel (&lookAndFeel);
}

void styleLabel (juce::Label& label)
{
    label.setColour (juce::Label::textColourId, EditorPalette::blue);
    label.setFont (boldFont (11.0f));
}

void styleComboBox (juce::ComboBox& box)
{
    box.setColour (juce::ComboBox::textColourId, EditorPalette::blue);
    box.setColour (juce::ComboBox::backgroundColourId, EditorPalette::screen);
    box.setColour (juce::ComboBox::outlineColourId, EditorPalette::grid);
}

void styleSlider (juce::Slider& slider, double low, double high, double step)
{
    slider.setSliderStyle (juce::Slider::LinearHorizontal);
    slider.setTextBoxStyle (juce::Slider::TextBoxRight, false, 58, 22);
    slider.setRange (low, high, step);
    slider.setColour (juce::Slider::trackColourId, EditorPalette::grid);
    slider.setColour (juce::Slider::thumbColourId, EditorPalette::orange);
    slider.setColour (juce::Slider::textBoxTextColourId, EditorPalette::blue);
    slider.setColour (juce::Slider::textBoxBackgroundColourId, EditorPalette::screen);
    slider.setColour (juce::Slider::textBoxOutlineColourId, EditorPalette::grid);
}
} // namespace

// Styles the controls, installs their callbacks and last fills them from the processor. It does
// not announce a selection to the processor: selectedZone starts at 0 and is replaced by the
// processor's choice when the panel becomes visible.
ZoneOverlay::ZoneOverlay (ZUVBrovSamplerAudioProcessor& p, std::function<void()> closeCallback,
                          std::function<void (int, const juce::File&)> loadFileCallback)
    : processor (p), onClose (std::move (closeCallback)), onLoadFile (std::move (loadFileCallback))
{
    // An opaque component promises JUCE that paint covers its whole area, so what lies behind is
    // not drawn. Paint therefore has to begin with the full-size surface.
    setOpaque (true);
    setAlwaysOnTop (true);

    for (auto* button : { &backButton, &loadSampleButton, &deleteButton, &lowNoteButton, &highNoteButton,
                          &rootNoteButton, &drumMappingButton })
    {
        styleButton (*button, hardwareLookAndFeel);
        addAndMakeVisible (button);
    }

    const std::pair<juce::Slider*, juce::Label*> columns[] { { &velocityLowSlider, &velocityLowLabel },
                                                             { &velocityHighSlider, &velocityHighLabel },
                                                             { &gainSlider, &gainLabel },
                                                             { &panSlider, &panLabel },
                                                             { &tuneSlider, &tuneLabel } };
    styleSlider (velocityLowSlider, 0.0, 127.0, 1.0);
    styleSlider (velocityHighSlider, 0.0, 127.0, 1.0);
    // The lower end has to agree with the floor in gainDb, so that a silent zone lands exactly on
    // the slider's first stop.
    styleSlider (gainSlider, -60.0, 12.0, 0.01);
    styleSlider (panSlider, -1.0, 1.0, 0.01);
    // In cents, so the range is 24 semitones either way.
    styleSlider (tuneSlider, -2400.0, 2400.0, 1.0);

    for (auto [slider, label] : columns)
    {
        styleLabel (*label);
        addAndMakeVisible (slider);
        addAndMakeVisible (label);
    }

    for (auto* label : { &zoneLabel, &keygroupLabel })
    {
        styleLabel (*label);
        addAndMakeVisible (label);
    }

    for (auto* box : { &zoneBox, &keygroupBox })
    {
        styleComboBox (*box);
        addAndMakeVisible (box);
    }

    zoneBox.setLookAndFeel (&zoneBrowserLookAndFeel);

    backButton.onClick = [this]
    {
        // Calling an empty std::function throws, so a panel built without a close callback simply
        // ignores the button.
        if (onClose != nullptr)
            onClose();
    };
    loadSampleButton.onClick = [this] { loadSelectedZone(); };
    deleteButton.onClick = [this] { deleteClicked(); };
    lowNoteButton.onClick = [this] { showNoteMenuFor (0); };
    highNoteButton.onClick = [this] { showNoteMenuFor (1); };
    rootNoteButton.onClick = [this] { showNoteMenuFor (2); };
    // The new state is the opposite of what the processor holds, not of a toggle state in the
    // button, so the two cannot drift apart. The refresh then sets the button's text and colours.
    drumMappingButton.onClick = [this]
    {
        processor.setZoneFixedPitch (selectedZone, ! processor.getZoneFixedPitch (selectedZone));
        refreshZoneControls();
        repaint();
    };

    // The repaint is needed here and in the other slider callbacks because getSampleDetailLines
    // supplies these values as painted text, which a slider change alone does not redraw.
    velocityLowSlider.onValueChange = [this]
    {
        processor.setZoneLowVelocity (selectedZone, juce::roundToInt (velocityLowSlider.getValue()));
        repaint();
    };
    velocityHighSlider.onValueChange = [this]
    {
        processor.setZoneHighVelocity (selectedZone, juce::roundToInt (velocityHighSlider.getValue()));
        repaint();
    };
    gainSlider.onValueChange = [this]
    {
        // The inverse of gainDb: 0 dB writes 1.0, 12 dB about 3.98, and the lowest stop, -60 dB,
        // writes 0.001.
        processor.setZoneGain (selectedZone, (float) std::pow (10.0, gainSlider.getValue() / 20.0));
        repaint();
    };
    panSlider.onValueChange = [this]
    {
        processor.setZonePan (selectedZone, (float) panSlider.getValue());
        // The pan caption is composed in this refresh. It sets the sliders without notification,
        // so it does not call back into this lambda.
        refreshZoneValueControls();
        repaint();
    };
    tuneSlider.onValueChange = [this]
    {
        processor.setZoneTune (selectedZone, (float) tuneSlider.getValue());
        repaint();
    };

    zoneBox.onChange = [this] { zoneBoxChanged(); };
    keygroupBox.onChange = [this] { keygroupBoxChanged(); };

    refreshZoneControls();
    refreshAkaiKeygroupBrowser();
}

// Detaches the look-and-feel objects while they and the components are still alive. The list has
// to match the one styled in the constructor: a button added there belongs here too.
ZoneOverlay::~ZoneOverlay()
{
    for (auto* button : { &backButton, &loadSampleButton, &deleteButton, &lowNoteButton, &highNoteButton,
                          &rootNoteButton, &drumMappingButton })
        button->setLookAndFeel (nullptr);

    zoneBox.setLookAndFeel (nullptr);
}

// An index outside the zones is brought to the nearer end, so with 160 zones 200 selects index 159
// and -3 selects 0. Leaving keygroup mode makes the header name the zone again.
void ZoneOverlay::selectZone (int zone)
{
    showingKeygroup = false;
    selectedZone = juce::jlimit (0, numZones - 1, zone);
    processor.selectZone (selectedZone);
    refreshZoneControls();
    repaint();
}

// Rebuilds all that depends on the selected zone and ends with the two narrower refreshes, so
// callers need only this one after changing selectedZone.
void ZoneOverlay::refreshZoneControls()
{
    // Silent, because a notification would run zoneBoxChanged, which calls this function again.
    zoneBox.clear (juce::dontSendNotification);

    // Item IDs start at 1 because a ComboBox keeps 0 for no selection: ID n stands for zone index
    // n - 1. Empty zones stay in the list, so an item's position always equals its zone index.
    for (int n = 1; n <= numZones; ++n)
        zoneBox.addItem ("ZONE " + juce::String (n) + " / " + juce::String (numZones)
                             + (processor.isZoneLoaded (n - 1) ? juce::String() : juce::String ("  (EMPTY)")),
                         n);

    const bool fixed = processor.getZoneFixedPitch (selectedZone);
    drumMappingButton.setButtonText (fixed ? "DRUM MAPPING ON" : "DRUM MAPPING");
    drumMappingButton.setColour (juce::TextButton::buttonColourId, fixed ? drumOn : drumOff);
    drumMappingButton.setColour (juce::TextButton::textColourOffId, fixed ? juce::Colours::white : EditorPalette::blue);

    // This has to follow the filling loop, since clearing the box also dropped its selection.
    zoneBox.setSelectedItemIndex (selectedZone, juce::dontSendNotification);
    refreshZoneNoteButtons();
    refreshZoneValueControls();
}

void ZoneOverlay::refreshZoneNoteButtons()
{
    lowNoteButton.setButtonText ("LOW  " + noteName (processor.getZoneLowNote (selectedZone)));
    highNoteButton.setButtonText ("HIGH  " + noteName (processor.getZoneHighNote (selectedZone)));
    rootNoteButton.setButtonText ("ROOT NOTE  " + noteName (processor.getZoneRootNote (selectedZone)));
}

void ZoneOverlay::refreshZoneValueControls()
{
    velocityLowSlider.setValue (processor.getZoneLowVelocity (selectedZone), juce::dontSendNotification);
    velocityHighSlider.setValue (processor.getZoneHighVelocity (selectedZone), juce::dontSendNotification);
    // Without the silent set, merely showing a zone could alter it: a gain of 0 displays as -60
    // dB, and the slider's callback would write that back as 0.001.
    gainSlider.setValue (gainDb (processor.getZoneGain (selectedZone)), juce::dontSendNotification);

    const float pan = processor.getZonePan (selectedZone);
    panSlider.setValue (pan, juce::dontSendNotification);
    tuneSlider.setValue (processor.getZoneTune (selectedZone), juce::dontSendNotification);

    // Below 0.005 the percentage would round to 0, so the caption says C instead of naming a side.
    // A pan of -0.5 reads PAN L 50%.
    panLabel.setText (std::abs (pan) < 0.005f ? juce::String ("PAN C")
                                              : "PAN " + juce::String (pan < 0.0f ? "L " : "R ")
                                                    + juce::String (juce::roundToInt (100.0f * std::abs (pan))) + "%",
                      juce::dontSendNotification);
}

// Refills the list after anything that may change the number of keygroups, keeping the chosen one
// where it still exists.
void ZoneOverlay::refreshAkaiKeygroupBrowser()
{
    const int count = processor.getAkaiKeygroupCount();
    keygroupBox.clear (juce::dontSendNotification);

    for (int i = 1; i <= count; ++i)
        keygroupBox.addItem ("KEYGROUP " + juce::String (i), i);

    // With 3 keygroups an old selection of 5 becomes 2. With none, the inner jmax makes the upper
    // limit 0 rather than -1, so jlimit gets a valid range and the selection is 0.
    selectedKeygroup = juce::jlimit (0, juce::jmax (count, 1) - 1, selectedKeygroup);

    if (count > 0)
        keygroupBox.setSelectedItemIndex (selectedKeygroup, juce::dontSendNotification);
}

void ZoneOverlay::zoneBoxChanged()
{
    const int id = zoneBox.getSelectedId();

    // An ID of 0 means that nothing is selected, for instance when typed text matches no item, and
    // the current zone is kept.
    if (id <= 0)
        return;

    showingKeygroup = false;
    selectedZone = id <= numZones ? id - 1 : numZones - 1;
    processor.selectZone (selectedZone);
    refreshZoneControls();
    repaint();
}

// Choosing a keygroup jumps to its first zone if it has one. The header then shows that zone;
// otherwise selectedZone stays as it was and the header shows the keygroup number.
void ZoneOverlay::keygroupBoxChanged()
{
    // The index is -1 when the box has no selection, which counts as the first keygroup.
    selectedKeygroup = juce::jmax (0, keygroupBox.getSelectedItemIndex());
    showingKeygroup = true;
    const int zone = processor.getAkaiKeygroupFirstZone (selectedKeygroup);

    if (zone >= 0 && zone < numZones)
    {
        showingKeygroup = false;
        selectedZone = zone;
        processor.selectZone (zone);
        refreshZoneControls();
    }

    // Needed even when the zone did not change, because the painted program summary follows
    // selectedKeygroup.
    repaint();
}

// Tells whether a note may become the selected zone's low, high or root note, given its other
// values as they stand now. It changes nothing; the note menu uses it to disable entries.
bool ZoneOverlay::canUseZoneNote (int note, int which) const
{
    const int low = processor.getZoneLowNote (selectedZone);
    const int high = processor.getZoneHighNote (selectedZone);

    // The root only has to lie inside the zone's own range, both ends included, so other zones do
    // not matter.
    if (which == 2)
        return low <= note && note <= high;

    // The proposed range takes the new note for the end being edited and keeps the other end.
    const int proposedLow = which == 0 ? note : low;
    const int proposedHigh = which == 0 ? high : note;

    // Equal ends pass, which allows a zone of a single key.
    if (proposedHigh < proposedLow)
        return false;

    // Two ranges that include their ends overlap when each one's high reaches the other's low.
    // Against a loaded zone at 36 to 40, a proposed 40 to 45 is refused because both hold note 40,
    // while 41 to 45 passes. Empty zones are skipped, and so is the selected zone, which would
    // otherwise clash with itself. Velocity windows play no part.
    for (int zone = 0; zone < numZones; ++zone)
        if (zone != selectedZone && processor.isZoneLoaded (zone) && processor.getZoneHighNote (zone) >= proposedLow
            && proposedHigh >= processor.getZoneLowNote (zone))
            return false;

    return true;
}

// Builds the menu for all 128 MIDI notes, leaving unusable ones visible but disabled.
juce::PopupMenu ZoneOverlay::createZoneNoteMenu (int currentNote, int which) const
{
    juce::PopupMenu menu;

    for (int note = 0; note < 128; ++note)
    {
        const bool enabled = canUseZoneNote (note, which);
        juce::PopupMenu::Item item (noteName (note));
        // The ID is note + 1 because a menu result of 0 means it was dismissed; note 0 would
        // otherwise look the same. showZoneNoteMenu takes the 1 off again.
        item.setID (note + 1).setTicked (note == currentNote).setEnabled (enabled);
        // The first match wins, so the current note is greyed rather than orange if it is itself
        // unusable. Notes divisible by 12, such as 60, are the Cs and serve as landmarks.
        item.setColour (! enabled                 ? disabledNote
                        : note == currentNote     ? EditorPalette::orange
                        : note % 12 == 0          ? EditorPalette::rose
                                                  : juce::Colours::white);
        menu.addItem (std::move (item));
    }

    return menu;
}

void ZoneOverlay::showZoneNoteMenu (juce::TextButton& button, int currentNote, int which, std::function<void (int)> onChosen)
{
    EditorDialogs::get().showMenu (createZoneNoteMenu (currentNote, which),
                                   juce::PopupMenu::Options().withTargetComponent (&button).withMinimumWidth (160),
                                   [safeThis = juce::Component::SafePointer<ZoneOverlay> (this), chosen = std::move (onChosen)] (int result)
                                   {
                                       // The panel may be gone by the time the result arrives. The
                                       // check also covers onChosen, because the callback passed
                                       // by showNoteMenuFor holds a plain pointer to the panel.
                                       if (safeThis != nullptr && result >= 1 && chosen != nullptr)
                                           chosen (result - 1);
                                   });
}

void ZoneOverlay::showNoteMenuFor (int which)
{
    // The order has to follow the meaning of which used below and in canUseZoneNote: 0 low, 1
    // high, anything else root, though only 2 is a valid index here.
    juce::TextButton* buttons[] { &lowNoteButton, &highNoteButton, &rootNoteButton };
    const int current = which == 0 ? processor.getZoneLowNote (selectedZone)
                      : which == 1 ? processor.getZoneHighNote (selectedZone)
                                   : processor.getZoneRootNote (selectedZone);

    showZoneNoteMenu (*buttons[which], current, which, [this, which] (int note)
    {
        if (which == 0)
            processor.setZoneLowNote (selectedZone, note);
        else if (which == 1)
            processor.setZoneHighNote (selectedZone, note);
        else
            processor.setZoneRootNote (selectedZone, note);

        refreshZoneNoteButtons();
        repaint();
    });
}

// The deleted zone stays selected. Both lists are refilled, the zone list for its EMPTY mark and
// the keygroup list in case the count changed.
void ZoneOverlay::deleteClicked()
{
    processor.clearZone (selectedZone, true);
    refreshZoneControls();
    refreshAkaiKeygroupBrowser();
    repaint();
}

void ZoneOverlay::loadSelectedZone()
{
    EditorDialogs::ChooserRequest request;
    request.title = "LOAD SAMPLE INTO ZONE " + juce::String (selectedZone + 1);
    request.patterns = "*.wav;*.wave;*.aif;*.aiff;*.flac;*.ogg;*.ncw;*.mp3;*.sf2;*.iff;*.8svx";

    EditorDialogs::get().choose (request, [safeThis = juce::Component::SafePointer<ZoneOverlay> (this)] (const juce::Array<juce::File>& files)
    {
        // A cancelled chooser gives an empty list, and the file is checked again because it may
        // have vanished since it was picked. Either way nothing has changed yet.
        if (safeThis == nullptr || files.isEmpty() || ! files.getReference (0).existsAsFile())
            return;

        const auto file = files.getReference (0);
        rememberImportDirectory (file);
        // The zone goes with the file: the selection may move while the loader thread runs.
        const int zone = safeThis->selectedZone;
        safeThis->processor.selectZone (zone);

        if (safeThis->onLoadFile != nullptr)
            safeThis->onLoadFile (zone, file);

        // The load may still be running on its thread at this point, so this shows the selection
        // but not necessarily the new sample.
        safeThis->refreshZoneControls();
        safeThis->repaint();
    });
}

// In keygroup mode only the number changes; the name after the dash still comes from the selected
// zone. Both numbers are shown counting from 1.
juce::String ZoneOverlay::getHeaderText() const
{
    const auto head = showingKeygroup ? "KEYGROUP " + juce::String (selectedKeygroup + 1) : "ZONE " + juce::String (selectedZone + 1);
    return head + "  -  " + (processor.isZoneLoaded (selectedZone) ? processor.getZoneName (selectedZone).toUpperCase() : juce::String ("EMPTY"));
}

void ZoneOverlay::visibilityChanged()
{
    if (! isVisible())
        return;

    // The processor's selection may have moved while the panel was hidden, so it is taken over
    // before anything is refreshed. Hiding the panel does no work.
    selectedZone = juce::jlimit (0, numZones - 1, processor.getSelectedZone());
    refreshZoneControls();
    refreshAkaiKeygroupBrowser();
    repaint();
}

// Paints from back to front: surface, title, grid, then text. The positions are fixed in pixels
// and pair with those in resized, as with RANGE at 236 beside the note buttons at 237, so the two
// have to move together.
void ZoneOverlay::paint (juce::Graphics& g)
{
    const int w = getWidth();

    drawRackOverlaySurface (g, getLocalBounds().toFloat());

    g.setColour (EditorPalette::orange);
    g.setFont (boldFont (21.0f));
    drawLeft (g, "ZONE EDITOR", 56, 29, 286, 32);
    // Centres a logo 165 pixels wide.
    drawZuvLogo (g, (float) ((w - 165) / 2), 18.0f);
    g.setColour (EditorPalette::rose.withAlpha (0.7f));
    g.drawLine (42.0f, 78.0f, (float) (w - 42), 78.0f, 1.0f);

    g.setColour (EditorPalette::screen);
    g.fillRoundedRectangle (52.0f, 190.0f, (float) (w - 104), 180.0f, 5.0f);
    g.setColour (EditorPalette::grid.withAlpha (0.55f));

    for (int x = 52; x < w - 52; x += 40)
        g.drawVerticalLine (x, 190.0f, 370.0f);

    // The end is included: from 190 to 370 in steps of 30 gives seven lines, the first and last on
    // the edges of the screen area.
    for (int y = 190; y <= 370; y += 30)
        g.drawHorizontalLine (y, 52.0f, (float) (w - 52));

    g.setColour (EditorPalette::orange);
    g.setFont (boldFont (23.0f));
    drawLeft (g, getHeaderText(), 80, 192, w - 160, 32);

    g.setColour (EditorPalette::blue);
    g.setFont (boldFont (16.0f));
    drawLeft (g, "RANGE", 80, 236, 120, 26);
    drawLeft (g, "ROOT NOTE", 80, 288, 160, 26);

    paintSampleColumn (g);
    paintAkaiSummary (g);
}

void ZoneOverlay::paintSampleColumn (juce::Graphics& g)
{
    const int zone = selectedZone;
    const bool loaded = processor.isZoneLoaded (zone);
    const bool fixed = processor.getZoneFixedPitch (zone);

    g.setColour (sampleCaption);
    g.setFont (boldFont (13.0f));
    drawLeft (g, "Z-UV  SAMPLE", 570, 197, 220, 22);

    g.setColour (EditorPalette::rose);
    drawLeft (g, loaded ? processor.getZoneSourceFileName (zone) : juce::String ("EMPTY ZONE - LOAD SAMPLE"), 570, 221, 570, 24);

    g.setColour (EditorPalette::blue);
    const auto lines = getSampleDetailLines();
    // The lines are picked by position, so their order in getSampleDetailLines decides the row.
    // The fourth is narrow because the pitch mode is drawn further right on the same row.
    drawLeft (g, lines[0], 570, 259, 570, 22);
    drawLeft (g, lines[1], 570, 287, 600, 22);
    drawLeft (g, lines[2], 570, 315, 630, 22);
    drawLeft (g, lines[3], 570, 343, 220, 22);

    g.setColour (fixed ? EditorPalette::orange : EditorPalette::blue);
    drawLeft (g, fixed ? "PITCH  FIXED (DRUM MAPPING)" : "PITCH  TRACKING", 820, 343, 330, 22);
}

juce::StringArray ZoneOverlay::getSampleDetailLines() const
{
    const int zone = selectedZone;
    const double rate = processor.getZoneSourceRate (zone);
    // Whole rates read without decimals (44100, not 44100.0).
    const auto rateText = rate == std::floor (rate) ? juce::String ((juce::int64) rate) : juce::String (rate);

    return { "KEYGROUP  1     INSTRUMENT  1     PROGRAM  1",
             "VELOCITY  " + juce::String (processor.getZoneLowVelocity (zone)) + " - " + juce::String (processor.getZoneHighVelocity (zone))
                 + "     GAIN  " + juce::String (gainDb (processor.getZoneGain (zone)), 2) + " dB"
                 + "     PAN  " + juce::String (processor.getZonePan (zone), 2),
             "TUNE  " + juce::String (processor.getZoneTune (zone), 1) + " cents" + "     RATE  " + rateText + " Hz"
                 + "     CHANNELS  " + juce::String (processor.getZoneSampleChannels (zone))
                 + "     SAMPLES  " + juce::String (processor.getZoneSampleLength (zone)),
             "LOOP  " + juce::String (processor.getZoneHasLoop (zone) ? "ENABLED" : "OFF") };
}

void ZoneOverlay::paintAkaiSummary (juce::Graphics& g)
{
    const auto structure = processor.getAkaiStructureSummary();

    // An empty structure summary means there is no program to describe, and the whole box is left
    // out. The text serves only as this test; the lines drawn below come from other calls.
    if (structure.isEmpty())
        return;

    const int w = getWidth();
    const juce::Rectangle<float> box (52.0f, 420.0f, (float) (w - 104), 120.0f);
    g.setColour (EditorPalette::screen.withAlpha (0.92f));
    g.fillRoundedRectangle (box, 5.0f);
    g.setColour (EditorPalette::grid.withAlpha (0.55f));
    g.drawRoundedRectangle (box, 5.0f, 1.0f);

    g.setColour (sampleCaption);
    g.setFont (boldFont (14.0f));
    // Starting at x = 48 with 96 less than the full width leaves equal margins, so the centred
    // text sits in the middle of the panel.
    const int lineWidth = w - 96;
    // drawMultiLineText takes y as the baseline of the first line, not its top, so the text stands
    // above 450.
    g.drawMultiLineText ("PROGRAM  " + processor.getPresetName() + "    KEYGROUPS  " + juce::String (processor.getAkaiKeygroupCount()),
                         48, 450, lineWidth, juce::Justification::horizontallyCentred, 9.0f);
    g.drawMultiLineText (processor.getAkaiKeygroupSummary (selectedKeygroup), 48, 470, lineWidth,
                         juce::Justification::horizontallyCentred, 9.0f);
}

void ZoneOverlay::resized()
{
    const int w = getWidth();
    const int h = getHeight();
    // The left edge that centres the five slider columns: four steps of 190 plus a last width of
    // 180 make 940. At a width of 1200 this is 130, and the columns end at 1070.
    const int c = (w - 940) / 2;

    backButton.setBounds (w - 150, 30, 110, 30);
    zoneLabel.setBounds (52, 91, 170, 20);
    zoneBox.setBounds (52, 118, 170, 34);
    keygroupLabel.setBounds (w - 222, 92, 170, 22);
    keygroupBox.setBounds (w - 222, 118, 170, 34);
    lowNoteButton.setBounds (176, 237, 128, 30);
    highNoteButton.setBounds (316, 237, 128, 30);
    rootNoteButton.setBounds (176, 289, 268, 30);
    drumMappingButton.setBounds (176, 333, 268, 30);

    // Keeps the buttons 70 above the bottom edge but no higher than 430. The two cases meet
    // without a jump: a height of 500 gives 430 and 501 gives 431.
    const int loadY = h < 501 ? 430 : h - 70;
    // The pair sits evenly about the centre with a gap of 32, since this button ends 16 to the
    // left and the next starts 16 to the right.
    loadSampleButton.setBounds (w / 2 - 170, loadY, 154, 34);
    deleteButton.setBounds (w / 2 + 16, loadY, 154, 34);

    const std::pair<juce::Slider*, juce::Label*> columns[] { { &velocityLowSlider, &velocityLowLabel },
                                                             { &velocityHighSlider, &velocityHighLabel },
                                                             { &gainSlider, &gainLabel },
                                                             { &panSlider, &panLabel },
                                                             { &tuneSlider, &tuneLabel } };

    // Each label is 18 high and ends at 576, exactly where its slider begins.
    for (int i = 0; i < 5; ++i)
    {
        columns[i].second->setBounds (c + 190 * i, 558, 180, 18);
        columns[i].first->setBounds (c + 190 * i, 576, 180, 28);
    }
}
