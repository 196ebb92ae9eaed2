// Importing a Kontakt instrument. The mapping tool says which samples the instrument uses and
// where each zone sits; the samples are found on this machine, decoded, levelled to -3 dBFS and
// installed in up to 160 zones. Without a mapping the samples near the instrument can still be
// imported, restricted to a group, or from a folder the user chose for recovery. Everything is
// decoded before the zones change, so a failed import leaves the instrument as it was and says
// why in the Kontakt status text.

#include "core/PluginProcessor.h"
#include "core/ZoneReplacement.h"

#include "formats/KontaktMappingTool.h"
#include "formats/KontaktSamplePaths.h"
#include "formats/KontaktZoneLayout.h"
#include "formats/NcwAudioDecoder.h"
#include "presets/AudioFileReader.h"
#include "presets/PeakNormalisation.h"

#include <cmath>
#include <limits>
#include <map>
#include <set>

namespace
{
using SampleBuffer = std::shared_ptr<juce::AudioBuffer<float>>;

constexpr int numZones = ZUVBrovSamplerAudioProcessor::numZones;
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
    // A reference without a separator comes back whole; "Drums\Kick.wav" gives "Kick.wav".
    return reference.replaceCharacter ('\\', '/').fromLastOccurrenceOf ("/", false, false);
}

// A key for spotting duplicates: paths that differ only in case count as one file.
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

    juce::File resolve (const juce::String& reference)
    {
        const auto known = resolved.find (reference);

        if (known != resolved.end())
            return known->second;

        const auto file = KontaktSamplePaths::resolveReference (instrument, reference, roots, samplesFolder);
        // Whatever the search gave is kept, even a file that does not exist, so a missing sample
        // named by many zones is searched for once.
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

// A reader for the file: the registered formats by extension, then WAV or AIFF directly for the
// spellings the formats do not list.
std::unique_ptr<juce::AudioFormatReader> openReader (juce::AudioFormatManager& formats, const juce::File& file)
{
    // Checked before either way of opening the file, because opening a pipe could block.
    if (! isRegularFile (file))
        return nullptr;

    if (auto* reader = formats.createReaderFor (file))
        return std::unique_ptr<juce::AudioFormatReader> (reader);

    std::unique_ptr<juce::AudioFormat> format;

    if (file.hasFileExtension ("wav;wave"))
        format = std::make_unique<juce::WavAudioFormat>();
    else if (file.hasFileExtension ("aif;aiff"))
        format = std::make_unique<juce::AiffAudioFormat>();

    if (format == nullptr)
        return nullptr;

    // The format takes over the released stream, and `true` makes it delete the stream when it
    // cannot read it, so nothing is left to free here.
    if (auto stream = file.createInputStream())
        return std::unique_ptr<juce::AudioFormatReader> (format->createReaderFor (stream.release(), true));

    return nullptr;
}

// The outcome of decoding one file: audio, a reason to skip the file, or an access message. The
// import looks at the access message first, then treats null audio as a skipped file.
struct DecodedSample
{
    SampleBuffer audio; // null when the file is skipped
    double sampleRate = 44100.0;
    juce::String failure;      // why it was skipped
    juce::String accessDenied; // an NCW "[sample-access]" message, which ends the import
};

// Decodes a non-NCW sample, explaining in the diagnostic the import shows what stood in the way.
DecodedSample decodeWithReaders (juce::AudioFormatManager& formats, const juce::File& file, const juce::String& references)
{
    const auto path = file.getFullPathName();
    auto reader = openReader (formats, file);
    // The header values are checked before any audio is decoded. Bounding frames and channels here
    // also keeps their 64-bit product below from overflowing, and the finite test refuses a rate
    // that is not a number.
    const bool valid = reader != nullptr && reader->lengthInSamples >= 1
                    && reader->lengthInSamples <= std::numeric_limits<int32_t>::max() && reader->numChannels >= 1
                    && reader->numChannels <= (unsigned int) maxAudioFileChannels && std::isfinite (reader->sampleRate)
                    && reader->sampleRate > 0.0;

    if (! valid)
    {
        // Opening a pipe could block: only a regular file is opened to say why it failed.
        const bool regular = isRegularFile (file);
        juce::FileInputStream stream (regular ? file : juce::File());
        return { nullptr, 0.0,
                 "Sample: " + path + "\nNKI reference(s): " + references + "\nStream opened: "
                     + (! regular ? notARegularFileMessage()
                                  : stream.openedOk() ? juce::String ("OK") : stream.getStatus().getErrorMessage())
                     + "\nReadable by JUCE: " + (file.hasReadAccess() ? "yes" : "no") + " | exists: "
                     + (file.exists() ? "yes" : "no") + " | bytes: " + juce::String (file.getSize())
                     + "\nAudio reader: "
                     + (reader == nullptr ? "no reader accepted this format" : "reader opened but metadata was invalid"),
                 {} };
    }

    const auto frames = reader->lengthInSamples;
    const auto channels = (int) reader->numChannels;
    const auto rate = reader->sampleRate;
    // The values needed later have been copied out, so the reader can be closed before the shared
    // reader opens the file again.
    reader.reset();

    // The limit counts samples over all channels, and the message turns it into bytes at 4 per
    // sample: 1,000,000 stereo frames are 2,000,000 samples, or 8,000,000 bytes.
    if (frames * channels > maxAudioFileSamples)
        return { nullptr, 0.0,
                 "Sample: " + path + "\nInvalid decoded size: " + juce::String (frames * channels * 4) + " bytes (limit "
                     + juce::String (maxAudioFileSamples * 4) + ")" + formatLine (frames, channels, rate),
                 {} };

    // The shared reader also refuses files cut short, which JUCE's readers pad with silence.
    auto decoded = readAudioFile (formats, file, ZUVBrovSamplerAudioProcessor::maxSampleFrames, ChannelSelection::every);

    if (! decoded)
        return { nullptr, 0.0,
                 "Sample: " + path + "\nThe reader opened the file, but reading audio data failed."
                     + formatLine (frames, channels, rate) + "\n" + decoded.error,
                 {} };

    return { std::move (decoded.data->audio), decoded.data->sampleRate, {}, {} };
}

DecodedSample decodeNcw (const juce::File& file)
{
    NcwDecodedAudio decoded;
    juce::String error;

    if (! decodeNcwAudioFile (file, decoded, &error) || decoded.audio == nullptr)
    {
        // The message's prefix decides how far the failure reaches: an access message ends the
        // whole import, while another error only marks this file as skipped.
        if (error.startsWith ("[sample-access]"))
            return { nullptr, 0.0, {}, file.getFullPathName() + "\n" + error };

        return { nullptr, 0.0, file.getFullPathName() + " : " + error, {} };
    }

    // Whatever is decoded must also install: nothing may fail once the zones are cleared.
    const auto& audio = *decoded.audio;

    if (audio.getNumSamples() > ZUVBrovSamplerAudioProcessor::maxSampleFrames)
        return { nullptr, 0.0, file.getFullPathName() + " : " + sampleTooLongMessage (ZUVBrovSamplerAudioProcessor::maxSampleFrames), {} };

    if (audio.getNumChannels() > maxAudioFileChannels)
        return { nullptr, 0.0, file.getFullPathName() + " : " + tooManyChannelsMessage (audio.getNumChannels()), {} };

    // An unusable rate does not cost the sample: it falls back to 44,100 Hz.
    const auto rate = std::isfinite (decoded.sampleRate) && decoded.sampleRate > 0.0 ? decoded.sampleRate : 44100.0;
    return { std::move (decoded.audio), rate, {}, {} };
}

// Whether a file belongs to the group the user named.
struct GroupFilter
{
    juce::String group;
    juce::File mainFolder;
    // Held by reference, so the vector must outlive the filter.
    const std::vector<juce::File>& roots;

    // Folder names are compared in this form, so "Snare_Top" and "snare top " are the same group.
    static juce::String folded (const juce::String& name) { return name.replaceCharacter ('_', ' ').trim().toLowerCase(); }

    bool accepts (const juce::File& file) const
    {
        if (group.isEmpty())
            return true;

        const auto folder = file.getParentDirectory();

        // Files lying directly in the search folders, not in subfolders of them.
        if (group.equalsIgnoreCase ("Audio samples"))
            return folder == mainFolder || std::find (roots.begin(), roots.end(), folder) != roots.end();

        // Either match is enough: group "Kick" takes everything directly in a folder "KICK", and
        // also "Kick 01.wav" from a folder with another name.
        return folded (folder.getFileName()) == folded (group)
            || file.getFileNameWithoutExtension().startsWithIgnoreCase (group);
    }
};
} // namespace

//==============================================================================
bool ZUVBrovSamplerAudioProcessor::loadKontaktInstrument (const juce::File& instrument, const juce::String& group,
                                                          const juce::File& samplesFolder, bool recovery)
{
    {
        // Cleared at the start, so that a message from an earlier failed import does not remain
        // after this one succeeds.
        const juce::ScopedLock sl (processorLock);
        kontaktImportMessage.clear();
    }

    // Stores the message under the lock and gives false, so that an exit can be written as one
    // return. The calls come before the zones are cleared, which keeps the old instrument intact
    // when they refuse.
    const auto fail = [&] (const juce::String& message)
    {
        const juce::ScopedLock sl (processorLock);
        kontaktImportMessage = "NKI: " + instrument.getFullPathName() + "\nSelected group: "
                             + (group.isEmpty() ? juce::String ("(none)") : group) + "\n\n" + message;
        return false;
    };

    if (! instrument.existsAsFile())
        return fail ("NKI file not found: " + instrument.getFullPathName());

    const auto roots = KontaktSamplePaths::candidateRoots (instrument);
    // The user's folder wins, then the first candidate root, then the instrument's own folder. It
    // serves the "Audio samples" group and the failure message; the searches below take the
    // samples folder itself.
    const auto mainFolder = samplesFolder.isDirectory() ? samplesFolder
                          : ! roots.empty()             ? roots.front()
                                                        : instrument.getParentDirectory();

    KontaktMapping mapping;
    juce::String mappingError;
    const bool mappingOk = readKontaktMapping (getKontaktMappingTool(), instrument, mapping, &mappingError);

    // Without a mapping only a group import or a recovery import may go on, as both can choose
    // their files without knowing the zones.
    if (! mappingOk && group.isEmpty() && ! recovery)
        return fail ("[mapping-unavailable] NKI mapping cannot be read; a complete import is not possible.\n" + mappingError);

    ReferenceResolver resolver (instrument, roots, samplesFolder);

    // Mapped mode: every zone of the mapping, each with its sample found, or nothing at all.
    // Equal keys keep their insertion order, so each file's zones stay in mapping order.
    const bool mapped = mappingOk && (group.isEmpty() || mapping.legacy);
    std::multimap<juce::String, KontaktMappedZone> mappedZones;

    // A legacy mapping is imported whole even when a group was named. With another mapping, naming
    // a group leaves mapped mode, and the mapping then only helps to choose and place samples.
    if (mapped)
    {
        // Refused before any sample is looked for. This also lets the decoding loop add mapped
        // zones without checking the limit again.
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

            // Keyed by the path found, not by the reference, so two references that lead to one
            // file share a key and the file is decoded once. The lookups below must use the same
            // full path.
            mappedZones.emplace (file.getFullPathName(), zone);
        }
    }

    // The audio files to choose from: a recovery folder's whole tree, or the most likely folder
    // near the instrument. A mapped import needs none of them: its samples are all found.
    std::vector<juce::File> candidates;

    // The recovery flag opens this branch only when the mapping could not be read. With a readable
    // mapping the import goes on as a mapped or a group import.
    if (recovery && ! mappingOk)
    {
        if (! samplesFolder.isDirectory())
            return fail ("Select the samples folder explicitly for recovery import.");

        candidates = KontaktSamplePaths::audioFilesUnder (samplesFolder);

        // Too many files are refused here rather than cut off at 160, since recovery imports the
        // folder completely or not at all.
        if ((int) candidates.size() > numZones)
            return fail ("This folder contains more than 160 samples. Choose a more specific subfolder.");
    }
    else if (! mapped)
    {
        candidates = KontaktSamplePaths::findAudioFiles (instrument, samplesFolder);
    }

    const GroupFilter filter { group, mainFolder, roots };
    // In mapped mode the group name plays no part: a file is accepted when at least one mapped
    // zone uses it.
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

            // Mapped mode has already refused such a mapping, so this skip matters only for a
            // group import, which can do without the zone.
            if (reference == mapping.files.end())
                continue;

            auto file = resolver.resolve (reference->second);

            if (! file.existsAsFile())
            {
                const auto name = referencedFileName (reference->second);
                // Only the file name is compared, without regard to case, and the first candidate
                // that matches is taken.
                const auto match = std::find_if (candidates.begin(), candidates.end(), [&] (const juce::File& candidate)
                                                 { return candidate.getFileName().equalsIgnoreCase (name); });
                file = match != candidates.end() ? *match : juce::File();
            }

            // The insertion comes last, so a file is recorded only once it is accepted. It fails
            // for a path already recorded, so a sample used by ten zones is chosen once.
            if (file.existsAsFile() && accepts (file) && selected.insert (lowerCasePath (file)).second)
                chosen.push_back (file);
        }
    }

    // The fallback when the mapping gave no file or could not be read. It passes the same filter,
    // and in mapped mode it adds nothing because no candidates were gathered.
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

    // This order decides the zone numbers, and so which root the rootNote parameter takes. Numbers
    // in names compare by value, putting "Kick 2.wav" before "Kick 10.wav", and the stable sort
    // leaves files of equal name in the order they were chosen.
    std::stable_sort (chosen.begin(), chosen.end(), [] (const juce::File& a, const juce::File& b)
                      { return a.getFileName().compareNatural (b.getFileName()) < 0; });

    // Outside mapped mode the mapping still tells, by file name, where its samples' zones sit.
    std::map<juce::String, std::vector<KontaktMappedZone>> zonesByName;

    // The key is the lower-case file name without its folder: zones that refer to "Drums\Kick.WAV"
    // are listed under "kick.wav", whichever folder the chosen file is in.
    if (mappingOk)
        for (const auto& zone : mapping.zones)
            if (const auto reference = mapping.files.find (zone.fileIndex); reference != mapping.files.end())
                zonesByName[referencedFileName (reference->second).toLowerCase()].push_back (zone);

    std::vector<AccessibleZone> collected;
    juce::StringArray failures;

    for (const auto& file : chosen)
    {
        // Only a group import can stop here with files left over; mapped and recovery imports were
        // held to 160 above.
        if ((int) collected.size() >= numZones)
            break;

        DecodedSample decoded;

        if (file.hasFileExtension ("ncw"))
        {
            decoded = decodeNcw (file);
        }
        else
        {
            // Gathered only for the failure text, to show which references of the instrument name
            // this file.
            juce::StringArray references;

            if (mappingOk)
                for (const auto& [index, reference] : mapping.files)
                    if (referencedFileName (reference).equalsIgnoreCase (file.getFileName()))
                        references.addIfNotAlreadyThere (reference);

            decoded = decodeWithReaders (formatManager, file,
                                         references.isEmpty() ? juce::String ("(no references extracted)")
                                                              : references.joinIntoString (" | "));
        }

        if (decoded.accessDenied.isNotEmpty())
            return fail (decoded.accessDenied);

        if (decoded.audio == nullptr)
        {
            // What a skipped file means is settled after the loop: recovery without a mapping is
            // cancelled by a single failure, a mapped import by a missing zone, and a group import
            // goes on with what was decoded.
            failures.add (decoded.failure);
            continue;
        }

        // Done once per file, before zones are made from it, because those zones share the one
        // buffer.
        zuvPeak::normalizeInPlace (*decoded.audio);

        // The audio pointer is copied rather than moved, so that a file can fill several zones
        // without copying its samples.
        const auto addZone = [&] (int32_t root, int32_t lowKey, int32_t highKey, int32_t lowVelocity, int32_t highVelocity)
        { collected.push_back ({ file, decoded.audio, decoded.sampleRate, root, lowKey, highKey, lowVelocity, highVelocity }); };

        const auto byName = zonesByName.find (file.getFileName().toLowerCase());

        if (mapped)
        {
            // Adds one zone for each mapping zone that uses the file, in mapping order. A sample
            // mapped to three key ranges gives three zones from one decode.
            const auto [first, last] = mappedZones.equal_range (file.getFullPathName());

            for (auto entry = first; entry != last; ++entry)
                addZone (entry->second.root, entry->second.lowKey, entry->second.highKey, entry->second.lowVelocity,
                         entry->second.highVelocity);
        }
        else if (byName != zonesByName.end())
        {
            // The limit is checked for each zone, since one file may cross it: with 158 zones
            // collected, a file with five adds two.
            for (const auto& zone : byName->second)
                if ((int) collected.size() < numZones)
                    addZone (zone.root, zone.lowKey, zone.highKey, zone.lowVelocity, zone.highVelocity);
        }
        else
        {
            // Nothing is known of this file but its name, which may give a root. The full key
            // range is a starting point that the layout step below receives and may replace.
            addZone (kontaktRootFromFileName (file.getFileNameWithoutExtension(), recovery), 0, 127, 0, 127);
        }
    }

    if (! failures.isEmpty() && recovery && ! mappingOk)
        return fail (limited ("Recovery import was incomplete and has been cancelled.\n" + failures.joinIntoString ("\n")));

    // Only the list of failures is shortened; the mapping error in front of it is kept whole.
    const auto details = mappingError + "\n\n" + limited (failures.joinIntoString ("\n\n"));

    if (collected.empty())
        return fail ("No decodable zones found.\n" + details);

    // Zones are counted, not files: if one sample used by 3 of 10 zones fails, 7 out of 10 are
    // loadable and the import is refused.
    if (mapped && collected.size() < mappedZones.size())
        return fail (juce::String ((int) collected.size()) + " loadable zones out of " + juce::String ((int) mappedZones.size())
                     + ".\n" + details);

    // Built in the order of the collected zones. The install loop reads the placed keys by the
    // same index, so the two lists must stay in step.
    std::vector<KontaktZoneKeys> keys;

    for (const auto& zone : collected)
        keys.push_back ({ zone.root, zone.lowKey, zone.highKey });

    const auto placed = layoutKontaktZones (keys, mappingOk);

    // The instrument's old audio is let go of after unlocking.
    std::vector<SampleBuffer> previous;
    int rootNote = 60;

    {
        // The lock is held from clearing to the last zone, so other code that takes it sees the
        // old instrument or the new one, not a mixture.
        const juce::ScopedLock sl (processorLock);
        previous = clearZonesKeepingAudio (*this);

        for (size_t i = 0; i < collected.size(); ++i)
        {
            const auto& zone = collected[i];
            // A mapped or recovery import records the sample file as a zone's source; a group
            // import with a readable mapping and no recovery flag records the instrument file. The
            // zone's name comes from the sample in either case.
            const auto& source = mapped || recovery ? zone.file : instrument;

            if (! installSampleInZone ((int) i, zone.audio, zone.sampleRate, source, zone.file.getFileNameWithoutExtension()))
                return false;

            auto& z = *zones[i];
            // Each low value is limited before its high value, which uses it as the lower bound. A
            // range of 72 to 60 therefore becomes 72 to 72 instead of staying reversed, and a root
            // of -1 would become 0.
            z.rootKey = juce::jlimit (0, 127, (int) placed[i].root);
            z.lowKey = juce::jlimit (0, 127, (int) placed[i].lowKey);
            z.highKey = juce::jlimit (z.lowKey, 127, (int) placed[i].highKey);
            z.lowVelocity = juce::jlimit (0, 127, (int) zone.lowVelocity);
            z.highVelocity = juce::jlimit (z.lowVelocity, 127, (int) zone.highVelocity);
            z.zoneGain = 1.0f;
        }

        selectZone (0);
        presetName = instrument.getFileNameWithoutExtension().trim();
        // Read while the lock is still held, so that the parameter can be written after unlocking
        // without touching the zones.
        rootNote = zones[0]->rootKey;
    }

    refreshVoiceParameters();
    writeParameter ("rootNote", (float) rootNote);
    return true;
}

bool ZUVBrovSamplerAudioProcessor::loadKontaktInstrumentGroup (const juce::File& instrument, const juce::String& group,
                                                               const juce::File& samplesFolder, bool recovery)
{
    return loadKontaktInstrument (instrument, group, samplesFolder, recovery);
}

juce::Array<juce::File> ZUVBrovSamplerAudioProcessor::getKontaktMappedSampleFiles (const juce::File& instrument,
                                                                                   bool* legacy) const
{
    // Set before anything can fail, so the caller has a defined value even when the mapping cannot
    // be read and the list comes back empty.
    if (legacy != nullptr)
        *legacy = false;

    KontaktMapping mapping;

    if (! readKontaktMapping (getKontaktMappingTool(), instrument, mapping, nullptr))
        return {};

    if (legacy != nullptr)
        *legacy = mapping.legacy;

    // No samples folder is passed on, so an import for which the user chose one may find samples
    // that this list lacks.
    ReferenceResolver resolver (instrument, KontaktSamplePaths::candidateRoots (instrument), {});
    juce::Array<juce::File> files;
    std::set<juce::String> listed;

    for (const auto& zone : mapping.zones)
    {
        if (const auto reference = mapping.files.find (zone.fileIndex); reference != mapping.files.end())
        {
            const auto file = resolver.resolve (reference->second);

            // Samples that are not found are left out silently, and a file used by several zones
            // is listed once, at its first place in the mapping.
            if (file.existsAsFile() && listed.insert (lowerCasePath (file)).second)
                files.add (file);
        }
    }

    return files;
}

juce::StringArray ZUVBrovSamplerAudioProcessor::getKontaktMappedSampleNames (const juce::File& instrument, bool* legacy) const
{
    juce::StringArray names;

    // Samples of the same name in different folders become one entry, so there can be fewer names
    // than files.
    for (const auto& file : getKontaktMappedSampleFiles (instrument, legacy))
        if (const auto name = file.getFileName().toLowerCase(); name.isNotEmpty())
            names.addIfNotAlreadyThere (name);

    return names;
}

void ZUVBrovSamplerAudioProcessor::setKontaktMappingTool (const KontaktMappingTool& tool)
{
    const juce::ScopedLock sl (processorLock);
    kontaktMappingTool = tool;
}

KontaktMappingTool ZUVBrovSamplerAudioProcessor::getKontaktMappingTool() const
{
    const juce::ScopedLock sl (processorLock);
    // The callback is set on a copy, and the stored tool stays as it was given. The callback holds
    // a pointer to this processor, so the returned tool must not be used after the processor is
    // gone.
    auto tool = kontaktMappingTool;
    // The processor's going stops a run at once instead of waiting out its limit.
    tool.cancelled = [this] { return backgroundJobs.isCancelling(); };
    return tool;
}
