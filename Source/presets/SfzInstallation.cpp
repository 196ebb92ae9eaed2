// Loading an SFZ instrument into the zones. The reader gives the regions; their samples are found
// and decoded here before anything changes, so a file of which nothing can be played leaves the
// instrument as it was. Only then are the zones emptied and filled, in one hold of the lock.

#include "core/PluginProcessor.h"

#include "formats/FolderContainment.h"
#include "presets/AudioFileReader.h"
#include "presets/SfzPathLookup.h"
#include "presets/SfzReader.h"

#include <algorithm>
#include <array>
#include <map>

namespace
{
using SampleBuffer = std::shared_ptr<juce::AudioBuffer<float>>;

constexpr int numZones = ZUVBrovSamplerAudioProcessor::numZones;
constexpr int numRoundRobinGroups = 31;

// The whole file, refused when larger than the reader reads.
std::optional<std::string> readText (const juce::File& file, size_t maxBytes, juce::String& reason)
{
    if (! file.existsAsFile())
    {
        reason = "the file does not exist.";
        return std::nullopt;
    }

    const auto size = file.getSize();

    if (size < 0 || (uint64_t) size > maxBytes)
    {
        reason = "the file is larger than " + juce::String ((juce::int64) maxBytes) + " bytes.";
        return std::nullopt;
    }

    juce::FileInputStream stream (file);
    std::string text ((size_t) size, '\0');

    if (! stream.openedOk() || stream.read (text.data(), (int) size) != (int) size)
    {
        reason = "the file could not be read.";
        return std::nullopt;
    }

    return text;
}

const char* const outsideMessage = "the file lies outside the converted bank.";

// A region whose sample is decoded, waiting for its zone.
struct StagedRegion
{
    int zone;
    const zuvSfz::Region* region;
    SampleBuffer audio;
    double sampleRate;
    juce::File file;
};

// Where a region stands in a round robin: its sequence length and its position in it, 1 based.
struct Sequence
{
    int length = 1, position = 1;
};

// A region's own sequence; takes that share out lorand..hirand over the same keys and velocities
// play one at a time, as a sequence of all of them in the order of their ranges.
std::vector<Sequence> sequencesOf (const std::vector<StagedRegion>& staged)
{
    std::vector<Sequence> sequences;
    std::map<std::array<int, 4>, std::vector<size_t>> takes;

    for (size_t i = 0; i < staged.size(); ++i)
    {
        const auto& r = *staged[i].region;
        sequences.push_back ({ r.sequenceLength, r.sequencePosition });

        if (r.sequenceLength < 2 && (r.randomLow > 0.0f || r.randomHigh < 1.0f))
            takes[{ std::min (r.lowKey, r.highKey), std::max (r.lowKey, r.highKey), r.lowVelocity,
                    std::max (r.lowVelocity, r.highVelocity) }].push_back (i);
    }

    for (auto& [where, members] : takes)
    {
        if (members.size() < 2)
            continue;

        std::stable_sort (members.begin(), members.end(), [&staged] (size_t a, size_t b)
                          { return staged[a].region->randomLow < staged[b].region->randomLow; });

        for (size_t rank = 0; rank < members.size(); ++rank)
            sequences[members[rank]] = { (int) members.size(), (int) rank + 1 };
    }

    return sequences;
}

// Every region with the same sequence length shares one group, the first slot that is free or
// holds that length; 0 when the region is in no round robin or all slots hold other lengths.
int roundRobinGroup (std::array<int, numRoundRobinGroups>& slots, const Sequence& sequence)
{
    if (sequence.length < 2 || sequence.position > sequence.length)
        return 0;

    for (size_t slot = 0; slot < slots.size(); ++slot)
    {
        if (slots[slot] == 0 || slots[slot] == sequence.length)
        {
            slots[slot] = sequence.length;
            return (int) slot + 1;
        }
    }

    return 0;
}

// The zone's own loop type for an SFZ loop mode: 0 loops on through the release, 1 loops while
// held, 2 plays once, 3 plays to the end whatever the note-off; -1 (no mode) follows the panel.
int playbackModeOf (const juce::String& loopMode)
{
    const char* const modes[] = { "loop_continuous", "loop_sustain", "no_loop", "one_shot" };

    for (int type = 0; type < (int) std::size (modes); ++type)
        if (loopMode == modes[type])
            return type;

    return -1;
}

// The region's values on a zone that has just been emptied and given its sample.
void writeRegion (ZUVSamplerSound& zone, const zuvSfz::Region& region, int group, int position)
{
    zone.rootKey = region.rootKey;
    zone.lowKey = std::min (region.lowKey, region.highKey);
    zone.highKey = std::max (region.lowKey, region.highKey);
    zone.lowVelocity = region.lowVelocity;
    zone.highVelocity = std::max (region.lowVelocity, region.highVelocity);

    ZUVZoneVariant variant;

    if (group > 0)
    {
        variant.group = group;
        variant.variant = position - 1;
    }

    if (region.fadeInLowVelocity >= 0 && region.fadeInHighVelocity > region.fadeInLowVelocity)
        variant.fadeLow = juce::jlimit (0, 127, region.fadeInHighVelocity - zone.lowVelocity);

    if (region.fadeOutLowVelocity >= 0 && region.fadeOutHighVelocity > region.fadeOutLowVelocity)
        variant.fadeHigh = juce::jlimit (0, 127, zone.highVelocity - region.fadeOutLowVelocity);

    zone.zoneVariant = variant;
    zone.zoneGain = juce::jlimit (0.0f, 4.0f, region.gain);
    zone.zonePan = juce::jlimit (-1.0f, 1.0f, region.pan);
    zone.zoneTune = region.tune;
    zone.zonePlaybackMode = playbackModeOf (region.loopMode);

    // No loop mode at all counts as a loop. loop_end names the loop's last frame.
    const auto frames = (int64_t) zone.sampleBuffer->getNumSamples();
    const bool loops = region.loopMode != "no_loop" && region.loopMode != "one_shot";

    if (loops && region.loopEnd >= 0 && region.loopStart <= region.loopEnd && region.loopEnd < frames)
    {
        zone.nativeLoopEnabled = true;
        zone.nativeLoopStart = (double) region.loopStart / (double) frames;
        zone.nativeLoopEnd = (double) (region.loopEnd + 1) / (double) frames;
    }
}

juce::String problemAt (const zuvSfz::Region& region, const juce::String& message)
{
    return zuvSfz::Warning { region.location, "sample \"" + region.samplePath + "\": " + message }.toString();
}
} // namespace

//==============================================================================
bool ZUVBrovSamplerAudioProcessor::loadSfz (const juce::File& file, const juce::File& confinedTo)
{
    zuvSfz::Limits limits;
    limits.maxRegions = numZones;

    // Nothing outside the confining folder is read, nor anything reached through a link.
    const auto outside = [&confinedTo] (const juce::File& named)
    {
        return confinedTo != juce::File() && ! isInsideFolderWithoutLinks (named, confinedTo);
    };

    juce::String reason = outsideMessage;
    const auto text = outside (file) ? std::nullopt : readText (file, limits.maxText, reason);

    if (! text.has_value())
    {
        setStatusText ("The SFZ file could not be read: " + reason);
        return false;
    }

    // Includes and samples are found from the SFZ file's own folder, whichever file names them.
    const auto folder = file.getParentDirectory();
    const auto loadInclude = [&folder, &limits, &outside] (const juce::String& path, juce::String& why)
        -> std::optional<zuvSfz::IncludedFile>
    {
        const auto included = zuvSfz::findFile (folder, path);

        if (outside (included))
        {
            why = outsideMessage;
            return std::nullopt;
        }

        auto includedText = readText (included, limits.maxText, why);

        if (! includedText.has_value())
            return std::nullopt;

        return zuvSfz::IncludedFile { included.getFullPathName(), std::move (*includedText) };
    };

    const auto instrument = zuvSfz::read (*text, file.getFileName(), file.getFullPathName(), loadInclude, limits);

    if (instrument.regions.empty())
    {
        setStatusText ("The SFZ file holds no region with a sample."
                       + (instrument.warnings.empty() ? juce::String() : " " + instrument.warnings.front().toString()));
        return false;
    }

    // Regions on one file share its decoded audio: an installed buffer is never written.
    std::map<juce::String, DecodedAudio> decodedFiles;
    std::vector<StagedRegion> staged;
    juce::StringArray problems;

    for (size_t i = 0; i < instrument.regions.size(); ++i)
    {
        const auto& region = instrument.regions[i];

        if (region.samplePath.startsWithChar ('*'))
        {
            problems.add (problemAt (region, "built-in sounds are not supported."));
            continue;
        }

        const auto sampleFile = zuvSfz::findFile (folder, region.samplePath);

        if (outside (sampleFile))
        {
            problems.add (problemAt (region, outsideMessage));
            continue;
        }

        if (! sampleFile.existsAsFile())
        {
            problems.add (problemAt (region, "the file was not found."));
            continue;
        }

        auto [entry, isNew] = decodedFiles.try_emplace (sampleFile.getFullPathName());

        if (isNew)
            entry->second = readAudioFile (formatManager, sampleFile, maxSampleFrames, ChannelSelection::firstTwo);

        if (entry->second.audio == nullptr)
        {
            problems.add (problemAt (region, entry->second.error));
            continue;
        }

        staged.push_back ({ (int) i, &region, entry->second.audio, entry->second.sampleRate, sampleFile });
    }

    decodedFiles.clear();

    if (staged.empty())
    {
        setStatusText ("None of the samples of the SFZ file could be loaded. " + problems[0]);
        return false;
    }

    int zoneZeroRoot = 60;

    {
        // Held until after unlocking, so the old instrument's audio is freed outside the lock.
        std::vector<SampleBuffer> released;
        released.reserve ((size_t) numZones + 1);

        const juce::ScopedLock sl (processorLock);

        for (auto* zone : zones)
            released.push_back (zone->sampleBuffer);

        released.push_back (currentSampleBuffer);

        for (int zone = 0; zone < numZones; ++zone)
            clearZone (zone, true);

        std::array<int, numRoundRobinGroups> groups {};
        const auto sequences = sequencesOf (staged);

        for (size_t i = 0; i < staged.size(); ++i)
        {
            auto& region = staged[i];
            const auto name = region.file.getFileNameWithoutExtension();

            if (installSampleInZone (region.zone, std::move (region.audio), region.sampleRate, region.file, name))
                writeRegion (*zones[(size_t) region.zone], *region.region, roundRobinGroup (groups, sequences[i]),
                             sequences[i].position);
        }

        applyVoiceParameters();
        zoneZeroRoot = zones[0]->rootKey;
    }

    writeParameter ("rootNote", (float) zoneZeroRoot);
    selectZone (0);

    {
        const juce::ScopedLock sl (processorLock);
        presetName = file.getFileNameWithoutExtension().toUpperCase();
    }

    // What was left out, for the editor to show beside the loaded instrument.
    juce::StringArray notes;

    if (! problems.isEmpty())
        notes.add (juce::String (problems.size()) + (problems.size() == 1 ? " region was" : " regions were")
                   + " left out. " + problems[0]);

    if (instrument.regionsLeftOut > 0)
        notes.add ("Only the first " + juce::String (numZones) + " regions are loaded; "
                   + juce::String (instrument.regionsLeftOut) + " more are left out.");

    if (! notes.isEmpty())
        setStatusText (notes.joinIntoString (" "));

    return true;
}
