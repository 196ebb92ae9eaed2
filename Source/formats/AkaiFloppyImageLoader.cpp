// Importing an Akai floppy image: every program and sample it holds is copied into a new folder
// of the Akai import folder, then the first program (else the first sample) is loaded. The image
// is read whole and checked before anything is written.

#include "core/PluginProcessor.h"

#include "formats/AkaiFloppyImage.h"
#include "formats/AkaiNames.h"
#include "formats/FolderContainment.h"
#include "formats/WholeFileWrite.h"

#include <mutex>

namespace
{
// Two imports of images with one name would otherwise both take the same new folder.
std::mutex folderCreationLock;

// The parameter tree's state is only written on the message thread; a write posted from a loader
// thread is dropped when the processor is gone by then.
void setImagePath (ZUVBrovSamplerAudioProcessor& processor, const juce::String& path)
{
    auto* messageManager = juce::MessageManager::getInstanceWithoutCreating();

    if (messageManager == nullptr || messageManager->isThisTheMessageThread())
    {
        processor.parameters.state.setProperty ("akaiImagePath", path, nullptr);
        return;
    }

    juce::MessageManager::callAsync ([weak = juce::WeakReference<ZUVBrovSamplerAudioProcessor> (&processor), path]
    {
        if (auto* alive = weak.get())
            alive->parameters.state.setProperty ("akaiImagePath", path, nullptr);
    });
}
} // namespace

bool ZUVBrovSamplerAudioProcessor::loadAkaiOmniflopImage (const juce::File& image)
{
    setExtractedFloppyFiles ({});

    const auto size = image.getSize();
    juce::MemoryBlock bytes;

    if (size != (juce::int64) AkaiFloppyImage::doubleDensityBytes && size != (juce::int64) AkaiFloppyImage::highDensityBytes)
    {
        setStatusText ("An Akai floppy image holds exactly 819,200 or 1,638,400 bytes.");
        return false;
    }

    if (! image.loadFileAsData (bytes))
    {
        setStatusText ("The Akai floppy image could not be read.");
        return false;
    }

    const auto read = AkaiFloppyImage::read (static_cast<const uint8_t*> (bytes.getData()), bytes.getSize());

    if (! read)
    {
        setStatusText (read.error);
        return false;
    }

    const auto root = akaiImportRoot();
    auto folderName = juce::File::createLegalFileName (image.getFileNameWithoutExtension());

    // A leading "~" would name a home folder; a name of dots alone the root or its parent.
    folderName = folderName.trimCharactersAtStart ("~");

    if (folderName.trimCharactersAtStart (".").isEmpty())
        folderName = "Floppy";

    juce::File folder;

    {
        const std::lock_guard<std::mutex> creating (folderCreationLock);
        folder = root.getNonexistentChildFile (folderName, {}, false);

        if (! isInsideFolder (folder, root) || ! folder.createDirectory())
        {
            setStatusText ("The Akai import folder could not be created.");
            return false;
        }
    }

    juce::Array<juce::File> programs, samples;

    for (const auto& file : read.data->files)
    {
        const auto target = folder.getChildFile (file.name);

        if (target.getParentDirectory() != folder || ! writeWholeFile (target, file.data))
        {
            setStatusText ("The file \"" + file.name + "\" could not be written to the Akai import folder.");
            return false;
        }

        (file.program ? programs : samples).add (target);
    }

    auto extracted = programs;
    extracted.addArray (samples);
    setExtractedFloppyFiles (std::move (extracted));

    const bool loaded = programs.isEmpty() ? loadAkaiS1000Sample (samples.getFirst())
                                           : loadAkaiS1000Program (programs.getFirst(), false, nullptr);

    if (loaded)
        setImagePath (*this, image.getFullPathName());

    return loaded;
}

void ZUVBrovSamplerAudioProcessor::setExtractedFloppyFiles (juce::Array<juce::File> files)
{
    const std::lock_guard<std::mutex> sl (extractedFloppyFilesLock);
    extractedFloppyFiles.swapWith (files);
}

juce::Array<juce::File> ZUVBrovSamplerAudioProcessor::getExtractedFloppyFiles() const
{
    const std::lock_guard<std::mutex> sl (extractedFloppyFilesLock);
    return extractedFloppyFiles;
}
