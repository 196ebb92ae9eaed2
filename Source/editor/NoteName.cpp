/*
 * Joins a pitch-class name to an octave number, so 61 becomes C#3.
 */
#include "editor/NoteName.h"

juce::String noteName (int note)
{
    static const char* const names[] { "C", "C#", "D", "D#", "E", "F", "F#", "G", "G#", "A", "A#", "B" };
    return juce::String (names[std::max (0, note % 12)]) + juce::String (note / 12 - 2);
}
