/*
 * Draws a number as seven-segment digits on a recessed screen. drawLed() paints the frame and
 * glass, adds up the text's width to centre it, then moves a pen along the characters and puts
 * each segment into one of two paths, lit or unlit. Collecting the segments first lets each path
 * be painted in one go: the unlit ones as a faint ghost, the lit ones with a halo and then solid
 * on top.
 */
#include "editor/DrawLed.h"

#include "editor/DrawDisplayBezel.h"
#include "editor/EditorPalette.h"

#include <array>

namespace
{
constexpr float segmentThickness = 1.55f;
// Each advance is the character's width plus a gap of 1.35: 8.2 + 1.35 for a digit, 2.4 + 1.35 for
// a dot. The width sum in drawLed() uses the same parts, so change them together or the text goes
// off centre.
constexpr float digitAdvance = 9.55f;
constexpr float dotAdvance = 3.75f;

// Segments a, b, c, d, e, f, g in bits 0 to 6.
constexpr std::array<int, 10> digitMasks { 0x3F, 0x06, 0x5B, 0x4F, 0x66, 0x6D, 0x7D, 0x07, 0x7F, 0x6F };

void addHorizontalSegment (juce::Path& path, float pen, float top)
{
    const float middle = top + segmentThickness * 0.5f, bottom = top + segmentThickness;
    path.startNewSubPath (pen + 0.8525f, middle);
    path.lineTo (pen + 1.7825f, top);
    path.lineTo (pen + 6.4175f, top);
    path.lineTo (pen + 7.3475f, middle);
    path.lineTo (pen + 6.4175f, bottom);
    path.lineTo (pen + 1.7825f, bottom);
    path.closeSubPath();
}

void addVerticalSegment (juce::Path& path, float left, float pointTop, float flatTop, float flatBottom, float pointBottom)
{
    const float middle = left + segmentThickness * 0.5f, right = left + segmentThickness;
    path.startNewSubPath (middle, pointTop);
    path.lineTo (right, flatTop);
    path.lineTo (right, flatBottom);
    path.lineTo (middle, pointBottom);
    path.lineTo (left, flatBottom);
    path.lineTo (left, flatTop);
    path.closeSubPath();
}

// Segments 0 to 5 run clockwise from the top bar and the default case is the middle bar. A digit
// is 6.65 + 1.55 = 8.2 wide and 16.45 + 1.55 = 18 high.
void addSegment (juce::Path& path, int segment, float pen, float top)
{
    const float leftColumn = pen, rightColumn = pen + 6.65f;

    switch (segment)
    {
        case 0: addHorizontalSegment (path, pen, top); break;
        case 1: addVerticalSegment (path, rightColumn, top + 0.775f, top + 1.7825f, top + 7.5275f, top + 8.535f); break;
        case 2: addVerticalSegment (path, rightColumn, top + 9.465f, top + 10.4725f, top + 16.2175f, top + 17.225f); break;
        case 3: addHorizontalSegment (path, pen, top + 16.45f); break;
        case 4: addVerticalSegment (path, leftColumn, top + 9.465f, top + 10.4725f, top + 16.2175f, top + 17.225f); break;
        case 5: addVerticalSegment (path, leftColumn, top + 0.775f, top + 1.7825f, top + 7.5275f, top + 8.535f); break;
        default: addHorizontalSegment (path, pen, top + 8.225f); break;
    }
}
} // namespace

void drawLed (juce::Graphics& g, juce::Rectangle<float> area, const juce::String& text)
{
    drawDisplayBezel (g, area, 2.0f);

    g.setColour (juce::Colour (0xff0b1417));
    g.fillRoundedRectangle (area, 3.0f);
    g.setColour (juce::Colour (0xff809095).withAlpha (0.55f));
    g.drawRoundedRectangle (area, 3.0f, 1.0f);
    g.setColour (juce::Colours::black.withAlpha (0.5f));
    g.drawLine (area.getX() + 2.0f, area.getY() + 1.0f, area.getRight() - 2.0f, area.getY() + 1.0f, 2.0f);

    const int length = text.length();
    float width = 0.0f;

    for (auto c : text)
        width += c == '.' ? 2.4f : 8.2f;

    // Gaps lie between characters, with none after the last: "4.5" is 8.2 + 2.4 + 8.2 + 2 x 1.35 =
    // 21.5 wide.
    if (length >= 2)
        width += 1.35f * (float) (length - 1);

    float pen = area.getCentreX() - width * 0.5f;
    // Half the digit height of 18, which centres the digits vertically.
    const float top = area.getCentreY() - 9.0f;
    juce::Path lit, unlit;

    for (auto c : text)
    {
        if (c == '.')
        {
            lit.addEllipse (pen + 0.15f, top + 15.75f, 2.1f, 2.1f);
            pen += dotAdvance;
        }
        else if (c >= '0' && c <= '9')
        {
            const int mask = digitMasks[(size_t) (c - '0')];

            // Bit n of the mask stands for segment n: 0x06 lights segments 1 and 2, the right-hand
            // pair, and sends the other five to the ghost path.
            for (int segment = 0; segment < 7; ++segment)
                addSegment ((mask >> segment) & 1 ? lit : unlit, segment, pen, top);

            pen += digitAdvance;
        }
    }

    g.setColour (EditorPalette::orange.withAlpha (0.10f));
    g.fillPath (unlit);
    g.setColour (EditorPalette::orange.withAlpha (0.13f));
    // The stroke reaches 1.15 pixels past the digits' edges as a halo; the solid fill below then
    // covers its inner half.
    g.strokePath (lit, juce::PathStrokeType (2.3f));
    g.setColour (EditorPalette::orange);
    g.fillPath (lit);
}
