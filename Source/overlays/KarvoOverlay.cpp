/*
 * Keeps a combo box of character models and the processor's parameter tree in step, in both
 * directions. A pick in the combo runs modeChosen, which writes the mode and its paired filter to
 * the tree and then has the processor refresh the voices. A mode changed elsewhere is found by the
 * timer, which polls the parameter and moves the combo silently. Item IDs link the two sides, and
 * both paths call refreshModeDescription to update the text and the model-specific controls. The
 * remaining controls reach the tree through attachments.
 */
#include "overlays/KarvoOverlay.h"

#include "core/KarvoFilterPairs.h"
#include "core/PluginProcessor.h"
#include "editor/EditorPalette.h"
#include "editor/HardwareDrawing.h"

#include <array>

namespace
{
// The table order is the display order and differs from the mode order, so each row carries its
// own ID: EII Analog is listed fifth but has ID 8, which is mode index 7.
struct Model
{
    const char* name;
    int itemId; // karvoMode + 1
    const char* description;
};

// In the order listed.
constexpr std::array<Model, 10> models { {
    { "MODERN", 1, "High-fidelity playback, wide bandwidth and clean transposition." },
    { "AKAI S950", 2, "12-bit playback, rate-dependent bandwidth, interpolation and vintage output." },
    { "AKAI S1000", 3, "S1000 architecture: 16-bit conversion and resonant filtering." },
    { "CASIO FZ-1", 4, "Vintage 16-bit playback, resonant DCF and a punchier analog output." },
    { "EII Analog", 8, "27.7 kHz, variable-rate playback, 8-bit companding and EII DAC reconstruction." },
    { "EIII Analog", 9, "Subtle EIII playback color, 16-bit conversion and clean reconstruction. Paired with EIII Analog LP." },
    { "ENSONIQ ASR10", 5, "ASR-10 architecture: resonant filter, crisp transients and progressive drive." },
    { "FAIRLIGHT CMI IIx", 10, "Fairlight CMI IIx: variable-clock 8-bit PCM, per-voice DAC and tracking filter." },
    { "KORG DSS-1", 7, "DSS-1 architecture: vintage conversion, analog VCF and musical hybrid output." },
    { "ROLAND S760", 6, "S-760 architecture: four-pole TVF with a smooth, dynamic response." },
} };

// A choice index, not a number of bits: modeChosen writes it to characterBits as the plain value
// 2.
constexpr int sixteenBitChoice = 2;

// The combo's item IDs are the mode's index + 1 (an ID of 0 means no selection).
constexpr int itemIdOf (CharacterMode mode)
{
    return indexOf (mode) + 1;
}

// The inverse of itemIdOf: ID 8 asks for index 7. An ID of 0 would ask for index -1, so modeChosen
// checks the range before calling.
constexpr CharacterMode modeOfItemId (int itemId)
{
    return choiceAt<CharacterMode> (itemId - 1);
}

// Searches by ID because a row's position says nothing about it. An ID without a row, such as 0,
// gets the first row's text, so the result is never null.
const char* descriptionOf (int itemId)
{
    for (const auto& model : models)
        if (model.itemId == itemId)
            return model.description;

    return models[0].description;
}
} // namespace

KarvoOverlay::KarvoOverlay (ZUVBrovSamplerAudioProcessor& p, std::function<void()> closeCallback)
    : processor (p), onClose (std::move (closeCallback))
{
    // Promises JUCE that paint covers the whole component; the fillAll in drawRackOverlaySurface
    // keeps that promise.
    setOpaque (true);

    backButton.setColour (juce::TextButton::buttonColourId, juce::Colour (0xff373c40));
    backButton.setColour (juce::TextButton::buttonOnColourId, juce::Colour (0xffb96a42));
    backButton.setColour (juce::TextButton::textColourOffId, juce::Colours::white);
    backButton.setColour (juce::TextButton::textColourOnId, juce::Colours::white);
    backButton.setLookAndFeel (&hardwareLookAndFeel);
    backButton.setColour (juce::TextButton::textColourOffId, EditorPalette::orange);
    backButton.onClick = [this]
    {
        if (onClose != nullptr)
            onClose();
    };
    addAndMakeVisible (backButton);

    for (const auto& model : models)
        modeBox.addItem (model.name, model.itemId);

    // Selected silently, so building the panel writes no parameter.
    modeBox.setSelectedId (modeItemIdOfParameter(), juce::dontSendNotification);
    modeBox.setColour (juce::ComboBox::backgroundColourId, juce::Colour (0xff1d2528));
    modeBox.setColour (juce::ComboBox::outlineColourId, juce::Colour (0xff637175));
    modeBox.setColour (juce::ComboBox::textColourId, juce::Colours::white);
    modeBox.setColour (juce::ComboBox::arrowColourId, EditorPalette::orange);
    modeBox.setLookAndFeel (&hardwareLookAndFeel);
    addAndMakeVisible (modeBox);

    // The initial values only hold until the attachments below load the parameters' current ones.
    const struct
    {
        juce::Slider* slider;
        double low, high, step, initial;
    } sliders[] { { &amountSlider, 0.0, 1.0, 0.01, 1.0 }, { &driveSlider, 0.0, 12.0, 0.01, 0.0 },
                  { &s950RateSlider, 7500.0, 48000.0, 1.0, 30000.0 } };

    for (const auto& s : sliders)
    {
        s.slider->setSliderStyle (juce::Slider::LinearHorizontal);
        s.slider->setRange (s.low, s.high, s.step);
        s.slider->setValue (s.initial, juce::dontSendNotification);
        s.slider->setTextBoxStyle (juce::Slider::TextBoxRight, false, 70, 22);
        s.slider->setColour (juce::Slider::thumbColourId, EditorPalette::orange);
        s.slider->setColour (juce::Slider::trackColourId, EditorPalette::orange);
        s.slider->setColour (juce::Slider::backgroundColourId, juce::Colour (0xff151b18));
        s.slider->setColour (juce::Slider::textBoxTextColourId, juce::Colours::white);
        s.slider->setColour (juce::Slider::textBoxBackgroundColourId, juce::Colour (0xff202622));
        s.slider->setColour (juce::Slider::textBoxOutlineColourId, EditorPalette::blue);
        addAndMakeVisible (s.slider);
    }

    for (auto* toggle : { &authenticToggle, &fz1DcfToggle })
    {
        toggle->setColour (juce::ToggleButton::textColourId, EditorPalette::blue);
        toggle->setColour (juce::ToggleButton::tickColourId, EditorPalette::orange);
        toggle->setColour (juce::ToggleButton::tickDisabledColourId, EditorPalette::panelHeader);
        addAndMakeVisible (toggle);
    }

    descriptionLabel.setJustificationType (juce::Justification::centredLeft);
    descriptionLabel.setColour (juce::Label::textColourId, juce::Colour (0xffe4dfd1));
    descriptionLabel.setFont (juce::Font (14.0f, juce::Font::bold));
    addAndMakeVisible (descriptionLabel);

    for (auto* label : { &amountLabel, &driveLabel, &s950RateLabel })
    {
        label->setColour (juce::Label::textColourId, EditorPalette::blue);
        label->setFont (juce::Font (12.0f, juce::Font::bold));
        addAndMakeVisible (label);
    }

    auto& tree = processor.getValueTreeState();
    amountAttachment = std::make_unique<SliderAttachment> (tree, "karvoAmount", amountSlider);
    driveAttachment = std::make_unique<SliderAttachment> (tree, "karvoDrive", driveSlider);
    s950RateAttachment = std::make_unique<SliderAttachment> (tree, "s950VirtualRate", s950RateSlider);
    authenticAttachment = std::make_unique<ButtonAttachment> (tree, "karvoAuthentic", authenticToggle);
    fz1DcfAttachment = std::make_unique<ButtonAttachment> (tree, "fz1DcfEnabled", fz1DcfToggle);

    // The initial selection sent no notification, so the refresh below is called by hand; without
    // it the label would stay empty and the S950 and FZ-1 controls would show for every model.
    modeBox.onChange = [this] { modeChosen(); };
    startTimerHz (30);
    refreshModeDescription();
}

// The timer stops first so that no tick meets a half-dismantled panel, and the attachments go
// while their controls still exist.
KarvoOverlay::~KarvoOverlay()
{
    stopTimer();
    onClose = nullptr;
    fz1DcfAttachment.reset();
    authenticAttachment.reset();
    s950RateAttachment.reset();
    driveAttachment.reset();
    amountAttachment.reset();
    // JUCE expects no component to refer to a LookAndFeel when it is destroyed; clearing the
    // pointers here keeps that true whatever the member order.
    backButton.setLookAndFeel (nullptr);
    modeBox.setLookAndFeel (nullptr);
}

// The raw value is the plain mode index held as a float, so it is rounded before use: 3.0 becomes
// index 3 and item ID 4. A missing parameter counts as index 0.
int KarvoOverlay::modeItemIdOfParameter() const
{
    const auto* mode = processor.getValueTreeState().getRawParameterValue ("karvoMode");
    return itemIdOf (choiceAt<CharacterMode> (mode != nullptr ? juce::roundToInt (mode->load()) : 0));
}

// Works from the combo's selection, not the parameter, so modeChosen can call it before writing
// anything.
void KarvoOverlay::refreshModeDescription()
{
    const int id = modeBox.getSelectedId();
    descriptionLabel.setText (descriptionOf (id), juce::dontSendNotification);
    s950RateLabel.setVisible (id == itemIdOf (CharacterMode::s950));
    s950RateSlider.setVisible (id == itemIdOf (CharacterMode::s950));
    fz1DcfToggle.setVisible (id == itemIdOf (CharacterMode::fz1));
    repaint();
}

void KarvoOverlay::modeChosen()
{
    refreshModeDescription();

    const int id = modeBox.getSelectedId();
    // The pair decides both values written, so the stored mode is pair.mode and not necessarily
    // the picked one; if they differ, the next timer tick moves the combo to the stored mode.
    const auto pair = pairPickedBy (id >= 1 && id <= choiceCount<CharacterMode> ? modeOfItemId (id) : CharacterMode::modern);
    writeParameter ("karvoMode", (float) indexOf (pair.mode));
    writeParameter ("filterType", (float) indexOf (pair.filter));

    // This mode also fixes three further parameters; for other modes they keep their values.
    if (pair.mode == CharacterMode::eiiiAnalog)
    {
        writeParameter ("characterDrive", 0.0f);
        writeParameter ("characterBits", (float) sixteenBitChoice);
        writeParameter ("characterRate", 44100.0f);
    }

    // Comes after the last write so that the refresh can take in the whole set.
    processor.refreshVoiceParameters();
}

// The host-facing setter takes a normalised 0..1 value, hence the conversion: on a linear range of
// 0 to 12, a plain 3 is sent as 0.25. An unknown ID is ignored.
void KarvoOverlay::writeParameter (const juce::String& id, float plainValue)
{
    if (auto* parameter = processor.getValueTreeState().getParameter (id))
        parameter->setValueNotifyingHost (parameter->convertTo0to1 (plainValue));
}

// Follows models picked by the host, the window or a preset without writing anything back.
void KarvoOverlay::timerCallback()
{
    const int id = modeItemIdOfParameter();

    // Acting only on a difference avoids a repaint on every tick.
    if (id != modeBox.getSelectedId())
    {
        // A notification here would run modeChosen, which would overwrite the filter a preset had
        // just loaded with the mode's paired one.
        modeBox.setSelectedId (id, juce::dontSendNotification);
        refreshModeDescription();
    }
}

void KarvoOverlay::paint (juce::Graphics& g)
{
    const auto bounds = getLocalBounds();
    const int x = bounds.getX(), y = bounds.getY(), w = bounds.getWidth(), h = bounds.getHeight();
    const int width = getWidth();

    // Has to come first, since it fills the whole background.
    drawRackOverlaySurface (g, bounds.toFloat());

    g.setColour (EditorPalette::rose.withAlpha (0.7f));
    g.drawRoundedRectangle ((float) (x + 45), (float) (y + 18), (float) juce::jmax (0, w - 90), (float) juce::jmax (0, h - 36), 8.0f, 1.0f);

    g.setColour (EditorPalette::orange);
    g.setFont (juce::Font (22.0f, juce::Font::bold));
    g.drawText ("KARVO", x + 73, y + 46, 260, 30, juce::Justification::left, true);

    g.setColour (EditorPalette::rose.withAlpha (0.7f));
    // The end works out as x + w - 73, mirroring the start: 73 to 727 at a width of 800.
    g.drawLine ((float) (x + 73), (float) (y + 86), (float) (x + juce::jmax (0, w - 90) + 17), (float) (y + 86), 1.0f);

    g.setColour (juce::Colour (0xff111510));
    g.fillRoundedRectangle (62.0f, 130.0f, (float) (width - 124), 250.0f, 6.0f);

    g.setColour (juce::Colour (0xff38433a));

    // Below 125 pixels the inner panel has no width left. At 800 the lines run from 62 to 734 in
    // steps of 42.
    if (width >= 125)
        for (int gridX = 62; gridX < width - 62; gridX += 42)
            g.drawVerticalLine (gridX, 130.0f, 380.0f);

    // Gives six lines, at 130, 172 and so on to 340; the next, at 382, would fall below the
    // panel's bottom edge at 380.
    for (int gridY = 130; gridY <= 340; gridY += 42)
        g.drawHorizontalLine (gridY, 62.0f, (float) (width - 62));
}

void KarvoOverlay::resized()
{
    const int width = getWidth();

    backButton.setBounds (width - 140, 42, 96, 30);
    modeBox.setBounds (92, 154, 250, 32);
    descriptionLabel.setBounds (92, 204, width - 184, 44);

    const std::pair<juce::Label*, juce::Slider*> rows[] { { &amountLabel, &amountSlider }, { &driveLabel, &driveSlider },
                                                          { &s950RateLabel, &s950RateSlider } };

    // Rows are 50 pixels apart, with each label set 8 lower than its slider to sit level with the
    // middle. The S950 row is placed even while hidden, so showing it needs no new layout.
    for (int r = 0; r < 3; ++r)
    {
        rows[r].first->setBounds (92, 272 + 50 * r, 160, 20);
        rows[r].second->setBounds (250, 264 + 50 * r, width - 390, 34);
    }

    authenticToggle.setBounds (92, 424, 180, 28);
    fz1DcfToggle.setBounds (292, 424, 160, 28);
}
