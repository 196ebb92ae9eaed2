/*
 * Checks the text builders behind the front panel's readouts and effect summaries by feeding them
 * fixed values and comparing whole strings. Both tests walk a table whose rows hold the result or
 * the arguments beside the expected text, so a new case is one more row. The builders are called
 * as plain functions and the tests keep no state between rows.
 */
#include "editor/FrontPanelTexts.h"

#include <gtest/gtest.h>

namespace
{
using namespace frontPanelText;

TEST (FrontPanelTexts, ReadoutsClampAndFormatTheirValuesAsThePanelShowsThem)
{
    struct Case { juce::String actual; const char* expected; };
    // Several rows lie outside a readout's range to pin its limits: 1.7 gives 100% FX, -30 dB
    // gives -24.0 dB, and a voice limit of 0 still shows 1.
    const Case cases[] = {
        { driveLed (7.0f), "07" },          { driveLed (0.0f), "00" },           { driveLed (99.0f), "99" },
        { bitsLed (0), "8" },               { bitsLed (1), "12" },               { bitsLed (2), "16" },
        { rateLed (44100.0f), "44.1" },     { rateLed (16000.0f), "16.0" },
        { mixText (0.456f), "46% FX" },     { mixText (1.7f), "100% FX" },
        { widthText (2.0f), "200%" },       { widthText (-1.0f), "0%" },
        { outputText (-30.0f), "-24.0 dB" }, { outputText (6.0f), "6.0 dB" },    { outputText (9.0f), "6.0 dB" },
        { cpuText (0.123f), "CPU 12.3%" },  { cpuText (20.0f), "CPU 999.0%" },   { cpuText (-1.0f), "CPU 0.0%" },
        { voicesText (5, 32.0f), "VOICES 5 / 32" }, { voicesText (0, 0.0f), "VOICES 0 / 1" },
        { zonesText (3), "ZONES 3 / 160" },
        { metalZoneCell (0, 0.5), "DIST  50%" }, { metalZoneCell (4, 1250.0), "MID FREQ  1250 Hz" },
        { metalZoneCell (1, -3.26), "LOW  -3.3 dB" }, { metalZoneCell (6, 0.125), "MIX  12.5%" },
    };

    for (const auto& c : cases)
        EXPECT_EQ (c.actual, juce::String (c.expected));
}

TEST (FrontPanelTexts, EffectSummariesFollowTheTypeAndTheRoundedSyncDivision)
{
    struct Case { int type; float sync, division; const char* expected; };
    // Sync counts as on from 0.5, so 0.49 shows the time instead. The division is rounded, not
    // cut: 2.4 picks entry 2 (1/8D), 3.6 picks entry 4 (1/16) and 0.4 picks entry 0 (1/4).
    const Case cases[] = {
        { 3, 0.5f, 2.4f, "TEMPO SYNC     1/8D" },
        { 3, 0.5f, 3.6f, "TEMPO SYNC     1/16" },
        { 3, 0.49f, 0.0f, "TIME 320 ms     FEEDBACK 35%" },
        { 8, 1.0f, 0.4f, "PING-PONG     TEMPO SYNC     1/4" },
        { 8, 0.0f, 1.0f, "PING-PONG     TIME 320 ms     FEEDBACK 38%" },
        { 4, 1.0f, 1.0f, "RATE 0.65 Hz     DELAY 4.5 ms     STEREO" },
        { 5, 0.0f, 0.0f, "RATE 0.18 Hz     DEPTH 72%     FB 38%" },
        { 7, 0.0f, 0.0f, "RATE 0.32 Hz     DEPTH 72%     FEEDBACK 22%" },
        { 1, 0.0f, 0.0f, "BYPASS     NO PROCESSING" },
        { 0, 0.0f, 0.0f, "BYPASS     NO PROCESSING" },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.type);
        EXPECT_EQ (effectSummary (c.type, c.sync, c.division), juce::String (c.expected));
    }
}
} // namespace
