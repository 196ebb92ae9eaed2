// The MATRIX menus of the two LFOs and the ROOT menu: small menus that write parameters directly.

#include "core/PluginProcessor.h"
#include "editor/EditorDialogs.h"
#include "editor/EditorPalette.h"
#include "editor/NoteName.h"
#include "editor/PluginEditor.h"

namespace
{
namespace Palette = EditorPalette;

// Builds the parameter ID: (2, "Phase") gives "lfo2Phase".
juce::String lfoParameter (int lfo, const char* suffix)
{
    return "lfo" + juce::String (lfo) + suffix;
}

// The offset turns note 60 into item 1060 and keeps the IDs away from 0, which JUCE reports for a
// dismissed menu.
constexpr int lowestRootNote = 24, highestRootNote = 120, rootItemOffset = 1000;
} // namespace

// Drops the fraction of the raw value. An unknown ID reads as 0, which for a destination means
// none.
int ZUVBrovSamplerAudioProcessorEditor::rawParameterInt (const juce::String& id) const
{
    if (auto* value = processor.getValueTreeState().getRawParameterValue (id))
        return (int) value->load();

    return 0;
}

// The item IDs carry the choice and are taken apart again in lfoMatrixMenuItemChosen, so the two
// must change together. A destination is 1000 * lfo + 10 * destination, plus 1 for 100%; reset is
// 3000 + lfo, retrigger 4000 + lfo and a phase 4100 + 10 * lfo + index + 1.
juce::PopupMenu ZUVBrovSamplerAudioProcessorEditor::createLfoMatrixMenu (int lfo) const
{
    static const char* const destinationNames[] { "FC", "RES", "PAN", "PITCH", "VOLUME", "SAMPLE START", "VEL > DEPTH" };

    const auto other = lfo == 1 ? 2 : 1;
    const auto destination = rawParameterInt (lfoParameter (lfo, "Destination"));
    const auto otherDestination = rawParameterInt (lfoParameter (other, "Destination"));
    const auto amount = rawParameterInt (lfoParameter (lfo, "Amount"));
    const auto isOn = [this] (const juce::String& id)
    {
        auto* value = processor.getValueTreeState().getRawParameterValue (id);
        return value != nullptr && value->load() >= 0.5f;
    };

    juce::PopupMenu menu;

    if (lfo == 1)
    {
        menu.addItem (1, "MOD WHEEL > FC", true, isOn ("modWheelToCutoff"));
        menu.addSeparator();
    }

    const auto prefix = "LFO " + juce::String (lfo) + " > ";

    // Destinations count from 1 because 0 stands for none, hence the d - 1 when the name is looked
    // up.
    for (int d = 1; d <= 7; ++d)
    {
        // LFO 2 to PITCH is 2040 at 50% and 2041 at 100%.
        const auto id = 1000 * lfo + 10 * d;
        const auto ticked = destination == d;
        // A destination the other LFO holds is not offered, so both never modulate the same thing.
        const auto enabled = ! (otherDestination == d && destination != d);
        // A default Colour is transparent, which makes JUCE use the menu's normal text colour.
        const auto tickedColour = [] (bool on) { return on ? Palette::rose : juce::Colour(); };

        juce::PopupMenu amounts;
        // The amount is one setting per LFO, so it is ticked under the current destination and not
        // under the other six.
        amounts.addColouredItem (id, "50%", tickedColour (ticked && amount == 0), enabled, ticked && amount == 0);
        amounts.addColouredItem (id + 1, "100%", tickedColour (ticked && amount == 1), enabled, ticked && amount == 1);

        juce::PopupMenu::Item item (prefix + destinationNames[d - 1]);
        // The parent row shares its ID with the 50% row: clicking the row itself, without entering
        // the sub-menu, picks 50%.
        item.itemID = id;
        item.subMenu = std::make_unique<juce::PopupMenu> (std::move (amounts));
        item.isEnabled = enabled;
        item.isTicked = ticked;
        item.colour = tickedColour (ticked);
        menu.addItem (std::move (item));
    }

    menu.addSeparator();
    menu.addItem (4000 + lfo, "RETRIGGER", true, isOn (lfoParameter (lfo, "Retrigger")));

    juce::PopupMenu phases;
    const auto phase = rawParameterInt (lfoParameter (lfo, "Phase"));

    // LFO 1 uses 4111 to 4114 and LFO 2 uses 4121 to 4124; 180 deg for LFO 2 is 4123.
    for (int i = 0; i < 4; ++i)
        phases.addItem (4100 + 10 * lfo + i + 1, juce::String (90 * i) + " deg", true, phase == i);

    menu.addSubMenu ("PHASE", phases);
    menu.addSeparator();
    menu.addItem (3000 + lfo, "RESET MATRIX");
    return menu;
}

void ZUVBrovSamplerAudioProcessorEditor::showLfoMatrixMenu (int lfo)
{
    auto& button = lfo == 1 ? lfo1MatrixButton : lfo2MatrixButton;
    // The result arrives through a callback, by which time the editor may be gone; the safe
    // pointer then reads null and the choice is dropped.
    EditorDialogs::get().showMenu (createLfoMatrixMenu (lfo), juce::PopupMenu::Options().withTargetComponent (&button),
                                   [safeThis = SafePointer<ZUVBrovSamplerAudioProcessorEditor> (this), lfo] (int itemId)
                                   {
                                       if (safeThis != nullptr)
                                           safeThis->lfoMatrixMenuItemChosen (lfo, itemId);
                                   });
}

// Decodes an item ID into parameter writes. For most rows the LFO comes from the ID itself and not
// from the argument. A dismissed menu gives 0, which matches no range and returns without a
// repaint.
void ZUVBrovSamplerAudioProcessorEditor::lfoMatrixMenuItemChosen (int lfo, int r)
{
    const auto toggle = [this] (const juce::String& id)
    {
        // Works on the normalised value, so it suits on/off parameters: anything from 0.5 up turns
        // off, the rest turns on.
        if (auto* parameter = processor.getValueTreeState().getParameter (id))
            parameter->setValueNotifyingHost (parameter->getValue() >= 0.5f ? 0.0f : 1.0f);
    };

    if (r == 1 && lfo == 1)
        toggle ("modWheelToCutoff");
    else if (r == 3001 || r == 3002)
        writeParameter (lfoParameter (r - 3000, "Destination"), 0.0f);
    else if (r == 4001 || r == 4002)
        toggle (lfoParameter (r - 4000, "Retrigger"));
    else if (r >= 4111 && r <= 4124)
        writeParameter (r < 4121 ? "lfo1Phase" : "lfo2Phase", (float) (r < 4121 ? r - 4111 : r - 4121));
    else if (r >= 1000 && r <= 2999)
    {
        // 2041 splits into LFO 2, destination 41 / 10 = 4 (PITCH) and a last digit of 1, which
        // stores amount 1 (100%).
        const auto menuLfo = r / 1000;
        selectLfoDestination (menuLfo, (r % 1000) / 10);
        writeParameter (lfoParameter (menuLfo, "Amount"), r % 10 != 0 ? 1.0f : 0.0f);
        // selectLfoDestination has already refreshed the voices, but before the amount was
        // written, so they need a second refresh.
        processor.refreshVoiceParameters();
    }
    else
        return;

    repaint();
}

// Gives the destination to this LFO and takes it from the other one if it is held there.
void ZUVBrovSamplerAudioProcessorEditor::selectLfoDestination (int lfo, int destination)
{
    const auto other = lfo == 1 ? 2 : 1;

    // The other LFO is cleared before this one is set, so the two never hold the same destination
    // in between. Destination 0 is exempt, since both LFOs may be off together.
    if (destination != 0 && rawParameterInt (lfoParameter (other, "Destination")) == destination)
        writeParameter (lfoParameter (other, "Destination"), 0.0f);

    writeParameter (lfoParameter (lfo, "Destination"), (float) destination);
    processor.refreshVoiceParameters();
}

void ZUVBrovSamplerAudioProcessorEditor::selectLfoAmount (int lfo, int amount)
{
    // Any positive amount selects 100%; zero and below select 50%.
    writeParameter (lfoParameter (lfo, "Amount"), amount > 0 ? 1.0f : 0.0f);
    processor.refreshVoiceParameters();
}

juce::PopupMenu ZUVBrovSamplerAudioProcessorEditor::createRootMenu() const
{
    const auto current = rawParameterInt ("rootNote");
    juce::PopupMenu menu;

    for (int note = lowestRootNote; note <= highestRootNote; ++note)
    {
        // The current root is tested first, so it stays orange even when it is a C; the other Cs
        // are tinted to mark the octaves.
        const auto colour = note == current   ? Palette::orange
                            : note % 12 == 0 ? juce::Colour (0xfff0a6b2)
                                             : juce::Colours::white;
        menu.addColouredItem (note + rootItemOffset, noteName (note), colour, true, note == current);
    }

    return menu;
}

void ZUVBrovSamplerAudioProcessorEditor::showRootMenu()
{
    // The menu is at least as wide as its button, and the safe pointer again covers an editor
    // closed while the menu is open.
    EditorDialogs::get().showMenu (createRootMenu(),
                                   juce::PopupMenu::Options().withTargetComponent (&rootButton).withMinimumWidth (rootButton.getWidth()),
                                   [safeThis = SafePointer<ZUVBrovSamplerAudioProcessorEditor> (this)] (int itemId)
                                   {
                                       if (safeThis != nullptr)
                                           safeThis->rootMenuItemChosen (itemId);
                                   });
}

void ZUVBrovSamplerAudioProcessorEditor::rootMenuItemChosen (int r)
{
    // Valid items run from 1024 to 1120, so the 0 of a dismissed menu stops here too.
    if (r < lowestRootNote + rootItemOffset || r > highestRootNote + rootItemOffset)
        return;

    // The root is set through the processor and not written as a plain parameter, and the voices
    // are refreshed after it so that they see the new note.
    processor.setRootNote (r - rootItemOffset);
    processor.refreshVoiceParameters();
    repaint();
}
