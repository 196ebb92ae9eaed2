#include "editor/DrawDisplayBezel.h"
#include "editor/DrawKnob.h"
#include "editor/DrawLed.h"
#include "editor/EditorPalette.h"
#include "editor/HardwareKeyboard.h"
#include "editor/HardwareLookAndFeel.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>

namespace
{
constexpr float pi = juce::MathConstants<float>::pi;

juce::Image render (int width, int height, juce::Colour background, const std::function<void (juce::Graphics&)>& draw)
{
    juce::Image image (juce::Image::ARGB, width, height, true);
    juce::Graphics g (image);
    g.fillAll (background);
    draw (g);
    return image;
}

::testing::AssertionResult near (juce::Colour actual, juce::Colour expected, int tolerance = 6)
{
    const bool close = std::abs (actual.getRed() - expected.getRed()) <= tolerance
                    && std::abs (actual.getGreen() - expected.getGreen()) <= tolerance
                    && std::abs (actual.getBlue() - expected.getBlue()) <= tolerance;

    if (close)
        return ::testing::AssertionSuccess();

    return ::testing::AssertionFailure() << actual.toDisplayString (false) << " is not near " << expected.toDisplayString (false);
}

TEST (KnobDrawing, SmallKnobsHaveSevenTicksAndLargeOnesEleven)
{
    // Centre on a pixel centre; the tick at 180 degrees (seven ticks only) runs horizontally
    // through row 50, the one at 162 degrees (eleven ticks only) passes pixel (31, 60).
    struct Case { float radius; bool tickAt180, tickAt162; };
    const Case cases[] = { { 24.9f, true, false }, { 25.0f, false, true } };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.radius);
        const auto image = render (120, 120, juce::Colours::black, [&] (juce::Graphics& g)
        {
            drawKnob (g, { 60.5f, 50.5f }, c.radius, EditorPalette::rose, 0.5f);
        });

        const auto at180 = image.getPixelAt ((int) std::floor (60.5f - c.radius - 6.0f), 50);
        const float a = 0.9f * pi, rho = c.radius + 6.0f;
        const auto at162 = image.getPixelAt ((int) std::floor (60.5f + rho * std::cos (a)), (int) std::floor (50.5f + rho * std::sin (a)));

        EXPECT_EQ (at180.getGreen() > 20, c.tickAt180) << at180.toDisplayString (false);
        EXPECT_EQ (at162.getGreen() > 12, c.tickAt162) << at162.toDisplayString (false);
    }
}

TEST (KnobDrawing, PointerCoversThreeQuartersOfATurnAndClampsItsValue)
{
    struct Case { float value, angle; };
    const Case cases[] = { { -0.5f, 0.75f * pi }, { 0.0f, 0.75f * pi }, { 0.5f, 1.5f * pi }, { 1.0f, 2.25f * pi }, { 1.7f, 2.25f * pi } };
    const juce::Point<float> centre (60.0f, 60.0f);
    constexpr float radius = 30.0f;

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.value);
        const auto image = render (120, 120, juce::Colours::black, [&] (juce::Graphics& g)
        {
            drawKnob (g, centre, radius, EditorPalette::rose, c.value);
        });

        // Halfway along the pointer, and where the pointer would be a quarter turn further on.
        for (const auto& [angle, lit] : { std::pair { c.angle, true }, std::pair { c.angle + 0.5f * pi, false } })
        {
            const auto pixel = image.getPixelAt ((int) std::floor (centre.x + 0.47f * radius * std::cos (angle)),
                                                 (int) std::floor (centre.y + 0.47f * radius * std::sin (angle)));
            EXPECT_EQ (pixel.getBrightness() > 0.85f, lit) << pixel.toDisplayString (false) << " at " << angle;
        }
    }

    // The accent ring just outside the skirt, straight above the centre.
    const auto image = render (120, 120, juce::Colours::black, [&] (juce::Graphics& g) { drawKnob (g, centre, radius, EditorPalette::rose, 0.0f); });
    EXPECT_TRUE (near (image.getPixelAt (60, (int) std::floor (centre.y - radius - 1.2f)), EditorPalette::rose, 12));
}

TEST (LedDrawing, DigitsAreCentredAndOtherCharactersOnlyTakeRoom)
{
    // The display (10, 10, 100, 30): centre x 60, digit cells from y 16 to 34. In a cell at pen p
    // the upper right segment b covers x p + 6.65 .. p + 8.2 and y 17.8 .. 23.5.
    const juce::Rectangle<float> area (10.0f, 10.0f, 100.0f, 30.0f);
    const juce::Colour window (0xff0b1417);
    const auto unlit = window.overlaidWith (EditorPalette::orange.withAlpha (0.10f));

    struct Probe { int x, y; bool lit; };
    struct Case { const char* text; std::vector<Probe> probes; };
    const Case cases[] = {
        // A lone one: pen 55.9; b lit, f (x 55.9 .. 57.45) dark.
        { "1", { { 63, 20, true }, { 56, 20, false } } },
        // The minus counts 8.2 + 1.35 but draws nothing: the one stands 4.775 px further left.
        { "-1", { { 58, 20, true }, { 63, 20, false } } },
        // Three cells 9.55 apart from pen 46.35: the one's b, the two's e and f, the eight's a.
        { "128", { { 53, 20, true }, { 56, 29, true }, { 56, 20, false }, { 69, 16, true } } },
        // The dot after the second digit at pen 63.575, then the one 3.75 further on.
        { "44.1", { { 64, 32, true }, { 74, 20, true }, { 69, 20, false } } },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.text);
        const auto image = render (120, 50, juce::Colours::grey, [&] (juce::Graphics& g) { drawLed (g, area, c.text); });

        for (const auto& probe : c.probes)
        {
            SCOPED_TRACE (juce::String (probe.x) + ", " + juce::String (probe.y));
            const auto pixel = image.getPixelAt (probe.x, probe.y);

            if (probe.lit)
                EXPECT_TRUE (near (pixel, EditorPalette::orange, 10));
            else
                EXPECT_LT (pixel.getBrightness(), unlit.getBrightness() + 0.02f) << pixel.toDisplayString (false);
        }
    }

    const auto empty = render (120, 50, juce::Colours::grey, [&] (juce::Graphics& g) { drawLed (g, area, {}); });
    EXPECT_TRUE (near (empty.getPixelAt (60, 25), window, 2));
    EXPECT_TRUE (near (empty.getPixelAt (30, 25), window, 2));
}

TEST (BezelDrawing, FrameShadesAcrossAndTheRecessHugsTheWindow)
{
    // Area (30, 30, 60, 30), depth 6: the frame spans (24, 24) .. (96, 66) with a gradient along
    // that diagonal; the recess covers the area grown by 1.5 px.
    const auto image = render (120, 100, juce::Colours::grey, [] (juce::Graphics& g) { drawDisplayBezel (g, { 30.0f, 30.0f, 60.0f, 30.0f }, 6.0f); });

    auto frameAt = [] (float x, float y)
    {
        const float t = ((x - 24.0f) * 72.0f + (y - 24.0f) * 42.0f) / (72.0f * 72.0f + 42.0f * 42.0f);
        return juce::Colour (0xff141a1b).interpolatedWith (juce::Colour (0xff687173), t);
    };

    EXPECT_TRUE (near (image.getPixelAt (25, 45), frameAt (25.5f, 45.5f), 3));
    EXPECT_TRUE (near (image.getPixelAt (93, 45), frameAt (93.5f, 45.5f), 3));
    EXPECT_TRUE (near (image.getPixelAt (60, 26), frameAt (60.5f, 26.5f), 3));
    EXPECT_TRUE (near (image.getPixelAt (29, 45), juce::Colour (0xff0c1214), 2));
    EXPECT_TRUE (near (image.getPixelAt (60, 45), juce::Colour (0xff0c1214), 2));
}

TEST (HardwareLookAndFeelDrawing, LinearSliderTrackAndThumbStayInsideTheTrack)
{
    HardwareLookAndFeel lookAndFeel;
    juce::Slider slider;
    slider.setColour (juce::Slider::thumbColourId, juce::Colours::red);
    slider.setColour (juce::Slider::trackColourId, juce::Colours::lime);

    struct Case { int width; float position; float thumbX; };
    const Case cases[] = {
        { 100, 50.0f, 50.0f },
        { 100, -40.0f, 8.0f },   // left of the track: at its left end
        { 100, 500.0f, 92.0f },  // right of it: at its right end
        { 10, 30.0f, 9.0f },     // too narrow: a 1-px track from 8 to 9
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (juce::String (c.width) + " " + juce::String (c.position));
        const auto image = render (120, 20, juce::Colours::black, [&] (juce::Graphics& g)
        {
            lookAndFeel.drawLinearSlider (g, 0, 0, c.width, 20, c.position, 0.0f, 0.0f, juce::Slider::LinearVertical, slider);
        });

        // The thumb is centred on the track's middle line, y 10.
        EXPECT_TRUE (near (image.getPixelAt ((int) std::floor (c.thumbX), 10), juce::Colours::red, 40));
        EXPECT_TRUE (near (image.getPixelAt ((int) std::floor (c.thumbX) + 5, 10), juce::Colour (0xff070907), 40));
    }
}

TEST (HardwareLookAndFeelDrawing, PressedButtonsLoseTheirLipAndDisabledOnesDim)
{
    HardwareLookAndFeel lookAndFeel;
    juce::TextButton button;
    button.setBounds (0, 0, 60, 30);
    const juce::Colour face (0xff6080a0);

    auto draw = [&] (bool highlighted, bool down)
    {
        return render (60, 30, juce::Colours::white, [&] (juce::Graphics& g)
        {
            lookAndFeel.drawButtonBackground (g, button, face, highlighted, down);
        });
    };

    // The face ends at y 26 raised and at 28 pressed; below it lies the dark body.
    const juce::Colour body (0xff101518);
    EXPECT_TRUE (near (draw (false, false).getPixelAt (30, 27), body, 2));
    EXPECT_FALSE (near (draw (false, true).getPixelAt (30, 27), body, 12));

    // The middle of the face carries the base colour (the gradient's 0.52 stop lies near it).
    auto middle = [&] (bool highlighted) { return draw (highlighted, false).getPixelAt (30, 14); };
    const auto plain = middle (false);
    const auto lit = middle (true);
    button.setEnabled (false);
    const auto disabledLit = middle (true);

    EXPECT_GT (lit.getBrightness(), plain.getBrightness());
    EXPECT_NEAR (disabledLit.getBrightness(), lit.getBrightness() * 0.65f, 0.03f);
}

TEST (HardwareLookAndFeelDrawing, OnlyTheVoicesBoxShowsLedDigits)
{
    HardwareLookAndFeel lookAndFeel;

    for (const auto& [name, led] : { std::pair { "VOICES", true }, std::pair { "FILTER", false } })
    {
        SCOPED_TRACE (name);
        juce::ComboBox box (name);
        box.addItem ("32", 1);
        box.setSelectedId (1, juce::dontSendNotification);
        box.setColour (juce::ComboBox::textColourId, juce::Colours::transparentBlack);
        box.setColour (juce::ComboBox::backgroundColourId, juce::Colour (0xff1d2528));
        box.setLookAndFeel (&lookAndFeel);
        box.setBounds (0, 0, 102, 30);

        // The top segment of the 3 in "32": the digits start at x 42.1, the cell at y 6.
        const auto image = box.createComponentSnapshot (box.getLocalBounds());
        EXPECT_EQ (near (image.getPixelAt (46, 6), EditorPalette::orange, 10), led);
        box.setLookAndFeel (nullptr);
    }
}

TEST (HardwareKeyboardDrawing, PressedBlackKeysReachFurtherDown)
{
    juce::MidiKeyboardState state;
    juce::CriticalSection callbackLock;
    HardwareKeyboard keyboard (state, callbackLock, juce::MidiKeyboardComponent::horizontalKeyboard);
    const juce::Rectangle<float> area (10.0f, 0.0f, 14.0f, 60.0f);

    auto keyAt = [&] (bool down, int y)
    {
        const auto image = render (40, 70, juce::Colours::white, [&] (juce::Graphics& g)
        {
            keyboard.drawBlackNote (61, g, area, down, false, juce::Colours::black);
        });
        return image.getPixelAt (17, y);
    };

    // The face ends 7 px above the key's bottom raised and 3 px above it pressed.
    const juce::Colour edge (0xff111619);
    EXPECT_TRUE (near (keyAt (false, 55), edge, 2));
    EXPECT_FALSE (near (keyAt (true, 55), edge, 8));
    EXPECT_TRUE (near (keyAt (true, 58), edge, 2));
}
} // namespace
