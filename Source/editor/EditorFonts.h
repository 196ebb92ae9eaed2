#pragma once

#include <juce_graphics/juce_graphics.h>

// The panel was drawn with "Helvetica Neue", which Linux does not ship. These map it (and its Thin
// style) to DejaVu faces the set-up script installs, and pin the default sans-serif face, so the
// editor renders the same pixels on every machine.
namespace EditorFonts
{
inline constexpr const char* sansFamily = "DejaVu Sans";

// A font of the named family; "Helvetica Neue" (and the default sans-serif) become DejaVu Sans.
juce::Font font (const juce::String& family, float height, int styleFlags = juce::Font::plain);

// The thin style of "Helvetica Neue": DejaVu Sans ExtraLight.
juce::Font thinFont (float height);

// Makes DejaVu Sans the default sans-serif face of every font the plug-in resolves.
void pinDefaultSansSerif();
} // namespace EditorFonts
