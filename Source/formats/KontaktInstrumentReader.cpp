// Reading a Kontakt instrument into up to 160 zones. Everything is decoded here, before anything
// is installed, so a failed import leaves the instrument as it was and says why.

#include "formats/KontaktInstrumentReader.h"

#include "formats/KontaktSamplePaths.h"
#include "formats/KontaktZoneLayout.h"
#include "formats/NcwAudioDecoder.h"
#include "formats/RegularFile.h"
#include "presets/AudioFileReader.h"
#include "presets/PeakNormalisation.h"

#include <cmath>
#include <limits>
#include <map>
#include <set>

namespace
{
using SampleBuffer = std::shared_ptr<juce::AudioBuffer<float>>;

constexpr int numZones = maxKontaktZones;
constexpr int maxDiagnosticCharacters = 6000;
constexpr int maxListedReferences = 32;

// One decoded zone, as it will be installed.
struct AccessibleZone
{
    juce::File file;
    SampleBuffer audio;
    double sampleRate = 44100.0;
    int32_t root = -1; // below 0: none
    int32_t lowKey = 0;
    int32_t highKey = 127;
    int32_t lowVelocity = 0;
    int32_t highVelocity = 127;
};

// The file name a reference ends in, whichever separator it was written with.
juce::String referencedFileName (const juce::String& reference)
{
    // Backslashes are turned into slashes first, so one search handles both: C:\Kit\Kick.wav gives
    // Kick.wav. A reference without a separator comes back whole, and one ending in a separator
    // gives an empty name.
    return reference.replaceCharacter ('\\', '/').fromLastOccurrenceOf ("/", false, false);
}

juce::String lowerCasePath (const juce::File& file) { return file.getFullPathName().toLowerCase(); }

juce::String limited (const juce::String& text) { return text.substring (0, maxDiagnosticCharacters); }

// Instruments name one sample from many zones; each distinct reference is looked for once.
class ReferenceResolver
{
public:
    ReferenceResolver (juce::File i, std::vector<juce::File> r, juce::File s)
        : instrument (std::move (i)), roots (std::move (r)), samplesFolder (std::move (s))
    {
    }

    // Looks the reference up by its exact text and asks KontaktSamplePaths only the first time it
    // is seen. The answer is kept whatever it is, so a sample that was not found is not searched
    // for again either; two spellings of one path are two entries.
    juce::File resolve (const juce::String& reference)
    {
        const auto known = resolved.find (reference);

        if (known != resolved.end())
            return known->second;

        const auto file = KontaktSamplePaths::resolveReference (instrument, reference, roots, samplesFolder);
        resolved.emplace (reference, file);
        return file;
    }

private:
    const juce::File instrument;
    const std::vector<juce::File> roots;
    const juce::File samplesFolder;
    std::map<juce::String, juce::File> resolved;
};

juce::String formatLine (int64_t frames, int channels, double rate)
{
    return "\nFrames: " + juce::String (frames) + " | channels: " + juce::String (channels)
         + " | sample rate: " + juce::String (rate);
}

// What either decoder returns. One of audio, failure and accessDenied is filled and the others
// stay empty; the rate counts only beside audio, and is 0 in a refusal.
struct DecodedSample
{
    SampleBuffer audio; // null when the file is skipped
    double sampleRate = 44100.0;
    juce::String failure;      // why it was skipped
    juce::String accessDenied; // an NCW "[sample-access]" message, which ends the import
};

// Decodes a non-NCW sample, explaining in the diagnostic the import shows what stood in the way.
// The file is opened once, as every load opens one; the opening has checked the channels and the
// rate, and a compressed file may not say its length.
DecodedSample decodeWithReaders (juce::AudioFormatManager& formats, const juce::File& file, const juce::String& references)
{
    const auto path = file.getFullPathName();
    auto opening = openAudioFile (formats, file, ChannelSelection::every);
    // The tests run left to right, so data is not touched when the opening was refused. A file of
    // 0 frames, or of more than 2147483647, takes the same diagnostic path as one that did not
    // open.
    const bool valid = opening && opening.data->frames >= 1 && opening.data->frames <= std::numeric_limits<int32_t>::max();

    if (! valid)
    {
        const auto opened = openRegularFile (file);
        // A refusal that says more than that the file is no audio says it after the reader's line.
        const auto why = ! opening && opening.error != unreadableAudioMessage() ? "\n" + opening.error : juce::String();
        return { nullptr, 0.0,
                 "Sample: " + path + "\nNKI reference(s): " + references + "\nStream opened: "
                     + (opened ? juce::String ("OK") : opened.error)
                     + "\nReadable by JUCE: " + (file.hasReadAccess() ? "yes" : "no") + " | exists: "
                     + (file.exists() ? "yes" : "no") + " | bytes: " + juce::String (file.getSize())
                     + "\nAudio reader: "
                     + (! opening ? "no reader accepted this format" : "reader opened but metadata was invalid") + why,
                 {} };
    }

    const auto frames = opening.data->frames;
    const auto channels = opening.data->channels;
    const auto rate = opening.data->reader->sampleRate;

    // The limit counts samples over all channels, while the message gives bytes at 4 per float
    // sample: 1000 frames in 2 channels are 2000 samples, or 8000 bytes.
    if (frames * channels > maxAudioFileSamples)
        return { nullptr, 0.0,
                 "Sample: " + path + "\nInvalid decoded size: " + juce::String (frames * channels * 4) + " bytes (limit "
                     + juce::String (maxAudioFileSamples * 4) + ")" + formatLine (frames, channels, rate),
                 {} };

    auto decoded = readAudioFile (*opening.data, maxKontaktSampleFrames);

    if (! decoded)
        return { nullptr, 0.0,
                 "Sample: " + path + "\nThe reader opened the file, but reading audio data failed."
                     + formatLine (frames, channels, rate) + "\n" + decoded.error,
                 {} };

    return { std::move (decoded.data->audio), decoded.data->sampleRate, {}, {} };
}

DecodedSample decodeNcw (const juce::File& file)
{
    auto result = decodeNcwAudioFile (file);

    if (! result)
    {
        // The prefix of the message alone decides between ending the import and skipping this one
        // file, so a change to that text in the NCW decoder has to be matched here.
        if (result.error.startsWith ("[sample-access]"))
            return { nullptr, 0.0, {}, file.getFullPathName() + "\n" + result.error };

        return { nullptr, 0.0, file.getFullPathName() + " : " + result.error, {} };
    }

    // Whatever is decoded must also install: nothing may fail once the zones are cleared.
    auto& decoded = *result.data;
    const auto& audio = *decoded.audio;

    if (audio.getNumSamples() > maxKontaktSampleFrames)
        return { nullptr, 0.0, file.getFullPathName() + " : " + sampleTooLongMessage (maxKontaktSampleFrames), {} };

    if (audio.getNumChannels() > maxAudioFileChannels)
        return { nullptr, 0.0, file.getFullPathName() + " : " + tooManyChannelsMessage (audio.getNumChannels()), {} };

    // isfinite rejects NaN and infinities, the comparison rejects 0 and below; such a rate is
    // replaced by 44100 instead of costing the sample.
    const auto rate = std::isfinite (decoded.sampleRate) && decoded.sampleRate > 0.0 ? decoded.sampleRate : 44100.0;
    return { std::move (decoded.audio), rate, {}, {} };
}

// Whether a file belongs to the group the user named.
struct GroupFilter
{
    juce::String group;
    juce::File mainFolder;
    // Held by reference: the vector has to outlive the filter, as the local one in
    // readKontaktInstrument does.
    const std::vector<juce::File>& roots;

    // Makes folder and group names comparable: Kick_Drums and kick drums both become kick drums.
    // Trimming after the underscores are replaced also drops a leading or trailing one.
    static juce::String folded (const juce::String& name) { return name.replaceCharacter ('_', ' ').trim().toLowerCase(); }

    bool accepts (const juce::File& file) const
    {
        if (group.isEmpty())
            return true;

        const auto folder = file.getParentDirectory();

        // Files lying directly in the search folders, not in subfolders of them.
        if (group.equalsIgnoreCase ("Audio samples"))
            return folder == mainFolder || std::find (roots.begin(), roots.end(), folder) != roots.end();

        // Either the parent folder carries the group's name or the file's own name begins with it.
        // With group Kick, both Kick/01.wav and Drums/kick_hard.wav belong; the prefix test
        // ignores case but does not fold underscores.
        return folded (folder.getFileName()) == folded (group)
            || file.getFileNameWithoutExtension().startsWithIgnoreCase (group);
    }
};
} // namespace

//==============================================================================
ReadResult<InstrumentDescription> readKontaktInstrument (const KontaktImportRequest& request,
                                                     const ReadResult<KontaktMapping>& mappingRead,
                                                     juce::AudioFormatManager& formatManager)
{
    const auto& instrument = request.instrument;
    const auto& group = request.group;
    const auto& samplesFolder = request.samplesFolder;
    const auto recovery = request.recovery;

    const auto fail = [&] (const juce::String& message)
    {
        return ReadResult<InstrumentDescription>::refused ("NKI: " + instrument.getFullPathName() + "\nSelected group: "
                                                       + (group.isEmpty() ? juce::String ("(none)") : group) + "\n\n"
                                                       + message);
    };

    if (! instrument.existsAsFile())
        return fail ("NKI file not found: " + instrument.getFullPathName());

    const auto roots = KontaktSamplePaths::candidateRoots (instrument);
    const auto mainFolder = samplesFolder.isDirectory() ? samplesFolder
                          : ! roots.empty()             ? roots.front()
                                                        : instrument.getParentDirectory();

    const bool mappingOk = mappingRead.data.has_value();
    // On a failed read this is an empty mapping, so the loops over its zones and files below
    // simply do nothing. The conditional yields a temporary, which the const reference keeps alive
    // to the end of the function.
    const auto& mapping = mappingOk ? *mappingRead.data : KontaktMapping();
    const auto& mappingError = mappingRead.error;

    // Without a mapping there are two ways on: a named group is matched by folder and file names,
    // and a recovery takes its files from the chosen folder. With neither, nothing says which
    // samples to use.
    if (! mappingOk && group.isEmpty() && ! recovery)
        return fail ("[mapping-unavailable] NKI mapping cannot be read; a complete import is not possible.\n" + mappingError);

    ReferenceResolver resolver (instrument, roots, samplesFolder);

    // Mapped mode: every zone of the mapping, each with its sample found, or nothing at all.
    // Equal keys keep their insertion order, so each file's zones stay in mapping order.
    const bool mapped = mappingOk && (group.isEmpty() || mapping.legacy);
    std::multimap<juce::String, KontaktMappedZone> mappedZones;

    // An older-format instrument is imported in full even when a group was named: mapped is then
    // true, and accepts below no longer asks the group filter.
    if (mapped)
    {
        // Checked before any sample is looked for; 160 zones pass, 161 are refused. It also lets
        // the mapped branch of the decoding loop add zones without counting them.
        if ((int) mapping.zones.size() > numZones)
            return fail ("This instrument contains " + juce::String ((int) mapping.zones.size())
                         + " zones, exceeding the 160-zone limit. No partial import was performed.");

        for (const auto& zone : mapping.zones)
        {
            const auto reference = mapping.files.find (zone.fileIndex);

            if (reference == mapping.files.end())
                return fail ("The NKI mapping contains a missing sample reference.");

            const auto file = resolver.resolve (reference->second);

            if (! file.existsAsFile())
                return fail ("Referenced sample not found: " + reference->second
                             + "\nImport cancelled to avoid creating an incomplete instrument.");

            // Keyed by the found file, not by the reference, so references that lead to one file
            // share its decoding. Zones on files A, B, A give two entries under A and one under B,
            // and A is decoded once.
            mappedZones.emplace (file.getFullPathName(), zone);
        }
    }

    // The audio files to choose from: a recovery folder's whole tree, or the most likely folder
    // near the instrument. A mapped import needs none of them: its samples are all found.
    std::vector<juce::File> candidates;

    if (recovery && ! mappingOk)
    {
        if (! samplesFolder.isDirectory())
            return fail ("Select the samples folder explicitly for recovery import.");

        candidates = KontaktSamplePaths::audioFilesUnder (samplesFolder);

        if ((int) candidates.size() > numZones)
            return fail ("This folder contains more than 160 samples. Choose a more specific subfolder.");
    }
    else if (! mapped)
    {
        candidates = KontaktSamplePaths::findAudioFiles (instrument, samplesFolder);
    }

    const GroupFilter filter { group, mainFolder, roots };
    const auto accepts = [&] (const juce::File& file)
    { return mapped ? mappedZones.count (file.getFullPathName()) > 0 : filter.accepts (file); };

    std::vector<juce::File> chosen;

    // The mapping's own samples come first, in zone order; one not found where the instrument
    // says may still be among the candidates under its name.
    if (mappingOk)
    {
        std::set<juce::String> selected;

        for (const auto& zone : mapping.zones)
        {
            const auto reference = mapping.files.find (zone.fileIndex);

            if (reference == mapping.files.end())
                continue;

            auto file = resolver.resolve (reference->second);

            if (! file.existsAsFile())
            {
                const auto name = referencedFileName (reference->second);
                const auto match = std::find_if (candidates.begin(), candidates.end(), [&] (const juce::File& candidate)
                                                 { return candidate.getFileName().equalsIgnoreCase (name); });
                file = match != candidates.end() ? *match : juce::File();
            }

            // The insert runs only for a file that exists and is accepted, and its result is false
            // for a file already chosen, so many zones on one sample choose it once.
            if (file.existsAsFile() && accepts (file) && selected.insert (lowerCasePath (file)).second)
                chosen.push_back (file);
        }
    }

    // A fallback for the whole list, not a supplement: once the mapping has yielded one file,
    // further candidates are not added. Without a mapping, or when none of its samples matched,
    // the filter alone decides.
    if (chosen.empty())
        for (const auto& file : candidates)
            if (accepts (file))
                chosen.push_back (file);

    if (chosen.empty())
    {
        juce::StringArray rootPaths, references;

        for (const auto& root : roots)
            rootPaths.add (root.getFullPathName());

        for (const auto& [index, reference] : mapping.files)
            if (references.size() < maxListedReferences)
                references.addIfNotAlreadyThere (reference);

        auto message = "No samples found for the selected group.\nMain search folder: " + mainFolder.getFullPathName()
                     + "\nCandidate folders: " + (rootPaths.isEmpty() ? juce::String ("(none)") : rootPaths.joinIntoString ("\n"))
                     + "\nSample references extracted from the NKI: "
                     + (references.isEmpty() ? juce::String ("(none)") : references.joinIntoString ("\n"));

        if ((int) mapping.files.size() > references.size())
            message << "\n(showing only the first 32 references)";

        return fail (message + "\n\n" + mappingError);
    }

    // Natural order puts Pad 2 before Pad 10, and equal names keep the order they were found in.
    // This sets the order of the final zones, and for a group also which files come first when 160
    // zones are reached.
    std::stable_sort (chosen.begin(), chosen.end(), [] (const juce::File& a, const juce::File& b)
                      { return a.getFileName().compareNatural (b.getFileName()) < 0; });

    // Outside mapped mode the mapping still tells, by file name, where its samples' zones sit.
    std::map<juce::String, std::vector<KontaktMappedZone>> zonesByName;

    if (mappingOk)
        for (const auto& zone : mapping.zones)
            if (const auto reference = mapping.files.find (zone.fileIndex); reference != mapping.files.end())
                zonesByName[referencedFileName (reference->second).toLowerCase()].push_back (zone);

    std::vector<AccessibleZone> collected;
    juce::StringArray failures;

    for (const auto& file : chosen)
    {
        // In mapped mode this cannot cut anything off, as the zone count was checked above. For a
        // group, files past the limit are not decoded at all.
        if ((int) collected.size() >= numZones)
            break;

        DecodedSample decoded;

        if (file.hasFileExtension ("ncw"))
        {
            decoded = decodeNcw (file);
        }
        else
        {
            juce::StringArray references;

            if (mappingOk)
                for (const auto& [index, reference] : mapping.files)
                    if (referencedFileName (reference).equalsIgnoreCase (file.getFileName()))
                        references.addIfNotAlreadyThere (reference);

            decoded = decodeWithReaders (formatManager, file,
                                         references.isEmpty() ? juce::String ("(no references extracted)")
                                                              : references.joinIntoString (" | "));
        }

        // Tested before the null audio, because a denied sample has no audio either and would
        // otherwise count as one skipped file.
        if (decoded.accessDenied.isNotEmpty())
            return fail (decoded.accessDenied);

        if (decoded.audio == nullptr)
        {
            failures.add (decoded.failure);
            continue;
        }

        // Done once per file, before the buffer is shared, so zones on the same sample get the
        // same level and the gain is not applied again for each zone.
        zuvPeak::normalizeInPlace (*decoded.audio);

        const auto addZone = [&] (int32_t root, int32_t lowKey, int32_t highKey, int32_t lowVelocity, int32_t highVelocity)
        { collected.push_back ({ file, decoded.audio, decoded.sampleRate, root, lowKey, highKey, lowVelocity, highVelocity }); };

        const auto byName = zonesByName.find (file.getFileName().toLowerCase());

        if (mapped)
        {
            const auto [first, last] = mappedZones.equal_range (file.getFullPathName());

            for (auto entry = first; entry != last; ++entry)
                addZone (entry->second.root, entry->second.lowKey, entry->second.highKey, entry->second.lowVelocity,
                         entry->second.highVelocity);
        }
        else if (byName != zonesByName.end())
        {
            // One sample may fill many zones, so the limit is tested for each: with 150 collected,
            // a sample with 20 zones adds 10.
            for (const auto& zone : byName->second)
                if ((int) collected.size() < numZones)
                    addZone (zone.root, zone.lowKey, zone.highKey, zone.lowVelocity, zone.highVelocity);
        }
        else
        {
            // No mapping entry for this name: the sample is offered over the full key and velocity
            // range, with a root read from its file name. layoutKontaktZones settles the final
            // keys.
            addZone (kontaktRootFromFileName (file.getFileNameWithoutExtension(), recovery), 0, 127, 0, 127);
        }
    }

    // One unreadable file cancels a recovery. A group import instead goes on with the files that
    // did decode, and a mapped one is judged by its zone count below.
    if (! failures.isEmpty() && recovery && ! mappingOk)
        return fail (limited ("Recovery import was incomplete and has been cancelled.\n" + failures.joinIntoString ("\n")));

    const auto details = mappingError + "\n\n" + limited (failures.joinIntoString ("\n\n"));

    if (collected.empty())
        return fail ("No decodable zones found.\n" + details);

    // A file that failed leaves its zones out of collected, so comparing the counts catches a
    // partial result: 9 of 10 zones is refused.
    if (mapped && collected.size() < mappedZones.size())
        return fail (juce::String ((int) collected.size()) + " loadable zones out of " + juce::String ((int) mappedZones.size())
                     + ".\n" + details);

    std::vector<KontaktZoneKeys> keys;

    for (const auto& zone : collected)
        keys.push_back ({ zone.root, zone.lowKey, zone.highKey });

    // The result is read by the same index as collected, so it has to hold one entry per key, in
    // the same order. mappingOk tells the layout whether a mapping was there.
    const auto placed = layoutKontaktZones (keys, mappingOk);
    InstrumentDescription read;
    read.name = instrument.getFileNameWithoutExtension().trim();

    for (size_t i = 0; i < collected.size(); ++i)
    {
        const auto& zone = collected[i];
        ZoneDescription z;
        z.index = (int) i;
        z.inUse = true;
        z.audio = zone.audio;
        z.sourceRate = zone.sampleRate;
        // A zone names its own sample after a mapped import or when recovery was asked for;
        // otherwise it names the instrument.
        z.sourcePath = (mapped || recovery ? zone.file : instrument).getFullPathName();
        z.name = zone.file.getFileNameWithoutExtension();
        z.rootKey = juce::jlimit (0, 127, (int) placed[i].root);
        z.lowKey = juce::jlimit (0, 127, (int) placed[i].lowKey);
        // The lower end is clamped first and then bounds the upper, so a reversed range shrinks to
        // one key: 80 to 60 becomes 80 to 80. The velocities follow the same pattern.
        z.highKey = juce::jlimit (z.lowKey, 127, (int) placed[i].highKey);
        z.lowVelocity = juce::jlimit (0, 127, (int) zone.lowVelocity);
        z.highVelocity = juce::jlimit (z.lowVelocity, 127, (int) zone.highVelocity);
        read.zones.push_back (std::move (z));
    }

    return { std::move (read), {} };
}

// Runs the mapping tool, then resolves the reference of each zone. The resolver gets no samples
// folder here, so the list can differ from what an import finds when its request names one. Files
// that no zone uses are not listed.
juce::Array<juce::File> kontaktMappedSampleFiles (const KontaktMappingTool& tool, const juce::File& instrument, bool* legacy)
{
    // Set before the tool runs, so the caller gets false rather than an old value when the mapping
    // cannot be read.
    if (legacy != nullptr)
        *legacy = false;

    const auto read = readKontaktMapping (tool, instrument);

    if (! read)
        return {};

    const auto& mapping = *read.data;

    if (legacy != nullptr)
        *legacy = mapping.legacy;

    ReferenceResolver resolver (instrument, KontaktSamplePaths::candidateRoots (instrument), {});
    juce::Array<juce::File> files;
    std::set<juce::String> listed;

    for (const auto& zone : mapping.zones)
    {
        if (const auto reference = mapping.files.find (zone.fileIndex); reference != mapping.files.end())
        {
            const auto file = resolver.resolve (reference->second);

            if (file.existsAsFile() && listed.insert (lowerCasePath (file)).second)
                files.add (file);
        }
    }

    return files;
}
