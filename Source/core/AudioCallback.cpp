// The host's audio callback.

#include "core/PluginProcessor.h"

#include "engine/voice/ZUVSamplerVoice.h"

#include <cmath>

namespace
{
// Turns one host block into sound. The input goes to the recorder first; then, under the processor
// lock, a parameter snapshot is taken, MIDI is scanned, settings are pushed into the voices and
// the synth renders. The preset tail and slice preview are mixed on top before the output chain.
// Note-shaping values are compared with lastAppliedVoiceParameters, and filter and character
// settings with the generation counts in voicePush, so those go out only on change. The order
// matters: the scan sets the mod wheel the filter uses, and the LFO phases advance only after
// rendering.
constexpr double twoPi = juce::MathConstants<double>::twoPi;

// An LFO's rate in hertz: free running up to 12 Hz, or 0.5 to 4 Hz in tempo sync.
double lfoHz (const ParameterSnapshot::Lfo& lfo)
{
    // A rate of 0.5 gives 6 Hz running free and 2.25 Hz in sync.
    return ! lfo.tempoSync ? lfo.rate * 12.0 : 0.5 + 3.5 * lfo.rate;
}
} // namespace

void ZUVBrovSamplerAudioProcessor::processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi)
{
    // Read before the lock is taken, so time spent waiting for it counts towards the load.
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
            // The recorder reads a null left channel as silence and replaces a null right channel
            // with the left.
            inputs[(size_t) ch] = index < buffer.getNumChannels() ? buffer.getReadPointer (index) : nullptr;
        }

        pushAudioInputForRecording (inputs.data(), inputChannels, numSamples);
    }

    // Held to the end of the block, which keeps edits made under the same lock, such as a zone's
    // key range, from landing halfway through a render.
    const juce::ScopedLock sl (processorLock);

    takeParameterSnapshot();
    // A reference, not a copy: the LFO conflict below is settled by changing the snapshot itself,
    // so later steps see the result.
    auto& s = blockParameters;

    const int polyphony = juce::jlimit (1, numVoices, s.polyphony);
    applyPolyphony (polyphony);

    // Input and output share this buffer, so it can be cleared only once the recorder has read it.
    // The clearing is needed because the voices add to what is there.
    if (! buffer.hasBeenCleared())
        buffer.clear();

    if (! midi.isEmpty())
        displayState.midiActivity.exchange (true);

    // Merges notes played through the keyboard state into the block, so it must precede both the
    // scan and the render. The activity light above has already been decided from the host's
    // events alone.
    keyboardState.processNextMidiBuffer (midi, 0, numSamples, true);

    const auto pair = getKarvoFilterPair (s);
    const double rate = processingRate;
    const auto karvoParameters = makeKarvoParameters (s, pair, rate);

    scanMidi (midi, s.pan, s.velocityPan);

    // Two LFOs on one destination: the second gives way.
    if (s.lfos[0].destination != LfoDestination::none && s.lfos[1].destination == s.lfos[0].destination)
    {
        // Changed in the snapshot for this block and in the parameter for the host and later
        // blocks.
        s.lfos[1].destination = LfoDestination::none;
        secondLfoDestination.setValueNotifyingHost (secondLfoDestination.convertTo0to1 ((float) indexOf (LfoDestination::none)));
    }

    LfoOscillators oscillators;
    std::array<double, 2> hz {};

    for (size_t n = 0; n < oscillators.size(); ++n)
    {
        const auto& lfo = s.lfos[n];
        const float amountScale = lfo.fullAmount ? 1.0f : 0.5f;
        const double offset = lfo.phaseQuarters * juce::MathConstants<double>::halfPi;
        hz[n] = lfoHz (lfo);
        // The phase step is in radians per sample: 6 Hz at 48000 Hz gives about 0.000785. Without
        // the full amount, a depth of 0.8 acts as 0.4.
        oscillators[n] = { lfo.wave, sharedLfoPhases[n] + offset, twoPi * hz[n] / rate, amountScale * lfo.depth,
                           lfo.retrigger, offset };
    }

    // Has to run before the new values are applied, because it detects a moved loop by comparing
    // the snapshot with the last applied values.
    followWorkingLoop (s);

    // The values are matched to the struct's fields by position, so both lists must keep the same
    // order; two swapped floats would still compile.
    const AppliedVoiceParameters current {
        indexOf (pair.filter), karvoParameters.mode, s.cmiTrackingRatio, s.cutoff, s.resonance,
        s.filterAttack, s.filterDecay, s.filterSustain, s.filterRelease, s.sampleStart, s.sampleEnd, s.loopStart,
        s.loopEnd, indexOf (s.playbackMode), s.fadeIn, s.fadeOut, s.tune, s.attack, s.decay, s.sustain, s.release
    };

    // Exact comparison: a NaN counts as a change.
    if (! (current == lastAppliedVoiceParameters))
        applyVoiceParameters (s);

    // A centred wheel (0.5) leaves the cutoff as it is; 1 multiplies it by 2^1.5, about 2.83, and
    // 0 divides it by the same.
    const float modWheel = juce::jlimit (0.0f, 1.0f, modWheelValue.load (std::memory_order_relaxed));
    const VoiceModulation modulation { { s.lfos[0].destination, s.lfos[1].destination }, modWheel };

    // The mod wheel sweeps the cutoff three octaves around its centre.
    const float cutoff = s.modWheelToCutoff ? s.cutoff * std::exp2 ((modWheel - 0.5f) * 3.0f) : s.cutoff;
    noteFilterAndCharacter ({ rate, cutoff, s.resonance, pair.filter }, karvoParameters);

    for (int i = 0; i < numVoices; ++i)
    {
        auto* voice = voices[(size_t) i];

        // A voice above the limit that is still fading out keeps getting updates; an idle one is
        // skipped and catches up through its generation counts.
        if (i >= polyphony && ! voice->isVoiceActive())
            continue;

        voice->setEiiAnalogControls (s.eiiEnvelopeAmount, s.eiiKeyTracking, s.eiiVelocityResonance, s.eiiVelocityAttack,
                                     s.eiiVoiceVariation);
        voice->setVelocityModulation (s.velocityAmp, s.velocityFc, s.velocityPan);
        voice->setNoiseLevel (s.noise);
        voice->setPan (s.pan);
        voice->setGlideControls (s.glide, s.time);
        voice->setCharacter (s.characterDrive, s.characterBits, s.characterRate);
        voice->setModulation (modulation);
        pushFilterAndCharacter ((size_t) i);
        voice->setLfoOscillators (oscillators);
    }

    synth.renderNextBlock (buffer, midi, 0, numSamples);

    // Both are added after the synth and before the output chain, so they pass through the same
    // output processing as the voices.
    mixPresetChangeTail (buffer);
    mixSlicePreview (buffer);

    const double blockSeconds = numSamples / rate;
    // Moves on by the whole block: 512 samples at 48000 Hz and 6 Hz add about 0.402 radians. The
    // phase offset is left out of the stored value, or it would add up block after block.
    sharedLfoPhases[0] = std::fmod (sharedLfoPhases[0] + blockSeconds * twoPi * hz[0], twoPi);
    sharedLfoPhases[1] = std::fmod (sharedLfoPhases[1] + blockSeconds * twoPi * hz[1], twoPi);

    runOutputChain (buffer);
    publishVoiceDisplay();

    const double elapsedMs = juce::Time::getMillisecondCounterHiRes() - startMs;
    // The 0.1 ms floor keeps an empty block from dividing by zero. 480 samples at 48000 Hz last 10
    // ms, so 5 ms of work is a load of 0.5.
    const double blockMs = std::max (rate > 0.0 ? numSamples / rate * 1000.0 : 1.0, 0.1);
    const float load = (float) juce::jlimit (0.0, 2.0, elapsedMs / blockMs);
    // Each block contributes 15 percent, so a single slow block moves the meter only a little.
    displayState.cpuLoad.exchange (0.85f * displayState.cpuLoad.load() + 0.15f * load);
}

// Compares the block's settings once for all voices and raises a generation on change;
// pushFilterAndCharacter then needs only an integer comparison per voice.
void ZUVBrovSamplerAudioProcessor::noteFilterAndCharacter (const FilterControls& filter, const KarvoParameters& karvo)
{
    auto& record = voicePush;

    if (! (karvo == record.karvo))
    {
        record.karvo = karvo;
        ++record.karvoGeneration;
    }

    if (! (filter == record.filter))
    {
        record.filter = filter;
        ++record.filterGeneration;
    }
}

// Brings one voice up to the current record. A voice at generation 4 with the record at 7 gets a
// single push of the latest values, however many changes it missed.
void ZUVBrovSamplerAudioProcessor::pushFilterAndCharacter (size_t index)
{
    auto& record = voicePush;
    auto* voice = voices[index];
    // Kept in a local because the count is brought level below, while the filter step still needs
    // to know that the character was pushed.
    const bool karvoBehind = record.voiceKarvoGenerations[index] != record.karvoGeneration;

    if (karvoBehind)
    {
        voice->setKarvo (record.karvo);
        record.voiceKarvoGenerations[index] = record.karvoGeneration;
    }

    // The character record carries the unmodulated cutoff; the filter controls follow it.
    if (karvoBehind || record.voiceFilterGenerations[index] != record.filterGeneration)
    {
        voice->setFilterControls (record.filter);
        record.voiceFilterGenerations[index] = record.filterGeneration;
    }
}

void ZUVBrovSamplerAudioProcessor::applyPolyphony (int polyphony)
{
    for (int i = 0; i < numVoices; ++i)
    {
        auto* voice = voices[(size_t) i];

        // Tests the enabled flag from the previous block, so it must come before the flag is
        // rewritten. Going from 8 voices to 4 fades voices 4 to 7 once, not again on each block.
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
            // The 14-bit wheel rests at 8192, which maps to 0; the value 0 maps to -1.
            displayState.pitchWheelDisplay.exchange (juce::jlimit (-1.0f, 1.0f, (message.getPitchWheelValue() - 8192) / 8192.0f));
        }
        else if (message.isNoteOn())
        {
            // The last note-on in the block wins. Full velocity with a velocityPan of 1 and a
            // centred pan shows 0.5.
            lastNotePan = juce::jlimit (-1.0f, 1.0f, (message.getFloatVelocity() - 0.5f) * velocityPan + panParameter);
            sawNoteOn = true;
        }
    }

    const float old = displayState.panDisplay.load();
    // Without a new note the display drifts back to the pan parameter by 16 percent per block, for
    // example from 0.5 to 0.42 when the parameter is 0.
    displayState.panDisplay.exchange (sawNoteOn ? lastNotePan : old + (panParameter - old) * 0.16f);
}

// Carries loop edits into the selected zone's working loop. Moved loop points take precedence and
// bring the mode along; a mode change alone is handled only when the points are unchanged.
void ZUVBrovSamplerAudioProcessor::followWorkingLoop (const ParameterSnapshot& snapshot)
{
    const float loopStart = snapshot.loopStart, loopEnd = snapshot.loopEnd;
    const float sampleStart = snapshot.sampleStart, sampleEnd = snapshot.sampleEnd;
    const int playbackMode = indexOf (snapshot.playbackMode);
    const int zoneIndex = selectedZone.load();
    auto& zone = *zones[(size_t) zoneIndex];
    const int mode = juce::jlimit (0, maxSelectablePlaybackMode, playbackMode);
    const auto& applied = lastAppliedVoiceParameters;

    if (loopStart != applied.loopStart || loopEnd != applied.loopEnd)
    {
        const int64_t frames = zone.sampleBuffer != nullptr ? zone.sampleBuffer->getNumSamples() : 0;

        // The clamps below need room for two frames; a missing or shorter sample leaves the
        // working loop untouched.
        if (frames < 2)
            return;

        const double length = (double) frames;
        // With 1000 frames, a sample range of 0.25 to 0.75 gives 250 to 750, and a loop of 0.1 to
        // 0.9 is then pulled in to 250 to 750.
        const auto s = juce::jlimit<int64_t> (0, frames - 2, (int64_t) std::floor (sampleStart * length));
        const auto e = (int64_t) std::ceil (sampleEnd * length);
        const auto end = e < s + 2 ? s + 2 : std::min (frames, e);
        const auto ls = (int64_t) std::round (loopStart * length);
        const auto le = (int64_t) std::round (loopEnd * length);

        // The start stays at least one frame below the end of the range, so the loop always spans
        // one frame or more inside it.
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
            // The working loop has no frames of its own yet, so it starts from the zone's
            // effective loop and changes only the mode.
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
    // Zero or less once the tail has been used up, or when there is none.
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
    // The edge fade lasts 3 ms, 144 frames at 48000 Hz, but never longer than the slice.
    const int fade = preview.edgeFade ? std::min (std::max (2, (int) std::lround (0.003 * processingRate)), span) : 0;
    const int outputs = std::min (2, buffer.getNumChannels());
    const int sourceChannels = source.getNumChannels();

    for (int j = 0; j < buffer.getNumSamples(); ++j)
    {
        // A negative step plays backwards, so the end to watch for depends on the sign. The test
        // runs per sample because a slice can finish in mid-block.
        const bool finished = (preview.step >= 0.0 && preview.position >= preview.endFrame)
                           || (preview.step < 0.0 && preview.position < preview.startFrame);

        if (finished || sourceChannels == 0 || span <= 0)
        {
            // The last reference is freed on the message thread, never here; should every slot be
            // taken, the preview stays silent and tries again next block.
            bufferReleasePool.retire (preview.buffer);
            // Nothing may follow the hand-over, since source still refers to the retired buffer.
            return;
        }

        // Both interpolation points stay inside the slice, so its last frame never blends with
        // audio beyond it. Position 10.25 mixes 75 percent of frame 10 with 25 percent of frame
        // 11.
        const int i0 = std::max (preview.startFrame, std::min (preview.endFrame - 1, (int) preview.position));
        const int i1 = std::min (preview.endFrame - 1, i0 + 1);
        const float frac = (float) (preview.position - i0);
        float gain = 1.0f;

        // The nearer edge sets the gain: 36 frames from the start of a 144-frame fade gives 0.25.
        if (fade > 0)
            gain = (float) std::min ({ (preview.endFrame - preview.position) / fade, (preview.position - preview.startFrame) / fade, 1.0 });

        for (int c = 0; c < outputs; ++c)
        {
            // A mono source feeds both outputs.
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
        // Each active voice overwrites the last, so the display follows the highest-numbered one;
        // -1 stands for no active voice.
        playhead = voice->getPlaybackPosition();
    }

    displayState.playheadPosition.exchange (playhead);
    displayState.activeVoiceCount.exchange (active);
}
