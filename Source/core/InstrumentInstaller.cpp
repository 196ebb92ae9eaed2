#include "core/InstrumentInstaller.h"

#include "core/PluginProcessor.h"
#include "core/PresetPathClearing.h"

#include "engine/voice/EffectiveLoop.h"
#include "presets/AudioFileReader.h"
#include "presets/PresetData.h"
#include "presets/PresetMakeupGain.h"

#include <cmath>
#include <map>

namespace
{
constexpr int numZones = ZUVBrovSamplerAudioProcessor::numZones;

// The name a zone shows: the one given, else its file's, else that of a take with no file. Looked
// up outside the lock: the audio thread waits on it, and this touches the disk.
juce::String zoneNameFor (const juce::String& name, const juce::File& file)
{
    return name.isNotEmpty()          ? name
         : file.existsAsFile()        ? file.getFileNameWithoutExtension()
                                      : juce::String ("RECORDED TAKE");
}

float finiteOr (float value, float fallback) noexcept { return std::isfinite (value) ? value : fallback; }
double finiteOr (double value, double fallback) noexcept { return std::isfinite (value) ? value : fallback; }

// A preset's zone values, each kept inside its range.
void setKeysAndLevels (ZUVSamplerSound& z, const ZoneDescription& s)
{
    z.rootKey = juce::jlimit (0, 127, (int) s.rootKey);
    z.lowKey = juce::jlimit (0, 127, (int) s.lowKey);
    z.highKey = juce::jlimit (z.lowKey, 127, (int) s.highKey);
    z.lowVelocity = juce::jlimit (0, 127, (int) s.lowVelocity);
    z.highVelocity = juce::jlimit (z.lowVelocity, 127, (int) s.highVelocity);
    z.zoneGain = juce::jlimit (0.0f, 4.0f, finiteOr (s.gain, 1.0f));
    z.zonePan = juce::jlimit (-1.0f, 1.0f, finiteOr (s.pan, 0.0f));
    z.zoneTune = juce::jlimit (-2400.0f, 2400.0f, finiteOr (s.tune, 0.0f));
    z.fixedPitch = s.fixedPitch;
}

void installStagedZone (ZUVSamplerSound& z, const ZoneDescription& s, const juce::String& name,
                        const juce::File& source)
{
    const auto frames = (int64_t) s.audio->getNumSamples();

    z.zoneName = name;
    z.sourceFile = source;
    z.sampleBuffer = s.audio;
    z.sourceRate = std::isfinite (s.sourceRate) && s.sourceRate > 0.0 ? s.sourceRate : 44100.0;
    z.inUse = true;

    z.akaiPcm = s.akaiPcm;
    z.zonePlaybackMode = s.playbackMode;
    z.akaiEnvelope = s.akaiEnvelope;
    setKeysAndLevels (z, s);

    z.nativeLoopEnabled = s.nativeLoop;
    z.nativeLoopStart = juce::jlimit (0.0, 1.0, finiteOr (s.nativeLoopStart, 0.0));
    z.nativeLoopEnd = juce::jlimit (z.nativeLoopStart, 1.0, finiteOr (s.nativeLoopEnd, 1.0));

    z.workingLoopEnabled = s.workingLoop;
    z.workingLoopStart = juce::jlimit<int64_t> (0, frames - 1, s.workingLoopStart);
    z.workingLoopEnd = s.workingLoopEnd > z.workingLoopStart ? std::min (s.workingLoopEnd, frames) : z.workingLoopStart + 1;
    z.workingLoopMode = juce::jlimit (0, maxSelectablePlaybackMode, (int) s.workingLoopMode);

    z.sliceZone = s.sliceZone;
    z.sliceStart = s.sliceZone ? s.sliceStart : 0;
    z.sliceEnd = s.sliceZone ? s.sliceEnd : 0;
    z.sliceEdgeFade = s.sliceZone ? s.sliceEdgeFade : true;

    // A relative path would resolve against whatever folder the host runs in.
    if (s.sourcePath.isNotEmpty() && juce::File::isAbsolutePath (s.sourcePath))
        z.sourceFile = juce::File (s.sourcePath);
}

juce::File fileOf (const juce::String& path)
{
    return juce::File::isAbsolutePath (path) ? juce::File (path) : juce::File();
}
} // namespace

//==============================================================================
bool InstrumentInstaller::refusesAudio (const juce::AudioBuffer<float>* audio)
{
    if (audio == nullptr || audio->getNumSamples() < 1 || audio->getNumChannels() < 1)
        return true;

    // Refused before anything stops, so sounding notes play on.
    if (audio->getNumSamples() > ZUVBrovSamplerAudioProcessor::maxSampleFrames)
    {
        report (sampleTooLongMessage (ZUVBrovSamplerAudioProcessor::maxSampleFrames));
        return true;
    }

    if (audio->getNumChannels() > maxAudioFileChannels)
    {
        report (tooManyChannelsMessage (audio->getNumChannels()));
        return true;
    }

    return false;
}

bool InstrumentInstaller::placeSample (int zone, SampleBuffer audio, double sampleRate, const juce::File& file,
                                       const juce::String& zoneName, std::vector<SampleBuffer>& released)
{
    const int k = juce::jlimit (0, numZones - 1, zone);
    const double rate = std::isfinite (sampleRate) && sampleRate > 0.0 ? sampleRate : 44100.0;
    zuvRoland::Model previousModel;

    p.synth.allNotesOff (0, false);

    // Slices cut from this zone, and programs it takes part in, go with its old audio.
    for (const auto& program : p.slicePrograms)
    {
        if (program.sourceZone != k)
            continue;

        for (const auto& slice : program.slices)
        {
            if (! juce::isPositiveAndBelow (slice.zone, numZones))
                continue;

            auto& sliceZone = *p.zones[(size_t) slice.zone];
            sliceZone.inUse = false;
            sliceZone.sliceZone = false;

            if (sliceZone.sampleBuffer != nullptr)
                released.push_back (std::move (sliceZone.sampleBuffer));
        }
    }

    p.slicePrograms.erase (std::remove_if (p.slicePrograms.begin(), p.slicePrograms.end(),
                                           [k] (const ZUVSliceProgram& program)
                                           {
                                               return program.sourceZone == k
                                                   || std::any_of (program.slices.begin(), program.slices.end(),
                                                                   [k] (const ZUVSliceDefinition& s) { return s.zone == k; });
                                           }),
                           p.slicePrograms.end());

    p.presetMakeupGain.exchange (1.0f);
    std::swap (p.performanceModel, previousModel); // the synthesiser keeps pointing at performanceModel
    p.currentSampleFile = file;

    auto& z = *p.zones[(size_t) k];
    z.zoneName = zoneName;
    z.sourceFile = file;
    released.push_back (std::exchange (z.sampleBuffer, std::move (audio)));
    z.sourceRate = rate;
    z.inUse = true;
    z.clearImportedSettings();
    z.clearWorkingLoop();
    z.clearSliceRange();
    z.resetSlicePlayback();

    // Zones fresh from clearZone get an octave each, zone 1 from C1 upwards.
    if (k >= 1 && z.lowKey == 0 && z.highKey == 127 && z.rootKey == 60)
    {
        z.rootKey = z.lowKey = std::min (12 * k + 24, 127);
        z.highKey = std::min (12 * k + 35, 127);
    }

    p.selectedZone.exchange (k);
    p.currentZone = &z;
    released.push_back (std::exchange (p.currentSampleBuffer, z.sampleBuffer));
    p.presetName = z.zoneName;
    return true;
}

bool InstrumentInstaller::installSample (int zone, SampleBuffer audio, double sampleRate, const juce::File& file,
                                         const juce::String& name)
{
    if (refusesAudio (audio.get()))
        return false;

    const auto zoneName = zoneNameFor (name, file);

    // Freed after unlocking: every zone's buffer at most, and the selected one.
    std::vector<SampleBuffer> released;
    released.reserve ((size_t) numZones + 2);

    const juce::ScopedLock sl (p.getProcessorLock());
    placeSample (zone, std::move (audio), sampleRate, file, zoneName, released);
    p.applyVoiceParameters();
    return true;
}

//==============================================================================
void InstrumentInstaller::writeZone (int zone, const ZoneDescription& d)
{
    auto& z = *p.zones[(size_t) zone];
    z.rootKey = d.rootKey;
    z.lowKey = d.lowKey;
    z.highKey = d.highKey;
    z.lowVelocity = d.lowVelocity;
    z.highVelocity = d.highVelocity;

    if (d.hasVariant)
        z.zoneVariant = d.variant;

    z.zoneGain = d.gain;
    z.zonePan = d.pan;
    z.zoneTune = d.tune;
    z.fixedPitch = d.fixedPitch;
    z.zonePlaybackMode = d.playbackMode;
    z.akaiEnvelope = d.akaiEnvelope;
    z.akaiPcm = d.akaiPcm;
    z.nativeLoopEnabled = d.nativeLoop;
    z.nativeLoopStart = d.nativeLoopStart;
    z.nativeLoopEnd = d.nativeLoopEnd;
}

bool InstrumentInstaller::replaceInstrument (InstrumentDescription description)
{
    // Checked and named before the lock is taken: a refused zone stays empty.
    std::vector<juce::File> files;
    std::vector<juce::String> names;
    std::vector<bool> accepted;

    for (const auto& zone : description.zones)
    {
        files.push_back (fileOf (zone.sourcePath));
        names.push_back (zoneNameFor (zone.name, files.back()));
        accepted.push_back (juce::isPositiveAndBelow (zone.index, numZones) && ! refusesAudio (zone.audio.get()));
    }

    // The old instrument's audio and model are let go of after unlocking.
    std::vector<SampleBuffer> released;
    std::optional<zuve::legacy::Program> previousProgram;
    int rootNote = 60;

    {
        // One hold for the whole change: the audio thread sees the old instrument or the new one.
        const juce::ScopedLock sl (p.getProcessorLock());
        released = clearZonesKeepingAudio();

        if (description.akaiProgram.has_value())
        {
            previousProgram = std::exchange (p.legacyProgram, std::move (*description.akaiProgram));
            description.akaiProgram.reset();
        }

        for (size_t i = 0; i < description.zones.size(); ++i)
        {
            auto& zone = description.zones[i];

            if (accepted[i] && placeSample (zone.index, std::move (zone.audio), zone.sourceRate, files[i], names[i], released))
                writeZone (zone.index, zone);
        }

        p.presetName = description.name;
        p.selectZone (0);
        rootNote = p.zones[0]->rootKey;
    }

    if (description.writesRootNote)
        p.writeParameter ("rootNote", (float) rootNote);

    p.refreshVoiceParameters();

    if (! description.warnings.isEmpty())
        report (description.warnings.joinIntoString (" "));

    return true;
}

//==============================================================================
std::vector<InstrumentInstaller::SampleBuffer> InstrumentInstaller::clearZonesKeepingAudio()
{
    std::vector<SampleBuffer> previous;
    previous.reserve (p.zones.size() + 1);

    for (auto* z : p.zones)
        previous.push_back (z->sampleBuffer);

    previous.push_back (p.currentSampleBuffer);

    for (int z = 0; z < numZones; ++z)
        p.clearZone (z, true);

    return previous;
}

void InstrumentInstaller::restorePresetZones (const zuvPreset::StagedPreset& staged, const juce::File& source,
                                              const juce::String& unnamed, std::vector<SampleBuffer>& released)
{
    bool anyInstalled = false;

    for (int index = 0; index < numZones; ++index)
    {
        auto& z = *p.zones[(size_t) index];
        const auto& s = staged.zones[(size_t) index];

        released.push_back (std::move (z.sampleBuffer));
        z.makeEmpty (index);

        if (s.audio == nullptr || staged.holdsOneSample())
            continue;

        installStagedZone (z, s, s.name.isNotEmpty() ? s.name : unnamed, source);
        anyInstalled = true;
    }

    if (anyInstalled)
        p.currentSampleFile = source;

    for (const auto& empty : staged.emptyZones)
        if (! p.zones[(size_t) empty.index]->isLoaded())
            setKeysAndLevels (*p.zones[(size_t) empty.index], empty.settings);

    for (int index = 0; index < numZones; ++index)
        if (staged.zones[(size_t) index].hasVariant)
            p.setZoneVariant (index, staged.zones[(size_t) index].variant);
}

void InstrumentInstaller::measurePresetMakeupGain()
{
    const float velocityAmount = p.readParameter ("velocityAmp");
    std::vector<std::pair<SampleBuffer, zuvPreset::MakeupZone>> loaded;
    loaded.reserve ((size_t) numZones);

    {
        const juce::ScopedLock sl (p.getProcessorLock());

        for (const auto* z : p.zones)
        {
            if (! z->isLoaded())
                continue;

            zuvPreset::MakeupZone m;
            m.level = z->zoneGain;
            m.lowKey = z->lowKey;
            m.highKey = z->highKey;
            m.lowVelocity = z->lowVelocity;
            m.highVelocity = z->highVelocity;
            m.variant = z->zoneVariant;
            loaded.emplace_back (z->sampleBuffer, m);
        }
    }

    // The peaks are scanned on the shared buffers after unlocking (installed audio is never
    // written), once per buffer however many zones play it.
    std::vector<zuvPreset::MakeupZone> levels;
    levels.reserve (loaded.size());
    std::map<const juce::AudioBuffer<float>*, float> peaks;

    for (auto& [buffer, zone] : loaded)
    {
        const auto [entry, isNew] = peaks.emplace (buffer.get(), 0.0f);

        if (isNew)
            entry->second = zuvPreset::samplePeak (*buffer);

        const float peak = entry->second;
        zone.level = std::isfinite (peak) ? peak * juce::jlimit (0.0f, 4.0f, zone.level) : 0.0f;
        levels.push_back (zone);
    }

    p.presetMakeupGain.exchange (zuvPreset::presetMakeupGain (levels, velocityAmount));
}

//==============================================================================
void InstrumentInstaller::forgetPresetAfterLoad()
{
    p.presetMakeupGain.exchange (1.0f);
    clearPresetPath (p);
}

void InstrumentInstaller::report (const juce::String& message)
{
    p.setStatusText (message);
}
