#pragma once

#include <juce_graphics/juce_graphics.h>

#include <functional>

// The parts of a panel that never change, drawn once into an image at the device's pixel scale
// and blitted under the parts that do. Redrawn only when the variant (a theme) or the scale
// changes, or when invalidated. Message thread only.
class StaticPanelLayer
{
public:
    // Draws the layer over (0, 0, width, height) of `g`, first rendering it with `render` (in
    // panel coordinates) when the variant or `g`'s pixel scale differs from the kept image's.
    void draw (juce::Graphics& g, int width, int height, int variant, const std::function<void (juce::Graphics&)>& render)
    {
        const float scale = g.getInternalContext().getPhysicalPixelScaleFactor();
        const juce::Rectangle<int> pixels (juce::roundToInt ((float) width * scale), juce::roundToInt ((float) height * scale));

        if (! image.isValid() || variant != imageVariant || image.getBounds() != pixels)
        {
            image = juce::Image (juce::Image::ARGB, std::max (1, pixels.getWidth()), std::max (1, pixels.getHeight()), true);
            juce::Graphics layer (image);
            layer.addTransform (juce::AffineTransform::scale ((float) image.getWidth() / (float) width,
                                                              (float) image.getHeight() / (float) height));
            render (layer);
            imageVariant = variant;
        }

        g.setOpacity (1.0f);
        g.drawImageTransformed (image, juce::AffineTransform::scale ((float) width / (float) image.getWidth(),
                                                                     (float) height / (float) image.getHeight()));
    }

    void invalidate() { image = {}; }

private:
    juce::Image image;
    int imageVariant = 0;
};
