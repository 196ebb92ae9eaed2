/*
 * Builds the sampler's window and keeps it in step with the processor. The constructor configures
 * the controls, binds them to parameters through attachments or handlers, and starts a 60 Hz timer
 * as its last step. User edits travel from a control to a parameter or straight to the processor;
 * the timer brings parameter and display state back without notification, then repaints what
 * changed. Picking a filter or a Karvo mode writes a matched pair plus defaults, so those handlers
 * must not run for a host change. The effect page shares its reverb and metal controls between two
 * slots, rebinding them as the slot or type changes.
 */
#include "editor/PluginEditor.h"

#include "core/KarvoFilterPairs.h"
#include "core/ParameterLayout.h"
#include "core/PluginProcessor.h"
#include "editor/EditorDialogs.h"
#include "editor/EditorPalette.h"
#include "editor/KarvoModeMenu.h"
#include "editor/ValueReadout.h"

namespace
{
namespace Palette = EditorPalette;

const juce::Colour darkButton (0xff373c40), buttonOn (0xffb96a42), greenButton (0xff343a36), greenButtonOn (0xff4c3424),
    comboDark (0xff1d2528), comboOutline (0xff637175), effectCombo (0xff315b68), effectComboText (0xffe6f8fb),
    effectComboArrow (0xffc7f0f5), tabSelected (0xff8bcfdd);

void colourButton (juce::TextButton& button, juce::Colour off, juce::Colour on, juce::Colour textOff, juce::Colour textOn)
{
    button.setColour (juce::TextButton::buttonColourId, off);
    button.setColour (juce::TextButton::buttonOnColourId, on);
    button.setColour (juce::TextButton::textColourOffId, textOff);
    button.setColour (juce::TextButton::textColourOnId, textOn);
}

void colourCombo (juce::ComboBox& box, juce::Colour background, juce::Colour text, juce::Colour arrow, juce::Colour outline)
{
    box.setColour (juce::ComboBox::backgroundColourId, background);
    box.setColour (juce::ComboBox::textColourId, text);
    box.setColour (juce::ComboBox::arrowColourId, arrow);
    box.setColour (juce::ComboBox::outlineColourId, outline);
}

// Items in display order with their IDs.
void addItems (juce::ComboBox& box, std::initializer_list<std::pair<const char*, int>> items)
{
    for (const auto& [text, id] : items)
        box.addItem (text, id);
}

// Items numbered 1.. in the order of a parameter's choices.
void addChoiceItems (juce::ComboBox& box, const juce::StringArray& choices)
{
    // ID 0 means no selection in a ComboBox, so numbering starts at 1 and choice n gets ID n + 1.
    // The order also has to stay that of the parameter, because ComboBoxAttachment matches items
    // to values by position in the list, not by ID.
    box.addItemList (choices, 1);
}
} // namespace

ZUVBrovSamplerAudioProcessorEditor::ZUVBrovSamplerAudioProcessorEditor (ZUVBrovSamplerAudioProcessor& p)
    : juce::AudioProcessorEditor (p),
      processor (p),
      keyboard (p.getKeyboardState(), p.getProcessorLock(), juce::MidiKeyboardComponent::horizontalKeyboard)
{
    auto& tree = processor.getValueTreeState();

    // Index 0 is slot A and LFO 1, index 1 slot B and LFO 2. The pointers lead to the live
    // parameter values, so the timer can read them without an ID look-up on each tick. They are
    // dereferenced without a null test, which makes these IDs a contract with the parameter
    // layout.
    for (int i = 0; i < 2; ++i)
    {
        effectTypeValues[i] = tree.getRawParameterValue (i == 0 ? "sfxType" : "sfxTypeB");
        lfoRateValues[i] = tree.getRawParameterValue (i == 0 ? "lfo1Rate" : "lfo2Rate");
        lfoSyncValues[i] = tree.getRawParameterValue (i == 0 ? "lfo1Sync" : "lfo2Sync");
    }

    lookUpPaintValues();
    setResizable (false, false);
    // Calls resized() straight away, before the controls below are added as children. That works
    // because the controls are members that already exist: they keep the bounds given there and
    // are in place when addPanelControl adds them.
    setSize (windowWidth, windowHeight);

    titleLabel.setText ("BROV SAMPLER", juce::dontSendNotification);
    titleLabel.setFont (juce::Font ("Helvetica Neue", 17.0f, juce::Font::bold).withExtraKerningFactor (0.01f));
    titleLabel.setColour (juce::Label::textColourId, juce::Colour (0xffd0d0cc));
    addPanelControl (titleLabel, "TITLE");

    presetNameLabel.setJustificationType (juce::Justification::centredLeft);
    presetNameLabel.setColour (juce::Label::backgroundColourId, Palette::screen);
    presetNameLabel.setColour (juce::Label::textColourId, Palette::precisionBlue);
    presetNameLabel.setBorderSize (juce::BorderSize<int> (1));
    addPanelControl (presetNameLabel, "PRESET NAME");
    presetNameLabel.onSingleClick = [this]
    {
        returnToMainWaveformView();
        showPresetMenu();
    };
    presetNameLabel.onDoubleClick = [this] { beginPresetNameEditing(); };

    presetNameEditor.setMultiLine (false);
    presetNameEditor.setReturnKeyStartsNewLine (false);
    presetNameEditor.setJustification (juce::Justification::centredLeft);
    presetNameEditor.setFont (juce::Font (14.0f, juce::Font::bold));
    presetNameEditor.setColour (juce::TextEditor::backgroundColourId, Palette::screen);
    presetNameEditor.setColour (juce::TextEditor::textColourId, Palette::precisionBlue);
    presetNameEditor.setColour (juce::TextEditor::outlineColourId, Palette::precisionBlue);
    presetNameEditor.setColour (juce::TextEditor::focusedOutlineColourId, Palette::precisionBlue);
    presetNameEditor.setColour (juce::TextEditor::highlightColourId, Palette::precisionBlue.withAlpha (0.35f));
    presetNameEditor.setColour (juce::TextEditor::highlightedTextColourId, juce::Colours::white);
    presetNameEditor.setTextToShowWhenEmpty ("PRESET NAME", Palette::precisionBlue.withAlpha (0.72f));
    addPanelControl (presetNameEditor, "PRESET NAME EDITOR");
    // Has to follow addPanelControl, which makes whatever it adds visible. The editor and the
    // CLEAR and OK buttons lie over the row of presetNameLabel, from x 450 to 818, and so start
    // hidden.
    presetNameEditor.setVisible (false);
    presetNameEditor.onReturnKey = [this] { finishPresetNameEditing (true); };
    presetNameEditor.onEscapeKey = [this] { finishPresetNameEditing (false); };

    for (auto* button : { &clearButton, &okButton })
    {
        colourButton (*button, Palette::screen, Palette::orange.withAlpha (0.28f), Palette::orange, juce::Colours::white);
        button->setLookAndFeel (&lookAndFeel);
        addPanelControl (*button, button->getButtonText());
        button->setVisible (false);
    }

    clearButton.setTooltip ("CLEAR PRESET NAME");
    okButton.setTooltip ("VALIDATE PRESET NAME");
    clearButton.onClick = [this]
    {
        // Empties the text but leaves the edit open: Return and OK end it by calling
        // finishPresetNameEditing with true, Escape with false. The click can take the keyboard
        // focus to the button, so it is given back for typing to go on.
        presetNameEditor.clear();
        presetNameEditor.grabKeyboardFocus();
    };
    okButton.onClick = [this] { finishPresetNameEditing (true); };

    bankLabel.setJustificationType (juce::Justification::centredLeft);
    bankLabel.setColour (juce::Label::backgroundColourId, juce::Colour (0xff176a94));
    bankLabel.setColour (juce::Label::textColourId, juce::Colours::white);
    bankLabel.setBorderSize (juce::BorderSize<int> (0));
    bankLabel.setFont (juce::Font (14.0f, juce::Font::bold));
    addPanelControl (bankLabel, "BANK");

    // Item ID = filterType + 1; NORTH POLE (8) has no item.
    addItems (filterBox, { { "4 POLES", 4 }, { "12 dB", 1 }, { "24 dB", 2 }, { "36 dB", 3 }, { "ASR10", 7 },
                           { "CMI IIx Tracking Filter", 14 }, { "EII Analog LP", 12 }, { "EIII Analog LP", 13 },
                           { "FZ-1 DCF", 6 }, { "KORG DSS-1", 10 }, { "S-950", 5 }, { "S1000", 11 }, { "S760", 8 } });
    // A starting pick until followFilterCombo runs on the first tick. It is silent and precedes
    // the onChange assignment, because filterComboChanged would overwrite the filter, mode,
    // character and envelope parameters with defaults.
    filterBox.setSelectedId (1, juce::dontSendNotification);
    colourCombo (filterBox, comboDark, Palette::blue, Palette::orange, juce::Colours::transparentBlack);
    filterBox.setLookAndFeel (&lookAndFeel);
    addPanelControl (filterBox, "FILTER");
    filterBox.onChange = [this] { filterComboChanged(); };

    // The list runs from 1 to 128 without gaps, so that an item's ID is its voice count and its
    // position grows evenly with it. The attachment maps by position: 32 voices is position 31 of
    // 0 to 127. The 32 selected below lasts until the attachment loads the parameter.
    for (int voices = 1; voices <= 128; ++voices)
        voicesBox.addItem (juce::String (voices), voices);

    voicesBox.setSelectedId (32, juce::dontSendNotification);
    // The look-and-feel finds the LED box by its name.
    colourCombo (voicesBox, comboDark, juce::Colours::transparentBlack, Palette::orange, juce::Colours::transparentBlack);
    voicesBox.setLookAndFeel (&lookAndFeel);
    addPanelControl (voicesBox, HardwareLookAndFeel::ledComboName);
    polyphonyAttachment = std::make_unique<ComboBoxAttachment> (tree, "polyphony", voicesBox);

    for (auto* button : { &menuButton, &loadButton, &newButton, &rootButton })
        colourButton (*button, darkButton, buttonOn, juce::Colours::white, juce::Colours::white);

    colourButton (karvoButton, darkButton, buttonOn, Palette::blue, Palette::blue);
    colourButton (editButton, darkButton, buttonOn, Palette::orange, Palette::orange);
    menuButton.setTooltip ("MAIN MENU");
    saveButton.setTooltip ("SAVE PRESET");
    previousButton.setTooltip ("PREVIOUS PRESET");
    nextButton.setTooltip ("NEXT PRESET");

    // setLookAndFeel takes no ownership, so lookAndFeel has to outlive the buttons. menuButton,
    // fx1Button and fx2Button are left out of the next loop because they are added further down
    // under names given by hand.
    for (auto* button : { &menuButton, &loadButton, &newButton, &karvoButton, &recButton, &autoSampleButton,
                          &zoneButton, &sfxButton, &editButton, &rootButton, &fx1Button, &fx2Button })
        button->setLookAndFeel (&lookAndFeel);

    for (auto* button : { &loadButton, &newButton, &karvoButton, &recButton, &autoSampleButton, &zoneButton,
                          &sfxButton, &editButton, &rootButton })
        addPanelControl (*button, button->getButtonText().toUpperCase());

    colourButton (recButton, juce::Colour (0xffb84a4e), buttonOn, juce::Colours::white, juce::Colours::white);

    for (auto* button : { &autoSampleButton, &zoneButton, &sfxButton })
        colourButton (*button, greenButton, greenButtonOn, Palette::blue, juce::Colours::white);

    sfxButton.onClick = [this] { toggleEffectPage(); };
    karvoButton.onClick = [this] { showKarvoMenu(); };
    loadButton.onClick = [this]
    {
        returnToMainWaveformView();
        showPresetMenu();
    };
    newButton.onClick = [this] { clearClicked(); };
    menuButton.onClick = [this] { showMainMenu(); };
    saveButton.onClick = [this] { savePresetClicked(); };
    previousButton.onClick = [this] { loadAdjacentPreset (-1); };
    nextButton.onClick = [this] { loadAdjacentPreset (1); };
    fx1Button.onClick = [this] { selectEffectSlot (false); };
    fx2Button.onClick = [this] { selectEffectSlot (true); };
    addPanelControl (menuButton, "MENU");
    addPanelControl (saveButton, "SAVE PRESET");
    addPanelControl (previousButton, "PREVIOUS PRESET");
    addPanelControl (nextButton, "NEXT PRESET");

    setUpCaptionedKnob (startKnob, "START", startLabel, "START", 10.0f);
    setUpCaptionedKnob (endKnob, "END", endLabel, "END", 10.0f);
    setUpCaptionedKnob (tuneKnob, "TUNE", tuneLabel, "TUNE", 10.0f);
    setUpCaptionedKnob (attackKnob, "ATTACK", attackLabel, "ATTACK", 10.0f);
    setUpCaptionedKnob (decayKnob, "DECAY", decayLabel, "DECAY", 10.0f);
    setUpCaptionedKnob (sustainKnob, "SUSTAIN", sustainLabel, "SUSTAIN", 10.0f);
    setUpCaptionedKnob (releaseKnob, "RELEASE", releaseLabel, "RELEASE", 10.0f);
    setUpCaptionedKnob (masterKnob, "MASTER", masterLabel, "MASTER", 10.0f);
    // Creating an attachment loads the parameter's range and current value into the knob and from
    // then on carries changes both ways. It comes after the knob's set-up and before
    // registerValueReadout, so this first load reaches no readout listener.
    sampleStartAttachment = std::make_unique<SliderAttachment> (tree, "sampleStart", startKnob);
    sampleEndAttachment = std::make_unique<SliderAttachment> (tree, "sampleEnd", endKnob);
    tuneAttachment = std::make_unique<SliderAttachment> (tree, "tune", tuneKnob);
    attackAttachment = std::make_unique<SliderAttachment> (tree, "attack", attackKnob);
    decayAttachment = std::make_unique<SliderAttachment> (tree, "decay", decayKnob);
    sustainAttachment = std::make_unique<SliderAttachment> (tree, "sustain", sustainKnob);
    releaseAttachment = std::make_unique<SliderAttachment> (tree, "release", releaseKnob);
    masterAttachment = std::make_unique<SliderAttachment> (tree, "master", masterKnob);

    // These ranges hold until the attachments below are made: SliderAttachment installs the
    // parameter's own range in the knob. To change what a bound knob covers, change the parameter,
    // not this call.
    for (auto* knob : { &noiseKnob, &velocityAmpKnob, &velocityFcKnob, &velocityPanKnob })
        knob->setRange (0.0, 1.0, 0.001);

    setUpCaptionedKnob (noiseKnob, "NOISE", noiseLabel, "NOISE", 9.0f);
    setUpCaptionedKnob (velocityAmpKnob, "VEL > AMP", velocityAmpLabel, "VEL > AMP", 9.0f);
    setUpCaptionedKnob (velocityFcKnob, "VEL > FC", velocityFcLabel, "VEL > FC", 9.0f);
    setUpCaptionedKnob (velocityPanKnob, "VEL > PAN", velocityPanLabel, "VEL > PAN", 9.0f);
    noiseAttachment = std::make_unique<SliderAttachment> (tree, "noise", noiseKnob);
    velocityAmpAttachment = std::make_unique<SliderAttachment> (tree, "velocityAmp", velocityAmpKnob);
    velocityFcAttachment = std::make_unique<SliderAttachment> (tree, "velocityFc", velocityFcKnob);
    velocityPanAttachment = std::make_unique<SliderAttachment> (tree, "velocityPan", velocityPanKnob);

    panKnob.setRange (-1.0, 1.0, 0.001);
    setUpRotary (panKnob, false);
    addPanelControl (panKnob, "PAN");
    panAttachment = std::make_unique<SliderAttachment> (tree, "pan", panKnob);

    for (auto* knob : { &glideKnob, &timeKnob })
        knob->setRange (0.0, 1.0, 0.001);

    setUpCaptionedKnob (glideKnob, "GLIDE", glideLabel, "GLIDE", 10.0f);
    setUpCaptionedKnob (timeKnob, "TIME", timeLabel, "TIME", 10.0f);
    glideAttachment = std::make_unique<SliderAttachment> (tree, "glide", glideKnob);
    timeAttachment = std::make_unique<SliderAttachment> (tree, "time", timeKnob);

    // Effect page. Type item ID = sfxType choice + 1, listed alphabetically after NONE.
    for (auto* box : { &effectTypeBoxA, &effectTypeBoxB })
    {
        addItems (*box, { { "NONE", 1 }, { "CHORUS", 4 }, { "DELAY", 3 }, { "FLANGER", 5 }, { "METAL ZONE", 6 },
                          { "PHASER", 7 }, { "PING-PONG DELAY", 8 }, { "REVERB", 2 } });
        colourCombo (*box, effectCombo, effectComboText, effectComboArrow, juce::Colours::transparentBlack);
        box->setLookAndFeel (&lookAndFeel);
    }

    addPanelControl (effectTypeBoxA, "EFFECT TYPE A");
    addPanelControl (effectTypeBoxB, "EFFECT TYPE B");

    // Lists are filled before their attachments exist, because ComboBoxAttachment works out the
    // item from the number of items present; an empty box would have nothing to select.
    addChoiceItems (routingBox, effectRoutingChoices());
    routingBox.setTooltip ("FX routing");
    addChoiceItems (syncDivisionBox, syncDivisionChoices());
    syncDivisionBox.setTooltip ("Delay division when tempo sync is active");
    addChoiceItems (reverbSpaceBox, reverbModeChoices());
    reverbSpaceBox.setTooltip ("Reverb space");

    for (auto* box : { &routingBox, &syncDivisionBox, &reverbSpaceBox })
    {
        colourCombo (*box, effectCombo, effectComboText, effectComboArrow, comboOutline);
        box->setLookAndFeel (&lookAndFeel);
    }

    addPanelControl (routingBox, "ROUTING");
    addPanelControl (syncDivisionBox, "SYNC DIVISION");

    effectSyncButton.setTooltip ("Synchronise delay effects to host tempo");
    bypassButton.setTooltip ("Bypass both SFX processors");
    colourButton (effectSyncButton, greenButton, juce::Colour (0xff70b9c8), Palette::blue, juce::Colours::white);
    colourButton (bypassButton, greenButton, juce::Colour (0xffa04745), Palette::blue, juce::Colours::white);

    for (auto* button : { &effectSyncButton, &bypassButton })
    {
        // ButtonAttachment writes the toggle state to the parameter, so a click must flip that
        // state or sfxSync and sfxBypass would not change. The LFO sync buttons have no attachment
        // and go through toggleLfoSync instead.
        button->setClickingTogglesState (true);
        button->setLookAndFeel (&lookAndFeel);
    }

    addPanelControl (fx1Button, "FX1");
    addPanelControl (fx2Button, "FX2");
    addPanelControl (effectSyncButton, "SFX SYNC");
    addPanelControl (bypassButton, "BYP");

    for (auto* knob : { &mixKnob, &outputKnob, &widthKnob, &preDelaySlider, &dampingSlider })
    {
        knob->setRange (0.0, 1.0, 0.001);
        setUpRotary (*knob, true);
    }

    addPanelControl (mixKnob, "SFX MIX");
    addPanelControl (outputKnob, "SFX OUTPUT");
    addPanelControl (widthKnob, "SFX STEREO");

    preDelaySlider.setRange (0.0, 150.0, 0.1);
    dampingSlider.setRange (0.0, 1.0, 0.001);

    // setUpRotary gave these two its colours, look-and-feel and missing text box along with a
    // rotary style. Replacing just the style afterwards keeps the rest; in the other order they
    // would end up as knobs.
    for (auto* slider : { &preDelaySlider, &dampingSlider })
        slider->setSliderStyle (juce::Slider::LinearHorizontal);

    addPanelControl (preDelaySlider, "REVERB PRE-DELAY");
    addPanelControl (dampingSlider, "REVERB DAMPING");
    preDelaySlider.setVisible (false);
    dampingSlider.setVisible (false);

    addPanelControl (reverbSpaceBox, "REVERB SPACE");

    // No attachment is made here: updateMetalZoneControls binds the knobs to the metalA or metalB
    // parameters while METAL ZONE is the shown type, and unbinds them otherwise. Names count from
    // 1, so index 0 is METAL ZONE 1.
    for (size_t i = 0; i < metalKnobs.size(); ++i)
    {
        metalKnobs[i].setRange (0.0, 1.0, 0.001);
        setUpRotary (metalKnobs[i], true);
        addPanelControl (metalKnobs[i], "METAL ZONE " + juce::String ((int) i + 1));
        metalKnobs[i].setVisible (false);
    }

    widthKnob.setRange (0.0, 2.0, 0.001);
    routingAttachment = std::make_unique<ComboBoxAttachment> (tree, "sfxRouting", routingBox);
    syncDivisionAttachment = std::make_unique<ComboBoxAttachment> (tree, "sfxSyncDivision", syncDivisionBox);
    effectSyncAttachment = std::make_unique<ButtonAttachment> (tree, "sfxSync", effectSyncButton);
    bypassAttachment = std::make_unique<ButtonAttachment> (tree, "sfxBypass", bypassButton);
    // ComboBoxAttachment would not suit the type boxes, since it goes by position: CHORUS stands
    // second in the list yet is choice 3. These handlers go by item ID instead, which leaves the
    // display order free.
    effectTypeBoxA.onChange = [this] { writeEffectType ("sfxType", effectTypeBoxA); };
    effectTypeBoxB.onChange = [this] { writeEffectType ("sfxTypeB", effectTypeBoxB); };
    // Has to come before selectEffectSlot: that call decides from the shown box's selected ID
    // which reverb and metal controls to show and bind, and until now nothing is selected.
    followEffectTypeCombos();
    mixAttachment = std::make_unique<SliderAttachment> (tree, "sfxMix", mixKnob);
    outputKnob.setRange (-24.0, 6.0, 0.1);
    outputAttachment = std::make_unique<SliderAttachment> (tree, "sfxOutput", outputKnob);
    widthAttachment = std::make_unique<SliderAttachment> (tree, "sfxWidth", widthKnob);

    selectEffectSlot (false);

    // addPanelControl left these visible, but the window opens with the effect page closed;
    // toggleEffectPage shows them. The reverb controls and metal knobs are not in the list because
    // updateMetalZoneControls decides about those.
    for (auto* control : std::initializer_list<juce::Component*> { &effectTypeBoxA, &effectTypeBoxB, &routingBox, &syncDivisionBox,
                                                                   &effectSyncButton, &bypassButton, &fx1Button, &fx2Button,
                                                                   &mixKnob, &outputKnob, &widthKnob })
        control->setVisible (false);

    sfxButton.setVisible (true);

    setUpCaptionedKnob (cutoffKnob, "CUTOFF", cutoffLabel, "CUTOFF", 10.0f);
    setUpCaptionedKnob (resonanceKnob, "RESONANCE", resonanceLabel, "RES", 10.0f);

    for (auto* knob : { &filterAttackKnob, &filterDecayKnob, &filterSustainKnob, &filterReleaseKnob })
        knob->setRange (0.0, 1.0, 0.001);

    setUpCaptionedKnob (filterAttackKnob, "FILTER ATTACK", filterAttackLabel, "F ATT", 9.0f);
    setUpCaptionedKnob (filterDecayKnob, "FILTER DECAY", filterDecayLabel, "F DEC", 9.0f);
    setUpCaptionedKnob (filterSustainKnob, "FILTER SUSTAIN", filterSustainLabel, "F SUS", 9.0f);
    setUpCaptionedKnob (filterReleaseKnob, "FILTER RELEASE", filterReleaseLabel, "F REL", 9.0f);
    // Bound to cutoff to begin with; syncCmiTrackingControls moves the same knob to
    // cmiTrackingRatio while the CMI filter is in use. The resonance knob keeps its parameter and
    // is merely disabled then.
    cutoffAttachment = std::make_unique<SliderAttachment> (tree, "cutoff", cutoffKnob);
    resonanceAttachment = std::make_unique<SliderAttachment> (tree, "resonance", resonanceKnob);
    filterAttackAttachment = std::make_unique<SliderAttachment> (tree, "filterAttack", filterAttackKnob);
    filterDecayAttachment = std::make_unique<SliderAttachment> (tree, "filterDecay", filterDecayKnob);
    filterSustainAttachment = std::make_unique<SliderAttachment> (tree, "filterSustain", filterSustainKnob);
    filterReleaseAttachment = std::make_unique<SliderAttachment> (tree, "filterRelease", filterReleaseKnob);

    for (auto* box : { &lfo1WaveBox, &lfo2WaveBox })
    {
        addChoiceItems (*box, lfoWaveformChoices());
        box->setSelectedId (1, juce::dontSendNotification);
        colourCombo (*box, comboDark, juce::Colours::white, Palette::orange, comboOutline);
        box->setLookAndFeel (&lookAndFeel);
        box->onChange = [this] { repaint(); };
    }

    addPanelControl (lfo1WaveBox, "LFO 1 WAVE");
    addPanelControl (lfo2WaveBox, "LFO 2 WAVE");

    const std::pair<juce::Slider*, const char*> lfoKnobs[] { { &lfo1RateKnob, "LFO 1 RATE" }, { &lfo1DepthKnob, "LFO 1 DEPTH" },
                                                             { &lfo2RateKnob, "LFO 2 RATE" }, { &lfo2DepthKnob, "LFO 2 DEPTH" } };

    for (const auto& [knob, name] : lfoKnobs)
    {
        knob->setRange (0.0, 1.0, 0.001);
        setUpRotary (*knob, true);
        knob->onValueChange = [this] { repaint(); };
        addPanelControl (*knob, name);
    }

    lfo1RateAttachment = std::make_unique<SliderAttachment> (tree, "lfo1Rate", lfo1RateKnob);
    lfo1DepthAttachment = std::make_unique<SliderAttachment> (tree, "lfo1Depth", lfo1DepthKnob);
    lfo2RateAttachment = std::make_unique<SliderAttachment> (tree, "lfo2Rate", lfo2RateKnob);
    lfo2DepthAttachment = std::make_unique<SliderAttachment> (tree, "lfo2Depth", lfo2DepthKnob);
    lfo1WaveformAttachment = std::make_unique<ComboBoxAttachment> (tree, "lfo1Waveform", lfo1WaveBox);
    lfo2WaveformAttachment = std::make_unique<ComboBoxAttachment> (tree, "lfo2Waveform", lfo2WaveBox);

    // characterBits holds a choice index from 0 to 2, not a number of bits:
    // applyKarvoCharacterDefaults writes bitsChoice to it. characterRate takes a plain rate in
    // hertz, such as 44100.
    driveKnob.setRange (0.0, 99.0, 1.0);
    bitsKnob.setRange (0.0, 2.0, 1.0);
    rateKnob.setRange (16000.0, 44100.0, 1.0);
    const std::pair<InvisibleRotarySlider*, const char*> characterKnobs[] { { &driveKnob, "CHARACTER DRIVE" },
                                                                            { &bitsKnob, "CHARACTER BITS" },
                                                                            { &rateKnob, "CHARACTER RATE" } };

    for (const auto& [knob, name] : characterKnobs)
    {
        setUpRotary (*knob, false);
        addPanelControl (*knob, name);
    }

    driveAttachment = std::make_unique<SliderAttachment> (tree, "characterDrive", driveKnob);
    bitsAttachment = std::make_unique<SliderAttachment> (tree, "characterBits", bitsKnob);
    rateAttachment = std::make_unique<SliderAttachment> (tree, "characterRate", rateKnob);

    for (auto* button : { &lfo1SyncButton, &lfo1MatrixButton, &lfo2SyncButton, &lfo2MatrixButton })
    {
        colourButton (*button, darkButton, buttonOn, juce::Colours::white, juce::Colours::white);
        button->setLookAndFeel (&lookAndFeel);
    }

    addPanelControl (lfo1SyncButton, "LFO 1 SYNC");
    addPanelControl (lfo1MatrixButton, "LFO 1 MATRIX");
    addPanelControl (lfo2SyncButton, "LFO 2 SYNC");
    addPanelControl (lfo2MatrixButton, "LFO 2 MATRIX");
    lfo1SyncButton.onClick = [this] { toggleLfoSync ("lfo1Sync"); };
    lfo2SyncButton.onClick = [this] { toggleLfoSync ("lfo2Sync"); };
    lfo1MatrixButton.onClick = [this] { showLfoMatrixMenu (1); };
    lfo2MatrixButton.onClick = [this] { showLfoMatrixMenu (2); };
    rootButton.onClick = [this] { showRootMenu(); };

    // The wheels are not bound to parameters by attachments, so these ranges stay in force. Pitch
    // swings either way about 0 while mod starts at 0; both go to the processor through sendWheels
    // and come back through the timer.
    pitchWheel.setRange (-1.0, 1.0, 0.001);
    modWheel.setRange (0.0, 1.0, 0.001);

    for (auto* wheel : { &pitchWheel, &modWheel })
    {
        wheel->setSliderStyle (juce::Slider::LinearVertical);
        wheel->setTextBoxStyle (juce::Slider::NoTextBox, false, 0, 0);
        wheel->setValue (0.0, juce::dontSendNotification);

        for (auto id : { juce::Slider::backgroundColourId, juce::Slider::trackColourId, juce::Slider::thumbColourId })
            wheel->setColour (id, juce::Colours::transparentBlack);

        wheel->onValueChange = [this] { sendWheels(); };
    }

    addPanelControl (pitchWheel, "PITCH WHEEL");
    addPanelControl (modWheel, "MOD WHEEL");

    // The pitch wheel springs back when released; the mod wheel stays.
    pitchWheel.onDragEnd = [this]
    {
        // The silent reset skips onValueChange, so sendWheels does not run and the zero has to be
        // sent by hand. Sending just the pitch leaves the mod wheel's value at the processor
        // untouched.
        pitchWheel.setValue (0.0, juce::dontSendNotification);
        processor.setPitchWheelFromUI (0.0f);
        repaint();
    };

    // 57 white keys from 24 to 120 across the whole width.
    keyboard.setAvailableRange (24, 120);
    // Notes 24 to 120 are eight octaves and a closing C: 8 * 7 + 1 = 57 white keys. Change the
    // range and the divisor together, here, in resized() and in the clamps of mouseDown.
    keyboard.setKeyWidth ((float) windowWidth / 57.0f);
    keyboard.setScrollButtonsVisible (false);
    keyboard.setColour (juce::MidiKeyboardComponent::whiteNoteColourId, juce::Colour (0xffeee9dc));
    keyboard.setColour (juce::MidiKeyboardComponent::blackNoteColourId, juce::Colour (0xff252826));
    keyboard.setColour (juce::MidiKeyboardComponent::keyDownOverlayColourId, juce::Colour (0xffc47e6b));
    addPanelControl (keyboard, "KEYBOARD");

    // These strings become component IDs and are more than captions: formatValueReadout recognises
    // START and END by them and hands the ID on to formatValueReadoutText. The reverb sliders,
    // metal knobs and wheels are not registered here and so get no readout from this table.
    const std::pair<juce::Slider*, const char*> readoutKnobs[] {
        { &startKnob, "START" },           { &endKnob, "END" },
        { &tuneKnob, "TUNE" },             { &attackKnob, "ATTACK" },
        { &decayKnob, "DECAY" },           { &sustainKnob, "SUSTAIN" },
        { &releaseKnob, "RELEASE" },       { &noiseKnob, "NOISE" },
        { &velocityAmpKnob, "VEL > AMP" }, { &velocityFcKnob, "VEL > FC" },
        { &velocityPanKnob, "VEL > PAN" }, { &lfo1RateKnob, "LFO 1 RATE" },
        { &lfo1DepthKnob, "LFO 1 DEPTH" }, { &lfo2RateKnob, "LFO 2 RATE" },
        { &lfo2DepthKnob, "LFO 2 DEPTH" }, { &driveKnob, "CHARACTER DRIVE" },
        { &bitsKnob, "CHARACTER BITS" },   { &rateKnob, "CHARACTER RATE" },
        { &masterKnob, "MASTER" },         { &panKnob, "PAN" },
        { &glideKnob, "GLIDE" },           { &timeKnob, "TIME" },
        { &cutoffKnob, "CUTOFF" },         { &resonanceKnob, "RESONANCE" },
        { &filterAttackKnob, "FILTER ATTACK" }, { &filterDecayKnob, "FILTER DECAY" },
        { &filterSustainKnob, "FILTER SUSTAIN" }, { &filterReleaseKnob, "FILTER RELEASE" },
        { &mixKnob, "SFX MIX" },           { &outputKnob, "SFX OUTPUT" },
        { &widthKnob, "SFX STEREO" },
    };

    for (const auto& [knob, name] : readoutKnobs)
        registerValueReadout (*knob, name);

    registerValueReadout (voicesBox, "VOICES");
    registerValueReadout (filterBox, "FILTER");
    registerValueReadout (lfo1WaveBox, "LFO 1 WAVE");
    registerValueReadout (lfo2WaveBox, "LFO 2 WAVE");

    syncCmiTrackingControls();
    updateKarvoButton();
    refreshLabels();
    createOverlays();

    // Started last because timerCallback uses the attachments, labels and combos set up above.
    // Counters that step once a tick are in sixtieths of a second, so a change of this rate also
    // changes how long the readout and the MIDI lamp last.
    startTimerHz (60);
}

// Takes this editor off the listener lists of the registered sliders and boxes while it is still
// whole, so that none of them can call back into it as its members are destroyed.
ZUVBrovSamplerAudioProcessorEditor::~ZUVBrovSamplerAudioProcessorEditor()
{
    for (auto* slider : readoutSliders)
        if (slider != nullptr)
            slider->removeListener (this);

    for (auto* box : readoutCombos)
        if (box != nullptr)
            box->removeListener (this);
}

void ZUVBrovSamplerAudioProcessorEditor::setUpRotary (juce::Slider& knob, bool withLookAndFeel)
{
    knob.setSliderStyle (juce::Slider::RotaryHorizontalVerticalDrag);
    knob.setTextBoxStyle (juce::Slider::NoTextBox, false, 0, 0);

    // The invisible knobs are painted by the panel and take neither colours nor the look-and-feel.
    if (! withLookAndFeel)
        return;

    knob.setColour (juce::Slider::rotarySliderFillColourId, EditorPalette::rose);
    knob.setColour (juce::Slider::thumbColourId, juce::Colours::white);
    knob.setColour (juce::Slider::textBoxTextColourId, juce::Colours::white);
    knob.setColour (juce::Slider::textBoxOutlineColourId, juce::Colours::transparentBlack);
    knob.setLookAndFeel (&lookAndFeel);
}

// readoutName is the knob's component name and, with LABEL added, the caption's; captionText is
// what the window shows. The two can differ, as with RESONANCE and RES. The caption is added after
// the knob and so lies in front of it where resized() lets their bounds overlap.
void ZUVBrovSamplerAudioProcessorEditor::setUpCaptionedKnob (juce::Slider& knob, const juce::String& readoutName, juce::Label& caption,
                                                             const juce::String& captionText, float captionSize)
{
    setUpRotary (knob, true);
    addPanelControl (knob, readoutName);

    caption.setText (captionText, juce::dontSendNotification);
    caption.setFont (juce::Font (captionSize, juce::Font::bold));
    caption.setJustificationType (juce::Justification::centred);
    caption.setColour (juce::Label::textColourId, EditorPalette::blue);
    addPanelControl (caption, readoutName + " LABEL");
}

// Every control carries a name, so the window's parts can be found by it. Each keeps its look as
// an image until it repaints itself, so a paint of the window blits the controls rather than
// drawing them all again; the invisible knobs draw nothing and need none.
void ZUVBrovSamplerAudioProcessorEditor::addPanelControl (juce::Component& control, const juce::String& name)
{
    control.setName (name);
    control.setBufferedToImage (dynamic_cast<InvisibleRotarySlider*> (&control) == nullptr);
    addAndMakeVisible (control);
}

//==============================================================================
void ZUVBrovSamplerAudioProcessorEditor::selectEffectSlot (bool slotB)
{
    // Stored first, because updateMetalZoneControls below chooses between the metalA and metalB
    // parameters by it.
    effectSlotB = slotB;

    auto& tree = processor.getValueTreeState();
    const juce::String prefix = juce::String ("sfxReverb") + (slotB ? "B" : "A");
    // The old bindings must go before the new ones are made. A new attachment moves the control to
    // its parameter's value at once, and an old one still listening would write that value to the
    // other slot: with damping 0.2 in A and 0.8 in B, switching to B would set A to 0.8 as well.
    reverbSpaceAttachment.reset();
    preDelayAttachment.reset();
    dampingAttachment.reset();
    reverbSpaceAttachment = std::make_unique<ComboBoxAttachment> (tree, prefix + "Mode", reverbSpaceBox);
    preDelayAttachment = std::make_unique<SliderAttachment> (tree, prefix + "PreDelay", preDelaySlider);
    dampingAttachment = std::make_unique<SliderAttachment> (tree, prefix + "Damping", dampingSlider);

    // Both type boxes occupy the same rectangle, so at most one may be visible, and neither while
    // the page is closed.
    effectTypeBoxA.setVisible (effectPageShown && ! slotB);
    effectTypeBoxB.setVisible (effectPageShown && slotB);
    updateMetalZoneControls();

    auto& chosen = slotB ? fx2Button : fx1Button;
    auto& other = slotB ? fx1Button : fx2Button;
    colourButton (chosen, tabSelected, tabSelected, juce::Colours::white, juce::Colours::white);
    colourButton (other, greenButton, greenButton, EditorPalette::blue, EditorPalette::blue);
    repaint();
}

void ZUVBrovSamplerAudioProcessorEditor::toggleEffectPage()
{
    // Flipped first, since the visibility tests here and in updateMetalZoneControls go by the new
    // state. effectSlotB is left alone, so the page reopens on the slot it was closed on.
    effectPageShown = ! effectPageShown;
    effectTypeBoxA.setVisible (effectPageShown && ! effectSlotB);
    effectTypeBoxB.setVisible (effectPageShown && effectSlotB);

    for (auto* control : std::initializer_list<juce::Component*> { &routingBox, &fx1Button, &fx2Button, &effectSyncButton,
                                                                   &syncDivisionBox, &bypassButton, &mixKnob, &outputKnob, &widthKnob })
        control->setVisible (effectPageShown);

    updateMetalZoneControls();

    if (effectPageShown)
        for (auto* control : std::initializer_list<juce::Component*> { &effectTypeBoxA, &effectTypeBoxB, &routingBox, &fx1Button,
                                                                       &fx2Button, &effectSyncButton, &syncDivisionBox, &bypassButton,
                                                                       &mixKnob, &outputKnob, &widthKnob, &reverbSpaceBox,
                                                                       &preDelaySlider, &dampingSlider })
            control->toFront (false);

    resized();
    repaint();
}

// Shows, enables and binds the page's controls that depend on the shown slot's effect type.
void ZUVBrovSamplerAudioProcessorEditor::updateMetalZoneControls()
{
    // Item IDs as set in the constructor, one above the sfxType choice: METAL ZONE is item 6 and
    // choice 5. Renumbering the items there means changing these too.
    enum { reverb = 2, delay = 3, metalZone = 6, pingPongDelay = 8 };
    const int type = shownEffectTypeBox().getSelectedId();

    for (auto* knob : { &mixKnob, &outputKnob, &widthKnob })
        knob->setVisible (effectPageShown);

    const bool delayType = type == delay || type == pingPongDelay;
    effectSyncButton.setEnabled (delayType);
    syncDivisionBox.setEnabled (delayType);

    // Raised above the page's other controls, but never above an overlay the timer runs under.
    const bool raise = ! isOverlayShown();

    for (auto* control : std::initializer_list<juce::Component*> { &reverbSpaceBox, &preDelaySlider, &dampingSlider })
    {
        control->setVisible (effectPageShown && type == reverb);

        if (raise)
            control->toFront (false);
    }

    if (! effectPageShown || type != metalZone)
    {
        for (size_t i = 0; i < metalKnobs.size(); ++i)
        {
            metalAttachments[i].reset();
            metalKnobs[i].setVisible (false);
        }

        return;
    }

    // The position decides which knob drives which parameter: knob 0 on slot A is metalADist, knob
    // 7 on slot B metalBInput. resized() lays them out in the same order, four to a row.
    static const char* const suffixes[numMetalKnobs] { "Dist", "Low", "High", "Middle", "MidFreq", "Level", "Mix", "Input" };
    const juce::String prefix = effectSlotB ? "metalB" : "metalA";

    for (size_t i = 0; i < metalKnobs.size(); ++i)
    {
        // The old binding goes first for the same reason as in selectEffectSlot; it matters when
        // both slots hold METAL ZONE and the same knobs pass from one to the other.
        metalAttachments[i].reset();
        metalKnobs[i].setVisible (true);
        metalAttachments[i] = std::make_unique<SliderAttachment> (processor.getValueTreeState(), prefix + suffixes[i], metalKnobs[i]);

        if (raise)
            metalKnobs[i].toFront (false);
    }

    if (raise)
        for (auto& knob : metalKnobs)
            knob.toFront (false);
}

void ZUVBrovSamplerAudioProcessorEditor::returnToMainWaveformView()
{
    if (! effectPageShown)
        return;

    effectPageShown = false;

    for (auto* control : std::initializer_list<juce::Component*> { &effectTypeBoxA, &effectTypeBoxB, &routingBox, &effectSyncButton,
                                                                   &syncDivisionBox, &bypassButton, &fx1Button, &fx2Button,
                                                                   &mixKnob, &outputKnob, &widthKnob })
        control->setVisible (false);

    updateMetalZoneControls();
    resized();
    repaint();
}

// Overlays cover the whole window; no main control does.
bool ZUVBrovSamplerAudioProcessorEditor::isOverlayShown() const
{
    for (auto* child : getChildren())
        if (child->isVisible() && child->getBounds() == getLocalBounds())
            return true;

    return false;
}

void ZUVBrovSamplerAudioProcessorEditor::writeEffectType (const char* parameterID, const juce::ComboBox& box)
{
    // Item ID minus 1 is the choice, so METAL ZONE, item 6, is written as 5 and then normalised.
    // The gesture calls bracket the write so that a host recording automation takes it as one user
    // edit.
    if (auto* parameter = processor.getValueTreeState().getParameter (parameterID))
    {
        parameter->beginChangeGesture();
        parameter->setValueNotifyingHost (parameter->convertTo0to1 ((float) (box.getSelectedId() - 1)));
        parameter->endChangeGesture();
    }

    // The timer reacts when following a parameter changes the shown box. After a pick the box
    // already agrees with its parameter, so the timer would see no difference and the page has to
    // be refreshed here.
    updateMetalZoneControls();
    repaint();
}

void ZUVBrovSamplerAudioProcessorEditor::toggleLfoSync (const char* parameterID)
{
    if (auto* parameter = processor.getValueTreeState().getParameter (parameterID))
        parameter->setValueNotifyingHost (parameter->getValue() >= 0.5f ? 0.0f : 1.0f);

    repaint();
}

// Both wheels go to the processor whichever one moved.
void ZUVBrovSamplerAudioProcessorEditor::sendWheels()
{
    processor.setPitchWheelFromUI ((float) pitchWheel.getValue());
    processor.setModWheelFromUI ((float) modWheel.getValue());
    repaint();
}

// The effect-type and filter combos have no attachment: they follow their parameters without
// notification, so a host or preset change never runs their change handlers.
void ZUVBrovSamplerAudioProcessorEditor::followEffectTypeCombos()
{
    juce::ComboBox* const boxes[] { &effectTypeBoxA, &effectTypeBoxB };

    for (size_t i = 0; i < 2; ++i)
    {
        // Adding 0.5 before the cast rounds to the nearest choice, and 1 more gives the item ID: a
        // stored 4.0 becomes 5, FLANGER. A cast alone would turn 3.9999 into 3.
        const int itemId = (int) (effectTypeValues[i]->load() + 0.5f) + 1;

        if (boxes[i]->getSelectedId() != itemId)
            boxes[i]->setSelectedId (itemId, juce::dontSendNotification);
    }
}

// The filter the processor's coupling is bringing about, so an automated change shows at once.
void ZUVBrovSamplerAudioProcessorEditor::followFilterCombo()
{
    const int filterType = indexOf (choiceAt<FilterType> (processor.getKarvoFilterPair().second));

    // NORTH POLE has no item: the combo keeps its previous one.
    if (filterType != indexOf (FilterType::northPole) && filterBox.getSelectedId() != filterType + 1)
        filterBox.setSelectedId (filterType + 1, juce::dontSendNotification);
}

void ZUVBrovSamplerAudioProcessorEditor::timerCallback()
{
    lastTickRepaint.clear();
    // Read before followEffectTypeCombos moves the boxes; comparing afterwards is what reveals a
    // change that did not come from the user's pick.
    const int shownType = shownEffectTypeBox().getSelectedId();
    followEffectTypeCombos();

    // A host change or a restored state may have changed the shown slot's type.
    if (shownEffectTypeBox().getSelectedId() != shownType)
    {
        updateMetalZoneControls();
        repaintFromTick (getLocalBounds());
    }

    if (busy)
    {
        ++busyTicks;
        repaintFromTick ({ 420, 12, 230, 40 });
    }

    // A stalled message thread moves the LFO displays by at most 0.1 s.
    const double now = juce::Time::getMillisecondCounterHiRes();
    // lastTickTime is 0 until the first tick, which therefore advances nothing. After that a usual
    // 16.7 ms gap gives 0.0167 s, and a 500 ms stall is cut to 0.1 s.
    const double seconds = lastTickTime == 0.0 ? 0.0 : juce::jlimit (0.0, 0.1, (now - lastTickTime) / 1000.0);
    lastTickTime = now;
    advanceLfoDisplays (seconds);

    // The audio thread's peaks and MIDI flag are taken once each, so none is counted twice.
    auto& display = processor.getDisplayState();
    // The meter jumps up to a new peak at once and otherwise loses 16 % a tick: a level of 1.0
    // with silence after it is at about 0.5 four ticks, or 67 ms, later.
    outputLevels[0] = std::max (outputLevels[0] * 0.84f, display.outputPeakLeft.exchange (0.0f));
    outputLevels[1] = std::max (outputLevels[1] * 0.84f, display.outputPeakRight.exchange (0.0f));

    if (display.midiActivity.exchange (false))
        midiLampTicks = 4;
    else if (midiLampTicks > 0)
        --midiLampTicks;

    if (readoutTicks > 0)
        --readoutTicks;

    // Incoming MIDI moves the wheels; nothing is sent back.
    pitchWheel.setValue (display.pitchWheelDisplay.load(), juce::dontSendNotification);
    modWheel.setValue (display.modWheelDisplay.load(), juce::dontSendNotification);

    updateKarvoButton();
    syncCmiTrackingControls();
    followFilterCombo();
    refreshLabels();

    // Only what changed: the panel's unchanging parts come from the cached layer.
    repaintChangedRegions();
}

void ZUVBrovSamplerAudioProcessorEditor::advanceLfoDisplays (double seconds)
{
    // Phases are in radians and wrap at one turn. With rate 0.5 a free LFO runs at 6 Hz and a
    // synced one at 3.5 * 0.5 + 0.5 = 2.25 Hz; at 6 Hz a sixtieth of a second adds a tenth of a
    // turn. They are reckoned here from the parameters, for display, and are not read from the
    // sounding voices.
    for (size_t i = 0; i < 2; ++i)
    {
        const double rate = lfoRateValues[i]->load();
        const double hz = lfoSyncValues[i]->load() < 0.5f ? 12.0 * rate : 3.5 * rate + 0.5;
        lfoDisplayPhases[i] = std::fmod (lfoDisplayPhases[i] + juce::MathConstants<double>::twoPi * hz * seconds,
                                         juce::MathConstants<double>::twoPi);
    }
}

void ZUVBrovSamplerAudioProcessorEditor::refreshLabels()
{
    // The preset's name wins; a sample without a preset shows its own name, and with neither the
    // label is blank. This runs on each tick, which is cheap for the label because setText ignores
    // a text it already holds.
    auto name = processor.getPresetName();

    if (name.isEmpty())
        name = processor.getSampleName();

    presetNameLabel.setText (name.toUpperCase(), juce::dontSendNotification);
    refreshBankLabel();
}

void ZUVBrovSamplerAudioProcessorEditor::refreshBankLabel()
{
    // The bank is the folder holding the current preset file: a preset in a folder named Strings
    // shows STRINGS. With no preset, or once its file has gone from disk, the label reads NO DISK.
    const auto bank = currentPresetFile.existsAsFile() ? currentPresetFile.getParentDirectory().getFileName() : juce::String ("NO DISK");
    bankLabel.setText (bank.toUpperCase(), juce::dontSendNotification);
}

void ZUVBrovSamplerAudioProcessorEditor::showDiskActivity()
{
    // A point in time two seconds ahead, on the same millisecond clock as the timer, rather than a
    // count of ticks. Calling again pushes it further out.
    loadLampTime = juce::Time::getMillisecondCounterHiRes() + 2000.0;
    repaint (56, 290, 22, 10);
}

//==============================================================================
void ZUVBrovSamplerAudioProcessorEditor::registerValueReadout (juce::Slider& slider, const juce::String& readoutName)
{
    // The readout name lives in the component ID, apart from the component name that
    // addPanelControl sets. That lets syncCmiTrackingControls change the cutoff readout to TRACK
    // while the knob is still named CUTOFF.
    slider.setComponentID (readoutName);
    slider.addListener (this);
    readoutSliders.addIfNotAlreadyThere (&slider);
}

void ZUVBrovSamplerAudioProcessorEditor::registerValueReadout (juce::ComboBox& box, const juce::String& readoutName)
{
    box.setComponentID (readoutName);
    box.addListener (this);
    readoutCombos.addIfNotAlreadyThere (&box);
}

void ZUVBrovSamplerAudioProcessorEditor::showValueReadout (const juce::String& text)
{
    readoutText = text;
    // 120 ticks at 60 Hz keep the text for two seconds, counted afresh from each call, so it stays
    // up throughout a moving drag.
    readoutTicks = 120;
    repaint();
}

// Only the user's hand shows a readout: host, preset and attachment changes move knobs silently.
void ZUVBrovSamplerAudioProcessorEditor::sliderValueChanged (juce::Slider* slider)
{
    if (slider != nullptr && slider->isMouseButtonDown())
        showValueReadout (formatValueReadout (*slider));
}

void ZUVBrovSamplerAudioProcessorEditor::sliderDragStarted (juce::Slider* slider)
{
    if (slider != nullptr)
        showValueReadout (formatValueReadout (*slider));
}

void ZUVBrovSamplerAudioProcessorEditor::sliderDragEnded (juce::Slider* slider)
{
    if (slider != nullptr)
        showValueReadout (formatValueReadout (*slider));
}

void ZUVBrovSamplerAudioProcessorEditor::comboBoxChanged (juce::ComboBox* box)
{
    // ID 0 means that nothing is selected, so there is no text to show. Otherwise a pick of 24 dB
    // in filterBox reads FILTER, two spaces, then 24 DB.
    if (box != nullptr && box->getSelectedId() > 0)
        showValueReadout (box->getComponentID() + "  " + box->getText().toUpperCase());
}

juce::String ZUVBrovSamplerAudioProcessorEditor::formatValueReadout (const juce::Slider& slider) const
{
    const auto name = slider.getComponentID();
    std::optional<int> sampleFrames;

    if (name == "START" || name == "END")
    {
        std::shared_ptr<juce::AudioBuffer<float>> selected;
        {
            // The lock covers just the copying of the shared pointer. The copy keeps the buffer
            // alive, so its length can be read after the lock is released even if another sample
            // is loaded meanwhile.
            const juce::ScopedLock lock (processor.getProcessorLock());
            selected = processor.getCurrentSampleBuffer();
        }

        if (selected != nullptr)
            sampleFrames = selected->getNumSamples();
    }

    return formatValueReadoutText (name, slider.getValue(), sampleFrames);
}

//==============================================================================
void ZUVBrovSamplerAudioProcessorEditor::writeParameter (const juce::String& id, float plainValue)
{
    // plainValue is in the parameter's own units, such as 20000 for cutoff, and is normalised here
    // because hosts work in 0 to 1. An ID without a parameter is ignored.
    if (auto* parameter = processor.getValueTreeState().getParameter (id))
        parameter->setValueNotifyingHost (parameter->convertTo0to1 (plainValue));
}

// The picked parameter goes first, its partner after it.
void ZUVBrovSamplerAudioProcessorEditor::writePair (CharacterFilterPair pair, bool filterPicked)
{
    if (filterPicked)
        writeParameter ("filterType", (float) indexOf (pair.filter));

    writeParameter ("karvoMode", (float) indexOf (pair.mode));

    if (! filterPicked)
        writeParameter ("filterType", (float) indexOf (pair.filter));
}

void ZUVBrovSamplerAudioProcessorEditor::showKarvoMenu()
{
    EditorDialogs::get().showMenu (createKarvoMenu(), juce::PopupMenu::Options().withTargetComponent (&karvoButton),
                                   [safeThis = SafePointer<ZUVBrovSamplerAudioProcessorEditor> (this)] (int itemId)
                                   {
                                       // The menu answers later, possibly after the window has
                                       // been closed. The SafePointer is null by then and the pick
                                       // is dropped; capturing this alone would leave a dangling
                                       // pointer.
                                       if (safeThis != nullptr)
                                           safeThis->karvoMenuItemChosen (itemId);
                                   });
}

juce::PopupMenu ZUVBrovSamplerAudioProcessorEditor::createKarvoMenu() const
{
    auto& tree = processor.getValueTreeState();
    const int mode = (int) tree.getRawParameterValue ("karvoMode")->load();
    juce::PopupMenu menu;

    for (const auto& item : zuvKarvoMenu::items)
        menu.addItem (item.itemId, item.text, true, item.mode == mode);

    if (mode == indexOf (CharacterMode::eiiAnalog))
    {
        menu.addSeparator();
        menu.addItem (zuvKarvoMenu::e2EngineItemId, "E2 ENGINE ON", true, tree.getRawParameterValue ("E2_ENABLE")->load() >= 0.5f);
        menu.addItem (zuvKarvoMenu::e2FilterBypassItemId, "E2 FILTER BYPASS", true,
                      tree.getRawParameterValue ("E2_FILTER_BYPASS")->load() >= 0.5f);
    }

    return menu;
}

void ZUVBrovSamplerAudioProcessorEditor::karvoMenuItemChosen (int itemId)
{
    // These items flip a switch and leave mode, filter and character settings as they are, so they
    // are handled before the ID is taken for a mode. The voices are refreshed by hand after the
    // write, as after a change of mode.
    if (itemId == zuvKarvoMenu::e2EngineItemId || itemId == zuvKarvoMenu::e2FilterBypassItemId)
    {
        const juce::String id = itemId == zuvKarvoMenu::e2EngineItemId ? "E2_ENABLE" : "E2_FILTER_BYPASS";

        if (auto* value = processor.getValueTreeState().getRawParameterValue (id))
            writeParameter (id, value->load() >= 0.5f ? 0.0f : 1.0f);

        processor.refreshVoiceParameters();
        return;
    }

    const int mode = zuvKarvoMenu::modeOfItem (itemId);

    // A negative mode stands for no mode picked. Returning here matters because the steps below
    // overwrite settings; a dismissed menu reports item 0.
    if (mode < 0)
        return;

    // The pair goes first and the voices are refreshed last, once the defaults are in. Picking a
    // mode therefore discards the user's drive, bits, rate, cutoff, resonance and filter envelope,
    // even if the mode was already current.
    writePair (pairPickedBy (choiceAt<CharacterMode> (mode)), false);
    applyKarvoCharacterDefaults (mode);
    resetFilterDefaults();
    syncCmiTrackingControls();
    updateKarvoButton();
    processor.refreshVoiceParameters();
    repaint();
}

// Item ID = filterType + 1; a pick brings the filter's own machine with it.
void ZUVBrovSamplerAudioProcessorEditor::filterComboChanged()
{
    const int itemId = filterBox.getSelectedId();
    // Items 2 to 14 map to filters 1 to 13, so item 12 is filter 11. Item 1 and an empty
    // selection, ID 0, both give filter 0.
    const auto pair = pairPickedBy (choiceAt<FilterType> (itemId >= 2 && itemId <= 14 ? itemId - 1 : 0));

    writePair (pair, true);
    applyKarvoCharacterDefaults (indexOf (pair.mode));
    resetFilterDefaults();
    syncCmiTrackingControls();
    updateKarvoButton();
    processor.refreshVoiceParameters();
}

void ZUVBrovSamplerAudioProcessorEditor::updateKarvoButton()
{
    // The limit keeps the mode a valid index, 0 to 9, for the caption table. The pair comes from
    // the processor rather than straight from the karvoMode parameter, so the caption shows the
    // mode that goes with the filter in followFilterCombo.
    const int mode = juce::jlimit (0, 9, processor.getKarvoFilterPair().first);
    const juce::String caption = zuvKarvoMenu::buttonCaptions[(size_t) mode];

    karvoButton.setButtonText (caption);
    karvoButton.setTooltip ("KARVO: " + caption);
    karvoButton.setColour (juce::TextButton::textColourOffId, EditorPalette::blue);
    karvoButton.setColour (juce::TextButton::textColourOnId, EditorPalette::blue);

    // The analog machines set their own drive, word length and rate.
    for (auto* knob : { &driveKnob, &bitsKnob, &rateKnob })
        knob->setEnabled (mode < indexOf (CharacterMode::eiiAnalog));

    karvoButton.repaint();
}

// The CMI IIx tracking filter has no resonance: its cutoff knob sets the tracking ratio instead.
void ZUVBrovSamplerAudioProcessorEditor::syncCmiTrackingControls()
{
    const bool cmi = processor.getKarvoFilterPair().second == indexOf (FilterType::cmiTracking);

    // Called on each tick, so it stops here unless the filter has crossed into or out of CMI
    // tracking; otherwise the cutoff attachment would be rebuilt 60 times a second.
    if (cmi == cmiTracking)
        return;

    // Released before the knob changes parameter. A still listening cutoff attachment would take
    // the tracking ratio loaded by the new one, 0.5 after a reset, and write it as the cutoff.
    cutoffAttachment.reset();
    cutoffKnob.setComponentID (cmi ? "TRACK" : "CUTOFF");
    cutoffKnob.setTooltip (cmi ? "CMI IIx filter-to-playback tracking ratio" : "");
    cutoffLabel.setText (cmi ? "TRACK" : "CUTOFF", juce::dontSendNotification);
    cutoffAttachment = std::make_unique<SliderAttachment> (processor.getValueTreeState(), cmi ? "cmiTrackingRatio" : "cutoff", cutoffKnob);

    resonanceKnob.setEnabled (! cmi);
    resonanceLabel.setEnabled (! cmi);
    resonanceLabel.setText (cmi ? "N/A" : "RES", juce::dontSendNotification);
    resonanceKnob.setTooltip (cmi ? "The CMI IIx tracking filter has no resonance control" : "");

    cmiTracking = cmi;
}

void ZUVBrovSamplerAudioProcessorEditor::applyKarvoCharacterDefaults (int mode)
{
    // The limit guards the table index, which runs from 0 to 9. Bits and rate come from the entry
    // of the machine; characterDrive and karvoDrive go to 0 whatever the mode.
    const auto defaults = zuvKarvoMenu::characterDefaults[(size_t) juce::jlimit (0, 9, mode)];
    writeParameter ("characterDrive", 0.0f);
    writeParameter ("characterBits", (float) defaults.bitsChoice);
    writeParameter ("characterRate", defaults.rateHz);
    writeParameter ("karvoDrive", 0.0f);
    processor.refreshVoiceParameters();
}

// Callers refresh the voices.
void ZUVBrovSamplerAudioProcessorEditor::resetFilterDefaults()
{
    // Both cutoff and cmiTrackingRatio are reset although cutoffKnob shows one at a time, so the
    // hidden one keeps no old setting. With the four envelope values at 0 as well, a newly picked
    // filter starts from the same point each time.
    const std::pair<const char*, float> defaults[] { { "cutoff", 20000.0f }, { "resonance", 0.0f }, { "cmiTrackingRatio", 0.5f },
                                                     { "filterAttack", 0.0f }, { "filterDecay", 0.0f },
                                                     { "filterSustain", 0.0f }, { "filterRelease", 0.0f } };

    for (const auto& [id, value] : defaults)
        writeParameter (id, value);
}

//==============================================================================
void ZUVBrovSamplerAudioProcessorEditor::setWindowScale (float newScale)
{
    scale = newScale;
    setScaleFactor (scale);
    // The size stays in unscaled units: setScaleFactor enlarges the editor with a transform.
    // resized() and mouseDown can therefore use the same coordinates at whatever scale is set.
    setSize (windowWidth, windowHeight);
}

void ZUVBrovSamplerAudioProcessorEditor::setRackTheme (bool rack)
{
    // Set before resized(), which hides the keyboard in the rack theme. mouseDown goes by the same
    // flag and ignores the zone strips while the keys are hidden.
    rackTheme = rack;
    resized();
    repaint();
}

// Positions are fixed coordinates in the unscaled window, not shares of its size. Some rectangles
// share a place: the two effect type boxes have identical bounds and the name editor lies on the
// name label, so visibility set elsewhere decides which one shows.
void ZUVBrovSamplerAudioProcessorEditor::resized()
{
    menuButton.setBounds (28, 20, 90, 30);
    titleLabel.setBounds (234, 40, 220, 24);
    presetNameLabel.setBounds (450, 106, 360, 34);
    presetNameEditor.setBounds (450, 106, 250, 34);
    clearButton.setBounds (704, 106, 55, 34);
    okButton.setBounds (763, 106, 55, 34);
    saveButton.setBounds (816, 106, 36, 34);
    previousButton.setBounds (856, 106, 36, 34);
    nextButton.setBounds (896, 106, 36, 34);
    bankLabel.setBounds (240, 138, 160, 30);
    loadButton.setBounds (240, 176, 126, 36);
    newButton.setBounds (240, 220, 126, 36);
    karvoButton.setBounds (240, 264, 126, 36);
    recButton.setBounds (430, 326, 64, 28);
    autoSampleButton.setBounds (502, 326, 130, 28);
    zoneButton.setBounds (640, 326, 84, 28);
    sfxButton.setBounds (866, 326, 84, 28);

    effectTypeBoxA.setBounds (442, 150, 140, 34);
    effectTypeBoxB.setBounds (442, 150, 140, 34);
    fx1Button.setBounds (585, 150, 40, 34);
    fx2Button.setBounds (629, 150, 40, 34);
    routingBox.setBounds (674, 150, 100, 34);
    effectSyncButton.setBounds (778, 150, 52, 34);
    syncDivisionBox.setBounds (834, 150, 64, 34);
    bypassButton.setBounds (900, 150, 48, 34);
    mixKnob.setBounds (454, 194, 146, 60);
    widthKnob.setBounds (617, 194, 146, 60);
    outputKnob.setBounds (780, 194, 146, 60);
    reverbSpaceBox.setBounds (460, 276, 134, 26);
    preDelaySlider.setBounds (624, 281, 132, 21);
    dampingSlider.setBounds (787, 281, 132, 21);

    // Four columns 117 apart in two rows: knob 5 gets x = 454 + 117 * 1 = 571 and y = 282.
    for (int i = 0; i < numMetalKnobs; ++i)
        metalKnobs[(size_t) i].setBounds (454 + 117 * (i % 4), i < 4 ? 258 : 282, 108, 24);

    pitchWheel.setBounds (57, 438, 28, 86);
    modWheel.setBounds (87, 438, 28, 86);

    const std::pair<juce::Slider*, juce::Label*> sampleColumn[] { { &startKnob, &startLabel }, { &endKnob, &endLabel }, { &tuneKnob, &tuneLabel } };

    for (int i = 0; i < 3; ++i)
    {
        sampleColumn[i].first->setBounds (148 + 58 * i, 395, 56, 86);
        sampleColumn[i].second->setBounds (148 + 58 * i, 461, 56, 18);
    }

    editButton.setBounds (176, 486, 126, 34);
    rootButton.setBounds (176, 528, 126, 34);

    const std::pair<juce::Slider*, juce::Label*> envelopeRow[] { { &attackKnob, &attackLabel }, { &decayKnob, &decayLabel },
                                                                 { &sustainKnob, &sustainLabel }, { &releaseKnob, &releaseLabel } };
    const std::pair<juce::Slider*, juce::Label*> velocityRow[] { { &noiseKnob, &noiseLabel }, { &velocityAmpKnob, &velocityAmpLabel },
                                                                 { &velocityFcKnob, &velocityFcLabel }, { &velocityPanKnob, &velocityPanLabel } };

    for (int i = 0; i < 4; ++i)
    {
        // Both rows share their columns, so an envelope knob stands above its velocity-row
        // neighbour: the last column starts at 360 + 52 * 3 = 516. Captions overlap the knobs in
        // the upper row but start 4 pixels below them in the lower one.
        const int x = 360 + 52 * i;
        envelopeRow[i].first->setBounds (x, 395, 52, 86);
        envelopeRow[i].second->setBounds (x, 461, 52, 18);
        velocityRow[i].first->setBounds (x, 487, 52, 52);
        velocityRow[i].second->setBounds (x, 543, 52, 18);
    }

    lfo1WaveBox.setBounds (582, 400, 112, 26);
    lfo2WaveBox.setBounds (716, 400, 112, 26);
    lfo1RateKnob.setBounds (582, 470, 56, 86);
    lfo1DepthKnob.setBounds (640, 470, 56, 86);
    lfo2RateKnob.setBounds (716, 470, 56, 86);
    lfo2DepthKnob.setBounds (774, 470, 56, 86);
    lfo1SyncButton.setBounds (580, 546, 58, 24);
    lfo1MatrixButton.setBounds (640, 546, 58, 24);
    lfo2SyncButton.setBounds (714, 546, 58, 24);
    lfo2MatrixButton.setBounds (774, 546, 58, 24);
    driveKnob.setBounds (848, 400, 60, 60);
    bitsKnob.setBounds (848, 456, 60, 60);
    rateKnob.setBounds (848, 512, 60, 60);

    masterKnob.setBounds (988, 395, 64, 86);
    masterLabel.setBounds (982, 463, 76, 18);
    panKnob.setBounds (988, 464, 64, 86);
    voicesBox.setBounds (1124, 406, 102, 30);
    glideKnob.setBounds (1134, 457, 80, 40);
    glideLabel.setBounds (1124, 496, 100, 16);
    timeKnob.setBounds (1134, 514, 80, 40);
    timeLabel.setBounds (1124, 546, 100, 16);

    filterBox.setBounds (1094, 86, 134, 30);
    cutoffKnob.setBounds (1018, 118, 104, 110);
    resonanceKnob.setBounds (1138, 138, 76, 92);
    cutoffLabel.setBounds (1030, 209, 80, 18);
    resonanceLabel.setBounds (1150, 213, 44, 18);

    const std::pair<juce::Slider*, juce::Label*> filterEnvelope[] { { &filterAttackKnob, &filterAttackLabel }, { &filterDecayKnob, &filterDecayLabel },
                                                                    { &filterSustainKnob, &filterSustainLabel }, { &filterReleaseKnob, &filterReleaseLabel } };

    for (int i = 0; i < 4; ++i)
    {
        filterEnvelope[i].first->setBounds (1030 + 46 * i, 240, 48, 48);
        filterEnvelope[i].second->setBounds (1028 + 46 * i, 288, 52, 16);
    }

    keyboard.setBounds (0, zoneStripBottom, windowWidth, 111);
    keyboard.setKeyWidth ((float) windowWidth / 57.0f);
    keyboard.setVisible (! rackTheme);
}

// A click on a zone's strip above the keyboard selects that zone; the highest zone wins where
// strips overlap.
void ZUVBrovSamplerAudioProcessorEditor::mouseDown (const juce::MouseEvent& event)
{
    const auto position = event.getEventRelativeTo (this).position;

    // zoneStripTop is inside the band and zoneStripBottom outside it, so a click at the top edge
    // of the keys is not taken for a strip.
    if (rackTheme || position.y < (float) zoneStripTop || position.y >= (float) zoneStripBottom)
        return;

    const int keyboardTop = keyboard.getY();
    const int selected = processor.getSelectedZone();

    for (int zone = ZUVBrovSamplerAudioProcessor::numZones - 1; zone >= 0; --zone)
    {
        if (! processor.isZoneLoaded (zone))
            continue;

        // Zones may reach beyond the keys that are shown, so both ends are brought into 24 to 120.
        // Limiting high from low upward keeps the strip at least one key wide: a zone from 0 to 20
        // becomes 24 to 24.
        const int low = juce::jlimit (24, 120, processor.getZoneLowNote (zone));
        const int high = juce::jlimit (low, 120, processor.getZoneHighNote (zone));
        const float left = (float) keyboard.getX() + keyboard.getRectangleForKey (low).getX();
        const float right = (float) keyboard.getX() + keyboard.getRectangleForKey (high).getRight();
        const bool isSelected = zone == selected;
        // The selected zone's bar is taller and starts higher: with the keys at y, it takes y - 10
        // to y - 2, while the others take y - 8 to y - 3. The hit area follows these sizes, so a
        // click just above a thin bar misses it.
        const float top = (float) keyboardTop - (isSelected ? 10.0f : 8.0f);
        const float height = isSelected ? 8.0f : 5.0f;

        if (position.x >= left && position.x < right && position.y >= top && position.y < top + height)
        {
            processor.selectZone (zone);
            repaint();
            return;
        }
    }
}
