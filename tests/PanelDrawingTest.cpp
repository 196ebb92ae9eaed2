#include "editor/HardwareDrawing.h"

#include <gtest/gtest.h>

#include <functional>

namespace
{
juce::Image render (const std::function<void (juce::Graphics&)>& draw)
{
    juce::Image image (juce::Image::ARGB, 140, 80, true);
    juce::Graphics g (image);
    g.fillAll (juce::Colours::grey);
    draw (g);
    return image;
}

bool orange (juce::Colour c) { return c.getRed() > 150 && c.getRed() > c.getBlue() + 80; }

// The display (10, 10, 120, 42): centre line y 31, amplitude 0.38 × 42 = 15.96 at depth 1.
TEST (LfoDisplay, DrawsCyclesOfTheWaveScaledByDepthAroundTheCentre)
{
    struct Probe { int x, y; bool lit; };
    struct Case { const char* what; int waveform; float rate, depth; std::vector<Probe> probes; };
    const Case cases[] = {
        // Half a cycle: the sine's crest in the middle at y 15.
        { "sine at rate 0", 2, 0.0f, 1.0f, { { 70, 15, true }, { 70, 31, false }, { 20, 20, false } } },
        // Five cycles: crests a fifth of the width apart (x 16, 40), a trough between (x 28 at y 47).
        { "sine at rate 1", 2, 1.0f, 1.0f, { { 16, 15, true }, { 28, 47, true }, { 40, 15, true }, { 22, 15, false } } },
        { "sine at depth 0", 2, 1.0f, 0.0f, { { 16, 31, true }, { 16, 15, false }, { 28, 47, false } } },
        { "none", 1, 1.0f, 1.0f, { { 70, 31, true }, { 70, 15, false }, { 70, 46, false } } },
        // Half a saw cycle at rate 0: from -1 at the left up to 0 at the right.
        { "saw at rate 0", 4, 0.0f, 1.0f, { { 12, 47, true }, { 127, 31, true }, { 70, 39, true }, { 127, 16, false } } },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        const auto image = render ([&] (juce::Graphics& g) { drawLfoDisplay (g, { 10.0f, 10.0f, 120.0f, 42.0f }, 0.0f, c.waveform, c.rate, c.depth); });

        for (const auto& probe : c.probes)
        {
            // The 1.4-px stroke may fall on either row around a y.
            const bool lit = orange (image.getPixelAt (probe.x, probe.y)) || orange (image.getPixelAt (probe.x, probe.y - 1));
            EXPECT_EQ (lit, probe.lit) << probe.x << ", " << probe.y;
        }
    }
}

TEST (PanelDrawing, PanelsHaveARoundedBodyATitleBarWithARoseTickAndScrews)
{
    const auto image = render ([] (juce::Graphics& g) { drawPanel (g, { 10.0f, 5.0f, 120.0f, 70.0f }, "LFO 1"); });

    // Outside the rounded corner the background stays.
    EXPECT_EQ (image.getPixelAt (10, 5), juce::Colours::grey);
    // The tick (15, 15, 2, 8) in rose.
    const auto tick = image.getPixelAt (16, 19);
    EXPECT_GT (tick.getRed(), tick.getGreen() + 50) << tick.toDisplayString (false);
    // The title's pale letters in the bar, left-aligned from x 22.
    int pale = 0;

    for (int y = 10; y < 28; ++y)
        for (int x = 22; x < 60; ++x)
            pale += image.getPixelAt (x, y).getBrightness() > 0.7f ? 1 : 0;

    EXPECT_GT (pale, 20);
    // The screw heads' dark discs at (17, 68) and (123, 68).
    EXPECT_LT (image.getPixelAt (17, 66).getBrightness(), 0.12f);
    EXPECT_LT (image.getPixelAt (123, 66).getBrightness(), 0.12f);
}

TEST (PanelDrawing, MouldedPlasticIsRoundedAndDarkModulesAreDarkerThanTheBody)
{
    const auto light = render ([] (juce::Graphics& g) { drawMouldedPlastic (g, { 10.0f, 10.0f, 120.0f, 60.0f }, false); });
    const auto dark = render ([] (juce::Graphics& g) { drawMouldedPlastic (g, { 10.0f, 10.0f, 120.0f, 60.0f }, true); });

    EXPECT_EQ (light.getPixelAt (10, 10), juce::Colours::grey);
    EXPECT_EQ (dark.getPixelAt (10, 10), juce::Colours::grey);
    EXPECT_LT (dark.getPixelAt (70, 40).getBrightness(), light.getPixelAt (70, 40).getBrightness());
    // The gradient runs from the bottom left (dark) to the top right (light).
    EXPECT_LT (light.getPixelAt (20, 62).getBrightness(), light.getPixelAt (120, 18).getBrightness());
}
} // namespace
