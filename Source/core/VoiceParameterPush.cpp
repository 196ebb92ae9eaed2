// Pushing parameters into the voices, the on-screen wheels, the editor's playback-mode buttons
// and the jingle switches.

#include "core/PluginProcessor.h"

#include "engine/voice/ZUVSamplerVoice.h"

#include <cmath>

namespace
{
constexpr int northPoleFilter = 8;
constexpr int eiiAnalogFilter = 11;
constexpr int eiiAnalogMode = 7;
constexpr int eiiiAnalogMode = 8;

// The playback mode a `playbackMode` value selects: 0..4, negatives give 0.
int playbackModeOf (float value)
{
    return juce::jlimit (0, maxSelectablePlaybackMode, (int) value);
}
} // namespace

E2Controls readE2Controls (const juce::AudioProcessorValueTreeState& parameters)
{
    E2Controls controls;

    auto raw = [&parameters] (const char* id, float fallback)
    {
        auto* value = parameters.getRawParameterValue (id);
        return value != nullptr ? value->load() : fallback;
    };

    controls.enabled = raw ("E2_ENABLE", 1.0f) >= 0.5f;
    controls.inputGain = raw ("E2_INPUT_GAIN", controls.inputGain);
    controls.compandingAmount = raw ("E2_COMPANDING_AMOUNT", controls.compandingAmount);
    controls.quantizationAmount = raw ("E2_QUANTIZATION_AMOUNT", controls.quantizationAmount);
    controls.dacCharacter = raw ("E2_DAC_CHARACTER", controls.dacCharacter);
    controls.aliasAmount = raw ("E2_ALIAS_AMOUNT", controls.aliasAmount);
    controls.outputGain = raw ("E2_OUTPUT_GAIN", controls.outputGain);
    return controls;
}

KarvoParameters ZUVBrovSamplerAudioProcessor::makeKarvoParameters (int pairMode, int filterType, double sampleRate) const
{
    KarvoParameters p;
    p.e2 = readE2Controls (parameters);
    p.e2FilterBypass = readParameter ("E2_FILTER_BYPASS") >= 0.5f;

    // NORTH POLE and the EII ladder outside its own mode run on the clean path.
    if (filterType == northPoleFilter || (filterType == eiiAnalogFilter && pairMode != eiiAnalogMode))
        p.mode = 0;
    else
        p.mode = pairMode;

    p.engineRevision = dspVersions.engineRevisions[(size_t) juce::jlimit (0, ZUVDspVersions::numEngines - 1, p.mode)];
    p.filterRevision = dspVersions.filterRevisions[(size_t) juce::jlimit (0, ZUVDspVersions::numFilters - 1, filterType)];
    p.amount = readParameter ("karvoAmount");

    if (p.mode == 0)
        p.driveDb = 0.0f;
    else if (p.mode == eiiiAnalogMode)
        p.driveDb = readParameter ("karvoDrive");
    else
        p.driveDb = readParameter ("characterDrive") * 0.121212125f;

    p.authentic = readParameter ("karvoAuthentic") >= 0.5f;
    p.s950VirtualRate = readParameter ("s950VirtualRate");
    p.fz1DcfEnabled = filterType == 5 || readParameter ("fz1DcfEnabled") >= 0.5f;
    p.fz1PoleBlend = readParameter ("fz1PoleBlend");
    p.cutoffHz = readParameter ("cutoff");
    p.resonance = readParameter ("resonance");
    p.cmiTrackingRatio = readParameter ("cmiTrackingRatio");

    const int bitsChoice = (int) readParameter ("characterBits");
    p.bits = bitsChoice == 0 ? 8 : (bitsChoice == 1 ? 12 : 16);
    p.rate = readParameter ("characterRate");
    p.poles = filterType == 3 ? 4 : 2;
    p.sampleRate = sampleRate;
    return p;
}

void ZUVBrovSamplerAudioProcessor::applyVoiceParameters()
{
    AppliedVoiceParameters applied;
    applied.sampleStart = readParameter ("sampleStart");
    applied.sampleEnd = readParameter ("sampleEnd");
    applied.loopStart = readParameter ("loopStart");
    applied.loopEnd = readParameter ("loopEnd");
    applied.fadeIn = readParameter ("fadeIn");
    applied.fadeOut = readParameter ("fadeOut");
    const float playbackMode = readParameter ("playbackMode");
    applied.playbackMode = (int) playbackMode;
    applied.attack = readParameter ("attack");
    applied.decay = readParameter ("decay");
    applied.sustain = readParameter ("sustain");
    applied.release = readParameter ("release");
    applied.tune = readParameter ("tune");
    const float glide = readParameter ("glide");
    const float time = readParameter ("time");
    const auto [pairMode, filterType] = getKarvoFilterPair();
    applied.filterType = filterType;
    applied.cutoff = readParameter ("cutoff");
    applied.resonance = readParameter ("resonance");
    applied.filterAttack = readParameter ("filterAttack");
    applied.filterDecay = readParameter ("filterDecay");
    applied.filterSustain = readParameter ("filterSustain");
    applied.filterRelease = readParameter ("filterRelease");
    applied.cmiTrackingRatio = readParameter ("cmiTrackingRatio");
    const int rootNote = juce::jlimit (0, 127, (int) readParameter ("rootNote"));

    const double hostRate = getSampleRate();
    const auto karvoParameters = makeKarvoParameters (pairMode, filterType, std::max (hostRate, 22050.0));
    applied.characterMode = karvoParameters.mode;

    const float eiiEnvelopeAmount = readParameter ("eiiEnvelopeAmount");
    const float eiiKeyTracking = readParameter ("eiiKeyTracking");
    const float eiiVelocityResonance = readParameter ("eiiVelocityResonance");
    const float eiiVelocityAttack = readParameter ("eiiVelocityAttack");
    const bool eiiVariation = readParameter ("eiiVoiceVariation") >= 0.5f;

    for (auto* voice : voices)
    {
        voice->setSampleRange (applied.sampleStart, applied.sampleEnd);
        voice->setLoopRange (applied.loopStart, applied.loopEnd);
        voice->setPlaybackMode (playbackModeOf (playbackMode));
        voice->setLoopFades (applied.fadeIn, applied.fadeOut);
        voice->setEnvelope (applied.attack, applied.decay, applied.sustain, applied.release);
        voice->setFilterEnvelope (applied.filterAttack, applied.filterDecay, applied.filterSustain, applied.filterRelease);
        voice->setTune (applied.tune);
        voice->setGlideControls (glide, time);
        voice->setRootNote (rootNote);
        voice->setFilter (hostRate, applied.cutoff, applied.resonance, filterType);
        voice->setEiiAnalogControls (eiiEnvelopeAmount, eiiKeyTracking, eiiVelocityResonance, eiiVelocityAttack, eiiVariation);
        voice->setKarvo (karvoParameters);
    }

    lastAppliedVoiceParameters = applied;
}

void ZUVBrovSamplerAudioProcessor::refreshVoiceParameters()
{
    const juce::ScopedLock sl (processorLock);
    applyVoiceParameters();
}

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
    displayState.pitchWheelDisplay.exchange (value);

    const int wheel = juce::jlimit (0, 16383, (int) std::lround ((1.0f + value) * 8191.5f));

    const juce::ScopedLock sl (processorLock);

    for (auto* voice : voices)
        voice->pitchWheelMoved (wheel);
}

void ZUVBrovSamplerAudioProcessor::setModWheelFromUI (float value)
{
    value = juce::jlimit (0.0f, 1.0f, value);
    modWheelValue.store (value, std::memory_order_relaxed);
    displayState.modWheelDisplay.exchange (value);

    const int controller = juce::jlimit (0, 127, (int) std::lround (value * 127.0f));

    const juce::ScopedLock sl (processorLock);

    for (auto* voice : voices)
        voice->controllerMoved (1, controller);
}

void ZUVBrovSamplerAudioProcessor::setPlaybackModeFromUI (int mode)
{
    mode = playbackModeOf ((float) mode);

    {
        const juce::ScopedLock sl (processorLock);
        const int zoneIndex = selectedZone.load();
        auto& zone = *zones[(size_t) zoneIndex];

        if (zone.workingLoopEnabled)
        {
            zone.workingLoopMode = mode;
        }
        else if (zone.zonePlaybackMode >= 0 && zone.sampleBuffer != nullptr)
        {
            const auto loop = getEffectiveLoopForZone (zoneIndex);
            zone.workingLoopStart = loop.startFrame;
            zone.workingLoopEnd = loop.endFrame;
            zone.workingLoopEnabled = true;
            zone.workingLoopMode = mode;
        }
    }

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
