/*
 * Puts decoded audio and zone settings into the processor, either one sample or a whole
 * instrument. Audio is checked and names are looked up first, with the lock free; then placeSample
 * installs the audio under the processor lock and, for an instrument, writeZone lays the described
 * settings over it. Buffers pushed out are collected in a list that outlives the lock, so they are
 * freed after it opens. Parameter writes and warnings for an instrument follow once the lock is
 * released.
 */
#include "core/InstrumentInstaller.h"

#include "core/PluginProcessor.h"
#include "core/PresetPathClearing.h"
#include "core/ZoneReplacement.h"

#include "presets/AudioFileReader.h"

#include <cmath>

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

juce::File fileOf (const juce::String& path)
{
    // A relative path gives an empty File, because juce::File expects an absolute one. zoneNameFor
    // then finds no file and falls back to its fixed name.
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
    // An index outside the zones is clamped here, and a rate that is zero, negative or not finite
    // becomes 44100, so later pitch calculations have a usable rate.
    const int k = juce::jlimit (0, numZones - 1, zone);
    const double rate = std::isfinite (sampleRate) && sampleRate > 0.0 ? sampleRate : 44100.0;
    zuvRoland::Model previousModel;

    // Channel 0 means all channels, and false cuts the notes without a tail, so voices stop before
    // their buffers are exchanged.
    p.synth.allNotesOff (0, false);

    // Slices cut from this zone, and programs it takes part in, go with its old audio.
    for (const auto& program : p.slicePrograms)
    {
        // Only programs cut from k give up their slice zones. A program that merely uses k as one
        // of its slices is erased below, and its other slice zones keep their audio.
        if (program.sourceZone != k)
            continue;

        for (const auto& slice : program.slices)
        {
            if (! juce::isPositiveAndBelow (slice.zone, numZones))
                continue;

            // This may be zone k itself; it is marked in use again below, once it holds the new
            // audio.
            auto& sliceZone = *p.zones[(size_t) slice.zone];
            sliceZone.inUse = false;
            sliceZone.sliceZone = false;

            // The move leaves the zone's pointer null, so a zone listed by several slices adds one
            // entry to the list.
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
    // Settings of the previous sample go first. writeZone runs after placeSample, so a
    // description's values land on cleared ones.
    z.clearImportedSettings();
    z.clearWorkingLoop();
    z.clearSliceRange();
    z.resetSlicePlayback();

    // Zones fresh from clearZone get an octave each, zone 1 from C1 upwards.
    if (k >= 1 && z.lowKey == 0 && z.highKey == 127 && z.rootKey == 60)
    {
        // Zone 1 gets keys 36 to 47 with root 36. Zone 8 starts at 120 and is cut off at 127; from
        // zone 9 on, both ends are 127. Zone 0 keeps the full range.
        z.rootKey = z.lowKey = std::min (12 * k + 24, 127);
        z.highKey = std::min (12 * k + 35, 127);
    }

    p.selectedZone.exchange (k);
    p.currentZone = &z;
    // The selected buffer shares ownership with the zone. The one it replaces may be the last
    // reference to older audio, so it goes into the list too.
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
    // At most one buffer per zone, then the zone's own entry and the selected buffer: reserving
    // that many keeps push_back from allocating under the lock.
    released.reserve ((size_t) numZones + 2);

    // Declared after the list, so it is destroyed first: the lock opens before the old buffers are
    // freed.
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
    // The three lists run parallel to description.zones and share its index.
    std::vector<juce::String> names;
    std::vector<bool> accepted;

    for (const auto& zone : description.zones)
    {
        files.push_back (fileOf (zone.sourcePath));
        names.push_back (zoneNameFor (zone.name, files.back()));
        // An index out of range is refused here, before placeSample could clamp it onto another
        // zone.
        accepted.push_back (juce::isPositiveAndBelow (zone.index, numZones) && ! refusesAudio (zone.audio.get()));
    }

    // The old instrument's audio and model are let go of after unlocking.
    std::vector<SampleBuffer> released;
    std::optional<zuve::legacy::Program> previousProgram;
    int rootNote = 60;

    {
        // One hold for the whole change: the audio thread sees the old instrument or the new one.
        const juce::ScopedLock sl (p.getProcessorLock());
        released = clearZonesKeepingAudio (p);

        if (description.akaiProgram.has_value())
        {
            previousProgram = std::exchange (p.legacyProgram, std::move (*description.akaiProgram));
            description.akaiProgram.reset();
        }

        for (size_t i = 0; i < description.zones.size(); ++i)
        {
            auto& zone = description.zones[i];

            // When two descriptions name the same zone, the later one wins and the earlier audio
            // ends up in the released list.
            if (accepted[i] && placeSample (zone.index, std::move (zone.audio), zone.sourceRate, files[i], names[i], released))
                writeZone (zone.index, zone);
        }

        // This has to follow the loop, as each placeSample names the preset after its zone and
        // selects that zone.
        p.presetName = description.name;
        p.selectZone (0);
        rootNote = p.zones[0]->rootKey;
    }

    // The root was read under the lock but is written outside it, so the audio thread does not
    // wait for what the write sets off.
    if (description.writesRootNote)
        p.writeParameter ("rootNote", (float) rootNote);

    p.refreshVoiceParameters();

    if (! description.warnings.isEmpty())
        report (description.warnings.joinIntoString (" "));

    return true;
}

//==============================================================================
void InstrumentInstaller::forgetPresetAfterLoad()
{
    // A trim of 1 is unity gain; the old preset's level correction would otherwise scale the new
    // sound.
    p.presetMakeupGain.exchange (1.0f);
    clearPresetPath (p);
}

void InstrumentInstaller::report (const juce::String& message)
{
    p.setStatusText (message);
}
