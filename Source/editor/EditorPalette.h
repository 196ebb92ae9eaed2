#pragma once

#include <juce_graphics/juce_graphics.h>

// The colours shared by the editor and its overlays; fixed for the life of the plug-in.
namespace EditorPalette
{
inline const juce::Colour panelHeader { 0xff1a201d };
inline const juce::Colour screen { 0xff071c0c };
inline const juce::Colour grid { 0xff754a2b };
inline const juce::Colour orange { 0xffffa25c };
inline const juce::Colour blue { 0xffa9dce8 };
inline const juce::Colour precisionBlue { 0xff69d5ff };
inline const juce::Colour rose { 0xffb85a68 };
inline const juce::Colour sfxInk { 0xff1a4250 };
inline const juce::Colour sfxLcd { 0xffbfeaf2 };
} // namespace EditorPalette
