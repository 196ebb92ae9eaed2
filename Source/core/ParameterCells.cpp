/*
 * Finds each parameter's atomic in the JUCE parameter tree once, by string id, then copies the
 * current values into a plain ParameterSnapshot whenever read() is called. The constructor does
 * the string work and keeps raw pointers, so read() only loads floats and turns them into
 * switches, whole numbers or enum choices. The atomics belong to the tree, which must therefore
 * outlive this object. Adding a parameter takes a lookup in the constructor and a matching line in
 * read().
 */
#include "core/ParameterCells.h"

#include <cmath>

namespace
{
using Cell = const std::atomic<float>*;

// Relaxed order is enough because a cell carries only its own value and announces no other data.
// There is no null check: the constructor gives every cell a valid address.
float valueOf (Cell cell) noexcept
{
    return cell->load (std::memory_order_relaxed);
}

// Switches are held as floats, so the test is a threshold: 0.49 is off, and exactly 0.5 is already
// on.
bool isOn (Cell cell) noexcept
{
    return valueOf (cell) >= 0.5f;
}

// Rounding absorbs float error in a stored index: 2.9999 gives 3, where truncation would give 2.
int roundedIndex (Cell cell) noexcept
{
    return (int) std::lround (valueOf (cell));
}

// Some choices were always read by truncation; rounding would agree for every stored value, but
// these keep the readers' own arithmetic.
int truncatedIndex (Cell cell) noexcept
{
    return (int) valueOf (cell);
}
} // namespace

// The tree must already hold its parameters, since ids are resolved only here. Building the id
// strings can allocate, so construct this away from the audio thread.
ParameterCells::ParameterCells (juce::AudioProcessorValueTreeState& parameters)
{
    auto cell = [&parameters] (const juce::String& id) -> Cell
    {
        auto* value = parameters.getRawParameterValue (id);
        // Stops a debug build at a misspelled id; a release build carries on with the fallback
        // below.
        jassert (value != nullptr);

        // Only a layout that lost a parameter gets here; the value then reads as 0 as it always did.
        static const std::atomic<float> missing { 0.0f };
        // The fallback is static, so its address stays valid after the constructor returns and all
        // unknown ids can share it. A switch bound to it reads as off, a choice as index 0.
        return value != nullptr ? value : &missing;
    };

    pan = cell ("pan");
    polyphony = cell ("polyphony");
    glide = cell ("glide");
    time = cell ("time");
    tune = cell ("tune");
    attack = cell ("attack");
    decay = cell ("decay");
    sustain = cell ("sustain");
    release = cell ("release");
    noise = cell ("noise");
    velocityAmp = cell ("velocityAmp");
    velocityFc = cell ("velocityFc");
    velocityPan = cell ("velocityPan");

    sampleStart = cell ("sampleStart");
    sampleEnd = cell ("sampleEnd");
    loopStart = cell ("loopStart");
    loopEnd = cell ("loopEnd");
    fadeIn = cell ("fadeIn");
    fadeOut = cell ("fadeOut");
    playbackMode = cell ("playbackMode");

    filterType = cell ("filterType");
    cutoff = cell ("cutoff");
    resonance = cell ("resonance");
    filterAttack = cell ("filterAttack");
    filterDecay = cell ("filterDecay");
    filterSustain = cell ("filterSustain");
    filterRelease = cell ("filterRelease");
    eiiEnvelopeAmount = cell ("eiiEnvelopeAmount");
    eiiKeyTracking = cell ("eiiKeyTracking");
    eiiVelocityResonance = cell ("eiiVelocityResonance");
    eiiVelocityAttack = cell ("eiiVelocityAttack");
    eiiVoiceVariation = cell ("eiiVoiceVariation");
    rootNote = cell ("rootNote");

    for (size_t n = 0; n < lfos.size(); ++n)
    {
        // Ids count from one while the array counts from zero: n = 0 looks up "lfo1Waveform".
        const auto lfo = "lfo" + juce::String ((int) n + 1);
        // The order must follow the struct's field order. All eight pointers have the same type,
        // so a swapped pair would still compile and feed the wrong setting.
        lfos[n] = { cell (lfo + "Waveform"), cell (lfo + "Destination"), cell (lfo + "Amount"), cell (lfo + "Retrigger"),
                    cell (lfo + "Phase"), cell (lfo + "Sync"), cell (lfo + "Rate"), cell (lfo + "Depth") };
    }

    modWheelToCutoff = cell ("modWheelToCutoff");

    characterDrive = cell ("characterDrive");
    characterBits = cell ("characterBits");
    characterRate = cell ("characterRate");
    karvoMode = cell ("karvoMode");
    karvoAmount = cell ("karvoAmount");
    karvoDrive = cell ("karvoDrive");
    karvoAuthentic = cell ("karvoAuthentic");
    cmiTrackingRatio = cell ("cmiTrackingRatio");
    s950VirtualRate = cell ("s950VirtualRate");
    fz1DcfEnabled = cell ("fz1DcfEnabled");
    fz1PoleBlend = cell ("fz1PoleBlend");

    e2Enable = cell ("E2_ENABLE");
    e2InputGain = cell ("E2_INPUT_GAIN");
    e2Companding = cell ("E2_COMPANDING_AMOUNT");
    e2Quantization = cell ("E2_QUANTIZATION_AMOUNT");
    e2DacCharacter = cell ("E2_DAC_CHARACTER");
    e2Alias = cell ("E2_ALIAS_AMOUNT");
    e2OutputGain = cell ("E2_OUTPUT_GAIN");
    e2FilterBypass = cell ("E2_FILTER_BYPASS");

    // Index 0 is slot A and index 1 is slot B throughout. The first slot's type id has no letter
    // suffix, unlike the other pairs.
    sfxTypes = { cell ("sfxType"), cell ("sfxTypeB") };
    sfxDry = { cell ("sfxDryA"), cell ("sfxDryB") };
    sfxWet = { cell ("sfxWetA"), cell ("sfxWetB") };
    reverbModes = { cell ("sfxReverbAMode"), cell ("sfxReverbBMode") };
    preDelays = { cell ("sfxReverbAPreDelay"), cell ("sfxReverbBPreDelay") };
    dampings = { cell ("sfxReverbADamping"), cell ("sfxReverbBDamping") };
    sfxRouting = cell ("sfxRouting");
    sfxFeedback = cell ("sfxFeedback");
    sfxWidth = cell ("sfxWidth");
    sfxMix = cell ("sfxMix");
    sfxOutput = cell ("sfxOutput");
    sfxBypass = cell ("sfxBypass");
    master = cell ("master");
    sfxSync = cell ("sfxSync");
    sfxSyncDivision = cell ("sfxSyncDivision");
}

// Each cell is loaded once, so users of one snapshot agree on every value even while a control
// moves. The cells are not loaded as a group: a change made during the call may appear beside
// older values of other parameters.
ParameterSnapshot ParameterCells::read() const noexcept
{
    ParameterSnapshot s;

    s.pan = valueOf (pan);
    s.polyphony = roundedIndex (polyphony);
    s.glide = valueOf (glide);
    s.time = valueOf (time);
    s.tune = valueOf (tune);
    s.attack = valueOf (attack);
    s.decay = valueOf (decay);
    s.sustain = valueOf (sustain);
    s.release = valueOf (release);
    s.noise = valueOf (noise);
    s.velocityAmp = valueOf (velocityAmp);
    s.velocityFc = valueOf (velocityFc);
    s.velocityPan = valueOf (velocityPan);

    s.sampleStart = valueOf (sampleStart);
    s.sampleEnd = valueOf (sampleEnd);
    s.loopStart = valueOf (loopStart);
    s.loopEnd = valueOf (loopEnd);
    s.fadeIn = valueOf (fadeIn);
    s.fadeOut = valueOf (fadeOut);
    s.playbackMode = choiceAt<PlaybackMode> (truncatedIndex (playbackMode));

    s.filterType = choiceAt<FilterType> (roundedIndex (filterType));
    s.cutoff = valueOf (cutoff);
    s.resonance = valueOf (resonance);
    s.filterAttack = valueOf (filterAttack);
    s.filterDecay = valueOf (filterDecay);
    s.filterSustain = valueOf (filterSustain);
    s.filterRelease = valueOf (filterRelease);
    s.eiiEnvelopeAmount = valueOf (eiiEnvelopeAmount);
    s.eiiKeyTracking = valueOf (eiiKeyTracking);
    s.eiiVelocityResonance = valueOf (eiiVelocityResonance);
    s.eiiVelocityAttack = valueOf (eiiVelocityAttack);
    s.eiiVoiceVariation = isOn (eiiVoiceVariation);
    // Truncated first, then held to the MIDI note range: 130.6 becomes 130 and then 127, and -3
    // becomes 0.
    s.rootNote = juce::jlimit (0, 127, truncatedIndex (rootNote));

    for (size_t n = 0; n < lfos.size(); ++n)
    {
        const auto& c = lfos[n];
        auto& lfo = s.lfos[n];
        lfo.wave = choiceAt<LfoWave> (truncatedIndex (c.wave));
        lfo.destination = choiceAt<LfoDestination> (truncatedIndex (c.destination));
        // The amount is a two-way switch here; the continuous strength is read separately as
        // depth.
        lfo.fullAmount = isOn (c.amount);
        lfo.retrigger = isOn (c.retrigger);
        lfo.phaseQuarters = truncatedIndex (c.phase);
        lfo.tempoSync = isOn (c.sync);
        lfo.rate = valueOf (c.rate);
        lfo.depth = valueOf (c.depth);
    }

    s.modWheelToCutoff = isOn (modWheelToCutoff);

    s.characterDrive = valueOf (characterDrive);
    s.characterBits = truncatedIndex (characterBits);
    s.characterRate = valueOf (characterRate);
    s.karvoMode = choiceAt<CharacterMode> (roundedIndex (karvoMode));
    s.karvoAmount = valueOf (karvoAmount);
    s.karvoDrive = valueOf (karvoDrive);
    s.karvoAuthentic = isOn (karvoAuthentic);
    s.cmiTrackingRatio = valueOf (cmiTrackingRatio);
    s.s950VirtualRate = valueOf (s950VirtualRate);
    s.fz1DcfEnabled = isOn (fz1DcfEnabled);
    s.fz1PoleBlend = valueOf (fz1PoleBlend);

    s.e2.enabled = isOn (e2Enable);
    s.e2.inputGain = valueOf (e2InputGain);
    s.e2.compandingAmount = valueOf (e2Companding);
    s.e2.quantizationAmount = valueOf (e2Quantization);
    s.e2.dacCharacter = valueOf (e2DacCharacter);
    s.e2.aliasAmount = valueOf (e2Alias);
    s.e2.outputGain = valueOf (e2OutputGain);
    // Stored on the snapshot itself, not in the e2 group with the others.
    s.e2FilterBypass = isOn (e2FilterBypass);

    auto& e = s.effects;

    // The bound must match the A/B pairs filled in the constructor.
    for (size_t slot = 0; slot < 2; ++slot)
    {
        e.types[slot] = choiceAt<EffectType> (roundedIndex (sfxTypes[slot]));
        e.dry[slot] = valueOf (sfxDry[slot]);
        e.fx[slot] = valueOf (sfxWet[slot]);
        // Stays a plain integer with no range check here, unlike the effect type above.
        e.reverbModes[slot] = roundedIndex (reverbModes[slot]);
        e.preDelayMs[slot] = valueOf (preDelays[slot]);
        e.damping[slot] = valueOf (dampings[slot]);
    }

    e.routing = choiceAt<EffectRouting> (roundedIndex (sfxRouting));
    e.feedback = valueOf (sfxFeedback);
    e.width = valueOf (sfxWidth);
    e.mix = valueOf (sfxMix);
    e.outputDb = valueOf (sfxOutput);
    e.bypass = isOn (sfxBypass);
    e.master = valueOf (master);
    e.tempoSync = isOn (sfxSync);
    // Only the switch and the division index are passed on; no tempo is known here, so no delay
    // time can be worked out yet.
    e.syncDivision = roundedIndex (sfxSyncDivision);
    return s;
}
