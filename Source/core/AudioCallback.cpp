// The host's audio callback.

#include "core/PluginProcessor.h"

#include "engine/voice/ZUVSamplerVoice.h"

#include <cmath>

namespace
{
constexpr double twoPi = juce::MathConstants<double>::twoPi;

double blockLfoValue (int waveform, double theta)
{
    double f = std::fmod (theta / twoPi, 1.0);

    if (f < 0.0)
        f += 1.0;

    switch (waveform)
    {
        case 1: return std::sin (theta);
        case 2: return 1.0 - 4.0 * std::abs (f - std::round (f));
        case 3: return 2.0 * f - 1.0;
        case 4: return f < 0.5 ? 1.0 : -1.0;
        case 5: return std::sin (std::floor (12.0 * f) * 5.17 + theta);
        default: return 0.0;
    }
}
} // namespace

void ZUVBrovSamplerAudioProcessor::processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi)
{
    const double startMs = juce::Time::getMillisecondCounterHiRes();
    const juce::ScopedNoDenormals noDenormals;
    const int numSamples = buffer.getNumSamples();

    // The recorder takes the input before the processor lock; at most two channels exist.
    {
        const int inputChannels = std::min (2, getMainBusNumInputChannels());
        std::array<const float*, 2> inputs {};

        for (int ch = 0; ch < inputChannels; ++ch)
        {
            const int index = getChannelIndexInProcessBlockBuffer (true, 0, ch);
            inputs[(size_t) ch] = index < buffer.getNumChannels() ? buffer.getReadPointer (index) : nullptr;
        }

        pushAudioInputForRecording (inputs.data(), inputChannels, numSamples);
    }

    const juce::ScopedLock sl (processorLock);

    const int polyphony = juce::jlimit (1, numVoices, (int) std::lround (readParameter ("polyphony")));
    applyPolyphony (polyphony);

    if (! buffer.hasBeenCleared())
        buffer.clear();

    if (! midi.isEmpty())
        displayState.midiActivity.exchange (true);

    keyboardState.processNextMidiBuffer (midi, 0, numSamples, true);

    const auto [pairMode, filterType] = getKarvoFilterPair();
    const float cutoff = readParameter ("cutoff");
    const float resonance = readParameter ("resonance");
    const float sampleStart = readParameter ("sampleStart");
    const float sampleEnd = readParameter ("sampleEnd");
    const float loopStart = readParameter ("loopStart");
    const float loopEnd = readParameter ("loopEnd");
    const float playbackMode = readParameter ("playbackMode");
    const float panParameter = readParameter ("pan");
    const float velocityPan = readParameter ("velocityPan");
    const double rate = processingRate;

    const auto karvoParameters = makeKarvoParameters (pairMode, filterType, rate);

    const int waveform1 = (int) readParameter ("lfo1Waveform");
    const int waveform2 = (int) readParameter ("lfo2Waveform");
    const int destination1 = (int) readParameter ("lfo1Destination");
    int destination2 = (int) readParameter ("lfo2Destination");
    const float amountScale1 = readParameter ("lfo1Amount") >= 0.5f ? 1.0f : 0.5f;
    const float amountScale2 = readParameter ("lfo2Amount") >= 0.5f ? 1.0f : 0.5f;
    const bool modWheelToCutoff = readParameter ("modWheelToCutoff") >= 0.5f;

    scanMidi (midi, panParameter, velocityPan);

    const bool retrigger1 = readParameter ("lfo1Retrigger") >= 0.5f;
    const bool retrigger2 = readParameter ("lfo2Retrigger") >= 0.5f;

    // Two LFOs on one destination: the second gives way.
    if (destination1 != 0 && destination2 == destination1)
    {
        destination2 = 0;
        writeParameter ("lfo2Destination", 0.0f);
    }

    const double offset1 = (int) readParameter ("lfo1Phase") * juce::MathConstants<double>::halfPi;
    const double offset2 = (int) readParameter ("lfo2Phase") * juce::MathConstants<double>::halfPi;
    const double theta1 = sharedLfoPhases[0] + offset1;
    const double theta2 = sharedLfoPhases[1] + offset2;
    const double lfo1 = blockLfoValue (waveform1, theta1);
    const double lfo2 = blockLfoValue (waveform2, theta2);

    auto lfoHz = [this] (const char* syncId, const char* rateId)
    {
        const float lfoRate = readParameter (rateId);
        return readParameter (syncId) < 0.5f ? lfoRate * 12.0 : 0.5 + 3.5 * lfoRate;
    };

    const double hz1 = lfoHz ("lfo1Sync", "lfo1Rate");
    const double hz2 = lfoHz ("lfo2Sync", "lfo2Rate");
    const float depth1 = readParameter ("lfo1Depth");
    const float depth2 = readParameter ("lfo2Depth");

    followWorkingLoop (loopStart, loopEnd, sampleStart, sampleEnd, (int) playbackMode);

    const auto& applied = lastAppliedVoiceParameters;
    const AppliedVoiceParameters current {
        filterType, karvoParameters.mode, readParameter ("cmiTrackingRatio"), cutoff, resonance,
        readParameter ("filterAttack"), readParameter ("filterDecay"), readParameter ("filterSustain"),
        readParameter ("filterRelease"), sampleStart, sampleEnd, loopStart, loopEnd, (int) playbackMode,
        readParameter ("fadeIn"), readParameter ("fadeOut"), readParameter ("tune"), readParameter ("attack"),
        readParameter ("decay"), readParameter ("sustain"), readParameter ("release")
    };

    // Exact comparison: a NaN counts as a change.
    if (! (current == applied))
        applyVoiceParameters();

    const float eiiEnvelopeAmount = readParameter ("eiiEnvelopeAmount");
    const float eiiKeyTracking = readParameter ("eiiKeyTracking");
    const float eiiVelocityResonance = readParameter ("eiiVelocityResonance");
    const float eiiVelocityAttack = readParameter ("eiiVelocityAttack");
    const bool eiiVariation = readParameter ("eiiVoiceVariation") >= 0.5f;
    const float velocityAmp = readParameter ("velocityAmp");
    const float velocityFc = readParameter ("velocityFc");
    const float noise = readParameter ("noise");
    const float glide = readParameter ("glide");
    const float time = readParameter ("time");
    const float characterDrive = readParameter ("characterDrive");
    const int characterBits = (int) readParameter ("characterBits");
    const float characterRate = readParameter ("characterRate");
    const float modWheel = modWheelValue.load (std::memory_order_relaxed);

    for (int i = 0; i < numVoices; ++i)
    {
        auto* voice = voices[(size_t) i];

        if (i >= polyphony && ! voice->isVoiceActive())
            continue;

        voice->setEiiAnalogControls (eiiEnvelopeAmount, eiiKeyTracking, eiiVelocityResonance, eiiVelocityAttack, eiiVariation);
        voice->setVelocityModulation (velocityAmp, velocityFc, velocityPan);
        voice->setNoiseLevel (noise);
        voice->setPan (panParameter);
        voice->setGlideControls (glide, time);
        voice->setCharacter (characterDrive, characterBits, characterRate);
        voice->setKarvo (karvoParameters);
        voice->setModulation ((float) lfo1 * depth1 * amountScale1, destination1,
                              (float) lfo2 * depth2 * amountScale2, destination2,
                              modWheel, modWheelToCutoff, rate, cutoff, resonance, filterType);
        voice->setLfoOscillators (waveform1, theta1, twoPi * hz1 / rate, amountScale1 * depth1,
                                  waveform2, theta2, twoPi * hz2 / rate, amountScale2 * depth2,
                                  retrigger1, retrigger2, offset1, offset2);
    }

    synth.renderNextBlock (buffer, midi, 0, numSamples);

    mixPresetChangeTail (buffer);
    mixSlicePreview (buffer);

    const double blockSeconds = numSamples / rate;
    sharedLfoPhases[0] = std::fmod (sharedLfoPhases[0] + blockSeconds * twoPi * hz1, twoPi);
    sharedLfoPhases[1] = std::fmod (sharedLfoPhases[1] + blockSeconds * twoPi * hz2, twoPi);

    runOutputChain (buffer);
    publishVoiceDisplay();

    const double elapsedMs = juce::Time::getMillisecondCounterHiRes() - startMs;
    const double blockMs = std::max (rate > 0.0 ? numSamples / rate * 1000.0 : 1.0, 0.1);
    const float load = (float) juce::jlimit (0.0, 2.0, elapsedMs / blockMs);
    displayState.cpuLoad.exchange (0.85f * displayState.cpuLoad.load() + 0.15f * load);
}

void ZUVBrovSamplerAudioProcessor::applyPolyphony (int polyphony)
{
    for (int i = 0; i < numVoices; ++i)
    {
        auto* voice = voices[(size_t) i];

        if (i >= polyphony && voice->isNoteEnabled() && voice->isVoiceActive())
            voice->startQuickStopFade();

        voice->setNoteEnabled (i < polyphony);
    }
}

void ZUVBrovSamplerAudioProcessor::scanMidi (const juce::MidiBuffer& midi, float panParameter, float velocityPan)
{
    bool sawNoteOn = false;
    float lastNotePan = 0.0f;

    for (const auto metadata : midi)
    {
        const auto message = metadata.getMessage();

        if (message.isController() && message.getControllerNumber() == 1)
        {
            const float v = juce::jlimit (0.0f, 1.0f, message.getControllerValue() / 127.0f);
            modWheelValue.store (v, std::memory_order_relaxed);
            displayState.modWheelDisplay.exchange (v);
        }
        else if (message.isPitchWheel())
        {
            displayState.pitchWheelDisplay.exchange (juce::jlimit (-1.0f, 1.0f, (message.getPitchWheelValue() - 8192) / 8192.0f));
        }
        else if (message.isNoteOn())
        {
            lastNotePan = juce::jlimit (-1.0f, 1.0f, (message.getFloatVelocity() - 0.5f) * velocityPan + panParameter);
            sawNoteOn = true;
        }
    }

    const float old = displayState.panDisplay.load();
    displayState.panDisplay.exchange (sawNoteOn ? lastNotePan : old + (panParameter - old) * 0.16f);
}

void ZUVBrovSamplerAudioProcessor::followWorkingLoop (float loopStart, float loopEnd, float sampleStart, float sampleEnd,
                                                      int playbackMode)
{
    const int zoneIndex = selectedZone.load();
    auto& zone = *zones[(size_t) zoneIndex];
    const int mode = juce::jlimit (0, maxSelectablePlaybackMode, playbackMode);
    const auto& applied = lastAppliedVoiceParameters;

    if (loopStart != applied.loopStart || loopEnd != applied.loopEnd)
    {
        const int64_t frames = zone.sampleBuffer != nullptr ? zone.sampleBuffer->getNumSamples() : 0;

        if (frames < 2)
            return;

        const double length = (double) frames;
        const auto s = juce::jlimit<int64_t> (0, frames - 2, (int64_t) std::floor (sampleStart * length));
        const auto e = (int64_t) std::ceil (sampleEnd * length);
        const auto end = e < s + 2 ? s + 2 : std::min (frames, e);
        const auto ls = (int64_t) std::round (loopStart * length);
        const auto le = (int64_t) std::round (loopEnd * length);

        zone.workingLoopStart = ls < s ? s : std::min (end - 1, ls);
        zone.workingLoopEnd = le <= zone.workingLoopStart ? zone.workingLoopStart + 1 : std::min (end, le);
        zone.workingLoopMode = mode;
        zone.workingLoopEnabled = true;
    }
    else if (playbackMode != applied.playbackMode)
    {
        if (zone.workingLoopEnabled)
        {
            zone.workingLoopMode = mode;
        }
        else if (zone.zonePlaybackMode >= 0 && zone.sampleBuffer != nullptr)
        {
            const auto loop = getEffectiveLoopForZone (zoneIndex);
            zone.workingLoopStart = loop.startFrame;
            zone.workingLoopEnd = loop.endFrame;
            zone.workingLoopMode = mode;
            zone.workingLoopEnabled = true;
        }
    }
}

void ZUVBrovSamplerAudioProcessor::mixPresetChangeTail (juce::AudioBuffer<float>& buffer)
{
    const int remaining = std::min (presetChangeTail.audio.getNumSamples() - presetChangeTail.position,
                                    buffer.getNumSamples());

    if (remaining <= 0)
        return;

    if (! presetChangeTail.audio.hasBeenCleared())
        for (int ch = 0; ch < std::min (2, buffer.getNumChannels()); ++ch)
            buffer.addFrom (ch, 0, presetChangeTail.audio, ch, presetChangeTail.position, remaining);

    presetChangeTail.position += remaining;
}

void ZUVBrovSamplerAudioProcessor::mixSlicePreview (juce::AudioBuffer<float>& buffer)
{
    auto& preview = slicePreview;

    if (preview.buffer == nullptr)
        return;

    const auto& source = *preview.buffer;
    const int span = preview.endFrame - preview.startFrame;
    const int fade = preview.edgeFade ? std::min (std::max (2, (int) std::lround (0.003 * processingRate)), span) : 0;
    const int outputs = std::min (2, buffer.getNumChannels());
    const int sourceChannels = source.getNumChannels();

    for (int j = 0; j < buffer.getNumSamples(); ++j)
    {
        const bool finished = (preview.step >= 0.0 && preview.position >= preview.endFrame)
                           || (preview.step < 0.0 && preview.position < preview.startFrame);

        if (finished || sourceChannels == 0 || span <= 0)
        {
            // The last reference is freed on the message thread, never here; should every slot be
            // taken, the preview stays silent and tries again next block.
            bufferReleasePool.retire (preview.buffer);
            return;
        }

        const int i0 = std::max (preview.startFrame, std::min (preview.endFrame - 1, (int) preview.position));
        const int i1 = std::min (preview.endFrame - 1, i0 + 1);
        const float frac = (float) (preview.position - i0);
        float gain = 1.0f;

        if (fade > 0)
            gain = (float) std::min ({ (preview.endFrame - preview.position) / fade, (preview.position - preview.startFrame) / fade, 1.0 });

        for (int c = 0; c < outputs; ++c)
        {
            const float* s = source.getReadPointer (std::min (c, sourceChannels - 1));
            buffer.addSample (c, j, (s[i0] + (s[i1] - s[i0]) * frac) * gain);
        }

        preview.position += preview.step;
    }
}

void ZUVBrovSamplerAudioProcessor::publishVoiceDisplay()
{
    float playhead = -1.0f;
    int active = 0;

    for (auto* voice : voices)
    {
        if (! voice->isVoiceActive())
            continue;

        ++active;
        playhead = voice->getPlaybackPosition();
    }

    displayState.playheadPosition.exchange (playhead);
    displayState.activeVoiceCount.exchange (active);
}
