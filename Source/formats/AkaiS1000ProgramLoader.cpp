// Loading an Akai S1000/S3000 program into the zones. The program is read, its samples found and
// decoded (and stereo halves joined) before anything changes, so a program of which nothing can
// be played leaves the instrument as it was. Only then are the zones emptied and filled, in one
// hold of the processor lock.

#include "core/PluginProcessor.h"
#include "core/ZoneReplacement.h"

#include "formats/AkaiNames.h"
#include "formats/AkaiS1000Program.h"
#include "formats/AkaiS1000Sample.h"

#include <cmath>
#include <map>
#include <set>

namespace
{
using SampleBuffer = std::shared_ptr<juce::AudioBuffer<float>>;

constexpr int numZones = ZUVBrovSamplerAudioProcessor::numZones;

// Linked keygroup offsets are 16-bit, so no program needs more than this.
constexpr juce::int64 maxProgramBytes = 65535 + 2 * (juce::int64) AkaiS1000Program::s3000RecordSize;
// A gain of 4 is reached at about +12 dB; louder zones are held there.
constexpr float maxZoneGain = 4.0f;
constexpr float maxZoneTune = 2400.0f;
constexpr int silentLoudness = -100;
constexpr int maxPan = 50;
constexpr int highestPlaybackType = 4;
constexpr int highestLoopMode = 3;

// Keeps the parameter listener from writing envelope values into zones while they change.
struct LoadSuppression
{
    // Counting up and down instead of setting a flag lets loads overlap or nest, and the
    // destructor undoes the step on every return path.
    explicit LoadSuppression (std::atomic<int>& c) : counter (c) { ++counter; }
    ~LoadSuppression() { --counter; }
    std::atomic<int>& counter;
};

// The sample files beside a program, listed once per load.
class SampleFinder
{
public:
    // Subfolders are not searched, and the normalised name is worked out here once so that find
    // does not redo it for each zone.
    SampleFinder (const juce::File& folder, bool exactNames) : exact (exactNames)
    {
        for (const auto& file : folder.findChildFiles (juce::File::findFiles, false, "*"))
            if (file.hasFileExtension ("s1;s3"))   // any case
                files.push_back ({ file, normaliseAkaiS1000Name (file.getFileNameWithoutExtension()) });
    }

    // Exact matching ignores case only; otherwise punctuation and spaces are ignored as well, so
    // "BASS-L" finds "Bass L.s1". The first match in the folder listing wins, and an empty File
    // means there was none.
    juce::File find (const juce::String& name) const
    {
        const auto key = normaliseAkaiS1000Name (name);

        for (const auto& [file, normalised] : files)
            if (exact ? file.getFileNameWithoutExtension().equalsIgnoreCase (name) : normalised == key)
                return file;

        return {};
    }

private:
    bool exact;
    std::vector<std::pair<juce::File, juce::String>> files;
};

// Halves are joined only when they would play as one sample: rate, length, root, tuning and loop
// must agree, as the joined sample keeps just one set of these. Both must already hold decoded
// audio.
bool samePlayback (const AkaiS1000Sample& a, const AkaiS1000Sample& b)
{
    return a.sampleRate == b.sampleRate && a.audio->getNumSamples() == b.audio->getNumSamples()
        && a.rootNote == b.rootNote && a.tuneCents == b.tuneCents && a.loopEnabled == b.loopEnabled
        && a.loopStart == b.loopStart && a.loopEnd == b.loopEnd;
}

// One velocity zone that will become a zone (or, past the 160th, only a layer).
struct StagedZone
{
    // Both pointers lead into the program being read, which must stay alive and unchanged until
    // the last zone is installed.
    const AkaiS1000ProgramKeygroup* keygroup;
    const AkaiS1000ProgramZone* zone;
    juce::File file;
    // Position in the staging order, which is at once the layer's index in the model and the
    // number of the zone it fills.
    int layer;
};

// Turns decibels into linear gain: -20 gives 0.1, 0 gives 1, and +20 would give 10 but is cut to
// 4. At -100 and below the zone is fully silent instead of very faint.
float zoneGainFor (int loudness)
{
    if (loudness <= silentLoudness)
        return 0.0f;

    return std::min (std::pow (10.0f, (float) loudness / 20.0f), maxZoneGain);
}

// Both indices are checked, and one out of range gives an empty string, so a broken link in the
// model drops one line from a summary instead of ending it.
juce::String layerLine (const zuve::legacy::Instrument& instrument, int32_t index, bool detailed)
{
    if (! juce::isPositiveAndBelow (index, (int32_t) instrument.layers.size()))
        return {};

    const auto& layer = instrument.layers[(size_t) index];

    if (! juce::isPositiveAndBelow (layer.sample, (int32_t) instrument.samples.size()))
        return {};

    auto line = "\n  " + instrument.samples[(size_t) layer.sample].name + "  K" + juce::String (layer.lowKey) + "-"
              + juce::String (layer.highKey) + "  V" + juce::String (layer.lowVelocity) + "-"
              + juce::String (layer.highVelocity);

    if (detailed)
        line += "  PAN " + juce::String (layer.pan, 2) + "  TUNE " + juce::String (layer.tune, 1) + "c";

    return line;
}

juce::String keygroupText (const zuve::legacy::Instrument& instrument, const zuve::legacy::Keygroup& keygroup,
                           bool detailed)
{
    auto text = keygroup.name + "    LAYERS  " + juce::String ((int) keygroup.layers.size());

    for (auto index : keygroup.layers)
        text += layerLine (instrument, index, detailed);

    return text;
}
} // namespace

//==============================================================================
bool ZUVBrovSamplerAudioProcessor::loadAkaiS1000Program (const juce::File& file, bool fromDiskImage,
                                                         const std::map<juce::String, juce::String>* stereoPartners)
{
    const LoadSuppression suppression (loadSuppressionCounter);

    // Only ".p3" files from a disk image have 192-byte records; the same extension elsewhere is
    // read with 150.
    const auto recordSize = fromDiskImage && file.getFileExtension().equalsIgnoreCase (".p3")
                              ? AkaiS1000Program::s3000RecordSize
                              : AkaiS1000Program::plainRecordSize;
    juce::MemoryBlock bytes;

    if (! file.existsAsFile() || file.getSize() > maxProgramBytes || ! file.loadFileAsData (bytes))
    {
        setStatusText ("The Akai S1000 program could not be read.");
        return false;
    }

    const auto read = AkaiS1000Program::read (static_cast<const uint8_t*> (bytes.getData()), bytes.getSize(),
                                              recordSize, fromDiskImage);

    if (! read)
    {
        setStatusText (read.error);
        return false;
    }

    const auto& program = *read.data;
    const SampleFinder finder (file.getParentDirectory(), fromDiskImage);
    // Keyed by full path, so zones naming one file share a single decode; a failed path is
    // remembered in unreadable and not tried again.
    std::map<juce::String, AkaiS1000Sample> cache;
    std::set<juce::String> unreadable;

    // Disk programs refuse what they cannot take; other programs pass it over.
    const auto refuse = [this] (const juce::String& message)
    {
        setStatusText (message);
        return false;
    };

    std::vector<StagedZone> staged;

    for (const auto& keygroup : program.keygroups)
    {
        for (const auto& zone : keygroup.zones)
        {
            const auto sampleFile = finder.find (zone.sampleName);
            const auto path = sampleFile.getFullPathName();

            if (cache.count (path) == 0)
            {
                AkaiS1000Sample sample;

                if (sampleFile == juce::File() || unreadable.count (path) != 0
                    || ! AkaiS1000SampleReader::read (sampleFile, sample, fromDiskImage))
                {
                    if (fromDiskImage)
                        return refuse ("The Akai sample \"" + zone.sampleName + "\" is missing or damaged.");

                    // A zone passed over takes no number, so the staged zones stay numbered
                    // without gaps.
                    unreadable.insert (path);
                    continue;
                }

                cache.emplace (path, std::move (sample));
            }

            auto& sample = cache.at (path);

            if (fromDiskImage && sample.loopMode > highestLoopMode)
                return refuse ("The Akai sample \"" + zone.sampleName + "\" has an invalid playback type.");

            // After a join the cached sample has two channels, so another zone naming it skips
            // this block and the halves are joined once.
            if (fromDiskImage && stereoPartners != nullptr && sample.audio->getNumChannels() == 1)
            {
                // The partner table is searched in upper case, so its keys have to be in upper
                // case too.
                const auto upper = zone.sampleName.toUpperCase();
                const auto partnerEntry = stereoPartners->find (upper);

                if (partnerEntry != stereoPartners->end())
                {
                    const auto partnerFile = finder.find (partnerEntry->second);
                    AkaiS1000Sample partner;

                    if (partnerFile == juce::File() || ! AkaiS1000SampleReader::read (partnerFile, partner, true)
                        || ! samePlayback (sample, partner))
                        return refuse ("The stereo partner of \"" + zone.sampleName + "\" is missing or does not match.");

                    const int frames = sample.audio->getNumSamples();
                    auto joined = std::make_shared<juce::AudioBuffer<float>> (2, frames);
                    // A name ending in "L" goes to channel 0 and its partner to channel 1; any
                    // other ending swaps them. When "PIANO L" and "PIANO R" list each other, the
                    // stereo picture is therefore the same whichever of them the zone names.
                    const bool left = upper.endsWith ("L");
                    joined->copyFrom (left ? 0 : 1, 0, *sample.audio, 0, 0, frames);
                    joined->copyFrom (left ? 1 : 0, 0, *partner.audio, 0, 0, frames);
                    sample.audio = std::move (joined);
                }
            }

            staged.push_back ({ &keygroup, &zone, sampleFile, (int) staged.size() });
        }
    }

    if (staged.empty())
        return refuse ("The Akai S1000 program names no sample that could be loaded.");

    // The model, built before the lock is taken; the summaries read it under the lock.
    zuve::legacy::Program model;
    model.name = file.getFileNameWithoutExtension();
    model.instruments.push_back ({});
    auto& instrument = model.instruments.front();
    instrument.name = model.name;

    // The staged zones follow the keygroup order, so one running index is enough: it moves on
    // while the staged zone points at this keygroup. A keygroup with nothing staged still gets an
    // entry without layers, which keeps the numbering in step with program.keygroups.
    for (size_t k = 0, next = 0; k < program.keygroups.size(); ++k)
    {
        const auto& keygroup = program.keygroups[k];
        zuve::legacy::Keygroup entry { "KEYGROUP " + juce::String ((int) k + 1), {} };

        for (; next < staged.size() && staged[next].keygroup == &keygroup; ++next)
        {
            const auto& s = staged[next];
            const auto& sample = cache.at (s.file.getFullPathName());
            const auto path = s.file.getFullPathName();
            // Layers share one sample entry per file path; push_back may move the entries, so
            // found is set anew after it.
            auto found = std::find_if (instrument.samples.begin(), instrument.samples.end(),
                                       [&path] (const zuve::legacy::Sample& x) { return x.file == path; });

            if (found == instrument.samples.end())
            {
                instrument.samples.push_back ({ path, s.zone->sampleName, sample.sampleRate, sample.rootNote, 0, 0 });
                found = std::prev (instrument.samples.end());
            }

            // A sample counts as installed once any zone plays it.
            if (s.layer < numZones)
            {
                found->numChannels = sample.audio->getNumChannels();
                found->numSamples = sample.audio->getNumSamples();
            }

            zuve::legacy::Layer layer;
            layer.sample = (int32_t) std::distance (instrument.samples.begin(), found);
            layer.lowKey = keygroup.lowKey;
            layer.highKey = keygroup.highKey;
            layer.lowVelocity = s.zone->lowVelocity;
            layer.highVelocity = s.zone->highVelocity;
            // The sum stays unclamped in the model: a zone tuned +1 semitone and 5 cents in a
            // keygroup at -12 semitones, with the rest at 0, gives 100 * -11 + 5 = -1095 cents.
            layer.tune = (float) (100 * (s.zone->tuneSemitones + keygroup.tuneSemitones) + s.zone->tuneCents
                                  + keygroup.tuneCents + sample.tuneCents);
            layer.loudness = (float) s.zone->loudness;
            // A stored pan of 25 becomes 0.5; a signed byte can hold -128, which the limit brings
            // from -2.56 to -1.
            layer.pan = juce::jlimit (-1.0f, 1.0f, (float) s.zone->pan / (float) maxPan);
            layer.loopStart = sample.loopStart;
            layer.loopEnd = sample.loopEnd;
            layer.loop = sample.loopEnabled ? "LOOP" : "OFF";
            entry.layers.push_back ((int32_t) instrument.layers.size());
            instrument.layers.push_back (std::move (layer));
        }

        instrument.keygroups.push_back (std::move (entry));
    }

    // The instrument's old audio and model are let go of after unlocking.
    std::vector<SampleBuffer> previous;
    zuve::legacy::Program previousModel;
    int rootNote = 60;

    {
        // Clearing, swapping the model and filling share this hold, so a reader under the same
        // lock meets the old program or the new one, not half of each.
        const juce::ScopedLock sl (processorLock);
        previous = clearZonesKeepingAudio (*this);

        previousModel = std::move (legacyProgram);
        legacyProgram = std::move (model);

        for (const auto& s : staged)
        {
            if (s.layer >= numZones)
                break;

            const auto& sample = cache.at (s.file.getFullPathName());
            const auto& layer = legacyProgram.instruments.front().layers[(size_t) s.layer];

            // A zone whose sample is not installed gets no settings, while its layer stays in the
            // model.
            if (! installSampleInZone (s.layer, sample.audio, sample.sampleRate, s.file, sample.name))
                continue;

            const int frames = sample.audio->getNumSamples();
            auto& z = *zones[(size_t) s.layer];
            z.akaiPcm = fromDiskImage;
            z.akaiEnvelope = s.keygroup->envelope;

            // The zone's own type wins when it is 1 to 4, shifted down by one, so 3 gives mode 2;
            // 0 falls back to the sample's loop mode. Outside a disk image the mode is not set
            // here.
            if (fromDiskImage)
                z.zonePlaybackMode = s.zone->playbackType >= 1 && s.zone->playbackType <= highestPlaybackType
                                       ? s.zone->playbackType - 1
                                       : sample.loopMode;

            z.rootKey = juce::jlimit (0, 127, (int) sample.rootNote);
            z.lowKey = s.keygroup->lowKey;
            z.highKey = s.keygroup->highKey;
            z.lowVelocity = s.zone->lowVelocity;
            z.highVelocity = s.zone->highVelocity;
            z.fixedPitch = s.zone->fixedPitch;
            z.zoneTune = juce::jlimit (-maxZoneTune, maxZoneTune, layer.tune);
            z.zoneGain = zoneGainFor (s.zone->loudness);
            z.zonePan = layer.pan;
            z.nativeLoopEnabled = sample.loopEnabled;
            // Loop points become fractions of the length: 1,000 of 4,000 frames is 0.25. Without a
            // loop the range spans the whole sample.
            z.nativeLoopStart = sample.loopEnabled ? (double) sample.loopStart / frames : 0.0;
            z.nativeLoopEnd = sample.loopEnabled ? (double) sample.loopEnd / frames : 1.0;
        }

        presetName = file.getFileNameWithoutExtension();
        selectZone (0);
        // Copied while the lock is held, so the parameter can be written after it is released.
        rootNote = zones[0]->rootKey;
    }

    refreshVoiceParameters();
    writeParameter ("rootNote", (float) rootNote);
    return true;
}

//==============================================================================
juce::String ZUVBrovSamplerAudioProcessor::getAkaiStructureSummary() const
{
    const juce::ScopedLock sl (processorLock);

    if (legacyProgram.name.isEmpty() || legacyProgram.instruments.empty())
        return {};

    const auto& instrument = legacyProgram.instruments.front();
    auto text = "AKAI PROGRAM  " + legacyProgram.name + "    KEYGROUPS  " + juce::String ((int) instrument.keygroups.size())
              + "    SAMPLES  " + juce::String ((int) instrument.samples.size());

    for (const auto& keygroup : instrument.keygroups)
        text += "\n" + keygroupText (instrument, keygroup, false);

    return text;
}

// Includes keygroups without layers, so the count bounds the index taken by the two methods below.
int ZUVBrovSamplerAudioProcessor::getAkaiKeygroupCount() const
{
    const juce::ScopedLock sl (processorLock);
    return legacyProgram.instruments.empty() ? 0 : (int) legacyProgram.instruments.front().keygroups.size();
}

// The first layer's index serves as the zone number, as a load numbers both in staging order; a
// result at or above numZones is a layer kept in the model only. -1 means no program, an index out
// of range or a keygroup without layers.
int ZUVBrovSamplerAudioProcessor::getAkaiKeygroupFirstZone (int keygroup) const
{
    const juce::ScopedLock sl (processorLock);

    if (legacyProgram.instruments.empty())
        return -1;

    const auto& keygroups = legacyProgram.instruments.front().keygroups;

    if (! juce::isPositiveAndBelow (keygroup, (int) keygroups.size()) || keygroups[(size_t) keygroup].layers.empty())
        return -1;

    return keygroups[(size_t) keygroup].layers.front();
}

// The detailed form adds pan and tuning to each layer; the string is built under the lock since it
// reads the model throughout.
juce::String ZUVBrovSamplerAudioProcessor::getAkaiKeygroupSummary (int keygroup) const
{
    const juce::ScopedLock sl (processorLock);

    if (legacyProgram.instruments.empty())
        return {};

    const auto& instrument = legacyProgram.instruments.front();

    if (! juce::isPositiveAndBelow (keygroup, (int) instrument.keygroups.size()))
        return {};

    return keygroupText (instrument, instrument.keygroups[(size_t) keygroup], true);
}
