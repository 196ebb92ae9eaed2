/*
 * Turns a knob's name and value into display text, choosing the unit by exact match on the name.
 * formatValueReadoutText handles the two phrased readouts itself and passes the rest to valueText.
 * A name not listed there gets three plain decimals, so renaming a knob's readout means changing
 * it here as well.
 */
#include "editor/ValueReadout.h"

namespace
{
// Halves go to the even neighbour, as everywhere values turn into integers.
juce::String nearest (double value)
{
    return juce::String (juce::roundToInt (value));
}

// Takes a fraction: 0.5 reads 50%.
juce::String percent (double value)
{
    return nearest (100.0 * value) + "%";
}

bool isOneOf (const juce::String& name, std::initializer_list<const char*> names)
{
    for (const auto* candidate : names)
        if (name == candidate)
            return true;

    return false;
}

juce::String valueText (const juce::String& name, double v, std::optional<int> selectedSampleFrames)
{
    if (isOneOf (name, { "START", "END" }))
    {
        if (! selectedSampleFrames.has_value())
            return percent (v);

        // The value is a fraction of the sample's length: 0.25 of 44100 frames reads 11025 SAMPLES
        // (25%).
        return nearest (v * *selectedSampleFrames) + " SAMPLES  (" + percent (v) + ")";
    }

    if (name == "TUNE")
        return juce::String (v, 2) + " ST";

    if (isOneOf (name, { "ATTACK", "DECAY", "RELEASE" }))
        return juce::String (v, 3) + " S";

    if (isOneOf (name, { "SUSTAIN", "NOISE", "VEL > AMP", "VEL > FC", "VEL > PAN", "GLIDE", "TIME", "RESONANCE",
                         "FILTER ATTACK", "FILTER DECAY", "FILTER SUSTAIN", "FILTER RELEASE", "SFX MIX", "MASTER",
                         "LFO 1 DEPTH", "LFO 2 DEPTH", "SFX STEREO" }))
        return percent (v);

    if (name == "SFX OUTPUT")
        return juce::String (v, 1) + " dB";

    if (name == "CUTOFF")
        return v >= 1000.0 ? juce::String (v / 1000.0, 2) + " KHZ" : juce::String (v, 0) + " HZ";

    // Scales the value by 12, so 0.5 reads 6.00 HZ.
    if (isOneOf (name, { "LFO 1 RATE", "LFO 2 RATE" }))
        return juce::String (12.0 * v, 2) + " HZ";

    if (name == "CHARACTER DRIVE")
        return nearest (v);

    // The value is a choice of 0, 1 or 2, split at the midpoints to give 8, 12 or 16.
    if (name == "CHARACTER BITS")
        return juce::String (v < 0.5 ? 8 : v < 1.5 ? 12 : 16) + " BIT";

    if (name == "CHARACTER RATE")
        return juce::String (v / 1000.0, 1) + " KHZ";

    return juce::String (v, 3);
}
} // namespace

juce::String formatValueReadoutText (const juce::String& readoutName, double value, std::optional<int> selectedSampleFrames)
{
    // These two read as a whole phrase rather than name and value.
    if (readoutName == "PAN")
    {
        // Smaller offsets would round to 0%, so they read as centre instead of as a side.
        if (std::abs (value) < 0.005)
            return "PAN  C";

        return "PAN  " + percent (std::abs (value)) + " " + (value < 0.0 ? "L" : "R");
    }

    if (readoutName == "TRACK")
        return "TRACK RATIO  x" + juce::String (value, 3);

    return readoutName + "  " + valueText (readoutName, value, selectedSampleFrames);
}
