#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

// The panel was drawn with "Helvetica Neue", which Linux does not ship, and the library's default
// sans-serif face depends on what a machine has installed (and, among a family's faces, on the
// order they are found). While any editor holds this resolver (through a
// juce::SharedResourcePointer) it is the default look-and-feel, through which every font is
// resolved: the default sans-serif and "Helvetica Neue" become DejaVu Sans in a named style
// (Book, Bold, Oblique, Bold Oblique; ExtraLight for "Thin"), faces the set-up script installs,
// so the editor draws the same pixels on every machine. It draws like LookAndFeel_V4.
class EditorFontResolver : public juce::LookAndFeel_V4
{
public:
    static constexpr const char* family = "DejaVu Sans";

    EditorFontResolver();
    ~EditorFontResolver() override;

    juce::Typeface::Ptr getTypefaceForFont (const juce::Font&) override;

    // The installed style that stands for a requested one.
    static juce::String installedStyle (const juce::String& requestedStyle);
};
