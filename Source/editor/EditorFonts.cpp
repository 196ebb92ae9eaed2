#include "editor/EditorFonts.h"

#include <juce_gui_basics/juce_gui_basics.h>

namespace EditorFonts
{
juce::Font font (const juce::String& family, float height, int styleFlags)
{
    const bool mapped = family == "Helvetica Neue" || family == juce::Font::getDefaultSansSerifFontName();
    return { mapped ? juce::String (sansFamily) : family, height, styleFlags };
}

juce::Font thinFont (float height)
{
    return { sansFamily, "ExtraLight", height };
}

void pinDefaultSansSerif()
{
    // Every typeface lookup goes through the default look-and-feel, whatever a component uses.
    juce::LookAndFeel::getDefaultLookAndFeel().setDefaultSansSerifTypefaceName (sansFamily);
}
} // namespace EditorFonts
