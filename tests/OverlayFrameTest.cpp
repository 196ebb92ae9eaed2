#include "editor/HardwareDrawing.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <vector>

namespace
{
juce::Image render (int width, int height, const std::function<void (juce::Graphics&)>& draw)
{
    juce::Image image (juce::Image::ARGB, width, height, true);
    juce::Graphics g (image);
    g.fillAll (juce::Colours::grey);
    draw (g);
    return image;
}

// Beside the test binary, for a person to look at.
void keepForViewing (const juce::Image& image, const char* fileName)
{
    auto folder = juce::File::getSpecialLocation (juce::File::currentExecutableFile).getSiblingFile ("editor-snapshots");
    folder.createDirectory();
    auto file = folder.getChildFile (fileName);
    file.deleteFile();
    juce::FileOutputStream out (file);
    juce::PNGImageFormat png;
    EXPECT_TRUE (out.openedOk() && png.writeImageToStream (image, out)) << file.getFullPathName();
}

::testing::AssertionResult near (juce::Colour actual, juce::Colour expected, int tolerance)
{
    if (std::abs (actual.getRed() - expected.getRed()) <= tolerance && std::abs (actual.getGreen() - expected.getGreen()) <= tolerance
        && std::abs (actual.getBlue() - expected.getBlue()) <= tolerance)
        return ::testing::AssertionSuccess();

    return ::testing::AssertionFailure() << actual.toDisplayString (false) << " is not near " << expected.toDisplayString (false);
}

// Area (20, 10, 400, 300) on a larger canvas: right edge 420, bottom 310.
TEST (RackOverlaySurface, FillsTheClipAndDrawsEarsSlotsScrewsAndTheOutlinedPanelInPlace)
{
    const auto image = render (440, 330, [] (juce::Graphics& g)
    {
        drawRackOverlaySurface (g, { 20.0f, 10.0f, 400.0f, 300.0f });
        drawZuvLogo (g, 137.5f, 20.0f);
        std::vector<float> take (360);

        for (size_t i = 0; i < take.size(); ++i)
            take[i] = 0.5f + 0.45f * std::sin (0.05f * (float) i);

        drawCaptureWaveform (g, { 70.0f, 100.0f, 300.0f, 80.0f }, take.data(), (int) take.size());
        drawStereoInputMeter (g, { 70, 200, 200, 34 }, 0.7f, 0.4f);
    });
    keepForViewing (image, "rack-overlay-surface.png");

    struct Probe { const char* what; int x, y; juce::Colour colour; int tolerance; };
    const Probe probes[] = {
        { "clip outside the area", 5, 5, juce::Colour (0xff090b0d), 0 },
        { "left ear's light edge", 20, 60, juce::Colour (0xff3a3d3f), 3 },
        { "right ear's dark edge", 419, 60, juce::Colour (0xff141718), 3 },
        { "upper slot's opening", 37, 128, juce::Colour (0xff030506), 2 },
        { "lower slot's rim", 37, 186, juce::Colour (0xff555b5e), 3 },
        { "screw surround", 30, 39, juce::Colour (0xff080a0b), 3 },
        { "lower right screw surround", 420 - 17 + 6, 281, juce::Colour (0xff080a0b), 3 },
        // The panel (54, 13, 332, 294): a 2 px dark groove 4 px in.
        { "dark groove 4 px in", 58, 160, juce::Colour (0xff090c0d), 6 },
    };

    for (const auto& probe : probes)
        EXPECT_TRUE (near (image.getPixelAt (probe.x, probe.y), probe.colour, probe.tolerance)) << probe.what;

    // The rose line 8 px in, half on each of columns 61 and 62.
    const auto rose = image.getPixelAt (62, 160);
    EXPECT_GT (rose.getRed(), rose.getGreen() + 25) << rose.toDisplayString (false);

    // The panel's face is the dark brushed gradient with its grain: dark, never black or grey.
    const auto face = image.getPixelAt (200, 260);
    EXPECT_GT (face.getBrightness(), 0.05f);
    EXPECT_LT (face.getBrightness(), 0.3f);

    // Rows of the grain differ; a row is even along its length apart from the two low alpha bits.
    const auto a = image.getPixelAt (150, 100), b = image.getPixelAt (154, 100);
    EXPECT_TRUE (near (a, b, 3));
}

TEST (RackOverlaySurface, TinyAreasKeepTheFixedEarsAndClampThePanel)
{
    // Narrower than the two ears and lower than the panel's margins: nothing to assert but the
    // ears' fill and a clean run (the outlines clamp their sizes at zero).
    const auto image = render (80, 20, [] (juce::Graphics& g) { drawRackOverlaySurface (g, { 0.0f, 0.0f, 60.0f, 5.0f }); });
    EXPECT_TRUE (near (image.getPixelAt (0, 2), juce::Colour (0xff3a3d3f), 3));
    EXPECT_TRUE (near (image.getPixelAt (70, 10), juce::Colour (0xff090b0d), 0));
}

TEST (CaptureWaveform, DrawsMirroredLinesOnlyForLevelsOfHalfAPixelAndReadsNoMoreThanItIsGiven)
{
    // Area (20, 10, 359, 100): point i stands at x 20 + i; a full level reaches 46 px either side of y 60.
    const juce::Rectangle<float> area (20.0f, 10.0f, 359.0f, 100.0f);
    const auto background = juce::Colours::grey;

    std::vector<float> points (360, 0.0f);
    points[0] = 1.0f;
    points[100] = 2.0f;   // drawn as 1
    points[200] = 0.5f;   // 23 px either side
    points[300] = 0.0105f; // under half a pixel: nothing
    points[350] = -1.0f;  // counts as 0

    const auto image = render (400, 120, [&] (juce::Graphics& g) { drawCaptureWaveform (g, area, points.data(), 360); });

    struct Probe { int x, y; bool drawn; };
    const Probe probes[] = {
        { 20, 15, true }, { 20, 105, true }, { 120, 15, true }, { 120, 105, true }, { 120, 12, false },
        { 220, 40, true }, { 220, 34, false }, { 220, 82, true }, { 220, 86, false },
        { 320, 60, false }, { 370, 60, false }, { 60, 60, false },
    };

    for (const auto& probe : probes)
        EXPECT_EQ (image.getPixelAt (probe.x, probe.y) != background, probe.drawn) << probe.x << ", " << probe.y;

    // A caller with fewer points: only those are read (the sanitiser would catch a read past them).
    const std::vector<float> few (10, 1.0f);
    const auto short_ = render (400, 120, [&] (juce::Graphics& g) { drawCaptureWaveform (g, area, few.data(), (int) few.size()); });
    EXPECT_NE (short_.getPixelAt (29, 60), background);
    EXPECT_EQ (short_.getPixelAt (30, 60), background);

    const auto none = render (400, 120, [&] (juce::Graphics& g) { drawCaptureWaveform (g, area, nullptr, 360); });
    EXPECT_EQ (none.getPixelAt (20, 60), background);
}

TEST (StereoInputMeter, BarsFollowTheLevelsAndNarrowMetersDrawOnlyTheirFrame)
{
    // r (10, 10, 200, 34): labels 14 wide, bars from x 28, 178 long; rows at y 13 and 28.
    const juce::Colour bar (0xff61d477), well (0xff0b0d0a);
    const auto image = render (220, 60, [] (juce::Graphics& g) { drawStereoInputMeter (g, { 10, 10, 200, 34 }, 0.5f, 0.0f); });

    EXPECT_TRUE (near (image.getPixelAt (100, 19), bar, 2));
    EXPECT_TRUE (near (image.getPixelAt (120, 19), well, 2));   // 0.5 × 178 = 89: the bar ends at 117
    EXPECT_TRUE (near (image.getPixelAt (40, 34), well, 2));    // the right row at 0
    EXPECT_GT (image.getPixelAt (16, 19).getBrightness(), 0.3f); // the "L" label's stroke or its glow

    // 20 wide: no room for bars at any level.
    const auto narrow = render (40, 60, [] (juce::Graphics& g) { drawStereoInputMeter (g, { 10, 10, 20, 34 }, 1.0f, 1.0f); });

    for (int x = 11; x < 29; ++x)
        EXPECT_FALSE (near (narrow.getPixelAt (x, 19), bar, 40)) << x;
}

TEST (ZuvLogo, IsFittedInsideItsBoxAtRoundedCoordinates)
{
    const auto image = render (260, 100, [] (juce::Graphics& g) { drawZuvLogo (g, 40.4f, 20.6f); });
    const juce::Rectangle<int> box (40, 21, 165, 55);
    int bright = 0;

    for (int y = 0; y < image.getHeight(); ++y)
        for (int x = 0; x < image.getWidth(); ++x)
        {
            const bool changed = image.getPixelAt (x, y) != juce::Colours::grey;

            if (! box.contains (x, y))
                EXPECT_FALSE (changed) << x << ", " << y;
            else if (image.getPixelAt (x, y).getBrightness() > 0.6f)
                ++bright;
        }

    // Chrome lettering covers a good part of the box.
    EXPECT_GT (bright, 165 * 55 / 8);
}
} // namespace
