/*
 * Builds an instrument description from an Akai Z4/Z8/S5000 program by looking for its samples in
 * the folder tree around it. The program's bytes are read and recognised first, then filesOf
 * chooses the candidate files. Each candidate is tried with the general audio reader and then as a
 * plain Akai S1000 sample, and becomes a zone if either succeeds. Key ranges are given out last,
 * since they depend on how many zones were made.
 */
#include "formats/AkaiZ4ProgramReader.h"

#include "formats/AkaiNames.h"
#include "formats/AkaiS1000Sample.h"
#include "formats/AkaiZ4Program.h"
#include "formats/RegularFile.h"
#include "presets/AudioFileReader.h"

namespace
{
constexpr int numZones = 160;

// Programs are a few kilobytes; anything far larger is not one, and is not read whole.
constexpr juce::int64 maxProgramBytes = 16 << 20;

using Result = ReadResult<InstrumentDescription>;

// Judges by extension alone; whether the content is audio shows when the file is decoded.
bool isAudioFile (const juce::File& file)
{
    return file.hasFileExtension ("wav;wave;aif;aiff;aifc;flac;s1;snd");
}

// The files the program names, else its namesake, else the folder's only audio file.
juce::Array<juce::File> filesOf (const AkaiZ4Program& program, const juce::File& programFile)
{
    juce::Array<juce::File> audioFiles;

    for (const auto& file : programFile.getParentDirectory().findChildFiles (juce::File::findFiles, true, "*"))
        if (isAudioFile (file))
            audioFiles.add (file);

    juce::Array<juce::File> listed;

    // Zones later follow the order in which the folder search returned the files, not the order of
    // the names in the program.
    for (const auto& file : audioFiles)
        if (program.namesSample (normaliseAkaiS1000Name (file.getFileNameWithoutExtension())))
            listed.addIfNotAlreadyThere (file);

    if (listed.isEmpty())
    {
        const auto own = normaliseAkaiS1000Name (programFile.getFileNameWithoutExtension());

        for (const auto& file : audioFiles)
            if (normaliseAkaiS1000Name (file.getFileNameWithoutExtension()) == own)
                listed.add (file);
    }

    // With two or more audio files and no match by name the list stays empty, and the program is
    // refused.
    if (listed.isEmpty() && audioFiles.size() == 1)
        listed.add (audioFiles.getFirst());

    return listed;
}
} // namespace

ReadResult<InstrumentDescription> readAkaiZ4Program (const juce::File& programFile, juce::AudioFormatManager& formats,
                                                     int64_t maxFrames)
{
    const auto read = readRegularFile (programFile, maxProgramBytes, "The Akai Z4/Z8/S5000 program could not be read.");

    if (! read)
        return Result::refused (read.error);

    const auto& bytes = *read.data;
    const auto* data = static_cast<const uint8_t*> (bytes.getData());

    if (! AkaiZ4Program::recognises (data, bytes.getSize()))
        return Result::refused ("The file is not an Akai Z4/Z8/S5000 program.");

    InstrumentDescription description;
    juce::String notRegular; // the first named file that was not a regular file, said if nothing loads

    for (const auto& file : filesOf (AkaiZ4Program (data, bytes.getSize()), programFile))
    {
        // Counts decoded zones rather than files tried, so files that fail do not use up the
        // limit.
        if ((int) description.zones.size() == numZones)
            break;

        ZoneDescription zone;
        // The index is the number of zones already kept, so a skipped file leaves no gap: if the
        // second of three files fails, the third becomes zone 1.
        zone.index = (int) description.zones.size();
        zone.inUse = true;
        zone.name = file.getFileNameWithoutExtension();
        zone.sourcePath = file.getFullPathName();
        auto decoded = readAudioFile (formats, file, maxFrames, ChannelSelection::firstTwo);

        if (decoded)
        {
            zone.audio = std::move (decoded.data->audio);
            zone.sourceRate = decoded.data->sampleRate;
        }
        else if (auto sample = AkaiS1000SampleReader::read (file, false))
        {
            zone.audio = std::move (sample.data->audio);
            zone.sourceRate = sample.data->sampleRate;
            // Only the Akai sample supplies a root key; after the general reader the description's
            // default stays.
            zone.rootKey = juce::jlimit (0, 127, (int) sample.data->rootNote);
        }
        else
        {
            // Starts with a space because it is appended to the refusal sentence below.
            if (notRegular.isEmpty() && isNotARegularFileRefusal (sample.error))
                notRegular = " \"" + file.getFileName() + "\": " + sample.error;

            continue;
        }

        description.zones.push_back (std::move (zone));
    }

    if (description.zones.empty())
        return Result::refused ("No sample of the Akai Z4/Z8/S5000 program could be found beside it." + notRegular);

    // The last zone, not the last file listed, reaches the top key.
    const int zones = (int) description.zones.size();

    // A second pass, because the top zone is known only once decoding has ended.
    for (auto& zone : description.zones)
    {
        std::tie (zone.lowKey, zone.highKey) = AkaiZ4Program::keyRange (zone.index, zones);
        zone.lowVelocity = 0;
        zone.highVelocity = 127;
    }

    description.name = programFile.getFileNameWithoutExtension().trim();
    description.writesRootNote = false;
    return { std::move (description), {} };
}
