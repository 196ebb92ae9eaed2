/*
 * Draws the graphics the panels share: a rack-style background, a logo, a capture waveform and a
 * two-channel level meter. The functions are independent of each other and take all they draw from
 * their arguments, except for two images built on first use and kept. Those that narrow the clip
 * or change the resampling quality do so under a saved state, so the caller's settings come back
 * on return. The background fills everything, so it must be drawn before any other content.
 */
#include "editor/HardwareDrawing.h"

#include "BinaryData.h"

#include <algorithm>
#include <cstdint>

namespace
{
// A 64 x 128 tile of faint horizontal streaks; each row depends only on its index.
juce::Image makeBrushedGrain()
{
    juce::Image tile (juce::Image::ARGB, 64, 128, true);

    for (int i = 0; i < tile.getHeight(); ++i)
    {
        // The cast makes the multiplication wrap as unsigned, and the shift folds high bits into
        // the low ones tested below. Bit 4 picks white or black for the whole row.
        std::uint32_t a = (std::uint32_t) i * 2654435761u;
        a ^= a >> 13;
        const auto colour = (a & 16u) != 0 ? juce::Colours::white : juce::Colours::black;

        for (int j = 0; j < tile.getWidth(); ++j)
            tile.setPixelAt (j, i, colour.withAlpha ((juce::uint8) (((a & 9u) | 4u) + ((a + (std::uint32_t) j) & 3u))));
    }

    return tile;
}

// Takes the ear's left edge in ex and the highlight's position in lx, because the highlight lies
// near the inner edge: ex + 32 on the left ear but ex + 2 on the right.
void drawRackEar (juce::Graphics& g, float ex, float lx, float y, float h)
{
    const float b = y + h;
    juce::ColourGradient metal (juce::Colour (0xff3a3d3f), ex, y, juce::Colour (0xff141718), ex + 34.0f, y, false);
    metal.addColour (0.48, juce::Colour (0xff222628));
    g.setGradientFill (metal);
    g.fillRect (ex, y, 34.0f, h);

    g.setColour (juce::Colours::white.withAlpha (0.14f));
    g.drawLine (lx, y, lx, b, 1.0f);

    for (const float sy : { y + 111.0f, b - 124.0f })
    {
        g.setColour (juce::Colour (0xff555b5e));
        g.fillRoundedRectangle (ex + 5.0f, sy, 24.0f, 14.0f, 6.5f);
        g.setColour (juce::Colour (0xff030506));
        g.fillRoundedRectangle (ex + 6.0f, sy + 1.0f, 22.0f, 12.0f, 6.0f);
        g.setColour (juce::Colours::black.withAlpha (0.65f));
        g.drawRoundedRectangle (ex + 7.0f, sy + 2.0f, 20.0f, 10.0f, 5.0f, 1.0f);
    }

    for (const float cy : { y + 29.0f, b - 29.0f })
    {
        const float cx = ex + 17.0f;
        g.setColour (juce::Colour (0xff080a0b));
        g.fillEllipse (cx - 7.5f, cy - 7.5f, 15.0f, 15.0f);
        g.setGradientFill (juce::ColourGradient (juce::Colour (0xff62686a), cx - 5.5f, cy - 5.5f,
                                                 juce::Colour (0xff181b1c), cx + 5.5f, cy + 5.5f, false));
        g.fillEllipse (cx - 5.5f, cy - 5.5f, 11.0f, 11.0f);
        g.setColour (juce::Colour (0xff090b0c));
        g.drawLine (cx - 2.5f, cy + 2.5f, cx + 2.5f, cy - 2.5f, 1.5f);
    }
}

// A rectangle inset by `by` on every side, its size clamped at zero.
juce::Rectangle<float> inset (juce::Rectangle<float> r, float by)
{
    return { r.getX() + by, r.getY() + by, std::max (0.0f, r.getWidth() - 2.0f * by), std::max (0.0f, r.getHeight() - 2.0f * by) };
}
} // namespace

void drawRackOverlaySurface (juce::Graphics& g, juce::Rectangle<float> area)
{
    static const juce::Image brushedGrain = makeBrushedGrain();

    const float x = area.getX(), y = area.getY(), w = area.getWidth(), h = area.getHeight(), r = x + w;
    // Leaves 34 pixels on each side for the ears: with x = 0 and w = 800 the panel spans 34 to
    // 766.
    const juce::Rectangle<float> panel (x + 34.0f, y + 3.0f, std::max (0.0f, w - 68.0f), std::max (0.0f, h - 6.0f));

    g.fillAll (juce::Colour (0xff090b0d));
    drawRackEar (g, x, x + 32.0f, y, h);
    drawRackEar (g, r - 34.0f, r - 32.0f, y, h);

    g.setColour (juce::Colours::black.withAlpha (0.55f));
    g.fillRoundedRectangle (panel.translated (0.0f, 2.0f), 9.0f);

    // From here on the rounded clip trims the plain rectangle fills to the panel's corners. The
    // shadow above is drawn earlier because it reaches 2 pixels below the panel.
    const juce::Graphics::ScopedSaveState state (g);
    juce::Path clip;
    clip.addRoundedRectangle (panel, 9.0f);
    g.reduceClipRegion (clip);

    juce::ColourGradient brushed (juce::Colour (0xff202426), panel.getX(), 0.0f, juce::Colour (0xff292f30), panel.getRight(), 0.0f, false);
    brushed.addColour (0.18, juce::Colour (0xff303638));
    brushed.addColour (0.42, juce::Colour (0xff171b1d));
    brushed.addColour (0.72, juce::Colour (0xff33393a));
    brushed.addColour (0.89, juce::Colour (0xff1c2021));
    g.setGradientFill (brushed);
    g.fillRect (panel);

    g.setTiledImageFill (brushedGrain, 0, 0, 0.85f);
    g.fillRect (panel);

    g.setColour (juce::Colours::white.withAlpha (0.2f));
    g.drawRoundedRectangle (inset (panel, 1.0f), 8.0f, 1.0f);
    g.setColour (juce::Colour (0xff090c0d));
    g.drawRoundedRectangle (inset (panel, 4.0f), 6.0f, 2.0f);
    g.setColour (EditorPalette::rose.withAlpha (0.7f));
    g.drawRoundedRectangle (inset (panel, 8.0f), 5.0f, 1.0f);
    g.setColour (juce::Colours::white.withAlpha (0.12f));
    g.drawLine (panel.getX() + 12.0f, panel.getY() + 5.0f, panel.getRight() - 12.0f, panel.getY() + 5.0f, 1.0f);
}

void drawZuvLogo (juce::Graphics& g, float x, float y)
{
    // Decoded once; a failed decode is kept as well, so later calls return at the check below
    // without trying again.
    static const juce::Image logo = juce::ImageFileFormat::loadFrom (BinaryData::ZUVChromeLogo_png, (size_t) BinaryData::ZUVChromeLogo_pngSize);

    if (! logo.isValid())
        return;

    const juce::Graphics::ScopedSaveState state (g);
    g.setImageResamplingQuality (juce::Graphics::highResamplingQuality);
    g.drawImageWithin (logo, juce::roundToInt (x), juce::roundToInt (y), 165, 55, juce::RectanglePlacement::centred);
}

// Expects levels of 0..1, with at least min (count, 360) of them readable. A zero or negative
// count draws nothing.
void drawCaptureWaveform (juce::Graphics& g, juce::Rectangle<float> area, const float* points, int count)
{
    if (points == nullptr)
        return;

    const juce::Graphics::ScopedSaveState state (g);
    g.reduceClipRegion (juce::roundToInt (area.getX()), juce::roundToInt (area.getY()),
                        juce::roundToInt (area.getWidth()), juce::roundToInt (area.getHeight()));
    g.setColour (juce::Colour (0xff63c5ed).withAlpha (0.47f));
    const float cy = area.getY() + 0.5f * area.getHeight();

    for (int i = 0; i < std::min (count, 360); ++i)
    {
        // Each half reaches at most 46% of the height, so at 100 pixels a full level spans 92.
        // Halves under 0.5 pixel are skipped, which at that height means levels below about 0.011.
        const float a = juce::jlimit (0.0f, 1.0f, points[i]) * area.getHeight() * 0.46f;

        if (a >= 0.5f)
        {
            // Positions are spread over 360 slots whatever the count: point 359 lands on the right
            // edge, and 180 points fill only about the left half.
            const auto x = (float) juce::roundToInt (area.getX() + (float) i * area.getWidth() / 359.0f);
            g.drawLine (x, cy - a, x, cy + a, 1.0f);
        }
    }
}

void drawStereoInputMeter (juce::Graphics& g, juce::Rectangle<int> r, float left, float right)
{
    g.setColour (juce::Colour (0xff0b0d0a));
    g.fillRoundedRectangle (r.toFloat(), 4.0f);
    g.setFont (juce::Font (11.0f, juce::Font::bold));

    // Narrow meters shrink the label before the bar length can go negative. At a width of 120 the
    // label takes 14 and the bar 98, so a level of 0.5 draws 49 pixels.
    const int labelWidth = std::min (r.getWidth() - 8, 14);
    const int x0 = r.getX() + 4 + labelWidth;
    const int fullLength = r.getWidth() - 8 - labelWidth;
    const std::pair<const char*, float> rows[] { { "L", left }, { "R", right } };

    for (int row = 0; row < 2; ++row)
    {
        // The two 13-pixel rows cover offsets 3 to 16 and 18 to 31, so the frame needs to be
        // taller than 31.
        const int rowY = r.getY() + (row == 0 ? 3 : 18);
        g.setColour (juce::Colour (0xffb8d7e7));
        g.drawText (rows[row].first, r.getX() + 4, rowY, labelWidth, 13, juce::Justification::centredLeft, false);

        if (const int n = juce::roundToInt (rows[row].second * (float) fullLength); n > 0)
        {
            g.setColour (juce::Colour (0xff61d477));
            g.fillRoundedRectangle ((float) x0, (float) rowY, (float) n, 13.0f, 2.0f);
        }
    }

    g.setColour (juce::Colour (0xff765039).withAlpha (0.7f));
    g.drawRoundedRectangle (r.toFloat(), 4.0f, 1.0f);
}
