/*
 * Turns parameter values into the short strings of the front panel, with no state between calls.
 * Several values are limited to their range first, so a value outside it shows the nearest end.
 * sixDigits() is the shared number format behind driveLed() and parts of metalZoneCell().
 */
#include "editor/FrontPanelTexts.h"

#include <algorithm>
#include <cstdio>

namespace frontPanelText
{
// Six significant digits without trailing zeros: 3.0 gives "3", 12.5 gives "12.5" and 1234567
// gives "1.23457e+06".
juce::String sixDigits (double value)
{
    char text[32];
    std::snprintf (text, sizeof (text), "%g", value);
    return text;
}

// Pads to at least two characters: 5 gives "05", while 2.5 stays "2.5".
juce::String driveLed (float drive) { return sixDigits (drive).paddedLeft ('0', 2); }
juce::String bitsLed (int bitsChoice) { return bitsChoice == 0 ? "8" : bitsChoice == 1 ? "12" : "16"; }
juce::String rateLed (float rateHz) { return juce::String (rateHz / 1000.0f, 1); }

juce::String mixText (float mix) { return juce::String (juce::roundToInt (100.0f * juce::jlimit (0.0f, 1.0f, mix))) + "% FX"; }
juce::String widthText (float width) { return juce::String (juce::roundToInt (100.0f * juce::jlimit (0.0f, 2.0f, width))) + "%"; }
juce::String outputText (float outputDb) { return juce::String (std::min (6.0f, std::max (-24.0f, outputDb)), 1) + " dB"; }

juce::String effectSummary (int typeId, float sync, float syncDivision)
{
    static const char* const divisions[] { "1/4", "1/8", "1/8D", "1/16" };
    const bool synced = sync >= 0.5f;
    // The index arrives as a float; adding 0.5 and truncating rounds it, so 1.6 picks entry 2,
    // "1/8D", and the limit keeps it inside the table.
    const juce::String division = divisions[juce::jlimit (0, 3, (int) (syncDivision + 0.5f))];

    switch (typeId)
    {
        case 3: return synced ? "TEMPO SYNC     " + division : juce::String ("TIME 320 ms     FEEDBACK 35%");
        case 4: return "RATE 0.65 Hz     DELAY 4.5 ms     STEREO";
        case 5: return "RATE 0.18 Hz     DEPTH 72%     FB 38%";
        case 7: return "RATE 0.32 Hz     DEPTH 72%     FEEDBACK 22%";
        case 8: return synced ? "PING-PONG     TEMPO SYNC     " + division : juce::String ("PING-PONG     TIME 320 ms     FEEDBACK 38%");
        default: return "BYPASS     NO PROCESSING";
    }
}

juce::String metalZoneCell (int knob, double value)
{
    static const char* const labels[] { "DIST", "LOW", "HIGH", "MIDDLE", "MID FREQ", "LEVEL", "MIX", "INPUT" };
    // Limited before it indexes the labels, so 9 reads as knob 7.
    knob = juce::jlimit (0, 7, knob);
    // Knobs 0 and 6 take fractions: 0.35 on knob 0 gives "DIST  35%". Knob 4 is in Hz and the
    // others show dB to one decimal.
    const juce::String text = knob == 0 || knob == 6 ? sixDigits (value * 100.0) + "%"
                            : knob == 4              ? sixDigits (value) + " Hz"
                                                     : juce::String (value, 1) + " dB";
    return juce::String (labels[knob]) + "  " + text;
}

juce::String cpuText (float load) { return "CPU " + juce::String (juce::jlimit (0.0f, 999.0f, load * 100.0f), 1) + "%"; }

juce::String voicesText (int active, float polyphony)
{
    // The limit is rounded to a whole number and shown as at least 1.
    return "VOICES " + juce::String (active) + " / " + juce::String (std::max (1, juce::roundToInt (polyphony)));
}

juce::String zonesText (int loaded) { return "ZONES " + juce::String (loaded) + " / 160"; }
} // namespace frontPanelText
