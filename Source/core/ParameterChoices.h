#pragma once

// The items of the choice parameters, by name. Each value is the item's index in its list in
// ParameterLayout.cpp, which is what hosts and presets store, so the order is fixed for good.
// No dependencies: the engine includes this too.

enum class PlaybackMode
{
    once, loopForward, loopBidirectional, backward, loopAndRelease
};

enum class FilterType
{
    twelveDb, twentyFourDb, thirtySixDb, fourPoles, s950, fz1Dcf, asr10, s760, northPole, dss1, s1000,
    eiiAnalog, eiiiAnalog, cmiTracking
};

// The `karvoMode` parameter.
enum class CharacterMode
{
    modern, s950, s1000, fz1, asr10, s760, dss1, eiiAnalog, eiiiAnalog, cmi
};

enum class LfoWave
{
    none, sine, triangle, saw, square, sampleAndHold
};

enum class LfoDestination
{
    none, cutoff, resonance, pan, pitch, volume, sampleStart, velocityToDepth
};

// The `sfxType` and `sfxTypeB` parameters.
enum class EffectType
{
    none, reverb, delay, chorus, flanger, metalZone, phaser, pingPong
};

// The `sfxRouting` parameter.
enum class EffectRouting
{
    serialAB, parallel, serialBA, onlyA, onlyB, feedback
};

// How many items each list holds: one past its last value.
template <typename Choice> inline constexpr int choiceCount = 0;
template <> inline constexpr int choiceCount<PlaybackMode> = (int) PlaybackMode::loopAndRelease + 1;
template <> inline constexpr int choiceCount<FilterType> = (int) FilterType::cmiTracking + 1;
template <> inline constexpr int choiceCount<CharacterMode> = (int) CharacterMode::cmi + 1;
template <> inline constexpr int choiceCount<LfoWave> = (int) LfoWave::sampleAndHold + 1;
template <> inline constexpr int choiceCount<LfoDestination> = (int) LfoDestination::velocityToDepth + 1;
template <> inline constexpr int choiceCount<EffectType> = (int) EffectType::pingPong + 1;
template <> inline constexpr int choiceCount<EffectRouting> = (int) EffectRouting::feedback + 1;

// The item an index names, clamped into the list (a stored value out of range takes the nearest end).
template <typename Choice>
constexpr Choice choiceAt (int index) noexcept
{
    return static_cast<Choice> (index < 0 ? 0 : (index >= choiceCount<Choice> ? choiceCount<Choice> - 1 : index));
}

template <typename Choice>
constexpr int indexOf (Choice choice) noexcept
{
    return static_cast<int> (choice);
}
