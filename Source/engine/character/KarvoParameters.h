#pragma once

// Playback controls of the EII Analog engine, filled from the seven E2 parameters.
struct E2Controls
{
    bool enabled = true;
    float inputGain = 1.0f;
    float compandingAmount = 1.0f;
    float quantizationAmount = 1.0f;
    float dacCharacter = 0.25f;
    float aliasAmount = 0.65f;
    float outputGain = 1.0f;
    int reconstructionMode = 2; // 0 hold, 1 linear, 2 two-pole DAC smoothing (the only one used)

    bool operator== (const E2Controls&) const = default;
};

// Everything a voice's character stage needs for one block. Copied by value: the manager and
// every engine keep their own copy.
struct KarvoParameters
{
    int mode = 0;             // 0..9 in karvoMode order; out-of-range values are clamped where used
    int engineRevision = 1;   // revision of the mode's engine
    int filterRevision = 1;   // revision of the current filter type
    E2Controls e2;
    bool e2FilterBypass = false;
    float amount = 1.0f;      // wet amount 0..1
    float driveDb = 0.0f;     // 0..12
    bool authentic = false;   // extra hardware quantisation (S950, FZ-1)
    float s950VirtualRate = 30000.0f;
    bool fz1DcfEnabled = false;
    float fz1PoleBlend = 0.5f;
    float cutoffHz = 18000.0f;
    float resonance = 0.0f;
    float cmiTrackingRatio = 0.5f;
    int bits = 16;            // DSS-1: 8, 12 or 16
    float rate = 44100.0f;    // DSS-1 character rate in Hz
    int poles = 2;            // DSS-1: 4 for the "4 POLES" filter type, else 2
    double sampleRate = 44100.0;

    // Exact comparison: a NaN counts as a change.
    bool operator== (const KarvoParameters&) const = default;
};
