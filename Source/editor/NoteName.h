#pragma once

#include <juce_core/juce_core.h>

// The window's name for a MIDI note: the pitch class, then note / 12 - 2 (rounded toward zero), so
// 60 reads C3, 0 reads C-2 and 127 reads G8. Negative notes read C.
juce::String noteName (int note);
