// An SFZ instrument described for the installer. The text reader gives the regions; their samples
// are found and decoded here, so a file of which nothing can be played is refused before the
// instrument changes.

#include "presets/SfzInstrumentReader.h"

#include "formats/FolderContainment.h"
#include "formats/RegularFile.h"
#include "presets/SfzPathLookup.h"

#include <algorithm>
#include <array>
#include <map>

namespace
{
using SampleBuffer = std::shared_ptr<juce::AudioBuffer<float>>;

constexpr int numRoundRobinGroups = 31;

// The whole file, refused when larger than the reader reads.
std::optional<std::string> readText (const juce::File& file, size_t maxBytes, juce::String& reason)
{
    if (! file.existsAsFile())
    {
        reason = "the file does not exist.";
        return std::nullopt;
    }

    auto opened = openRegularFile (file);

    if (! opened)
    {
        reason = readFailureMessage (opened.error, "the file could not be read.");
        return std::nullopt;
    }

    auto& stream = **opened.data;
    const auto size = stream.getTotalLength();

    if (size < 0 || (uint64_t) size > maxBytes)
    {
        reason = "the file is larger than " + juce::String ((juce::int64) maxBytes) + " bytes.";
        return std::nullopt;
    }

    std::string text ((size_t) size, '\0');

    if (stream.read (text.data(), (int) size) != (int) size)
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
    juce::String fullPath;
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

// The zone a region plays as, with its decoded sample.
ZoneDescription describeRegion (const StagedRegion& staged, int group, int position)
{
    const auto& region = *staged.region;
    ZoneDescription zone;
    zone.index = staged.zone;
    zone.audio = staged.audio;
    zone.sourceRate = staged.sampleRate;
    zone.sourcePath = staged.fullPath;
    zone.name = juce::File (staged.fullPath).getFileNameWithoutExtension();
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

    zone.variant = variant;
    zone.hasVariant = true;
    zone.gain = juce::jlimit (0.0f, 4.0f, region.gain);
    zone.pan = juce::jlimit (-1.0f, 1.0f, region.pan);
    zone.tune = region.tune;
    zone.playbackMode = playbackModeOf (region.loopMode);

    // No loop mode at all counts as a loop. loop_end names the loop's last frame.
    const auto frames = (int64_t) staged.audio->getNumSamples();
    const bool loops = region.loopMode != "no_loop" && region.loopMode != "one_shot";

    if (loops && region.loopEnd >= 0 && region.loopStart <= region.loopEnd && region.loopEnd < frames)
    {
        zone.nativeLoop = true;
        zone.nativeLoopStart = (double) region.loopStart / (double) frames;
        zone.nativeLoopEnd = (double) (region.loopEnd + 1) / (double) frames;
    }

    return zone;
}

juce::String problemAt (const zuvSfz::Region& region, const juce::String& message)
{
    return zuvSfz::Warning { region.location, "sample \"" + region.samplePath + "\": " + message }.toString();
}
} // namespace

//==============================================================================
ReadResult<InstrumentDescription> zuvSfz::describe (const Instrument& instrument, const SampleResolver& resolve, int maxZones)
{
    using Result = ReadResult<InstrumentDescription>;

    if (instrument.regions.empty())
        return Result::refused ("The SFZ file holds no region with a sample."
                                + (instrument.warnings.empty() ? juce::String() : " " + instrument.warnings.front().toString()));

    std::vector<StagedRegion> staged;
    juce::StringArray problems;

    for (size_t i = 0; i < instrument.regions.size() && (int) i < maxZones; ++i)
    {
        const auto& region = instrument.regions[i];

        if (region.samplePath.startsWithChar ('*'))
        {
            problems.add (problemAt (region, "built-in sounds are not supported."));
            continue;
        }

        auto found = resolve (region.samplePath);

        if (! found.decoded)
        {
            problems.add (problemAt (region, found.decoded.error));
            continue;
        }

        staged.push_back ({ (int) i, &region, std::move (found.decoded.data->audio), found.decoded.data->sampleRate,
                            found.fullPath });
    }

    if (staged.empty())
        return Result::refused ("None of the samples of the SFZ file could be loaded. " + problems[0]);

    InstrumentDescription description;
    std::array<int, numRoundRobinGroups> groups {};
    const auto sequences = sequencesOf (staged);

    for (size_t i = 0; i < staged.size(); ++i)
        description.zones.push_back (describeRegion (staged[i], roundRobinGroup (groups, sequences[i]), sequences[i].position));

    // What was left out, for the editor to show beside the loaded instrument.
    if (! problems.isEmpty())
        description.warnings.add (juce::String (problems.size()) + (problems.size() == 1 ? " region was" : " regions were")
                                  + " left out. " + problems[0]);

    if (instrument.regionsLeftOut > 0)
        description.warnings.add ("Only the first " + juce::String (maxZones) + " regions are loaded; "
                                  + juce::String (instrument.regionsLeftOut) + " more are left out.");

    return { std::move (description), {} };
}

ReadResult<InstrumentDescription> zuvSfz::readInstrument (const juce::File& file, const juce::File& confinedTo,
                                                          const AudioDecoder& decode, int maxZones)
{
    Limits limits;
    limits.maxRegions = (size_t) maxZones;

    // Nothing outside the confining folder is read, nor anything reached through a link.
    const auto outside = [&confinedTo] (const juce::File& named)
    {
        return confinedTo != juce::File() && ! isInsideFolderWithoutLinks (named, confinedTo);
    };

    juce::String reason = outsideMessage;
    const auto text = outside (file) ? std::nullopt : readText (file, limits.maxText, reason);

    if (! text.has_value())
        return ReadResult<InstrumentDescription>::refused ("The SFZ file could not be read: " + reason);

    // Includes and samples are found from the SFZ file's own folder, whichever file names them.
    const auto folder = file.getParentDirectory();
    const auto loadInclude = [&folder, &limits, &outside] (const juce::String& path, juce::String& why)
        -> std::optional<IncludedFile>
    {
        const auto included = findFile (folder, path);

        if (outside (included))
        {
            why = outsideMessage;
            return std::nullopt;
        }

        auto includedText = readText (included, limits.maxText, why);

        if (! includedText.has_value())
            return std::nullopt;

        return IncludedFile { included.getFullPathName(), std::move (*includedText) };
    };

    const auto instrument = read (*text, file.getFileName(), file.getFullPathName(), loadInclude, limits);

    // Regions on one file share its decoded audio: an installed buffer is never written.
    std::map<juce::String, ReadResult<DecodedAudio>> decodedFiles;

    const auto resolve = [&] (const juce::String& samplePath) -> FoundSample
    {
        const auto sampleFile = findFile (folder, samplePath);

        if (outside (sampleFile))
            return { ReadResult<DecodedAudio>::refused (outsideMessage), {} };

        if (! sampleFile.existsAsFile())
            return { ReadResult<DecodedAudio>::refused ("the file was not found."), {} };

        auto [entry, isNew] = decodedFiles.try_emplace (sampleFile.getFullPathName());

        if (isNew)
            entry->second = decode (sampleFile);

        return { entry->second, sampleFile.getFullPathName() };
    };

    auto described = describe (instrument, resolve, maxZones);

    if (described)
        described.data->name = file.getFileNameWithoutExtension().toUpperCase();

    return described;
}
