// Files dropped on the window or picked in an import chooser: where each one goes, the native load
// on a loader job, and what the window does when the load has finished.

#include "editor/PluginEditor.h"

#include "core/PluginProcessor.h"
#include "editor/EditorDialogs.h"
#include "editor/ImportRouting.h"
#include "editor/EditorSettings.h"
#include "formats/ConverterLocation.h"
#include "formats/ConverterSourceFamily.h"

juce::File lastImportDirectoryFile()
{
    return zuvSettings::folder().getChildFile ("last-import-directory.txt");
}

void rememberImportDirectory (const juce::File& fileOrFolder)
{
    const auto folder = fileOrFolder.isDirectory() ? fileOrFolder : fileOrFolder.getParentDirectory();

    if (folder.isDirectory())
        zuvSettings::writeFolder (lastImportDirectoryFile(), folder);
}

namespace
{
// The remembered folder when the settings file names one that still exists, else the empty file,
// which lets the chooser pick its own start.
juce::File rememberedImportDirectory()
{
    return zuvSettings::readFolder (lastImportDirectoryFile()).value_or (juce::File());
}

// A damaged file of a family read here fails with its reader's reason, never for want of the
// converter.
bool onlyTheConverterReads (const juce::File& file)
{
    return ! importRouting::nativeExtensions.contains (importRouting::extensionOf (file))
        && zuvMoss::sourceFormat (file).isNotEmpty();
}
} // namespace

//==============================================================================
void ZUVBrovSamplerAudioProcessorEditor::loadClicked()
{
    loadClickedForType ("Load audio, SoundFont or converted instrument", "*.*", false, {});
}

void ZUVBrovSamplerAudioProcessorEditor::loadClickedForType (const juce::String& title, const juce::String& patterns,
                                                             bool viaConverter, juce::String familyHint)
{
    returnToMainWaveformView();

    EditorDialogs::ChooserRequest request;
    request.title = title;
    request.initialFileOrFolder = rememberedImportDirectory();
    request.patterns = importRouting::caseInsensitivePatterns (patterns);
    request.flags = juce::FileBrowserComponent::openMode | juce::FileBrowserComponent::canSelectFiles;

    EditorDialogs::get().choose (request, [safe = SafePointer<ZUVBrovSamplerAudioProcessorEditor> (this), viaConverter,
                                           familyHint] (const juce::Array<juce::File>& results)
    {
        if (safe == nullptr || results.isEmpty() || ! results.getReference (0).existsAsFile())
            return;

        rememberImportDirectory (results.getReference (0));
        safe->loadFileAsync (results.getReference (0), viaConverter, familyHint);
    });
}

bool ZUVBrovSamplerAudioProcessorEditor::isInterestedInFileDrag (const juce::StringArray& files)
{
    for (const auto& path : files)
        if (importRouting::isDroppable (path))
            return true;

    return false;
}

// The first droppable file that exists is loaded; the rest of the drop is ignored.
void ZUVBrovSamplerAudioProcessorEditor::filesDropped (const juce::StringArray& files, int, int)
{
    for (const auto& path : files)
    {
        if (! importRouting::isDroppable (path) || ! juce::File::isAbsolutePath (path))
            continue;

        const juce::File file (path);

        if (file.existsAsFile())
        {
            loadFileAsync (file, false, {});
            return;
        }
    }
}

void ZUVBrovSamplerAudioProcessorEditor::loadFileAsync (const juce::File& file, bool viaConverter, juce::String familyHint)
{
    switch (importRouting::routeFor (file, viaConverter, familyHint))
    {
        case ImportRoute::none:
            return;

        case ImportRoute::convertedBank:
            showConvertedBank (file, familyHint, 0);
            return;

        case ImportRoute::akaiDiskBrowser:
            showAkaiDiskBrowser (file);
            return;

        case ImportRoute::native:
            break;
    }

    launchNativeLoad (file, std::nullopt);
}

// Several native loads may run at once; each serialises its zone changes on the processor lock.
void ZUVBrovSamplerAudioProcessorEditor::launchNativeLoad (const juce::File& file, std::optional<int> zone)
{
    launchImport (true, [&p = processor, file, zone]
    {
        NativeLoad load;
        load.loaded = zone.has_value() ? p.loadSampleIntoZone (*zone, file, &load.extractedFloppyFiles)
                                       : p.loadSample (file, true, {}, &load.extractedFloppyFiles);
        return load;
    },
    [this, file] (const NativeLoad& load) { completeNativeLoad (file, load); });
}

BackgroundJobs& ZUVBrovSamplerAudioProcessorEditor::loaderJobs()
{
    return processor.getBackgroundJobs();
}

void ZUVBrovSamplerAudioProcessorEditor::completeNativeLoad (const juce::File& file, const NativeLoad& load)
{
    busy = false;

    if (load.loaded)
    {
        refreshAfterLoad();

        const auto extension = importRouting::extensionOf (file);

        if (extension == "akai")
            showFloppyImageMenu (load.extractedFloppyFiles);
        else if (extension == "sf2" && processor.getStatusText().isNotEmpty())
            showImportFailure (processor.getStatusText()); // a warning: zones were merged to fit
    }
    else if (onlyTheConverterReads (file) && ! zuvMoss::executable().existsAsFile())
    {
        // A family the converter reads and no reader here takes: offer it, and try again after.
        installConvertWithMoss (file, false, {});
    }
    else
    {
        const auto status = processor.getStatusText();
        showImportFailure ("Unable to load " + file.getFileName() + ".\n"
                           + (status.isNotEmpty() ? status
                                                  : juce::String ("The image format, program or referenced samples could not be read.")));
    }

    repaint();
}

void ZUVBrovSamplerAudioProcessorEditor::refreshAfterLoad()
{
    currentPresetFile = juce::File();
    processor.refreshVoiceParameters();
    refreshLabels();
    refreshShownZoneOverlay();
    showDiskActivity();
}

void ZUVBrovSamplerAudioProcessorEditor::showImportFailure (const juce::String& text)
{
    EditorDialogs::get().showMessage (juce::MessageBoxIconType::WarningIcon, "Import", text);
}

// After a floppy image: its programs and samples, extracted beside each other, to pick from.
void ZUVBrovSamplerAudioProcessorEditor::showFloppyImageMenu (const juce::Array<juce::File>& files)
{
    juce::PopupMenu programs, samples;

    for (int i = 0; i < files.size(); ++i)
        (files.getReference (i).hasFileExtension ("p1") ? programs : samples)
            .addItem (i + 1, files.getReference (i).getFileNameWithoutExtension());

    juce::PopupMenu menu;

    if (programs.getNumItems() > 0)
        menu.addSubMenu ("PROGRAMS", programs);

    if (samples.getNumItems() > 0)
        menu.addSubMenu ("SAMPLES", samples);

    EditorDialogs::get().showMenu (menu, juce::PopupMenu::Options().withTargetComponent (&menuButton),
                                   [safe = SafePointer<ZUVBrovSamplerAudioProcessorEditor> (this), files] (int result)
    {
        if (safe != nullptr && result >= 1 && result <= files.size())
            safe->loadFileAsync (files[result - 1], false, {});
    });
}
