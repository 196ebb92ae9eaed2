/*
 * Reads an Akai program and the samples beside it into an InstrumentDescription, without touching
 * a running processor. readAkaiS1000Program first stages each zone whose sample can be found and
 * decoded, joining stereo halves in the cache on the way. A second pass then builds the model of
 * keygroups, samples and layers and, through describeZone, the zones. The order matters:
 * describing starts once the cache is final, so zones that share a file also share its joined
 * audio. A refusal returns a message in place of a description.
 */
#include "formats/AkaiS1000ProgramReader.h"

#include "formats/AkaiNames.h"
#include "formats/AkaiS1000Program.h"
#include "formats/AkaiS1000Sample.h"
#include "formats/RegularFile.h"

#include <algorithm>
#include <cmath>
#include <set>

namespace
{
// The sampler's zone bank; a disk program refuses more, so the limit is the same number.
constexpr int numZones = AkaiS1000Program::maxDiskZones;

// Linked keygroup offsets are 16-bit, so no program needs more than this.
constexpr juce::int64 maxProgramBytes = 65535 + 2 * (juce::int64) AkaiS1000Program::s3000RecordSize;
constexpr float maxZoneGain = 4.0f;
constexpr float maxZoneTune = 2400.0f;
constexpr int silentLoudness = -100;
constexpr int maxPan = 50;
constexpr int highestPlaybackType = 4;
constexpr int highestLoopMode = 3;

using Result = ReadResult<InstrumentDescription>;

// The sample files beside a program, listed once per load.
class SampleFinder
{
public:
    // Lists the one folder, not its subfolders, and keeps a normalised copy of each name for the
    // loose comparison in find.
    SampleFinder (const juce::File& folder, bool exactNames) : exact (exactNames)
    {
        for (const auto& file : folder.findChildFiles (juce::File::findFiles, false, "*"))
            if (file.hasFileExtension ("s1;s3"))   // any case
                files.push_back ({ file, normaliseAkaiS1000Name (file.getFileNameWithoutExtension()) });
    }

    // With exact off, "Snare_01.s3" answers to "SNARE 01", as both reduce to "SNARE01"; with it
    // on, only case may differ. Of several candidates the first listed is taken, and no match
    // gives an empty File.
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

// The joined sample keeps the first half's rate, root, tuning and loop, so the other half must
// have the same ones; equal length also lets both be copied with one frame count.
bool samePlayback (const AkaiS1000Sample& a, const AkaiS1000Sample& b)
{
    return a.sampleRate == b.sampleRate && a.audio->getNumSamples() == b.audio->getNumSamples()
        && a.rootNote == b.rootNote && a.tuneCents == b.tuneCents && a.loopEnabled == b.loopEnabled
        && a.loopStart == b.loopStart && a.loopEnd == b.loopEnd;
}

// One velocity zone that will become a zone (or, past the 160th, only a layer).
struct StagedZone
{
    // Points into the program held by readAkaiS1000Program, which has to outlive the staged list.
    const AkaiS1000ProgramKeygroup* keygroup;
    const AkaiS1000ProgramZone* zone;
    juce::File file;
    int layer;
};

// A loudness of -6 gives about 0.5 and +12 about 3.98, so for whole decibels the cap of 4 first
// acts at +13. The floor makes -100 exactly zero.
float zoneGainFor (int loudness)
{
    if (loudness <= silentLoudness)
        return 0.0f;

    return std::min (std::pow (10.0f, (float) loudness / 20.0f), maxZoneGain);
}

// The layer supplies the summed tuning and the scaled pan, so these are worked out in one place;
// the rest comes from the staged zone and its decoded sample.
ZoneDescription describeZone (const StagedZone& s, const AkaiS1000Sample& sample, const zuve::legacy::Layer& layer,
                              bool fromDiskImage)
{
    const int frames = sample.audio->getNumSamples();
    ZoneDescription z;
    z.index = s.layer;
    z.inUse = true;
    z.audio = sample.audio;
    z.sourceRate = sample.sampleRate;
    z.sourcePath = s.file.getFullPathName();
    z.name = sample.name;
    z.akaiPcm = fromDiskImage;
    z.akaiEnvelope = s.keygroup->envelope;

    // Without the disk's own types the zone follows the playback mode parameter.
    if (fromDiskImage)
        z.playbackMode = s.zone->playbackType >= 1 && s.zone->playbackType <= highestPlaybackType
                           ? s.zone->playbackType - 1
                           : sample.loopMode;

    z.rootKey = juce::jlimit (0, 127, (int) sample.rootNote);
    z.lowKey = s.keygroup->lowKey;
    z.highKey = s.keygroup->highKey;
    z.lowVelocity = s.zone->lowVelocity;
    z.highVelocity = s.zone->highVelocity;
    z.fixedPitch = s.zone->fixedPitch;
    z.tune = juce::jlimit (-maxZoneTune, maxZoneTune, layer.tune);
    z.gain = zoneGainFor (s.zone->loudness);
    z.pan = layer.pan;
    z.nativeLoop = sample.loopEnabled;
    // With 8,000 frames and a loop from 2,000 to 6,000 the fractions are 0.25 and 0.75; loopEnd is
    // divided as it stands.
    z.nativeLoopStart = sample.loopEnabled ? (double) sample.loopStart / frames : 0.0;
    z.nativeLoopEnd = sample.loopEnabled ? (double) sample.loopEnd / frames : 1.0;
    return z;
}
} // namespace

ReadResult<InstrumentDescription> readAkaiS1000Program (const juce::File& file, bool fromDiskImage,
                                                        const std::map<juce::String, juce::String>* stereoPartners)
{
    // The record size decides whether the file can count as packed, so a 192-byte-record program
    // read in steps of 150 would be cut in the wrong places.
    const auto recordSize = fromDiskImage && file.getFileExtension().equalsIgnoreCase (".p3")
                              ? AkaiS1000Program::s3000RecordSize
                              : AkaiS1000Program::plainRecordSize;
    const auto bytes = readRegularFile (file, maxProgramBytes, "The Akai S1000 program could not be read.");

    if (! bytes)
        return Result::refused (bytes.error);

    const auto read = AkaiS1000Program::read (static_cast<const uint8_t*> (bytes.data->getData()), bytes.data->getSize(),
                                              recordSize, fromDiskImage);

    if (! read)
        return Result::refused (read.error);

    const auto& program = *read.data;
    const SampleFinder finder (file.getParentDirectory(), fromDiskImage);
    // A sample is decoded once however many zones name it, and references to it hold while others
    // are added, as a std::map does not move its entries.
    std::map<juce::String, AkaiS1000Sample> cache;
    std::set<juce::String> unreadable;
    juce::String notRegular; // the first sample that was not a regular file, said if nothing loads
    std::vector<StagedZone> staged;

    // Disk programs refuse what they cannot take; other programs pass it over.
    for (const auto& keygroup : program.keygroups)
    {
        for (const auto& zone : keygroup.zones)
        {
            const auto sampleFile = finder.find (zone.sampleName);
            const auto path = sampleFile.getFullPathName();

            if (cache.count (path) == 0)
            {
                // A name without a file and a path that failed before become a refusal without
                // another read, so one check serves them and a failed decode alike.
                auto sample = sampleFile == juce::File() || unreadable.count (path) != 0
                                ? ReadResult<AkaiS1000Sample>::refused ({})
                                : AkaiS1000SampleReader::read (sampleFile, fromDiskImage);

                if (! sample)
                {
                    const auto why = isNotARegularFileRefusal (sample.error)
                                       ? "The Akai sample \"" + zone.sampleName + "\": " + sample.error
                                       : juce::String();

                    if (fromDiskImage)
                        return Result::refused (why.isNotEmpty() ? why
                                                                 : "The Akai sample \"" + zone.sampleName + "\" is missing or damaged.");

                    // The first reason worth telling is kept: why is empty for an ordinary
                    // failure, so a later sample can still supply one.
                    if (notRegular.isEmpty())
                        notRegular = why;

                    unreadable.insert (path);
                    continue;
                }

                cache.emplace (path, std::move (*sample.data));
            }

            auto& sample = cache.at (path);

            if (fromDiskImage && sample.loopMode > highestLoopMode)
                return Result::refused ("The Akai sample \"" + zone.sampleName + "\" has an invalid playback type.");

            // A sample joined for an earlier zone is no longer mono and is not joined twice.
            if (fromDiskImage && stereoPartners != nullptr && sample.audio->getNumChannels() == 1)
            {
                const auto upper = zone.sampleName.toUpperCase();
                const auto partnerEntry = stereoPartners->find (upper);

                if (partnerEntry != stereoPartners->end())
                {
                    const auto partnerFile = finder.find (partnerEntry->second);
                    const auto partner = partnerFile == juce::File() ? ReadResult<AkaiS1000Sample>::refused ({})
                                                                     : AkaiS1000SampleReader::read (partnerFile, true);

                    if (! partner || ! samePlayback (sample, *partner.data))
                        return Result::refused ("The stereo partner of \"" + zone.sampleName
                                                + "\" is missing or does not match.");

                    const int frames = sample.audio->getNumSamples();
                    auto joined = std::make_shared<juce::AudioBuffer<float>> (2, frames);
                    // For "PAD R" with partner "PAD L" the test fails, so the zone's own sample
                    // goes to channel 1 and the partner to channel 0.
                    const bool left = upper.endsWith ("L");
                    joined->copyFrom (left ? 0 : 1, 0, *sample.audio, 0, 0, frames);
                    joined->copyFrom (left ? 1 : 0, 0, *partner.data->audio, 0, 0, frames);
                    sample.audio = std::move (joined);
                }
            }

            staged.push_back ({ &keygroup, &zone, sampleFile, (int) staged.size() });
        }
    }

    if (staged.empty())
        return Result::refused ("The Akai S1000 program names no sample that could be loaded."
                                + (notRegular.isEmpty() ? juce::String() : " " + notRegular));

    InstrumentDescription description;
    description.name = file.getFileNameWithoutExtension();
    // This reference leads into description, which may therefore be moved only after the last use
    // of model.
    auto& model = description.akaiProgram.emplace();
    model.name = description.name;
    model.instruments.push_back ({});
    auto& instrument = model.instruments.front();
    instrument.name = model.name;

    // The index next runs on across keygroups instead of starting again, which works because
    // staging went through them in the same order. A keygroup whose zones were all passed over
    // adds an entry without layers, so "KEYGROUP 5" is the fifth one read.
    for (size_t k = 0, next = 0; k < program.keygroups.size(); ++k)
    {
        const auto& keygroup = program.keygroups[k];
        zuve::legacy::Keygroup entry { "KEYGROUP " + juce::String ((int) k + 1), {} };

        for (; next < staged.size() && staged[next].keygroup == &keygroup; ++next)
        {
            const auto& s = staged[next];
            const auto path = s.file.getFullPathName();
            const auto& sample = cache.at (path);
            // Two layers using one file point at the same sample entry. Its channel and frame
            // counts start at 0 and stay so when only layers past the bank use the sample.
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
            // Semitones are added before scaling: zone +2, keygroup -1 and cents of 10, -4 and 3
            // give 100 + 9 = 109.
            layer.tune = (float) (100 * (s.zone->tuneSemitones + keygroup.tuneSemitones) + s.zone->tuneCents
                                  + keygroup.tuneCents + sample.tuneCents);
            layer.loudness = (float) s.zone->loudness;
            layer.pan = juce::jlimit (-1.0f, 1.0f, (float) s.zone->pan / (float) maxPan);
            layer.loopStart = sample.loopStart;
            layer.loopEnd = sample.loopEnd;
            layer.loop = sample.loopEnabled ? "LOOP" : "OFF";

            // Past the 160th the layer is kept in the structure only.
            if (s.layer < numZones)
                description.zones.push_back (describeZone (s, sample, layer, fromDiskImage));

            // Taken before the push, when the size is the coming layer's index.
            entry.layers.push_back ((int32_t) instrument.layers.size());
            instrument.layers.push_back (std::move (layer));
        }

        instrument.keygroups.push_back (std::move (entry));
    }

    return { std::move (description), {} };
}
