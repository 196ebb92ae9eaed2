#pragma once

#include <juce_core/juce_core.h>

// The texts the front panel paints from values: LED readouts, the effect page's fields and the
// status line.
namespace frontPanelText
{
// "%g": six significant digits, no trailing zeros.
juce::String sixDigits (double value);

// The character section's LEDs: drive 0..99 as two digits at least, the bit-depth choice
// (0, 1, 2) as 8, 12 or 16, the rate in kHz with one decimal.
juce::String driveLed (float drive);
juce::String bitsLed (int bitsChoice);
juce::String rateLed (float rateHz);

// The effect page's three boxes, with values clamped as drawn.
juce::String mixText (float mix);
juce::String widthText (float width);
juce::String outputText (float outputDb);

// The one-line summary of effect types without controls of their own, by the type combo's item
// ID, with the raw sync and sync-division values.
juce::String effectSummary (int typeId, float sync, float syncDivision);

// A Metal Zone cell: knob index 0..7 (DIST, LOW, HIGH, MIDDLE, MID FREQ, LEVEL, MIX, INPUT).
juce::String metalZoneCell (int knob, double value);

// The status line.
juce::String cpuText (float load);
juce::String voicesText (int active, float polyphony);
juce::String zonesText (int loaded);
} // namespace frontPanelText
