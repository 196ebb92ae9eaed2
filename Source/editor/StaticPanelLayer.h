#pragma once

#include <juce_graphics/juce_graphics.h>

#include <algorithm>
#include <functional>

// Opaque drawing that changes seldom, kept as an image at the device's pixel scale and blitted in its
// place. The image spans the whole panel, so what is drawn into it is drawn at the coordinates
// the panel itself would use (the rasteriser then gives the same pixels), but only `area` of it
// is drawn and shown. Redrawn only when its variant (whatever the caller's drawing depends on),
// its area or the scale changes, or when invalidated. Message thread only.
class StaticPanelLayer
{
public:
    // Draws `area` of the layer into `g`, first rendering it with `render` (in panel coordinates,
    // clipped to `area`) when the variant, the area or `g`'s pixel scale differs from the kept one.
    void draw (juce::Graphics& g, juce::Rectangle<int> panel, juce::Rectangle<int> area, juce::uint64 variant,
               const std::function<void (juce::Graphics&)>& render)
    {
        const float scale = g.getInternalContext().getPhysicalPixelScaleFactor();
        const int width = std::max (1, juce::roundToInt ((float) panel.getWidth() * scale));
        const int height = std::max (1, juce::roundToInt ((float) panel.getHeight() * scale));
        const auto toImage = juce::AffineTransform::scale ((float) width / (float) panel.getWidth(), (float) height / (float) panel.getHeight());

        if (! image.isValid() || variant != imageVariant || area != imageArea || image.getWidth() != width || image.getHeight() != height)
        {
            if (! image.isValid() || image.getWidth() != width || image.getHeight() != height)
                image = juce::Image (juce::Image::RGB, width, height, true);

            juce::Graphics layer (image);
            layer.addTransform (toImage);
            layer.reduceClipRegion (area);
            render (layer);
            imageVariant = variant;
            imageArea = area;
        }

        const juce::Graphics::ScopedSaveState state (g);
        g.reduceClipRegion (area);
        g.setOpacity (1.0f);
        g.drawImageTransformed (image, toImage.inverted());
    }

    void invalidate() { image = {}; }

private:
    juce::Image image;
    juce::Rectangle<int> imageArea;
    juce::uint64 imageVariant = 0;
};
