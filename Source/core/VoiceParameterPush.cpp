// Pushing parameters into the voices, the on-screen wheels, the editor's playback-mode buttons
// and the jingle switches.

#include "core/PluginProcessor.h"

#include "engine/voice/ZUVSamplerVoice.h"

#include <cmath>

namespace
{
// The playback mode a `playbackMode` value selects: 0..4, negatives give 0.
int playbackModeOf (float value)
{
    // The cast drops the fraction before the clamp, so 2.9 selects mode 2 and -0.5 selects 0.
    return juce::jlimit (0, maxSelectablePlaybackMode, (int) value);
}
} // namespace

// Builds the character record from a snapshot and an already resolved mode and filter pair,
// without touching a voice. The mode is settled first, because the engine revision and the drive
// both depend on the mode that will really run.
KarvoParameters ZUVBrovSamplerAudioProcessor::makeKarvoParameters (const ParameterSnapshot& s, CharacterFilterPair pair,
                                                                   double sampleRate) const
{
    const auto filter = pair.filter;
    KarvoParameters p;
    p.e2 = s.e2;
    p.e2FilterBypass = s.e2FilterBypass;

    // NORTH POLE and the EII ladder outside its own mode run on the clean path.
    if (filter == FilterType::northPole || (filter == FilterType::eiiAnalog && pair.mode != CharacterMode::eiiAnalog))
        p.mode = indexOf (CharacterMode::modern);
    else
        p.mode = indexOf (pair.mode);

    // The clamps keep both table lookups in bounds. The filter revision follows the chosen filter
    // even where the mode was forced to modern above.
    p.engineRevision = dspVersions.engineRevisions[(size_t) juce::jlimit (0, ZUVDspVersions::numEngines - 1, p.mode)];
    p.filterRevision = dspVersions.filterRevisions[(size_t) juce::jlimit (0, ZUVDspVersions::numFilters - 1, indexOf (filter))];
    p.amount = s.karvoAmount;

    // The modern mode gets no drive and the EIII mode takes its own drive value unscaled. The
    // others scale the shared control, so 99 gives about 12 dB.
    if (p.mode == indexOf (CharacterMode::modern))
        p.driveDb = 0.0f;
    else if (p.mode == indexOf (CharacterMode::eiiiAnalog))
        p.driveDb = s.karvoDrive;
    else
        p.driveDb = s.characterDrive * 0.121212125f;

    p.authentic = s.karvoAuthentic;
    p.s950VirtualRate = s.s950VirtualRate;
    // Choosing this filter turns the DCF on even when its own switch is off.
    p.fz1DcfEnabled = filter == FilterType::fz1Dcf || s.fz1DcfEnabled;
    p.fz1PoleBlend = s.fz1PoleBlend;
    p.cutoffHz = s.cutoff;
    p.resonance = s.resonance;
    p.cmiTrackingRatio = s.cmiTrackingRatio;
    p.bits = s.characterBits == 0 ? 8 : (s.characterBits == 1 ? 12 : 16);
    p.rate = s.characterRate;
    p.poles = filter == FilterType::fourPoles ? 4 : 2;
    p.sampleRate = sampleRate;
    return p;
}

// Pushes the values now in the parameter cells. It takes no lock itself: refreshVoiceParameters
// and the preset loads call it with the processor lock held.
void ZUVBrovSamplerAudioProcessor::applyVoiceParameters()
{
    applyVoiceParameters (parameterCells.read());

    // Voices may have been prepared or reset since: the next block gives every voice its filter
    // and character records again.
    ++voicePush.filterGeneration;
    ++voicePush.karvoGeneration;
}

// The filter and character records go with the next block (see pushFilterAndCharacter), but for
// the switch of filter type.
void ZUVBrovSamplerAudioProcessor::applyVoiceParameters (const ParameterSnapshot& s)
{
    AppliedVoiceParameters applied;
    applied.sampleStart = s.sampleStart;
    applied.sampleEnd = s.sampleEnd;
    applied.loopStart = s.loopStart;
    applied.loopEnd = s.loopEnd;
    applied.fadeIn = s.fadeIn;
    applied.fadeOut = s.fadeOut;
    applied.playbackMode = indexOf (s.playbackMode);
    applied.attack = s.attack;
    applied.decay = s.decay;
    applied.sustain = s.sustain;
    applied.release = s.release;
    applied.tune = s.tune;
    const auto pair = getKarvoFilterPair (s);
    applied.filterType = indexOf (pair.filter);
    applied.cutoff = s.cutoff;
    applied.resonance = s.resonance;
    applied.filterAttack = s.filterAttack;
    applied.filterDecay = s.filterDecay;
    applied.filterSustain = s.filterSustain;
    applied.filterRelease = s.filterRelease;
    applied.cmiTrackingRatio = s.cmiTrackingRatio;
    // This is the mode that runs, not the one chosen: with NORTH POLE selected it is modern,
    // whatever the pair's mode says.
    applied.characterMode = makeKarvoParameters (s, pair, processingRate).mode;
    const double hostRate = getSampleRate();

    for (auto* voice : voices)
    {
        voice->setSampleRange (applied.sampleStart, applied.sampleEnd);
        voice->setLoopRange (applied.loopStart, applied.loopEnd);
        voice->setPlaybackMode (playbackModeOf ((float) applied.playbackMode));
        voice->setLoopFades (applied.fadeIn, applied.fadeOut);
        voice->setEnvelope (applied.attack, applied.decay, applied.sustain, applied.release);
        voice->setFilterEnvelope (applied.filterAttack, applied.filterDecay, applied.filterSustain, applied.filterRelease);
        voice->setTune (applied.tune);
        voice->setGlideControls (s.glide, s.time);
        voice->setRootNote (s.rootNote);
        voice->setEiiAnalogControls (s.eiiEnvelopeAmount, s.eiiKeyTracking, s.eiiVelocityResonance, s.eiiVelocityAttack,
                                     s.eiiVoiceVariation);

        // A new filter type is switched here, as this push always did: the switch settles the
        // tracking filters' smoothers on the unmodulated cutoff at the host's rate. The block's
        // own push then moves the controls.
        if (voice->switchesFilter (applied.filterType))
            voice->setFilter (hostRate, s.cutoff, s.resonance, applied.filterType);
    }

    // Stored once every voice has its values. Glide, root note and the EII controls went to the
    // voices but are not part of this record.
    lastAppliedVoiceParameters = applied;
}

// For callers that do not hold the processor lock, such as the end of a preset load after its
// locked section.
void ZUVBrovSamplerAudioProcessor::refreshVoiceParameters()
{
    const juce::ScopedLock sl (processorLock);
    applyVoiceParameters();
}

// Controls missing from the table, such as cutoff, tune and rootNote, keep their values. The
// ranges go back to the whole sample, 0 to 1.
void ZUVBrovSamplerAudioProcessor::resetCapturePatchControls()
{
    static constexpr std::pair<const char*, float> defaults[] = {
        { "sampleStart", 0.0f }, { "sampleEnd", 1.0f }, { "loopStart", 0.0f }, { "loopEnd", 1.0f },
        { "fadeIn", 0.0f }, { "fadeOut", 0.0f }, { "attack", 0.0f }, { "decay", 5.0f }, { "sustain", 1.0f },
        { "release", 0.01f }, { "sfxType", 0.0f }, { "sfxTypeB", 0.0f }, { "sfxRouting", 0.0f },
        { "sfxFeedback", 0.0f }, { "lfo1Waveform", 0.0f }, { "lfo1Rate", 0.0f }, { "lfo1Depth", 0.0f },
        { "lfo2Waveform", 0.0f }, { "lfo2Rate", 0.0f }, { "lfo2Depth", 0.0f }, { "master", 0.8f },
    };

    for (const auto& [id, value] : defaults)
        writeParameter (id, value);
}

void ZUVBrovSamplerAudioProcessor::setPitchWheelFromUI (float value)
{
    value = juce::jlimit (-1.0f, 1.0f, value);
    // Published before the lock is taken, so the display need not wait for a load or a block that
    // holds it.
    displayState.pitchWheelDisplay.exchange (value);

    // Maps -1..1 onto the 14-bit wheel range: -1 gives 0, 1 gives 16383, and 0 gives 8191.5, which
    // lround takes up to 8192, the MIDI centre.
    const int wheel = juce::jlimit (0, 16383, (int) std::lround ((1.0f + value) * 8191.5f));

    const juce::ScopedLock sl (processorLock);

    for (auto* voice : voices)
        voice->pitchWheelMoved (wheel);
}

void ZUVBrovSamplerAudioProcessor::setModWheelFromUI (float value)
{
    value = juce::jlimit (0.0f, 1.0f, value);
    // The stored value keeps its full resolution; the voices get the 7-bit step computed below,
    // where 0.5 becomes 64.
    modWheelValue.store (value, std::memory_order_relaxed);
    displayState.modWheelDisplay.exchange (value);

    const int controller = juce::jlimit (0, 127, (int) std::lround (value * 127.0f));

    const juce::ScopedLock sl (processorLock);

    for (auto* voice : voices)
        voice->controllerMoved (1, controller);
}

// Changes the mode in the selected zone where that zone carries its own, and in the parameter in
// every case. A zone with neither a working loop nor a playback mode of its own is left untouched.
void ZUVBrovSamplerAudioProcessor::setPlaybackModeFromUI (int mode)
{
    mode = playbackModeOf ((float) mode);

    {
        // Held over the zone lookup and all the loop fields, so nobody else holding the lock sees
        // the loop enabled with its old frames or mode.
        const juce::ScopedLock sl (processorLock);
        const int zoneIndex = selectedZone.load();
        auto& zone = *zones[(size_t) zoneIndex];

        if (zone.workingLoopEnabled)
        {
            zone.workingLoopMode = mode;
        }
        else if (zone.zonePlaybackMode >= 0 && zone.sampleBuffer != nullptr)
        {
            // The zone has its own mode but no working loop, so one is made from the loop in
            // effect now. The new mode then applies without moving the loop points.
            const auto loop = getEffectiveLoopForZone (zoneIndex);
            zone.workingLoopStart = loop.startFrame;
            zone.workingLoopEnd = loop.endFrame;
            zone.workingLoopEnabled = true;
            zone.workingLoopMode = mode;
        }
    }

    // Written after the lock is released, so that the host is not notified while the audio thread
    // could be waiting for it.
    writeParameter ("playbackMode", (float) mode);
}

void ZUVBrovSamplerAudioProcessor::startPacmanMusic()
{
    outputChain.startJingle();
}

void ZUVBrovSamplerAudioProcessor::stopPacmanMusic()
{
    outputChain.stopJingle();
}
