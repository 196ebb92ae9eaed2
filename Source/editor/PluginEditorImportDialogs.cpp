// The imports that take more than one step talk to the user here: the Akai disk and CD-ROM image
// path (opening, the partition/volume/program menu, the program load and its stereo question).
// Every long step runs as a loader job; every dialog goes through EditorDialogs.

#include "editor/PluginEditor.h"

#include "core/PluginProcessor.h"
#include "editor/EditorDialogs.h"
#include "formats/AkaiDiskImage.h"

#include <map>

namespace
{
// One submenu per partition that holds programs ("PARTITION 1", ...), in it one submenu per volume
// that holds programs, in it the programs; an item's id is the program's index + 1.
juce::PopupMenu akaiDiskProgramMenu (const AkaiDiskImage& disk)
{
    std::map<size_t, juce::PopupMenu> partitions;

    for (size_t v = 0; v < disk.volumes.size(); ++v)
    {
        const auto& volume = disk.volumes[v];
        juce::PopupMenu programs;

        for (size_t p = 0; p < disk.programs.size(); ++p)
        {
            const auto& program = disk.programs[p];

            if (program.volume == v && program.file < volume.files.size())
                programs.addItem ((int) p + 1, volume.files[program.file].name);
        }

        if (programs.getNumItems() > 0)
            partitions[volume.partition].addSubMenu (volume.name, programs);
    }

    juce::PopupMenu menu;

    for (auto& [partition, volumes] : partitions)
        menu.addSubMenu ("PARTITION " + juce::String ((juce::int64) partition + 1), volumes);

    return menu;
}

struct OpenedDisk
{
    std::shared_ptr<AkaiDiskImage> disk;
    bool opened = false;
};

struct DiskProgramLoad
{
    bool loaded = false;
    bool needsStereoChoice = false;
    juce::String error;
};
} // namespace

//==============================================================================
void ZUVBrovSamplerAudioProcessorEditor::showAkaiDiskBrowser (const juce::File& image)
{
    // The image is opened even when the window has closed meanwhile; only the menu is dropped.
    launchImport (true, [image]
    {
        OpenedDisk result { std::make_shared<AkaiDiskImage>() };
        result.opened = result.disk->open (image);
        return result;
    },
    [this, image] (OpenedDisk result)
    {
        busy = false;
        repaint();

        if (! result.opened)
        {
            EditorDialogs::get().showMessage (juce::MessageBoxIconType::WarningIcon, "Akai CD-ROM", result.disk->error);
            return;
        }

        // The menu keeps the image's path only: a chosen program opens the image again.
        EditorDialogs::get().showMenu (akaiDiskProgramMenu (*result.disk),
                                       juce::PopupMenu::Options().withTargetComponent (&loadButton),
                                       [safe = SafePointer<ZUVBrovSamplerAudioProcessorEditor> (this), image] (int chosen)
        {
            if (safe != nullptr && chosen > 0)
                safe->loadAkaiDiskProgramAsync (image, (unsigned long) (chosen - 1), 0);
        });
    });
}

void ZUVBrovSamplerAudioProcessorEditor::loadAkaiDiskProgramAsync (const juce::File& image, unsigned long programIndex,
                                                                  int stereoMode)
{
    launchImport (false, [&p = processor, image, programIndex, stereoMode]
    {
        DiskProgramLoad result;
        result.loaded = p.loadAkaiDiskProgram (image, (size_t) programIndex, result.error, stereoMode == 2,
                                               stereoMode == 0 ? &result.needsStereoChoice : nullptr);
        return result;
    },
    [this, image, programIndex] (DiskProgramLoad result)
    {
        busy = false;

        if (result.needsStereoChoice)
        {
            EditorDialogs::Request question;
            question.icon = juce::MessageBoxIconType::QuestionIcon;
            question.title = "Akai CD-ROM - Stereo";
            question.text = result.error;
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
