/*
 * Makes itself the default look-and-feel for as long as it lives, clearing the typeface cache at
 * both ends so that faces resolved under the other setting are not reused.
 */
#include "editor/EditorFontResolver.h"

EditorFontResolver::EditorFontResolver()
{
    juce::LookAndFeel::setDefaultLookAndFeel (this);
    juce::Typeface::clearTypefaceCache();
}

EditorFontResolver::~EditorFontResolver()
{
    juce::LookAndFeel::setDefaultLookAndFeel (nullptr);
    juce::Typeface::clearTypefaceCache();
}

juce::Typeface::Ptr EditorFontResolver::getTypefaceForFont (const juce::Font& font)
{
    const auto name = font.getTypefaceName();

    if (name != juce::Font::getDefaultSansSerifFontName() && name != "Helvetica Neue")
        return juce::LookAndFeel_V4::getTypefaceForFont (font);

    return juce::Typeface::createSystemTypefaceFor (juce::Font (family, installedStyle (font.getTypefaceStyle()), font.getHeight()));
}

juce::String EditorFontResolver::installedStyle (const juce::String& requestedStyle)
{
    // Matches the whole name, ignoring case, unlike the searches below.
    if (requestedStyle.equalsIgnoreCase ("Thin"))
        return "ExtraLight";

    // Weight and slant are found separately: "Bold Italic" gives "Bold Oblique", while a style
    // with neither, such as "Regular", becomes "Book".
    const bool bold = requestedStyle.containsIgnoreCase ("Bold");
    const bool slanted = requestedStyle.containsIgnoreCase ("Italic") || requestedStyle.containsIgnoreCase ("Oblique");

    if (bold)
        return slanted ? "Bold Oblique" : "Bold";

    return slanted ? "Oblique" : "Book";
}
