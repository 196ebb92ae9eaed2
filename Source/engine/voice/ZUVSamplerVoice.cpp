/*
 * Holds one voice's note state and control values, and sets up and ends its notes. The setters
 * store clamped requests at any time; startNote() turns them, the zone and any pending Roland
 * layer into the range, loop, pitch, level and envelopes of one note, so range, loop and mode
 * requests made while a note sounds mostly wait for the next. stopNote() then releases the
 * envelopes, lets the sample run on or arms a short fade, depending on the mode. The filter
 * functions keep the smoothers, stages and per-type filter states in step with the chosen type.
 */
#include "engine/voice/ZUVSamplerVoice.h"

#include "engine/voice/EffectiveLoop.h"
#include "engine/filters/ZUVFilterCatalog.h"
#include "engine/voice/ZUVSamplerSound.h"

#include <cmath>

namespace
{
constexpr int northPoleFilter = 8;

// The voice's fixed per-voice deviation, -1..1, shared by the EII controls.
float voiceVariation (int voiceIndex)
{
    // Multiplying and wrapping at 16 bits scatters neighbouring voices but gives a voice the same
    // value each time: index 0 gives about -0.049 and index 1 about 0.901.
    const auto m = (uint16_t) ((uint32_t) voiceIndex * 31153u + 31153u);
    return (float) m / 32767.5f - 1.0f;
}

double clampRangeStart (float start)
{
    // Stopping at 0.9999 leaves room for the smallest range, 0.0001, below 1.
    return start < 0.0f ? 0.0 : std::min ((double) start, 0.9999);
}

double clampRangeEnd (double rangeStart, float end)
{
    // An end at or before the start is moved just past it: start 0.5 with end 0.4 gives 0.5001, so
    // the range is never empty or reversed.
    return (double) end < rangeStart + 0.0001 ? rangeStart + 0.0001 : std::min ((double) end, 1.0);
}

float finiteOrZero (float value)
{
    return std::isfinite (value) ? value : 0.0f;
}
} // namespace

ZUVSamplerVoice::ZUVSamplerVoice()
{
    cutoffSmoother.logDomain = true;
}

ZUVSamplerVoice::~ZUVSamplerVoice() = default;

bool ZUVSamplerVoice::canPlaySound (juce::SynthesiserSound* sound)
{
    // A disabled voice refuses every sound, which keeps it out of both the free-voice search and
    // the stealing candidates.
    return sound != nullptr && enabled && dynamic_cast<ZUVSamplerSound*> (sound) != nullptr;
}

//==============================================================================
void ZUVSamplerVoice::setRolandLayer (const zuvRoland::Tone& tone, float gain, float detuneCents)
{
    // Kept apart from layerTone because the voice may still be sounding when it is stolen;
    // startNote() takes the copy over.
    pendingTone = tone;
    pendingLayerGain = gain;
    pendingLayerDetune = detuneCents;
    pendingRolandLayer = true;
}

void ZUVSamplerVoice::setPerformanceControls (float pitchWheel, float newModWheel)
{
    pitchBend = pitchWheel < -1.0f ? -6.0f : std::min (pitchWheel, 1.0f) * 6.0f;
    modWheel = juce::jlimit (0.0f, 1.0f, newModWheel);
}

void ZUVSamplerVoice::setVelocityModulation (float toAmplitude, float toCutoff, float toPan)
{
    velocityToAmplitude = juce::jlimit (0.0f, 1.0f, toAmplitude);
    velocityToCutoff = juce::jlimit (0.0f, 1.0f, toCutoff);
    velocityToPan = juce::jlimit (0.0f, 1.0f, toPan);
}

void ZUVSamplerVoice::setNoiseLevel (float newLevel)
{
    noiseLevel = juce::jlimit (0.0f, 1.0f, newLevel);
}

void ZUVSamplerVoice::setGlideControls (float glide, float time)
{
    // A glide of 0.5 becomes 6 semitones. The time is in seconds, at most 1, as startNote()
    // multiplies it by the sample rate.
    glideRange = juce::jlimit (0.0f, 12.0f, 12.0f * glide);
    glideTime = juce::jlimit (0.0f, 1.0f, time);
}

void ZUVSamplerVoice::setSampleRange (float start, float end)
{
    // Stored before the early return below, so the next note gets the new range even when the
    // current one keeps its own.
    requestedRangeStart = clampRangeStart (start);
    requestedRangeEnd = clampRangeEnd (requestedRangeStart, end);

    // A sounding Roland layer or slice keeps the range of its own tone or slice.
    if (isVoiceActive() && (rolandLayer || slicePlayback))
        return;

    sampleRangeStart = requestedRangeStart;
    sampleRangeEnd = requestedRangeEnd;
}

void ZUVSamplerVoice::setLoopRange (float start, float end)
{
    requestedLoopStart = clampRangeStart (start);
    requestedLoopEnd = clampRangeEnd (requestedLoopStart, end);

    // A sounding note keeps the loop that startNote() resolved for it; the request waits for the
    // next note.
    if (! isVoiceActive())
    {
        activeLoopStart = requestedLoopStart;
        activeLoopEnd = requestedLoopEnd;
    }
}

void ZUVSamplerVoice::setPlaybackMode (int mode)
{
    // Mode 5 is cut to 4 here, so startNote() can get it only from the resolved loop or from a
    // Roland tone.
    requestedMode = juce::jlimit (0, maxSelectablePlaybackMode, mode);

    if (! isVoiceActive())
    {
        activeMode = requestedMode;
        direction = activeMode == 3 ? -1 : 1;
    }
}

void ZUVSamplerVoice::setLoopFades (float fadeIn, float fadeOut)
{
    fadeInFraction = juce::jlimit (0.0f, 1.0f, fadeIn);
    fadeOutFraction = juce::jlimit (0.0f, 1.0f, fadeOut);
}

void ZUVSamplerVoice::setEnvelope (float attack, float decay, float sustain, float release)
{
    ampEnvelopeParameters = { attack, decay, juce::jlimit (0.0f, 1.0f, sustain), release };
}

void ZUVSamplerVoice::setFilterEnvelope (float attack, float decay, float sustain, float release)
{
    attack = juce::jlimit (0.0f, 1.0f, attack);
    decay = juce::jlimit (0.0f, 1.0f, decay);
    sustain = juce::jlimit (0.0f, 1.0f, sustain);
    release = juce::jlimit (0.0f, 1.0f, release);

    // Times are scaled to 0..5, so an attack of 0.2 becomes 1. The release never goes below 0.01.
    filterEnvelopeParameters = { 5.0f * attack, 5.0f * decay, sustain, std::max (0.01f, 5.0f * release) };
    // All four controls at zero mean that no filter envelope is wanted.
    filterEnvelopeShaped = attack > 0.0001f || decay > 0.0001f || sustain > 0.0001f || release > 0.0001f;

    // A Roland layer needs its filter envelope whatever the controls say, and a zone with its own
    // envelope keeps the choice startNote() made from its depth.
    if (rolandLayer)
        filterEnvelopeEnabled = true;
    else if (! zoneFilterEnvelopeActive)
        filterEnvelopeEnabled = filterEnvelopeShaped;
}

void ZUVSamplerVoice::setTune (float semitones)
{
    tuneSemitones = semitones;
}

void ZUVSamplerVoice::setRootNote (int note)
{
    rootNote = juce::jlimit (0, 127, note);
}

float ZUVSamplerVoice::getPlaybackPosition() const
{
    // -1 stands for no position to show: no zone, no buffer, an empty buffer or a position that is
    // not finite.
    if (playingZone == nullptr || playingZone->sampleBuffer == nullptr || ! std::isfinite (position))
        return -1.0f;

    const auto frames = playingZone->sampleBuffer->getNumSamples();

    if (frames <= 0)
        return -1.0f;

    return (float) juce::jlimit (0.0, 1.0, position / frames);
}

//==============================================================================
void ZUVSamplerVoice::pitchWheelMoved (int value)
{
    // The centre 8192 gives 0, a value of 0 gives -6 and the top value 16383 gives just under 6.
    pitchBend = (float) (value - 8192) / 8192.0f * 6.0f;
}

void ZUVSamplerVoice::controllerMoved (int number, int value)
{
    if (number == 1)
        modWheel = juce::jlimit (0.0f, 1.0f, (float) value / 127.0f);
    else if (number == 74)
        brightness = juce::jlimit (0.0f, 1.0f, (float) value / 127.0f);
}

void ZUVSamplerVoice::aftertouchChanged (int value)
{
    pressure = juce::jlimit (0.0f, 1.0f, (float) value / 127.0f);
}

void ZUVSamplerVoice::channelPressureChanged (int value)
{
    pressure = juce::jlimit (0.0f, 1.0f, (float) value / 127.0f);
}

//==============================================================================
void ZUVSamplerVoice::startNote (int note, float noteVelocity, juce::SynthesiserSound* sound, int pitchWheel)
{
    const double rate = getSampleRate();

    // The synthesiser calls setRolandLayer() just before this, so the flag tells whether the note
    // is a Roland layer. It is cleared below, or a later plain zone on this voice would be taken
    // for one.
    rolandLayer = pendingRolandLayer;

    if (rolandLayer)
    {
        layerTone = pendingTone;
        layerGain = pendingLayerGain;
        layerDetune = pendingLayerDetune;
    }

    pendingRolandLayer = false;

    // The setters may have left these values alone during the last note, so the requests are taken
    // up here, before the zone overrides them.
    activeLoopStart = requestedLoopStart;
    activeLoopEnd = requestedLoopEnd;
    sampleRangeStart = requestedRangeStart;
    sampleRangeEnd = requestedRangeEnd;
    noteNumber = juce::jlimit (0, 127, note);
    activeMode = requestedMode;

    heldSound = sound;
    playingZone = dynamic_cast<ZUVSamplerSound*> (sound);
    slicePlayback = false;
    sliceOneShot = false;

    const auto* zone = playingZone;
    // 0 frames covers both a missing and an empty buffer; the divisions by frames below are
    // guarded by it.
    const int64_t frames = zone != nullptr && zone->sampleBuffer != nullptr ? zone->sampleBuffer->getNumSamples() : 0;

    if (zone != nullptr)
    {
        rootNote = juce::jlimit (0, 127, zone->rootKey);

        if (zone->sliceZone && frames > 0)
        {
            // Frame numbers become fractions of the sample: a slice start of 12000 in 48000 frames
            // gives 0.25. Direction 1 plays as mode 3, backward, and other directions as mode 0,
            // once.
            sampleRangeStart = (double) zone->sliceStart / (double) frames;
            sampleRangeEnd = (double) zone->sliceEnd / (double) frames;
            sliceStartFrame = zone->sliceStart;
            sliceEndFrame = zone->sliceEnd;
            sliceFade = zone->sliceEdgeFade;
            sliceOneShot = zone->sliceMode == 0;
            slicePlayback = true;
            activeMode = zone->sliceDirection == 1 ? 3 : 0;
        }

        // Placed after the slice block so that a tone's own range, or the whole sample for a
        // native loop, replaces the range set there.
        if (rolandLayer && frames > 0)
        {
            sampleRangeStart = (double) layerTone.sampleStart / (double) frames;
            sampleRangeEnd = (double) layerTone.sampleEnd / (double) frames;
        }
        else if (zone->nativeLoopEnabled)
        {
            sampleRangeStart = 0.0;
            sampleRangeEnd = 1.0;
        }

        // Needs the range and mode settled above, because the loop is clamped into the playable
        // range and its mode replaces activeMode.
        const auto loop = resolveEffectiveLoop (zone, frames, (float) activeLoopStart, (float) activeLoopEnd, activeMode,
                                                (float) sampleRangeStart, (float) sampleRangeEnd);
        activeMode = loop.mode;

        if (frames > 0)
        {
            activeLoopStart = (double) loop.startFrame / (double) frames;
            activeLoopEnd = (double) loop.endFrame / (double) frames;

            // A Roland layer uses its tone's loop and mode, but a working loop on the zone takes
            // precedence and keeps the resolved values.
            if (rolandLayer && ! zone->workingLoopEnabled)
            {
                activeLoopStart = (double) layerTone.loopStart / (double) frames;
                activeLoopEnd = (double) layerTone.loopEnd / (double) frames;
                activeMode = layerTone.loopMode;
            }
        }
    }

    if (zone == nullptr)
    {
        velocity = 0.0f;
        level = 1.0f;
        zonePanValue = 0.0f;
    }
    else if (rolandLayer)
    {
        // The zone's velocity window is not applied, as the patch has already turned velocity into
        // the layer's gain.
        velocity = noteVelocity;
        level = zone->zoneGain * layerGain;
        zonePanValue = juce::jlimit (-1.0f, 1.0f, zone->zonePan);
    }
    else
    {
        const int velocityNumber = velocityToMidi (noteVelocity);

        // A velocity outside the window does not refuse the note: the voice starts but at level 0.
        if (zone->containsVelocity (velocityNumber))
        {
            velocity = noteVelocity;
            level = zone->zoneGain * zone->windowGain (velocityNumber);
        }
        else
        {
            velocity = 0.0f;
            level = 0.0f;
        }

        zonePanValue = juce::jlimit (-1.0f, 1.0f, zone->zonePan);
    }

    pitchBend = (float) (pitchWheel - 8192) / 8192.0f * 6.0f;
    direction = activeMode == 3 ? -1 : 1;
    pressure = 0.0f;
    brightness = 0.5f;

    pitchRatio = targetPitchRatio = 1.0;
    endReached = false;
    startFadeCounter = 64;
    stopFadeCounter = 0;
    stopFadeGain = 1.0f;
    vibratoPhase = 0.0;

    // An LFO without retrigger keeps its running phase across notes.
    for (size_t n = 0; n < 2; ++n)
        if (lfoRetrigger[n])
            lfoPhase[n] = lfoStartPhase[n];

    karvo.reset();

    // Starting at the targets keeps the new note from sweeping in from the values the last note
    // left behind.
    cutoffSmoother.snapTo (requestedCutoff);
    resonanceSmoother.snapTo (requestedResonance);
    driveSmoother.snapTo (driveTargetDb);
    characterDriveSmoother.snapTo (characterDrive);

    auto& cmi = karvo.getCmiIixKarvo();
    cmi.rootNote = juce::jlimit (0, 127, rootNote);
    // Root key 69 gives 14080 and each octave doubles or halves it, so key 60 gives about 8372.
    // The limits are reached at keys 33 and 93; roots beyond them share the end values.
    cmi.clockHz = juce::jlimit (1760.0, 56320.0, 14080.0 * std::pow (2.0, (cmi.rootNote - 69) / 12.0));

    resetDedicatedFilters();
    holdPhase = 1.0;
    heldSamples = {};
    driveHistory = {};

    double startRatio = 1.0;

    // Without frames or with an unusable rate on either side, both ratios stay at 1.
    if (zone != nullptr && frames > 0 && std::isfinite (rate) && rate > 0.0
        && std::isfinite (zone->sourceRate) && zone->sourceRate > 0.0)
    {
        // Zone tuning and layer detune are in cents, the tune control in semitones. A fixed-pitch
        // zone ignores the distance from its root key but still follows the tunings.
        const double semitones = zone->zoneTune * 0.01 + tuneSemitones + (zone->fixedPitch ? 0 : note - rootNote)
                               + (rolandLayer ? layerDetune * 0.01 : 0.0);
        // Frames to advance per output sample: a 22050 Hz sample played 12 semitones up at 44100
        // Hz gives 22050 × 2 / 44100 = 1.
        const double ratio = zone->sourceRate * std::pow (2.0, semitones / 12.0) / rate;

        if (std::isfinite (ratio) && ratio > 0.0)
            targetPitchRatio = startRatio = juce::jlimit (0.01, 32.0, ratio);
    }

    if (zone != nullptr && frames > 0)
    {
        const double s0 = sampleRangeStart * (double) frames;
        double e0 = sampleRangeEnd * (double) frames;
        // Keeps at least one frame in the range. For 0.25..0.5 of 1000 frames, forward play starts
        // at 250 and backward play at 499, the last frame inside the range.
        e0 = e0 < s0 + 1.0 ? s0 + 1.0 : std::min (e0, (double) frames);
        position = activeMode == 3 ? e0 - 1.0 : s0;
    }
    else
    {
        position = sampleRangeStart;
        startRatio = 1.0;
    }

    loopReleased = stopAtEnd = jumpedToLoopEnd = false;
    pitchRatio = startRatio;
    glideSamplesLeft = 0;
    glideStep = 0.0;

    if (glideRange > 0.0f)
    {
        const int glideSamples = (int) std::nearbyint (rate * glideTime);

        if (glideSamples > 0)
        {
            // The glide starts below the note and rises in equal ratio steps: a range of 12 and a
            // start ratio of 1 begin at 0.5, and 0.1 s at 44100 Hz gives 4410 steps of 0.5 / 4410.
            pitchRatio = startRatio * std::pow (2.0, -glideRange / 12.0);
            glideSamplesLeft = glideSamples;
            glideStep = (startRatio - pitchRatio) / glideSamples;
        }
    }

    biquads.reset();

    ampEnvelope.setSampleRate (rate);
    // A zone that brings its own amplitude envelope replaces the voice's for this note, except in
    // a Roland layer.
    zoneAmpEnvelopeActive = ! rolandLayer && zone != nullptr && zone->akaiEnvelope.amplitude;

    if (zoneAmpEnvelopeActive)
    {
        const auto& e = zone->akaiEnvelope;
        ampEnvelope.setParameters ({ e.attack, e.decay, e.sustain, e.release });
    }
    else
    {
        ampEnvelope.setParameters (ampEnvelopeParameters);
    }

    ampEnvelope.noteOn();

    filterEnvelope.setSampleRate (rate);
    zoneFilterEnvelopeDepth = zone != nullptr ? (float) zone->akaiEnvelope.depth / 50.0f : 0.0f;
    zoneFilterEnvelopeActive = ! rolandLayer && zone != nullptr && zone->akaiEnvelope.filter;

    if (zoneFilterEnvelopeActive)
    {
        const auto& e = zone->akaiEnvelope;
        // A depth of 0 would have no effect on the cutoff, so the envelope is not run at all.
        filterEnvelopeEnabled = e.depth != 0;
        filterEnvelope.setParameters ({ 5.0f * e.filterAttack, 5.0f * e.filterDecay, e.filterSustain, 5.0f * e.filterRelease });
    }
    else
    {
        filterEnvelopeEnabled = filterEnvelopeShaped;
        auto parameters = filterEnvelopeParameters;

        // Softer notes get a shorter attack: velocity 0.25 with an amount of 0.5 scales it by 1 -
        // 0.75 × 0.5 = 0.625. The change is made to a copy, so the stored setting stays intact for
        // the next note.
        if (filterType == zuvFilterTypes::eiiAnalog)
            parameters.attack *= 1.0f - (1.0f - velocity) * eiiVelocityAttack;

        filterEnvelope.setParameters (parameters);
    }

    // Reset even when it will not run, so no stage of the last note's envelope is left over.
    filterEnvelope.reset();

    if (filterEnvelopeEnabled)
        filterEnvelope.noteOn();

    // Comes last because the block above sets filterEnvelopeEnabled from the controls, which would
    // switch it off for a layer when they are all at zero.
    if (rolandLayer)
    {
        const double envelopeRate = std::isfinite (rate) && rate > 0.0 ? rate : 44100.0;
        tvaEnvelope.start (layerTone.tva, envelopeRate);
        tvfEnvelope.start (layerTone.tvf, envelopeRate);
        filterEnvelopeEnabled = true;
    }
}

void ZUVSamplerVoice::releaseFilterEnvelopeIfRunning()
{
    if (filterEnvelopeEnabled && filterType != northPoleFilter)
        filterEnvelope.noteOff();
}

void ZUVSamplerVoice::releaseEnvelopes()
{
    ampEnvelope.noteOff();

    // Releasing twice does no harm here, since the segment envelopes ignore a release once they
    // are no longer held.
    if (rolandLayer)
    {
        tvaEnvelope.release();
        tvfEnvelope.release();
    }
}

int ZUVSamplerVoice::stopFadeSamples() const noexcept
{
    // 4 ms, which is 176 samples at 44100 Hz; the minimum of 16 also covers a sample rate of 0.
    return std::max (16, (int) std::nearbyint (0.004 * getSampleRate()));
}

void ZUVSamplerVoice::startQuickStopFade() noexcept
{
    stopFadeLength = stopFadeSamples();
    stopFadeCounter = stopFadeLength;
    stopFadeGain = 1.0f;
}

void ZUVSamplerVoice::stopNote (float, bool allowTailOff)
{
    if (allowTailOff)
    {
        // A one-shot slice ignores the key going up until it has reached its end.
        if (slicePlayback && sliceOneShot && ! endReached)
            return;

        if (activeMode == 4 && ! endReached)
        {
            // Loop until release: the flags ask for playback to leave the loop and stop at the
            // sample's end. The voice's own envelopes are not released, so the tail keeps its
            // level; envelopes that came with the zone are.
            loopReleased = stopAtEnd = true;

            if (zoneAmpEnvelopeActive)
                ampEnvelope.noteOff();

            if (zoneFilterEnvelopeActive)
                releaseFilterEnvelopeIfRunning();

            return;
        }

        // Mode 5 ignores note-off in the same way, until the end has been reached.
        if (activeMode == 5 && ! endReached)
            return;

        releaseEnvelopes();
        releaseFilterEnvelopeIfRunning();
        return;
    }

    // A stop without a tail cancels a mode 4 run to the end and arms the short fade instead. A
    // startNote() that follows sets the fade counter back to 0.
    loopReleased = stopAtEnd = false;
    releaseEnvelopes();
    startQuickStopFade();
    releaseFilterEnvelopeIfRunning();
}

void ZUVSamplerVoice::clearVoice()
{
    // Marks the voice as free for the synthesiser; with the zone cleared too,
    // getPlaybackPosition() returns -1.
    clearCurrentNote();
    heldSound = nullptr;
    playingZone = nullptr;
}

//==============================================================================
void ZUVSamplerVoice::setFilter (double sampleRate, float cutoffHz, float resonance, int newFilterType)
{
    const int stages = zuvFilterStageCount (newFilterType);
    // The old type and stage count are read before they are overwritten below, because comparing
    // them decides whether the filter starts afresh.
    const int oldType = filterType;
    const int oldStages = biquads.getStageCount();

    const double rate = std::max (sampleRate, 22050.0);
    filterSampleRate = rate;
    biquads.markDirty();
    cutoffSmoother.logDomain = true;

    cutoffSmoother.setTime (0.010, rate);
    resonanceSmoother.setTime (0.015, rate);
    trackingCutoffSmoother.setTime (0.008, rate);
    trackingResonanceSmoother.setTime (0.008, rate);

    // The cutoff stays below half the sample rate: at 44100 Hz the limit is 19845 Hz.
    const float c = juce::jlimit (20.0f, (float) (0.45 * rate), cutoffHz);
    const float q = std::max (0.0f, std::min (resonance, 1.0f));
    requestedCutoff = c;
    requestedResonance = q;

    cutoffSmoother.setTarget (c);
    resonanceSmoother.setTarget (q);

    // Only a change of type or stage count clears the stages and snaps the tracking smoothers; a
    // plain cutoff or resonance move keeps the running state so the sound goes on unbroken.
    if (newFilterType != oldType || stages != oldStages)
    {
        trackingCutoffSmoother.snapTo (c);
        trackingResonanceSmoother.snapTo (q);

        if (stages > 0)
            biquads.resetStages (stages);
    }

    biquads.setStageCount (stages);
    filterType = newFilterType;
}

bool ZUVSamplerVoice::switchesFilter (int newFilterType) const noexcept
{
    // The same test setFilter() makes, so it must be asked before that call and kept in line with
    // it.
    return newFilterType != filterType || zuvFilterStageCount (newFilterType) != biquads.getStageCount();
}

void ZUVSamplerVoice::updateFilterCoefficients (float cutoffHz, float resonance)
{
    const double rate = std::max (filterSampleRate, 22050.0);
    // Clamped again because this takes the cutoff and resonance its caller worked out, not the
    // ones setFilter() stored.
    const float c = juce::jlimit (20.0f, (float) (0.45 * rate), cutoffHz);
    const float q = juce::jlimit (0.0f, 1.0f, resonance);

    // A range test, so it relies on the tracking filters having consecutive type numbers.
    const bool tracking = filterType >= zuvFilterTypes::eiiAnalog && filterType <= zuvFilterTypes::cmiTracking;

    if (tracking && filterRevision == 1)
    {
        // Each call moves these smoothers one step, so how fast they reach the target depends on
        // how often this is called.
        trackingCutoffSmoother.setTarget (c);
        trackingResonanceSmoother.setTarget (q);
        appliedCutoff = trackingCutoffSmoother.step();
        appliedResonance = trackingResonanceSmoother.step();
    }
    else
    {
        appliedCutoff = c;
        appliedResonance = q;
    }

    biquads.updateCoefficients (appliedCutoff, appliedResonance, rate);
}

void ZUVSamplerVoice::setEiiAnalogControls (float envelopeAmount, float keyTracking, float velocityResonance,
                                            float velocityAttack, bool variation)
{
    eiiEnvelopeAmount = juce::jlimit (-50.0f, 50.0f, envelopeAmount);
    eiiKeyTracking = juce::jlimit (0.0f, 1.0f, keyTracking);
    eiiVelocityResonance = juce::jlimit (0.0f, 1.0f, velocityResonance);
    eiiVelocityAttack = juce::jlimit (0.0f, 1.0f, velocityAttack);
    voiceVariationEnabled = variation;

    // The offsets reach at most 0.0035 for the cutoff and 0.008 for the resonance, either way, and
    // stay the same for a given voice.
    const float v = voiceVariation (voiceIndex);
    eiiCutoffVariation = variation ? 0.0035f * v : 0.0f;
    eiiResonanceVariation = variation ? 0.008f * v : 0.0f;
}

float ZUVSamplerVoice::processEiiAnalogSample (float x, int channel, float cutoffHz, float resonance)
{
    // Any filter revision but 1 gives silence here, not the unfiltered input; the other dedicated
    // filter functions below do the same.
    if (filterRevision != 1)
        return 0.0f;

    // Only the resonance offset is added here; the cutoff is passed on as given.
    return eiiFilter.process (x, channel, filterSampleRate, cutoffHz, resonance + eiiResonanceVariation);
}

float ZUVSamplerVoice::processEiiiAnalogSample (float x, int channel, float cutoffHz, float resonance)
{
    if (filterRevision != 1)
        return 0.0f;

    return eiiiFilter.process (x, channel, filterSampleRate, cutoffHz, resonance);
}

void ZUVSamplerVoice::processEiiAnalogStereo (float& left, float& right, float cutoffHz, float resonance)
{
    if (filterRevision != 1)
    {
        left = right = 0.0f;
        return;
    }

    // Filters both channels in one call and in place, with the same resonance offset as the
    // single-channel version.
    eiiFilter.processStereo (left, right, filterSampleRate, cutoffHz, resonance + eiiResonanceVariation);
}

void ZUVSamplerVoice::processEiiiAnalogStereo (float& left, float& right, float cutoffHz, float resonance)
{
    if (filterRevision != 1)
    {
        left = right = 0.0f;
        return;
    }

    eiiiFilter.processStereo (left, right, filterSampleRate, cutoffHz, resonance);
}

float ZUVSamplerVoice::processCmiIixTrackingSample (float x, int channel, double baseHz, float ratio)
{
    // A NaN or infinite sample would stay in the filter's state and spoil every later one, so it
    // is dropped before it gets there.
    if (! std::isfinite (x) || filterRevision != 1)
        return 0.0f;

    // Channel 0 uses the first state and any higher channel the second.
    return processCmiTracking (cmiTracking[channel > 0 ? 1 : 0], x, cmiFilterRate, cmiSmoothingCoefficient, baseHz, ratio);
}

void ZUVSamplerVoice::resetDedicatedFilters()
{
    eiiFilter.reset();
    eiiiFilter.reset();

    for (auto& state : cmiTracking)
        state.reset();
}

//==============================================================================
void ZUVSamplerVoice::prepareKarvo (double sampleRate)
{
    karvo.prepare (sampleRate);

    biquads.prepare (sampleRate);
    // The filter rate comes first because the smoothing coefficient is worked out from it. Both
    // depend on the sample rate, so this function must run again when that changes.
    cmiFilterRate = cmiTrackingFilterRate (sampleRate);
    cmiSmoothingCoefficient = cmiTrackingSmoothingCoefficient (cmiFilterRate);

    for (auto& state : cmiTracking)
        state.reset();

    // Linear 10 ms glides for both drives.
    driveSmoother.logDomain = false;
    driveSmoother.setTime (0.010, sampleRate);
    characterDriveSmoother.logDomain = false;
    characterDriveSmoother.setTime (0.010, sampleRate);
}

void ZUVSamplerVoice::setKarvo (const KarvoParameters& parameters)
{
    // The bypass counts only in the eiiAnalog mode; in other modes the switch is ignored.
    e2FilterBypass = parameters.mode == indexOf (CharacterMode::eiiAnalog) && parameters.e2FilterBypass;
    filterRevision = parameters.filterRevision;

    // NaN passes the clamp and is taken as 0 by the smoother.
    const float d = std::isnan (parameters.driveDb) ? parameters.driveDb : juce::jlimit (0.0f, 12.0f, parameters.driveDb);
    driveTargetDb = d;
    driveSmoother.setTarget (finiteOrZero (d));

    karvo.setParameters (parameters);
}

ZUVSamplerVoice::NoteState ZUVSamplerVoice::getNoteState() const noexcept
{
    // Filled in by position, so the order must match the fields of NoteState: two swapped values
    // of the same type would still compile.
    return { position, pitchRatio, targetPitchRatio, sampleRangeStart, sampleRangeEnd, activeLoopStart, activeLoopEnd,
             activeMode, direction, velocity, level, pitchBend, modWheel, pressure, brightness, rootNote,
             stopFadeCounter, stopFadeLength, glideSamplesLeft, rolandLayer, slicePlayback, sliceOneShot,
             loopReleased, stopAtEnd, endReached, requestedMode };
}
