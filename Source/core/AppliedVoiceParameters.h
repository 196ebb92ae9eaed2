#pragma once

// The note-shaping values last pushed into the voices; the audio callback pushes again only
// when one of them has changed.
struct AppliedVoiceParameters
{
    int filterType = -1;
    int characterMode = -1;
    float cmiTrackingRatio = -1.0f;
    float cutoff = -1.0f;
    float resonance = -1.0f;
    float filterAttack = -1.0f;
    float filterDecay = -1.0f;
    float filterSustain = -1.0f;
    float filterRelease = -1.0f;
    float sampleStart = -1.0f;
    float sampleEnd = -1.0f;
    float loopStart = -1.0f;
    float loopEnd = -1.0f;
    int playbackMode = -1;
    float fadeIn = -1.0f;
    float fadeOut = -1.0f;
    float tune = -1.0f;
    float attack = -1.0f;
    float decay = -1.0f;
    float sustain = -1.0f;
    float release = -1.0f;

    bool operator== (const AppliedVoiceParameters&) const = default;
};
