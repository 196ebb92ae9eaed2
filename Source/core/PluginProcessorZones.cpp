// Zone selection, loops, queries, setters and clearing.

#include "core/PluginProcessor.h"

#include <cmath>

namespace
{
int clampZoneIndex (int zone)
{
    return juce::jlimit (0, ZUVBrovSamplerAudioProcessor::numZones - 1, zone);
}

int64_t frameCount (const ZUVSamplerSound& zone)
{
    return zone.sampleBuffer != nullptr ? (int64_t) zone.sampleBuffer->getNumSamples() : 0;
}

// Nearest frame (halves away from zero) of a fraction of the length, in double so that long
// samples keep whole-frame accuracy.
int64_t fractionToFrame (double fraction, int64_t frames)
{
    return juce::jlimit<int64_t> (0, frames, (int64_t) std::round (juce::jlimit (0.0, 1.0, fraction) * (double) frames));
}

// Runs fn on the zone under the processor lock.
template <typename Fn>
auto withZone (const ZUVBrovSamplerAudioProcessor& processor, int zone, Fn&& fn)
{
    const juce::ScopedLock sl (processor.getProcessorLock());
    return fn (*processor.getZone (clampZoneIndex (zone)));
}

// The parameter can show every selectable mode; "play to end" has no entry of its own.
int playbackModeForParameter (int mode)
{
    return mode == 5 ? 0 : juce::jlimit (0, maxSelectablePlaybackMode, mode);
}
} // namespace

void ZUVBrovSamplerAudioProcessor::writeParameter (const juce::String& id, float plainValue)
{
    if (auto* parameter = parameters.getParameter (id))
        parameter->setValueNotifyingHost (parameter->convertTo0to1 (plainValue));
}

float ZUVBrovSamplerAudioProcessor::readParameter (const char* id) const
{
    if (auto* value = parameters.getRawParameterValue (id))
        return value->load();

    return 0.0f;
}

//==============================================================================
void ZUVBrovSamplerAudioProcessor::selectZone (int zone)
{
    zone = clampZoneIndex (zone);
    std::shared_ptr<juce::AudioBuffer<float>> previous; // let go of after unlocking

    const juce::ScopedLock sl (processorLock);
    selectedZone.exchange (zone);
    currentZone = zones[(size_t) zone];
    previous = std::exchange (currentSampleBuffer, currentZone->sampleBuffer);
    syncLoopParametersFromZone (zone);
    syncEnvelopeParametersFromZone (zone);
    applyVoiceParameters();
}

void ZUVBrovSamplerAudioProcessor::syncLoopParametersFromZone (int zone)
{
    const auto& z = *zones[(size_t) clampZoneIndex (zone)];
    const auto frames = frameCount (z);

    if (frames <= 0)
        return;

    const auto loop = resolveEffectiveLoop (&z, frames, readParameter ("loopStart"), readParameter ("loopEnd"),
                                            (int) readParameter ("playbackMode"),
                                            readParameter ("sampleStart"), readParameter ("sampleEnd"));

    writeParameter ("loopStart", loopFrameToNormalized (loop.startFrame, frames));
    writeParameter ("loopEnd", loopFrameToNormalized (loop.endFrame, frames));
    writeParameter ("playbackMode", (float) playbackModeForParameter (loop.mode));
}

void ZUVBrovSamplerAudioProcessor::syncEnvelopeParametersFromZone (int zone)
{
    const auto& z = *zones[(size_t) clampZoneIndex (zone)];

    if (! z.inUse)
        return;

    const auto envelope = z.akaiEnvelope;

    // Keeps the parameter listener from copying these very values back into the zone.
    const LoadSuppression suppression (*this);

    if (envelope.amplitude)
    {
        writeParameter ("attack", envelope.attack);
        writeParameter ("decay", envelope.decay);
        writeParameter ("sustain", envelope.sustain);
        writeParameter ("release", envelope.release);
    }

    if (envelope.filter)
    {
        writeParameter ("filterAttack", envelope.filterAttack);
        writeParameter ("filterDecay", envelope.filterDecay);
        writeParameter ("filterSustain", envelope.filterSustain);
        writeParameter ("filterRelease", envelope.filterRelease);
    }
}

EffectiveLoop ZUVBrovSamplerAudioProcessor::getEffectiveLoopForZone (int zone) const
{
    const juce::ScopedLock sl (processorLock);
    const auto* z = zones[(size_t) clampZoneIndex (zone)];

    return resolveEffectiveLoop (z, frameCount (*z), readParameter ("loopStart"), readParameter ("loopEnd"),
                                 (int) readParameter ("playbackMode"),
                                 readParameter ("sampleStart"), readParameter ("sampleEnd"));
}

ZUVNativeLoop ZUVBrovSamplerAudioProcessor::getZoneNativeLoop (int zone) const
{
    const juce::ScopedLock sl (processorLock);
    const auto& z = *zones[(size_t) clampZoneIndex (zone)];
    const auto frames = frameCount (z);

    if (frames <= 0 || ! z.nativeLoopEnabled)
        return {};

    const auto start = juce::jlimit<int64_t> (0, frames - 1, fractionToFrame (z.nativeLoopStart, frames));
    auto end = fractionToFrame (z.nativeLoopEnd, frames);

    if (end <= start)
        end = start + 1;

    return { true, start, end };
}

bool ZUVBrovSamplerAudioProcessor::setZoneNativeLoop (int zone, bool enabled, int64_t start, int64_t end)
{
    zone = clampZoneIndex (zone);
    const juce::ScopedLock sl (processorLock);
    auto& z = *zones[(size_t) zone];
    const auto frames = frameCount (z);

    if (frames <= 0 || (enabled && frames == 1))
        return false;

    if (enabled)
    {
        const auto s = juce::jlimit<int64_t> (0, frames - 2, start);
        const auto e = end > s ? std::min (end, frames) : s + 1;
        z.nativeLoopEnabled = true;
        z.nativeLoopStart = (double) s / (double) frames;
        z.nativeLoopEnd = (double) e / (double) frames;
    }
    else
    {
        z.nativeLoopEnabled = false;
        z.nativeLoopStart = 0.0;
        z.nativeLoopEnd = 1.0;
    }

    if (zone == selectedZone.load())
        syncLoopParametersFromZone (zone);

    return true;
}

ZUVWorkingLoopSnapshot ZUVBrovSamplerAudioProcessor::getZoneWorkingLoop (int zone) const
{
    const juce::ScopedLock sl (processorLock);
    const auto& z = *zones[(size_t) clampZoneIndex (zone)];

    ZUVWorkingLoopSnapshot snapshot;
    snapshot.loopEnabled = z.workingLoopEnabled;
    snapshot.loopStartFrame = z.workingLoopStart;
    snapshot.loopEndFrame = z.workingLoopEnd;
    snapshot.loopMode = z.workingLoopMode;
    snapshot.loopStartParameter = readParameter ("loopStart");
    snapshot.loopEndParameter = readParameter ("loopEnd");
    snapshot.playbackModeParameter = (int32_t) readParameter ("playbackMode");
    return snapshot;
}

bool ZUVBrovSamplerAudioProcessor::setZoneWorkingLoop (int zone, int64_t start, int64_t end, int mode)
{
    zone = clampZoneIndex (zone);
    const juce::ScopedLock sl (processorLock);
    auto& z = *zones[(size_t) zone];
    const auto frames = frameCount (z);

    if (frames < 2)
        return false;

    // The loop stays inside the active region, which spans at least two frames.
    const auto regionStart = (int64_t) std::floor (juce::jlimit (0.0, 1.0, (double) readParameter ("sampleStart")) * (double) frames);
    const auto regionEnd = (int64_t) std::ceil (juce::jlimit (0.0, 1.0, (double) readParameter ("sampleEnd")) * (double) frames);
    const auto lo = juce::jlimit<int64_t> (0, frames - 2, regionStart);
    const auto hi = regionEnd < lo + 2 ? lo + 2 : std::min (regionEnd, frames);

    const auto s = start < lo ? lo : std::min (start, hi - 1);
    const auto e = end <= s ? s + 1 : std::min (end, hi);

    z.workingLoopEnabled = true;
    z.workingLoopStart = s;
    z.workingLoopEnd = e;
    z.workingLoopMode = juce::jlimit (0, maxSelectablePlaybackMode, mode);

    syncLoopParametersFromZone (zone);
    applyVoiceParameters();
    return true;
}

void ZUVBrovSamplerAudioProcessor::restoreZoneWorkingLoop (int zone, const ZUVWorkingLoopSnapshot& snapshot)
{
    zone = clampZoneIndex (zone);
    const juce::ScopedLock sl (processorLock);
    auto& z = *zones[(size_t) zone];
    z.workingLoopEnabled = snapshot.loopEnabled;

    if (snapshot.loopEnabled)
    {
        const auto frames = frameCount (z);

        if (z.sampleBuffer == nullptr)
            return;

        const auto s = juce::jlimit<int64_t> (0, std::max<int64_t> (frames, 1) - 1, snapshot.loopStartFrame);
        z.workingLoopStart = s;
        z.workingLoopEnd = snapshot.loopEndFrame > s ? std::min (snapshot.loopEndFrame, frames) : s + 1;
        z.workingLoopMode = juce::jlimit (0, maxSelectablePlaybackMode, (int) snapshot.loopMode);
        syncLoopParametersFromZone (zone);
    }
    else if (z.nativeLoopEnabled)
    {
        writeParameter ("playbackMode", (float) snapshot.playbackModeParameter);
        syncLoopParametersFromZone (zone);
    }
    else
    {
        writeParameter ("loopStart", snapshot.loopStartParameter);
        writeParameter ("loopEnd", snapshot.loopEndParameter);
        writeParameter ("playbackMode", (float) snapshot.playbackModeParameter);
    }

    applyVoiceParameters();
}

void ZUVBrovSamplerAudioProcessor::clearZoneWorkingLoop (int zone)
{
    zone = clampZoneIndex (zone);
    const juce::ScopedLock sl (processorLock);
    zones[(size_t) zone]->workingLoopEnabled = false;
    syncLoopParametersFromZone (zone);
    applyVoiceParameters();
}

int64_t ZUVBrovSamplerAudioProcessor::normalizedLoopPositionToFrame (int zone, float position) const
{
    const juce::ScopedLock sl (processorLock);
    return normalizedLoopToFrame (position, frameCount (*zones[(size_t) clampZoneIndex (zone)]));
}

float ZUVBrovSamplerAudioProcessor::loopFrameToNormalizedPosition (int zone, int64_t frame) const
{
    const juce::ScopedLock sl (processorLock);
    return loopFrameToNormalized (frame, frameCount (*zones[(size_t) clampZoneIndex (zone)]));
}

//==============================================================================
bool ZUVBrovSamplerAudioProcessor::isZoneLoaded (int zone) const
{
    const juce::ScopedLock sl (processorLock);
    return zones[(size_t) clampZoneIndex (zone)]->isLoaded();
}

juce::String ZUVBrovSamplerAudioProcessor::getZoneName (int zone) const
{
    const juce::ScopedLock sl (processorLock);
    const auto& z = *zones[(size_t) clampZoneIndex (zone)];
    return z.inUse ? z.zoneName : juce::String ("EMPTY");
}

juce::String ZUVBrovSamplerAudioProcessor::getZoneSourceFileName (int zone) const
{
    const juce::ScopedLock sl (processorLock);
    const auto& z = *zones[(size_t) clampZoneIndex (zone)];

    if (! z.inUse)
        return {};

    return z.sourceFile.existsAsFile() ? z.sourceFile.getFileName() : z.zoneName;
}

std::pair<int, int> ZUVBrovSamplerAudioProcessor::getZoneSliceRange (int zone) const
{
    if (zone < 0 || zone >= numZones)
        return { 0, 0 };

    const juce::ScopedLock sl (processorLock);
    const auto& z = *zones[(size_t) zone];
    return z.sliceZone ? std::pair<int, int> { z.sliceStart, z.sliceEnd } : std::pair<int, int> { 0, 0 };
}

double ZUVBrovSamplerAudioProcessor::getZoneSourceRate (int zone) const { return withZone (*this, zone, [] (auto& z) { return z.sourceRate; }); }
int ZUVBrovSamplerAudioProcessor::getZoneSampleLength (int zone) const { return withZone (*this, zone, [] (auto& z) { return (int) frameCount (z); }); }
int ZUVBrovSamplerAudioProcessor::getZoneSampleChannels (int zone) const
{
    return withZone (*this, zone, [] (auto& z) { return z.sampleBuffer != nullptr ? z.sampleBuffer->getNumChannels() : 0; });
}
int ZUVBrovSamplerAudioProcessor::getZoneLowVelocity (int zone) const { return withZone (*this, zone, [] (auto& z) { return z.lowVelocity; }); }
int ZUVBrovSamplerAudioProcessor::getZoneHighVelocity (int zone) const { return withZone (*this, zone, [] (auto& z) { return z.highVelocity; }); }
float ZUVBrovSamplerAudioProcessor::getZoneGain (int zone) const { return withZone (*this, zone, [] (auto& z) { return z.zoneGain; }); }
float ZUVBrovSamplerAudioProcessor::getZonePan (int zone) const { return withZone (*this, zone, [] (auto& z) { return z.zonePan; }); }
float ZUVBrovSamplerAudioProcessor::getZoneTune (int zone) const { return withZone (*this, zone, [] (auto& z) { return z.zoneTune; }); }
bool ZUVBrovSamplerAudioProcessor::getZoneHasLoop (int zone) const { return withZone (*this, zone, [] (auto& z) { return z.nativeLoopEnabled; }); }
bool ZUVBrovSamplerAudioProcessor::getZoneFixedPitch (int zone) const { return withZone (*this, zone, [] (auto& z) { return z.fixedPitch; }); }
int ZUVBrovSamplerAudioProcessor::getZoneRootNote (int zone) const { return withZone (*this, zone, [] (auto& z) { return z.rootKey; }); }
int ZUVBrovSamplerAudioProcessor::getZoneLowNote (int zone) const { return withZone (*this, zone, [] (auto& z) { return z.lowKey; }); }
int ZUVBrovSamplerAudioProcessor::getZoneHighNote (int zone) const { return withZone (*this, zone, [] (auto& z) { return z.highKey; }); }
ZUVZoneVariant ZUVBrovSamplerAudioProcessor::getZoneVariant (int zone) const { return withZone (*this, zone, [] (auto& z) { return z.zoneVariant; }); }
AkaiEnvelope ZUVBrovSamplerAudioProcessor::getZoneAkaiEnvelope (int zone) const { return withZone (*this, zone, [] (auto& z) { return z.akaiEnvelope; }); }

//==============================================================================
void ZUVBrovSamplerAudioProcessor::setZoneLowNote (int zone, int key)
{
    withZone (*this, zone, [key] (auto& z) { z.lowKey = key < 0 ? 0 : std::min (key, z.highKey); });
}

void ZUVBrovSamplerAudioProcessor::setZoneHighNote (int zone, int key)
{
    withZone (*this, zone, [key] (auto& z) { z.highKey = key < z.lowKey ? z.lowKey : std::min (key, 127); });
}

void ZUVBrovSamplerAudioProcessor::setZoneLowVelocity (int zone, int velocity)
{
    withZone (*this, zone, [velocity] (auto& z) { z.lowVelocity = velocity < 0 ? 0 : std::min (velocity, z.highVelocity); });
}

void ZUVBrovSamplerAudioProcessor::setZoneHighVelocity (int zone, int velocity)
{
    withZone (*this, zone, [velocity] (auto& z) { z.highVelocity = velocity < z.lowVelocity ? z.lowVelocity : std::min (velocity, 127); });
}

// A value that is no number passes every clamp; the zone keeps the one it has.
void ZUVBrovSamplerAudioProcessor::setZoneGain (int zone, float gain)
{
    if (std::isfinite (gain))
        withZone (*this, zone, [gain] (auto& z) { z.zoneGain = gain < 0.0f ? 0.0f : std::min (gain, 4.0f); });
}

void ZUVBrovSamplerAudioProcessor::setZonePan (int zone, float pan)
{
    if (std::isfinite (pan))
        withZone (*this, zone, [pan] (auto& z) { z.zonePan = juce::jlimit (-1.0f, 1.0f, pan); });
}

void ZUVBrovSamplerAudioProcessor::setZoneTune (int zone, float cents)
{
    if (std::isfinite (cents))
        withZone (*this, zone, [cents] (auto& z) { z.zoneTune = juce::jlimit (-2400.0f, 2400.0f, cents); });
}

void ZUVBrovSamplerAudioProcessor::setZoneFixedPitch (int zone, bool fixed)
{
    withZone (*this, zone, [fixed] (auto& z) { z.fixedPitch = fixed; });
}

void ZUVBrovSamplerAudioProcessor::setZoneVariant (int zone, ZUVZoneVariant variant)
{
    const juce::ScopedLock sl (processorLock);
    auto& v = zones[(size_t) clampZoneIndex (zone)]->zoneVariant;
    v.group = juce::jlimit (0, 31, variant.group);
    v.variant = juce::jlimit (0, 127, variant.variant);
    v.fadeLow = juce::jlimit (0, 127, variant.fadeLow);
    v.fadeHigh = juce::jlimit (0, 127, variant.fadeHigh);
}

void ZUVBrovSamplerAudioProcessor::setZoneRootNote (int zone, int note)
{
    const juce::ScopedLock sl (processorLock);
    auto& z = *zones[(size_t) clampZoneIndex (zone)];
    z.rootKey = juce::jlimit (0, 127, note);

    if (findSingleLoadedZone() != nullptr)
        writeParameter ("rootNote", (float) z.rootKey);
}

//==============================================================================
ZUVSamplerSound* ZUVBrovSamplerAudioProcessor::findSingleLoadedZone() const
{
    ZUVSamplerSound* found = nullptr;
    int count = 0;

    for (auto* z : zones)
    {
        if (z->isLoaded())
        {
            found = z;
            ++count;
        }
    }

    return count == 1 ? found : nullptr;
}

void ZUVBrovSamplerAudioProcessor::setRootNote (int note)
{
    note = juce::jlimit (0, 127, note);
    writeParameter ("rootNote", (float) note);

    const juce::ScopedLock sl (processorLock);

    if (auto* zone = findSingleLoadedZone())
        zone->rootKey = note;
}

void ZUVBrovSamplerAudioProcessor::syncSingleZoneRootNoteFromParameter()
{
    const auto value = readParameter ("rootNote");

    const juce::ScopedLock sl (processorLock);

    if (auto* zone = findSingleLoadedZone())
        zone->rootKey = juce::jlimit (0, 127, (int) value);
}

void ZUVBrovSamplerAudioProcessor::clearZone (int zone, bool stopNotes)
{
    zone = clampZoneIndex (zone);

    // Buffers are let go of after unlocking, so a large free never holds up the audio thread.
    std::shared_ptr<juce::AudioBuffer<float>> releasedBuffer, releasedCurrent;

    const juce::ScopedLock sl (processorLock);

    const auto usesZone = [zone] (const zuvRoland::Tone& tone) { return tone.inUse && tone.zone == zone; };

    if (std::any_of (performanceModel.tones.begin(), performanceModel.tones.end(), usesZone))
        performanceModel = zuvRoland::Model();

    slicePrograms.erase (std::remove_if (slicePrograms.begin(), slicePrograms.end(),
                                         [zone] (const ZUVSliceProgram& program)
                                         {
                                             return program.sourceZone == zone
                                                 || std::any_of (program.slices.begin(), program.slices.end(),
                                                                 [zone] (const ZUVSliceDefinition& s) { return s.zone == zone; });
                                         }),
                         slicePrograms.end());

    if (stopNotes)
        synth.allNotesOff (0, false);

    // Every field but the source rate goes back to its empty value.
    auto& z = *zones[(size_t) zone];
    releasedBuffer = std::move (z.sampleBuffer);
    z.makeEmpty (zone);

    if (zone == selectedZone.load())
        releasedCurrent = std::move (currentSampleBuffer);
}
