/*
 * Paints from back to front: body, outline, disk, then two bands placed from the disk's top and
 * bottom edges. Pressing changes the body and hovering the outline, while the disk keeps its
 * colours.
 */
#include "editor/PresetSaveButton.h"

#include <algorithm>

PresetSaveButton::~PresetSaveButton() = default;

void PresetSaveButton::paintButton (juce::Graphics& g, bool highlighted, bool down)
{
    const auto r = getLocalBounds().toFloat().reduced (1.0f);
    const juce::Colour red (0xffb84a4e);

    g.setColour (down ? red.darker (0.35f) : juce::Colour (0xff171b18));
    g.fillRoundedRectangle (r, 5.0f);
    g.setColour (highlighted ? red.brighter (0.2f) : red);
    g.drawRoundedRectangle (r, 5.0f, 1.2f);

    // Insets 8 pixels at the sides and 6 above and below, stopping at zero size.
    const juce::Rectangle<float> disk (r.getX() + 8.0f, r.getY() + 6.0f,
                                       std::max (r.getWidth() - 16.0f, 0.0f), std::max (r.getHeight() - 12.0f, 0.0f));
    g.setColour (red);
    g.fillRoundedRectangle (disk, 2.0f);

    g.setColour (juce::Colour (0xff5b3735));
    g.fillRect (disk.getX() + 3.0f, disk.getY() + 3.0f, disk.getWidth() - 6.0f, 5.0f);
    g.setColour (juce::Colour (0xfff0c3b8));
    g.fillRect (disk.getX() + 4.0f, disk.getBottom() - 9.0f, disk.getWidth() - 8.0f, 5.0f);
}
