#pragma once

#include "core/ParameterChoices.h"
#include "engine/character/KarvoParameters.h"

#include <array>

// Every parameter the audio thread uses, as plain values of their own types, read once at the top
// of each block so the callback, the voice push and the output chain see one consistent set.
// Choices and switches arrive decoded: an index rounded the way each reader always rounded it,
// a switch on at 0.5 and above.
struct ParameterSnapshot
{
    struct Lfo
    {
        LfoWave wave = LfoWave::none;
        LfoDestination destination = LfoDestination::none;
        bool fullAmount = true;   // "100%"; else "50%"
        bool retrigger = false;
        int phaseQuarters = 0;    // start phase in quarter turns
        bool tempoSync = false;
        float rate = 0.0f;        // 0..1
        float depth = 0.0f;       // 0..1
    };

    struct Effects
    {
        std::array<EffectType, 2> types {};
        EffectRouting routing = EffectRouting::serialAB;
        float feedback = 0.0f;
        std::array<float, 2> dry {}, fx {};
        float width = 1.0f, mix = 1.0f, outputDb = 0.0f, master = 0.8f;
        bool bypass = false, tempoSync = false;
        int syncDivision = 1;
        std::array<int, 2> reverbModes {};
        std::array<float, 2> preDelayMs {}, damping {};
    };

    // Voice and amplitude.
    float pan = 0.0f;
    int polyphony = 32;
    float glide = 0.0f, time = 0.0f, tune = 0.0f;
    float attack = 0.0f, decay = 0.25f, sustain = 1.0f, release = 0.25f;
    float noise = 0.0f, velocityAmp = 0.0f, velocityFc = 0.0f, velocityPan = 0.0f;

    // Sample range and loop.
    float sampleStart = 0.0f, sampleEnd = 1.0f, loopStart = 0.0f, loopEnd = 1.0f;
    float fadeIn = 0.0f, fadeOut = 0.0f;
    PlaybackMode playbackMode = PlaybackMode::once;

    // Filter.
    FilterType filterType = FilterType::twelveDb;
    float cutoff = 18000.0f, resonance = 0.0f;
    float filterAttack = 0.0f, filterDecay = 0.0f, filterSustain = 0.0f, filterRelease = 0.0f;
    float eiiEnvelopeAmount = 0.0f, eiiKeyTracking = 0.5f, eiiVelocityResonance = 0.0f, eiiVelocityAttack = 0.0f;
    bool eiiVoiceVariation = true;
    int rootNote = 72;

    // LFOs and their routing.
    std::array<Lfo, 2> lfos {};
    bool modWheelToCutoff = false;

    // Character.
    float characterDrive = 0.0f;
    int characterBits = 2;    // `characterBits` index: 8, 12 or 16 bit
    float characterRate = 44100.0f;
    CharacterMode karvoMode = CharacterMode::modern;
    float karvoAmount = 1.0f, karvoDrive = 0.0f;
    bool karvoAuthentic = false;
    float cmiTrackingRatio = 0.5f, s950VirtualRate = 30000.0f;
    bool fz1DcfEnabled = false;
    float fz1PoleBlend = 0.5f;
    E2Controls e2;
    bool e2FilterBypass = false;

    Effects effects;
};
