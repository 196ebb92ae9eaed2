// Loading one program of an Akai disk or CD-ROM image: the image is opened afresh, the program and
// its samples are extracted into the image's folder of the Akai import folder, and the program
// loader installs them. A loaded program never depends on an image the editor keeps open.

#include "core/PluginProcessor.h"

#include "formats/AkaiDiskImage.h"
#include "formats/AkaiImportFolder.h"

namespace
{
// The parameter tree's state is written on the message thread; from a loader thread the write is
// posted, and dropped when the processor is gone by then.
void rememberImage (ZUVBrovSamplerAudioProcessor& processor, const juce::String& path, int program)
{
    const auto write = [path, program] (ZUVBrovSamplerAudioProcessor& p) {
        p.parameters.state.setProperty ("akaiImagePath", path, nullptr);
        p.parameters.state.setProperty ("akaiImageProgram", program, nullptr);
    };

    auto* messageManager = juce::MessageManager::getInstanceWithoutCreating();

    if (messageManager == nullptr || messageManager->isThisTheMessageThread())
    {
        write (processor);
        return;
    }

    juce::MessageManager::callAsync ([write, weak = juce::WeakReference<ZUVBrovSamplerAudioProcessor> (&processor)] {
        if (auto* alive = weak.get())
            write (*alive);
    });
}
} // namespace

bool ZUVBrovSamplerAudioProcessor::loadAkaiDiskProgram (const juce::File& image, size_t program, juce::String& error,
                                                        bool rebuildStereo, bool* needsStereoChoice)
{
    if (needsStereoChoice != nullptr)
        *needsStereoChoice = false;

    AkaiDiskImage disk;

    if (! disk.open (image, [this] { return backgroundJobs.isCancelling(); }))
    {
        error = disk.error;
        return false;
    }

    if (program >= disk.programs.size())
    {
        error = "Invalid program selection";
        return false;
    }

    const auto folder = akaiDiskImageFolder (image).getChildFile ("Program-" + juce::String ((juce::int64) program));
    juce::File programFile;

    if (! disk.extract (program, folder, programFile, rebuildStereo))
    {
        error = disk.error;
        return false;
    }

    if (needsStereoChoice != nullptr && ! disk.stereoPartners.empty())
    {
        *needsStereoChoice = true;
        error = juce::String ((int) disk.stereoPartners.size())
              + " compatible stereo pair(s) found, but this program references only one side.\n\n"
                "This may be an intentional mono variation. Keep the original program or rebuild the stereo pairs? "
                "Existing left/right zones will remain unchanged.";
        return false;
    }

    if (! loadAkaiS1000Program (programFile, true, rebuildStereo ? &disk.stereoPartners : nullptr))
    {
        error = "Invalid program or sample metadata; instrument was not imported.";
        return false;
    }

    rememberImage (*this, image.getFullPathName(), (int) program);
    error.clear();
    return true;
}
