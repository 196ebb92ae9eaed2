/*
 * Paints a plastic plate inside a rounded outline: a diagonal gradient, a tiled speckle, a light
 * edge and a dark line at the bottom. The speckle image is built on the first call and shared by
 * later ones, so its per-pixel work is done once.
 */
#include "editor/HardwareDrawing.h"

#include <algorithm>
#include <cstdint>

namespace
{
// 256 x 256 of faint white and black specks, the same on every run: a hash of each pixel's place.
juce::Image makePlasticGrain()
{
    juce::Image grain (juce::Image::ARGB, 256, 256, true);
    juce::Image::BitmapData pixels (grain, juce::Image::BitmapData::writeOnly);

    for (int j = 0; j < 256; ++j)
        for (int i = 0; i < 256; ++i)
        {
            // Unsigned overflow wraps by definition, so the hash gives the same result everywhere.
            std::uint32_t v = (73856093u * (std::uint32_t) i) ^ (19349663u * (std::uint32_t) j);
            v ^= v >> 13;
            v *= 1274126177u;
            v ^= v >> 16;
            // Bit 5 picks the colour and bits 0 to 3 the alpha, from 3 to 18 out of 255.
            const auto colour = (v & 0x20u) != 0 ? juce::Colours::white : juce::Colours::black;
            pixels.setPixelColour (i, j, colour.withAlpha ((juce::uint8) ((v & 15u) + 3u)));
        }

    return grain;
}
} // namespace

void drawMouldedPlastic (juce::Graphics& g, juce::Rectangle<float> area, bool dark)
{
    static const juce::Image grain = makePlasticGrain();

    const float x = area.getX(), y = area.getY(), w = area.getWidth(), h = area.getHeight();
    const juce::Colour c1 (dark ? 0xff222627 : 0xff303334), c2 (dark ? 0xff454b4c : 0xff777d7e);
    juce::ColourGradient body (c1, x, y + h, c2, x + w, y, false);
    body.addColour (0.42, c1.interpolatedWith (c2, 0.24f));
    body.addColour (0.76, c1.interpolatedWith (c2, 0.66f));

    // Gives the caller back its own clip region on return; the clip set below would otherwise
    // limit later drawing.
    const juce::Graphics::ScopedSaveState state (g);
    juce::Path outline;
    outline.addRoundedRectangle (area, dark ? 5.0f : 8.0f);
    g.reduceClipRegion (outline);
    g.setGradientFill (body);
    g.fillRect (area);

    // Tiles are anchored at the context's origin, not at the area, so plates drawn in one context
    // share a continuous pattern.
    g.setTiledImageFill (grain, 0, 0, dark ? 0.10f : 0.14f);
    g.fillRect (area);

    g.setGradientFill (juce::ColourGradient (juce::Colours::white.withAlpha (0.17f), x + w, y, juce::Colours::white.withAlpha (0.0f), x, y + h, false));
    g.drawRoundedRectangle (x + 1.0f, y + 1.0f, std::max (0.0f, w - 2.0f), std::max (0.0f, h - 2.0f), dark ? 4.0f : 7.0f, 1.0f);

    g.setColour (juce::Colours::black.withAlpha (0.3f));
    g.drawLine (x + 7.0f, y + h - 1.0f, x + w - 7.0f, y + h - 1.0f, 2.0f);
}
