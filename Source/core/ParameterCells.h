#pragma once

#include "core/ParameterSnapshot.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <atomic>

// The value cells of every parameter the audio thread uses, looked up by ID once, when the
// processor is built; reading them afterwards takes no string search and no lock.
class ParameterCells
{
public:
    // Message thread. Every ID must exist in the layout.
    explicit ParameterCells (juce::AudioProcessorValueTreeState& parameters);

    // Any thread, no allocation: one relaxed load per parameter.
    ParameterSnapshot read() const noexcept;

private:
    using Cell = const std::atomic<float>*;

    struct LfoCells
    {
        Cell wave, destination, amount, retrigger, phase, sync, rate, depth;
    };

    Cell pan, polyphony, glide, time, tune, attack, decay, sustain, release, noise, velocityAmp, velocityFc, velocityPan;
    Cell sampleStart, sampleEnd, loopStart, loopEnd, fadeIn, fadeOut, playbackMode;
    Cell filterType, cutoff, resonance, filterAttack, filterDecay, filterSustain, filterRelease;
    Cell eiiEnvelopeAmount, eiiKeyTracking, eiiVelocityResonance, eiiVelocityAttack, eiiVoiceVariation, rootNote;
    std::array<LfoCells, 2> lfos;
    Cell modWheelToCutoff;
    Cell characterDrive, characterBits, characterRate, karvoMode, karvoAmount, karvoDrive, karvoAuthentic;
    Cell cmiTrackingRatio, s950VirtualRate, fz1DcfEnabled, fz1PoleBlend;
    Cell e2Enable, e2InputGain, e2Companding, e2Quantization, e2DacCharacter, e2Alias, e2OutputGain, e2FilterBypass;
    std::array<Cell, 2> sfxTypes, sfxDry, sfxWet, reverbModes, preDelays, dampings;
    Cell sfxRouting, sfxFeedback, sfxWidth, sfxMix, sfxOutput, sfxBypass, master, sfxSync, sfxSyncDivision;
};
