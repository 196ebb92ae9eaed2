// The imports that take more than one step talk to the user here: the external converter (the MPC
// project question, the conversion, the choice of a program and its load), the Akai disk and
// CD-ROM image path (opening, the partition/volume/program menu, the program load and its stereo
// question), the Kontakt instrument path with its recovery questions, and the offer to install the
// converter. Every long step, the Kontakt mapping tool included, runs as a loader job; every dialog
// goes through EditorDialogs.

#include "editor/PluginEditor.h"

#include "core/PluginProcessor.h"
#include "editor/ConverterInstallLaunch.h"
#include "editor/EditorDialogs.h"
#include "editor/ImportRouting.h"
#include "formats/AkaiDiskImage.h"
#include "formats/ConverterInstallation.h"
#include "formats/ConverterLocation.h"
#include "formats/KontaktSamplePaths.h"

#include <algorithm>
#include <map>

namespace
{
// One submenu per partition that holds programs ("PARTITION 1", ...), in it one submenu per volume
// that holds programs, in it the programs; an item's id is the program's index + 1.
juce::PopupMenu akaiDiskProgramMenu (const AkaiDiskImage& disk)
{
    // Keyed by partition number, so the submenus come out in ascending order whatever order the
    // volumes are stored in.
    std::map<size_t, juce::PopupMenu> partitions;

    for (size_t v = 0; v < disk.volumes.size(); ++v)
    {
        const auto& volume = disk.volumes[v];
        juce::PopupMenu programs;

        for (size_t p = 0; p < disk.programs.size(); ++p)
        {
            const auto& program = disk.programs[p];

            // The second test guards the index into volume.files. A program that fails it is left
            // out, but the ids of the others do not shift, because they come from p and not from
            // the menu position.
            if (program.volume == v && program.file < volume.files.size())
                programs.addItem ((int) p + 1, volume.files[program.file].name);
        }

        // The map's operator[] creates the partition entry on first use, so asking for it only
        // here keeps a partition without programs out of the menu.
        if (programs.getNumItems() > 0)
            partitions[volume.partition].addSubMenu (volume.name, programs);
    }

    juce::PopupMenu menu;

    // Partitions count from zero in the image data and from one on screen: partition 0 reads
    // "PARTITION 1".
    for (auto& [partition, volumes] : partitions)
        menu.addSubMenu ("PARTITION " + juce::String ((juce::int64) partition + 1), volumes);

    return menu;
}

// Result of opening an image on the job. A null disk means failure, and error then holds the text
// to show.
struct OpenedDisk
{
    std::shared_ptr<AkaiDiskImage> disk;
    juce::String error;
};

// Outcome of one program load, read in the order question, success, failure. When
// needsStereoChoice is set, error carries the text of the question instead of a failure.
struct DiskProgramLoad
{
    bool loaded = false;
    bool needsStereoChoice = false;
    juce::String error;
};

// Taken on the job straight after the load, so the completion decides on the text that belongs to
// this load. Besides being shown, status is searched for bracketed tags that select the next step.
struct KontaktLoad
{
    bool loaded = false;
    juce::String status; // the Kontakt status text, copied under the processor lock
};

using Button = EditorDialogs::Request::Button;

// The result is the number the dialog's callback receives when the button is clicked or Return is
// pressed.
Button returnKeyButton (const juce::String& text, int result)
{
    return { text, result, juce::KeyPress (juce::KeyPress::returnKey) };
}

Button escapeKeyButton (const juce::String& text, int result)
{
    return { text, result, juce::KeyPress (juce::KeyPress::escapeKey) };
}

// The programs of a bank as their paths inside its folder, without ".sfz".
juce::StringArray convertedProgramNames (const ZUVBrovSamplerAudioProcessor::ConvertedBank& bank)
{
    // The order must stay that of bank.files: the position picked in the dialog is used directly
    // as an index into that array by loadConvertedPreset.
    juce::StringArray names;

    // Four characters are cut whatever they are, so this relies on each file ending in a dot and
    // three letters: "Drums/Kit 1.sfz" becomes "Drums/Kit 1".
    for (const auto& file : bank.files)
        names.add (file.getRelativePathFrom (bank.folder).dropLastCharacters (4));

    return names;
}

// Whether the installer has something to install from: the system-wide copy, or a download it
// can verify.
bool converterCanBeInstalled()
{
    const auto platform = zuvMoss::InstallationPlatform::current();
    // An empty checksum counts as no download for this platform, which leaves only the system-wide
    // copy as a source.
    return zuvMoss::executableIn (platform.systemApplication).existsAsFile() || platform.publishedSha256.isNotEmpty();
}

juce::String converterInstallOffer()
{
   #if JUCE_MAC
    juce::String where = "ZUV will use the copy in Applications if available. Otherwise it will download version 20.3.0 "
                         "(internet connection and macOS 13.3 or later required).";
   #else
    juce::String where = "ZUV will use the ConvertWithMoss for Linux installed in "
                       + zuvMoss::systemApplication().getFullPathName()
                       + " if available. Otherwise it will download ConvertWithMoss 20.3.0 for Linux (internet "
                         "connection required).";
   #endif

    // "Neither" refers to the two sources named in the text above, so this sentence has to follow
    // them.
    if (! converterCanBeInstalled())
        where += " Neither is possible on this computer: install ConvertWithMoss yourself and set "
                 "ZUV_CONVERTWITHMOSS_PATH to its executable.";

    return "Install ConvertWithMoss for ZUV?\n\n" + where
         + " After installation, ZUV will convert supported instruments automatically.\n\n"
           "ConvertWithMoss is licensed under the LGPLv3. Source code: https://github.com/git-moss/ConvertWithMoss";
}

// The folder that holds every one of the files: climbing from the first one's folder to the root.
juce::File commonFolderOf (const juce::Array<juce::File>& files)
{
    // Expects at least one file; the caller checks for an empty list first. With /a/b/x.wav and
    // /a/c/y.wav the climb starts at /a/b, which does not hold y.wav, and ends at /a.
    for (auto folder = files.getFirst().getParentDirectory();; folder = folder.getParentDirectory())
    {
        // Folders that do not exist are climbed past, so a result that is not empty can be opened
        // by a chooser. Files count at any depth below the folder.
        const auto holdsAll = folder.isDirectory()
                           && std::all_of (files.begin(), files.end(), [&] (const juce::File& f) { return f.isAChildOf (folder); });

        if (holdsAll)
            return folder;

        // Tested after holdsAll, so the root itself can still be the answer. A root is its own
        // parent in JUCE, and without this exit files on different drives would keep the loop
        // running forever.
        if (folder.isRoot())
            return {};
    }
}
} // namespace

//==============================================================================
void ZUVBrovSamplerAudioProcessorEditor::showAkaiDiskBrowser (const juce::File& image)
{
    // The image is opened even when the window has closed meanwhile; only the menu is dropped.
    launchImport (true, [image, &jobs = processor.getBackgroundJobs()]
    {
        // The opener gets a way to ask whether the jobs are being cancelled, so a long read can be
        // abandoned. The reference is to the processor's job object, not to anything owned by the
        // window.
        auto opened = AkaiDiskImage::open (image, [&jobs] { return jobs.isCancelling(); });

        if (! opened)
            return OpenedDisk { nullptr, opened.error };

        // The image is moved into shared ownership, so passing the result on copies a pointer and
        // not the volume and program lists.
        return OpenedDisk { std::make_shared<AkaiDiskImage> (std::move (*opened.data)), {} };
    },
    [this, image] (OpenedDisk result)
    {
        // Cleared before the error return below, so a failed open does not leave the window busy
        // and blocking later converter imports.
        busy = false;
        repaint();

        if (result.disk == nullptr)
        {
            EditorDialogs::get().showMessage (juce::MessageBoxIconType::WarningIcon, "Akai CD-ROM", result.error);
            return;
        }

        // The menu keeps the image's path only: a chosen program opens the image again.
        EditorDialogs::get().showMenu (akaiDiskProgramMenu (*result.disk),
                                       juce::PopupMenu::Options().withTargetComponent (&loadButton),
                                       [safe = SafePointer<ZUVBrovSamplerAudioProcessorEditor> (this), image] (int chosen)
        {
            // A dismissed menu gives 0. Otherwise the id is turned back into an index, 1 to
            // program 0, and the final 0 says that the stereo question has not been answered yet.
            if (safe != nullptr && chosen > 0)
                safe->loadAkaiDiskProgramAsync (image, (unsigned long) (chosen - 1), 0);
        });
    });
}

// stereoMode is 0 while undecided, 1 for the program as it is and 2 to rebuild stereo. A load
// started with 0 may come back with a question, and the answer starts the same load again with 1
// or 2.
void ZUVBrovSamplerAudioProcessorEditor::loadAkaiDiskProgramAsync (const juce::File& image, unsigned long programIndex,
                                                                  int stereoMode)
{
    launchImport (false, [&p = processor, image, programIndex, stereoMode]
    {
        DiskProgramLoad result;
        // The flag's address is passed only while the mode is undecided. The second pass hands
        // over nullptr, so it cannot raise the question again.
        result.loaded = p.loadAkaiDiskProgram (image, (size_t) programIndex, result.error, stereoMode == 2,
                                               stereoMode == 0 ? &result.needsStereoChoice : nullptr);
        return result;
    },
    [this, image, programIndex] (DiskProgramLoad result)
    {
        busy = false;

        // Has to be tested before the failure branch, which would otherwise show the question's
        // text as an error.
        if (result.needsStereoChoice)
        {
            EditorDialogs::Request question;
            question.icon = juce::MessageBoxIconType::QuestionIcon;
            question.title = "Akai CD-ROM - Stereo";
            question.text = result.error;
            // The button results double as the stereoMode of the next call, so these numbers must
            // change together with the tests in loadAkaiDiskProgramAsync.
            question.buttons = { { "Original program", 1 }, { "Rebuild stereo", 2 }, { "Cancel", 0 } };

            EditorDialogs::get().show (question, [safe = SafePointer<ZUVBrovSamplerAudioProcessorEditor> (this), image,
                                                  programIndex] (int answer, int)
            {
                if (safe != nullptr && (answer == 1 || answer == 2))
                    safe->loadAkaiDiskProgramAsync (image, programIndex, answer);
            });
        }
        else if (result.loaded)
        {
            refreshAfterLoad();
        }
        else
        {
            EditorDialogs::get().showMessage (juce::MessageBoxIconType::WarningIcon, "Akai CD-ROM", result.error);
        }

        repaint();
    });
}

//==============================================================================
void ZUVBrovSamplerAudioProcessorEditor::showConvertedBank (const juce::File& file, const juce::String& familyHint, int mode)
{
    // A request that arrives while the window is busy is dropped, not queued. Callers that
    // continue into this method must clear busy first.
    if (busy)
        return;

    // An MPC project asks first what to import; the window shows itself busy meanwhile.
    if (mode == 0 && importRouting::extensionOf (file) == "xpj" && (familyHint.isEmpty() || familyHint == "mpc"))
    {
        // Set by hand because no job is running yet. The dialog's callback has to undo it for
        // every answer, Cancel included.
        busy = true;
        repaint();

        EditorDialogs::Request question;
        question.title = "Import MPC project";
        question.text = file.getFileName();
        // The order of the entries matters: the callback turns entry 0 into mode 2 and entry 1
        // into mode 1.
        question.choice = EditorDialogs::Request::Choice {
            "mode", "Import", { "All project samples - one per key", "Program - original mapping" }, 0 };
        question.buttons = { returnKeyButton ("Continue", 1), escapeKeyButton ("Cancel", 0) };

        EditorDialogs::get().show (question, [safe = SafePointer<ZUVBrovSamplerAudioProcessorEditor> (this), file,
                                              familyHint] (int result, int choice)
        {
            if (safe == nullptr)
                return;

            // Must come before the call below, which would otherwise return at once on its busy
            // test.
            safe->busy = false;
            safe->repaint();

            // Passes 1 or 2 and not 0, so the second call skips the question and goes on to the
            // conversion.
            if (result == 1)
                safe->showConvertedBank (file, familyHint, choice == 0 ? 2 : 1);
        });
        return;
    }

    // Created before the job and shared by both lambdas: the job fills it in, and the completion
    // reads it once the job has finished.
    auto bank = std::make_shared<ZUVBrovSamplerAudioProcessor::ConvertedBank>();

    launchImport (true, [&p = processor, file, familyHint, bank, mode]
    {
        // Only mode 2 asks for the project's samples. Mode 0, which gets this far for files that
        // need no question, converts in the same way as mode 1.
        return p.prepareConvertedBank (file, familyHint, *bank, mode == 2);
    },
    [this, file, familyHint, bank] (bool prepared)
    {
        // loadConvertedPreset refuses to run while busy, so this has to be cleared before the
        // single-program case below.
        busy = false;
        repaint();

        if (prepared)
        {
            // With a single program there is nothing to choose, so it is loaded straight away.
            if (bank->files.size() == 1)
                loadConvertedPreset (bank, 0);
            else
                showConvertedBankChoice (file, bank);
        }
        else if (zuvMoss::executable().existsAsFile())
        {
            // The converter is present, so installing it would not help; the processor's status
            // gives the reason.
            showImportFailure (processor.getStatusText());
        }
        else
        {
            // Passing true and the same hint sends the file back along the converter route once
            // the installation is done.
            installConvertWithMoss (file, true, familyHint);
        }
    });
}

void ZUVBrovSamplerAudioProcessorEditor::showConvertedBankChoice (const juce::File& file,
                                                                  std::shared_ptr<ZUVBrovSamplerAudioProcessor::ConvertedBank> bank)
{
    EditorDialogs::Request choice;
    choice.title = bank->projectSamples ? "Select sample bank" : "Select preset";
    choice.text = file.getFileName() + (bank->projectSamples ? " - " + juce::String (bank->sampleCount) + " samples" : juce::String());
    // The trailing 0 preselects the first program. The index handed to the callback counts in the
    // order of these names.
    choice.choice = EditorDialogs::Request::Choice { "preset", "Preset", convertedProgramNames (*bank), 0 };
    choice.buttons = { returnKeyButton ("Load", 1), escapeKeyButton ("Cancel", 0) };

    EditorDialogs::get().show (choice, [safe = SafePointer<ZUVBrovSamplerAudioProcessorEditor> (this), bank] (int result, int index)
    {
        // The callback holds the bank as well, which keeps the converted files in place while the
        // user is still choosing.
        if (safe != nullptr && result == 1)
            safe->loadConvertedPreset (bank, index);
    });
}

void ZUVBrovSamplerAudioProcessorEditor::loadConvertedPreset (std::shared_ptr<ZUVBrovSamplerAudioProcessor::ConvertedBank> bank,
                                                             int index)
{
    // Busy is tested again because another import may have started while the choice was open.
    if (bank == nullptr || index < 0 || index >= bank->files.size() || busy)
        return;

    // The job and its result hold the bank, so its folder lives until the program has loaded.
    launchImport (false, [&p = processor, bank, index] { return p.loadSample (bank->files[index], true, bank->folder); },
                  [this, bank] (bool loaded)
    {
        busy = false;

        if (loaded)
        {
            // A bank of project samples is held beyond the load, replacing the one held before.
            // Loading any other bank leaves keptConverterBank as it was.
            if (bank->projectSamples)
                keptConverterBank = bank;

            refreshAfterLoad();
        }
        else
        {
            const auto reason = processor.getStatusText();
            showImportFailure ("Unable to load the selected preset." + (reason.isNotEmpty() ? "\n" + reason : juce::String()));
        }

        repaint();
    });
}

// The three arguments describe the import that led here. They are carried through the offer and
// the installation so that the same import can be repeated afterwards.
void ZUVBrovSamplerAudioProcessorEditor::installConvertWithMoss (const juce::File& pendingFile, bool viaConverter,
                                                                juce::String familyHint)
{
    EditorDialogs::Request offer;
    offer.icon = juce::MessageBoxIconType::QuestionIcon;
    offer.title = "ConvertWithMoss";
    offer.text = converterInstallOffer();
    offer.buttons = { { "Install", 1 }, { "Cancel", 0 } };

    EditorDialogs::get().show (offer, [safe = SafePointer<ZUVBrovSamplerAudioProcessorEditor> (this), pendingFile,
                                       viaConverter, familyHint] (int result, int)
    {
        if (safe == nullptr || result != 1)
            return;

        converterInstallLaunch::start ([safe, pendingFile, viaConverter, familyHint] (bool installed, juce::String message)
        {
            // Checked a second time because the window may have closed while the installation was
            // running.
            if (safe == nullptr)
                return;

            // The file may have gone in the meantime. If it is still there the import simply
            // continues; otherwise the user is told that the installation worked.
            if (installed && pendingFile.existsAsFile())
                safe->loadFileAsync (pendingFile, viaConverter, familyHint);
            else if (installed)
                EditorDialogs::get().showMessage (juce::MessageBoxIconType::InfoIcon, "ConvertWithMoss",
                                                  "Installation complete. Extended import is ready.");
            else
                EditorDialogs::get().showMessage (juce::MessageBoxIconType::WarningIcon, "ConvertWithMoss", message);
        });
    });
}

//==============================================================================
void ZUVBrovSamplerAudioProcessorEditor::showKontaktInstrumentBrowser (const juce::File& instrument)
{
    // The first attempt names no group and no sample folder and does not use recovery. The
    // completion of that load decides whether a folder is needed.
    loadKontaktInstrumentGroupAsync (instrument, {}, juce::File(), false);
}

// May run several times for one instrument. A failure can lead to the folder chooser, which calls
// this again with the chosen folder, and with recovery set if the user agreed to estimated
// mapping.
void ZUVBrovSamplerAudioProcessorEditor::loadKontaktInstrumentGroupAsync (const juce::File& instrument, const juce::String& group,
                                                                         const juce::File& samplesFolder, bool recovery)
{
    launchImport (true, [&p = processor, instrument, group, samplesFolder, recovery]
    {
        KontaktLoad result;
        result.loaded = p.loadKontaktInstrumentGroup (instrument, group, samplesFolder, recovery);
        result.status = p.getKontaktImportMessage();
        return result;
    },
    [this, instrument, group, samplesFolder, recovery] (KontaktLoad result)
    {
        busy = false;
        const auto& status = result.status;

        if (result.loaded)
        {
            refreshAfterLoad();
        }
        else if (! recovery && status.contains ("[mapping-unavailable]"))
        {
            // Offered only outside recovery, so a recovery attempt that reports the same tag does
            // not bring the question up again.
            EditorDialogs::Request question;
            question.icon = juce::MessageBoxIconType::WarningIcon;
            question.title = "Kontakt - recovery import";
            question.text = "This NKI's mapping cannot be read. Import samples from a folder instead?\n\n"
                            "Root notes and key ranges will be estimated, not restored from the Kontakt preset. "
                            "Choose only this instrument's folder (160 samples maximum).";
            question.buttons = { { "Choose folder", 1 }, { "Cancel", 0 } };

            EditorDialogs::get().show (question, [safe = SafePointer<ZUVBrovSamplerAudioProcessorEditor> (this), instrument,
                                                  group] (int answer, int)
            {
                if (safe != nullptr && answer == 1)
                    safe->chooseKontaktSamplesDirectory (instrument, group, true);
            });
        }
        else if ((! samplesFolder.isDirectory() && status.contains ("[sample-access]"))
                 || status.containsIgnoreCase ("Operation not permitted") || status.containsIgnoreCase ("Permission denied"))
        {
            // The sample-access tag leads here only until a folder has been given, after which it
            // counts as a failure. The two permission messages lead here even then, so another
            // folder can be tried.
            chooseKontaktSamplesDirectory (instrument, group, recovery);
        }
        else
        {
            showImportFailure ("Unable to load " + instrument.getFileName() + ".\n" + status);
        }

        repaint();
    });
}

void ZUVBrovSamplerAudioProcessorEditor::chooseKontaktSamplesDirectory (const juce::File& instrument, const juce::String& group,
                                                                       bool recovery)
{
    // The mapping tool runs as a job: it may take seconds, and the window stays live meanwhile.
    launchImport (false, [&p = processor, instrument]
    {
        // The result only decides where the chooser opens; the user still confirms or changes the
        // folder.
        const auto mapped = p.getKontaktMappedSampleFiles (instrument, nullptr);

        if (! mapped.isEmpty())
        {
            const auto common = commonFolderOf (mapped);
            // An empty file means that the samples share no folder, for instance when they lie on
            // two drives. The instrument's own folder is used then.
            return common != juce::File() ? common : instrument.getParentDirectory();
        }

        // Without a mapping the first candidate root is the best start known. The list may be
        // empty, so it is tested before front() is called.
        const auto roots = KontaktSamplePaths::candidateRoots (instrument);
        return roots.empty() ? instrument.getParentDirectory() : roots.front();
    },
    [this, instrument, group, recovery] (juce::File start)
    {
        busy = false;
        repaint();

        // For "Piano.nki" this is the folder "Samples/Piano Samples" next to the instrument.
        const auto beside = instrument.getSiblingFile ("Samples").getChildFile (instrument.getFileNameWithoutExtension() + " Samples");

        // Takes precedence over the job's suggestion in recovery only, where the user was asked to
        // pick this one instrument's folder and not a wider one.
        if (recovery && beside.isDirectory())
            start = beside;

        EditorDialogs::ChooserRequest request;
        // Built after start is final, so the name in the title is that of the folder the chooser
        // opens in.
        request.title = (recovery ? "Choose samples for approximate recovery: " : "Confirm access to Kontakt samples: ")
                      + start.getFileName();
        request.initialFileOrFolder = start;
        request.flags = juce::FileBrowserComponent::openMode | juce::FileBrowserComponent::canSelectDirectories;

        EditorDialogs::get().choose (request, [safe = SafePointer<ZUVBrovSamplerAudioProcessorEditor> (this), instrument, group,
                                               recovery] (const juce::Array<juce::File>& chosen)
        {
            // A cancelled chooser gives an empty list, and the import ends there without a
            // message.
            if (safe == nullptr || chosen.isEmpty() || ! chosen.getReference (0).isDirectory())
                return;

            // The next import chooser opened from loadClickedForType starts in this folder too.
            rememberImportDirectory (chosen.getReference (0));
            // Repeats the load with recovery unchanged. Since samplesFolder is now a directory,
            // the sample-access tag alone cannot open this chooser again.
            safe->loadKontaktInstrumentGroupAsync (instrument, group, chosen.getReference (0), recovery);
        });
    });
}
