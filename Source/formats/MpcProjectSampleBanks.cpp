#include "formats/MpcProjectSampleBanks.h"

#include "formats/FolderContainment.h"
#include "formats/MpcXml.h"

namespace zuvMpc
{
namespace
{
constexpr juce::int64 maxProjectSize = 16'777'216;
constexpr int samplesPerBank = 128;
const char* const audioExtensions = "wav;wave;aif;aiff;flac;ogg;mp3;ncw";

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
        juce::FileOutputStream stream (temporary.getFile());

        if (! stream.openedOk() || ! stream.writeText (text, false, false, nullptr))
            return false;

        stream.flush();

        if (stream.getStatus().failed())
            return false;
    }

    return temporary.overwriteTargetFileWithTemporary();
}

// Fills the emptied `samples`; stops at the first entry that cannot be used.
juce::Result collectInto (const juce::File& project, juce::Array<juce::File>& samples)
{
    if (! project.existsAsFile() || project.getSize() > maxProjectSize)
        return juce::Result::fail ("Missing or oversized MPC project.");

    const auto notXmlProject = juce::Result::fail ("All-sample import currently requires an XML XPJ project. "
                                                   "Use program import for this project format.");
    juce::MemoryBlock bytes;

    if (! project.loadFileAsData (bytes))
        return juce::Result::fail ("Missing or oversized MPC project.");

    const auto document = parseXml (bytes);

    if (document == nullptr || ! document->hasTagName ("Project"))
        return notXmlProject;

    const auto* fileList = document->getChildByName ("FileList");

    if (fileList == nullptr)
        return juce::Result::fail ("The MPC project has no file list.");

    const auto projectFolder = project.getParentDirectory();

    for (const auto* entry : fileList->getChildWithTagNameIterator ("File"))
    {
        const auto relativePath = entry->getAllSubText().trim().replaceCharacter ('\\', '/');

        if (relativePath.isEmpty())
            continue;

        const auto sample = projectFolder.getChildFile (relativePath);

        if (! sample.hasFileExtension (audioExtensions))
            continue;

        // The path comes from the file: it must not reach outside the project.
        if (! isInsideFolder (sample, projectFolder))
            return juce::Result::fail ("Project sample outside the project folder: " + relativePath);

        if (! sample.existsAsFile() || sample.getSize() == 0)
            return juce::Result::fail ("Missing project sample: " + sample.getFullPathName());

        samples.addIfNotAlreadyThere (sample);
    }

    if (samples.isEmpty())
        return juce::Result::fail ("The project lists no audio samples.");

    return juce::Result::ok();
}
} // namespace

juce::Result collectProjectSamples (const juce::File& project, juce::Array<juce::File>& samples)
{
    samples.clearQuick();
    auto result = collectInto (project, samples);

    // A caller must never take a partial list for the project's samples.
    if (result.failed())
        samples.clearQuick();

    return result;
}

juce::Result writeSampleBanks (const juce::Array<juce::File>& samples, const juce::File& folder,
                               const juce::String& name, juce::Array<juce::File>& banks)
{
    banks.clearQuick();
    const auto legalName = juce::File::createLegalFileName (name);

    for (int first = 0; first < samples.size(); first += samplesPerBank)
    {
        const int count = std::min (samplesPerBank, samples.size() - first);
        const auto bank = folder.getChildFile (legalName + " - Samples " + juce::String (first + 1) + "-"
                                               + juce::String (first + count) + ".sfz");

        if (! writeWhole (bank, bankText (samples, first, count, folder)))
            return juce::Result::fail ("Cannot write the project sample bank.");

        banks.add (bank);
    }

    if (banks.isEmpty())
        return juce::Result::fail ("No project samples were converted.");

    return juce::Result::ok();
}
} // namespace zuvMpc
