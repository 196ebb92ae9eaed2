#include "support/EditorRig.h"

#include "editor/EditorFontResolver.h"
#include "editor/EditorPalette.h"

#include <gtest/gtest.h>

namespace
{
using namespace editortest;

bool near (juce::Colour actual, juce::Colour expected, int tolerance)
{
    return std::abs (actual.getRed() - expected.getRed()) <= tolerance
        && std::abs (actual.getGreen() - expected.getGreen()) <= tolerance
        && std::abs (actual.getBlue() - expected.getBlue()) <= tolerance;
}

// Renders the window in both themes to editor-keyboard.png and editor-rack.png beside the test
// binary, and checks pixels of the drawn controls at their places on the panel.
TEST (EditorSnapshot, BothThemesDrawTheHardwareControlsInPlace)
{
    ZUVBrovSamplerAudioProcessor p;

    withEditor (p, [] (ZUVBrovSamplerAudioProcessorEditor& editor)
    {
        for (const bool rack : { false, true })
        {
            SCOPED_TRACE (rack ? "RACK" : "KEYBOARD");
            editor.setRackTheme (rack);
            const auto image = renderToPng (editor, rack ? "editor-rack.png" : "editor-keyboard.png");
            ASSERT_EQ (image.getBounds(), juce::Rectangle<int> (0, 0, 1280, 731));

            struct Probe { const char* what; int x, y; juce::Colour colour; int tolerance; };
            const Probe probes[] = {
                // MASTER (988, 395, 64, 86): knob centre (1020, 431.98), radius 19.2; the accent
                // ring 1.2 px outside it crosses row 411 above the centre.
                { "MASTER knob's accent ring", 1020, 411, EditorPalette::rose, 14 },
                // VOICES (1124, 406, 102, 30) shows 32: the 3's top segment from x 43.9 to 48.5,
                // y 6 to 7.55 inside the box.
                { "top segment of the VOICES 3", 1170, 412, EditorPalette::orange, 10 },
                { "VOICES display window", 1144, 421, juce::Colour (0xff0b1417), 3 },
                { "window fill above the panel's body", 640, 10, juce::Colour (0xff202327), 1 },
            };

            for (const auto& probe : probes)
            {
                const auto pixel = image.getPixelAt (probe.x, probe.y);
                EXPECT_TRUE (near (pixel, probe.colour, probe.tolerance))
                    << probe.what << ": " << pixel.toDisplayString (false) << " at " << probe.x << ", " << probe.y;
            }

            // A white key of the keyboard, or the dark glass of the waveform strip where it stood.
            const auto key = image.getPixelAt (645, 690);

            if (rack)
                EXPECT_LT (key.getBrightness(), 0.1f) << key.toDisplayString (false);
            else
                EXPECT_GT (key.getBrightness(), 0.8f) << key.toDisplayString (false);
        }
    });
}

// The panel's faces resolve to installed DejaVu faces, so pixels do not change between machines.
TEST (EditorFonts, PanelFacesResolveToInstalledDejaVuFacesWhileAnEditorIsOpen)
{
    struct Case { const char* what; juce::Font font; const char* file; };
    const Case cases[] = {
        { "Helvetica Neue bold", juce::Font ("Helvetica Neue", 17.0f, juce::Font::bold), "DejaVuSans-Bold.ttf" },
        { "Helvetica Neue Thin", juce::Font ("Helvetica Neue", "Thin", 20.0f), "DejaVuSans-ExtraLight.ttf" },
        { "default sans-serif", juce::Font (12.0f), "DejaVuSans.ttf" },
        { "default sans-serif bold", juce::Font (10.0f, juce::Font::bold), "DejaVuSans-Bold.ttf" },
        { "default sans-serif italic", juce::Font (10.0f, juce::Font::italic), "DejaVuSans-Oblique.ttf" },
    };

    // A face drawn straight from its file, to compare outlines with.
    auto outlineFromFile = [] (const char* file, const juce::Font& like)
    {
        juce::MemoryBlock data;
        EXPECT_TRUE (juce::File ("/usr/share/fonts/truetype/dejavu").getChildFile (file).loadFileAsData (data)) << file;
        auto face = juce::Typeface::createSystemTypefaceFor (data.getData(), data.getSize());
        juce::Path path;
        juce::GlyphArrangement glyphs;
        glyphs.addLineOfText (juce::Font (face).withHeight (like.getHeight()), "Rg", 0.0f, 0.0f);
        glyphs.createPath (path);
        return path.getBounds();
    };

    ZUVBrovSamplerAudioProcessor p;

    withEditor (p, [&] (ZUVBrovSamplerAudioProcessorEditor&)
    {
        for (const auto& c : cases)
        {
            SCOPED_TRACE (c.what);
            juce::GlyphArrangement glyphs;
            glyphs.addLineOfText (c.font, "Rg", 0.0f, 0.0f);
            juce::Path path;
            glyphs.createPath (path);
            EXPECT_EQ (path.getBounds(), outlineFromFile (c.file, c.font));
        }
    });
}
} // namespace
