#pragma once

#include "core/ParameterChoices.h"

#include <array>

// The per-block controls the processor hands every voice, as named records instead of long
// argument lists.

// Where the two LFOs go and the mod wheel's position; set every block.
struct VoiceModulation
{
    std::array<LfoDestination, 2> destinations {};
    float modWheel = 0.0f;    // 0..1
};

// One LFO's oscillator for the block; a retriggered LFO keeps its own phase and starts each note
// at startPhase instead.
struct LfoOscillator
{
    LfoWave wave = LfoWave::none;
    double phase = 0.0;       // radians, the shared phase at the block's start
    double increment = 0.0;   // radians per sample
    float depth = 0.0f;       // 0..1, the amount switch applied
    bool retrigger = false;
    double startPhase = 0.0;  // radians
};

using LfoOscillators = std::array<LfoOscillator, 2>;

// What the filter and the character engines' filter controls follow: pushed when one changes.
// The cutoff has the mod wheel applied already.
struct FilterControls
{
    double sampleRate = 44100.0;
    float cutoffHz = 18000.0f;
    float resonance = 0.0f;
    FilterType type = FilterType::twelveDb;

    // Exact comparison: a NaN counts as a change.
    bool operator== (const FilterControls&) const = default;
};
