// The output of a complete auto-sample set: its takes imported as zones (one per semitone), written
// as 24-bit stereo WAV files into a new folder, or both.

#include "overlays/AutoSampleOverlay.h"

#include "core/PluginProcessor.h"
#include "editor/EditorDialogs.h"
#include "formats/WholeFileWrite.h"

namespace
{
// The whole take as a 24-bit stereo WAV file at its own rate, without metadata. The file is made in
// memory first, then written whole, so a failed write leaves no half file under the take's name.
bool writeTakeWav (const juce::File& file, const juce::AudioBuffer<float>& take, double sampleRate)
{
    if (take.getNumChannels() < 1)
        return false;

    juce::MemoryBlock wav;

    {
        auto stream = std::make_unique<juce::MemoryOutputStream> (wav, false);
        std::unique_ptr<juce::AudioFormatWriter> writer (juce::WavAudioFormat().createWriterFor (stream.get(), sampleRate, 2, 24, {}, 0));

        if (writer == nullptr)
            return false;

        stream.release(); // the writer owns it now

        // A one-channel take is written to both sides.
        const float* channels[] { take.getReadPointer (0), take.getReadPointer (std::min (1, take.getNumChannels() - 1)) };

        if (! writer->writeFromFloatArrays (channels, 2, take.getNumSamples()) || ! writer->flush())
            return false;

        // Destroying the writer completes the header and hands the bytes to `wav`.
    }

    return writeWholeFile (file, wav);
}

void showWarning (const juce::String& title, const juce::String& text)
{
    EditorDialogs::get().showMessage (juce::MessageBoxIconType::WarningIcon, title, text);
}
} // namespace

bool AutoSampleOverlay::importCapturedTakes (bool showMessage)
{
    if (! isSetComplete() || sampleBaseName().isEmpty())
        return false;

    const auto name = nameEditor.getText().trim();

    for (const auto& take : takes)
    {
        if (! processor.loadAutoSampleTakeIntoZone (take.note - startNote, take.note, take.buffer, take.sampleRate,
                                                    name + " " + noteLabel (take.note)))
        {
            showWarning ("IMPORT FAILED", "A captured note could not be loaded into ZUV.");
            return false;
        }
    }

    processor.selectZone (0);

    if (showMessage)
        EditorDialogs::get().showMessage (juce::MessageBoxIconType::InfoIcon, "IMPORT COMPLETE", "Captured notes are mapped in ZUV.");

    return true;
}

void AutoSampleOverlay::exportCapturedTakes (bool alsoImport)
{
    if (! isSetComplete() || sampleBaseName().isEmpty())
        return;

    EditorDialogs::ChooserRequest request;
    request.title = "Choose a folder for the WAV files";
    request.flags = juce::FileBrowserComponent::openMode | juce::FileBrowserComponent::canSelectDirectories;

    juce::Component::SafePointer<AutoSampleOverlay> safeThis (this);

    EditorDialogs::get().choose (request, [safeThis, alsoImport] (const juce::Array<juce::File>& chosen)
    {
        if (safeThis != nullptr && chosen.size() == 1 && chosen.getFirst().isDirectory())
            safeThis->writeCapturedTakes (chosen.getFirst(), alsoImport);
    });
}

void AutoSampleOverlay::writeCapturedTakes (const juce::File& chosenFolder, bool alsoImport)
{
    // The set may have been cleared or its name emptied while the chooser was open.
    if (! isSetComplete() || sampleBaseName().isEmpty())
    {
        showWarning ("EXPORT FAILED", "The captured set changed before the folder was chosen. Nothing was written.");
        return;
    }

    const auto folder = chosenFolder.getNonexistentChildFile (sampleBaseName() + " " + rangeLabel (startNote, octaves), {}, false);

    if (! folder.createDirectory())
    {
        showWarning ("EXPORT FAILED", "Could not create the WAV folder.");
        return;
    }

    for (const auto& take : takes)
    {
        const auto file = folder.getChildFile (noteFileName (take.note));

        if (take.buffer == nullptr || ! writeTakeWav (file, *take.buffer, take.sampleRate))
        {
            showWarning ("EXPORT FAILED", "Could not write " + file.getFileName());
            return;
        }
    }

    if (alsoImport && ! importCapturedTakes (false))
        return;

    const auto path = folder.getFullPathName();

    if (alsoImport)
        EditorDialogs::get().showMessage (juce::MessageBoxIconType::InfoIcon, "IMPORT + EXPORT COMPLETE",
                                          "Captured notes are mapped in ZUV. WAV files saved in " + path);
    else
        EditorDialogs::get().showMessage (juce::MessageBoxIconType::InfoIcon, "EXPORT COMPLETE", "WAV files saved in " + path);
}
