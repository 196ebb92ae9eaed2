/*
 * Turns the sample list of an MPC XML project into SFZ text files. collectProjectSamples gives up
 * at the first audio entry that fails a check, so its list is complete or absent. writeSampleBanks
 * cuts such a list into blocks, builds each block's text with bankText and stores it with
 * writeWhole. The two share no state and report failure through the ReadResult they return.
 */
#include "formats/MpcProjectSampleBanks.h"

#include "formats/FolderContainment.h"
#include "formats/MpcXml.h"
#include "formats/RegularFile.h"

namespace zuvMpc
{
namespace
{
constexpr juce::int64 maxProjectSize = 16'777'216;
constexpr int samplesPerBank = 128;
const char* const audioExtensions = "wav;wave;aif;aiff;flac;ogg;mp3;ncw";

// The caller keeps first + count within the list and count at 128 or less, so keys stay in 0..127.
// Keys restart in each bank: with first = 128, list index 130 lands on key 2.
juce::String bankText (const juce::Array<juce::File>& samples, int first, int count, const juce::File& folder)
{
    juce::String text;

    for (int key = 0; key < count; ++key)
    {
        const auto path = samples.getReference (first + key).getRelativePathFrom (folder).replaceCharacter ('\\', '/');
        text << "<region> lokey=" << key << " hikey=" << key << " pitch_keycenter=" << key
             << " loop_mode=no_loop sample=" << path << "\r\n";
    }

    return text;
}

// Written to a temporary file beside the target, then moved over it, so a failed write leaves any
// older bank as it was.
bool writeWhole (const juce::File& target, const juce::String& text)
{
    juce::TemporaryFile temporary (target);

    {
        // The inner block closes the stream before the move below, since an open file cannot be
        // replaced on every platform.
        juce::FileOutputStream stream (temporary.getFile());

        if (! stream.openedOk() || ! stream.writeText (text, false, false, nullptr))
            return false;

        // Pushes out buffered bytes first, so that a late write error, such as a full disk, shows
        // in the status.
        stream.flush();

        if (stream.getStatus().failed())
            return false;
    }

    return temporary.overwriteTargetFileWithTemporary();
}

using FileList = ReadResult<juce::Array<juce::File>>;
} // namespace

FileList collectProjectSamples (const juce::File& project)
{
    const auto bytes = readRegularFile (project, maxProjectSize, "Missing or oversized MPC project.");

    if (! bytes)
        return FileList::refused (bytes.error);

    const auto document = parseXml (*bytes.data);

    if (document == nullptr || ! document->hasTagName ("Project"))
        return FileList::refused ("All-sample import currently requires an XML XPJ project. "
                                  "Use program import for this project format.");

    const auto* fileList = document->getChildByName ("FileList");

    if (fileList == nullptr)
        return FileList::refused ("The MPC project has no file list.");

    const auto projectFolder = project.getParentDirectory();
    juce::Array<juce::File> samples;

    for (const auto* entry : fileList->getChildWithTagNameIterator ("File"))
    {
        const auto relativePath = entry->getAllSubText().trim().replaceCharacter ('\\', '/');

        if (relativePath.isEmpty())
            continue;

        // An absolute path replaces the folder here and ".." climbs out of it, hence the
        // containment check below.
        const auto sample = projectFolder.getChildFile (relativePath);

        // Entries of other types are skipped, not refused, so the checks below bind audio files
        // only.
        if (! sample.hasFileExtension (audioExtensions))
            continue;

        // The path comes from the file: it must not reach outside the project.
        if (! isInsideFolder (sample, projectFolder))
            return FileList::refused ("Project sample outside the project folder: " + relativePath);

        if (sample.existsAsFile() && ! isRegularFile (sample))
            return FileList::refused ("Project sample " + sample.getFullPathName() + ": " + notARegularFileMessage());

        if (! sample.existsAsFile() || sample.getSize() == 0)
            return FileList::refused ("Missing project sample: " + sample.getFullPathName());

        // A repeated entry keeps its first position, so later samples do not shift to other keys.
        samples.addIfNotAlreadyThere (sample);
    }

    if (samples.isEmpty())
        return FileList::refused ("The project lists no audio samples.");

    return { std::move (samples), {} };
}

FileList writeSampleBanks (const juce::Array<juce::File>& samples, const juce::File& folder, const juce::String& name)
{
    juce::Array<juce::File> banks;
    const auto legalName = juce::File::createLegalFileName (name);

    for (int first = 0; first < samples.size(); first += samplesPerBank)
    {
        // The last bank may be shorter: 300 samples give 1-128, 129-256 and 257-300, the last with
        // count 44.
        const int count = std::min (samplesPerBank, samples.size() - first);
        const auto bank = folder.getChildFile (legalName + " - Samples " + juce::String (first + 1) + "-"
                                               + juce::String (first + count) + ".sfz");

        if (! writeWhole (bank, bankText (samples, first, count, folder)))
            return FileList::refused ("Cannot write the project sample bank.");

        banks.add (bank);
    }

    // Only an empty input list gets here without a bank.
    if (banks.isEmpty())
        return FileList::refused ("No project samples were converted.");

    return { std::move (banks), {} };
}
} // namespace zuvMpc
