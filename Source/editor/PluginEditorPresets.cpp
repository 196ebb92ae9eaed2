/*
 * Lets the user browse, load, save and name presets from the editor. The preset folder is scanned
 * afresh each time the menu opens or an arrow steps, and a menu result is turned back into a file
 * by its offset from a base id. currentPresetFile links the paths: a successful load or save sets
 * it, clearing empties it, and stepping starts from it. Menus, choosers and questions answer
 * through callbacks, which hold a SafePointer because the editor may be gone by then.
 */
#include "editor/PluginEditor.h"

#include "core/PluginProcessor.h"
#include "editor/EditorDialogs.h"
#include "editor/EditorPalette.h"
#include "editor/EditorSettings.h"
#include "editor/PresetFolderTree.h"

namespace
{
// Matched without regard to case. The chooser pattern in choosePresetFile lists the same
// extensions, so the two must change together.
constexpr const char* readablePresetExtensions[] { ".RUVOZEVI", ".ZUV" };

// Holds the user's choice of folder: choosePresetFolder writes it and getPresetDirectory reads it
// back.
juce::File selectedPresetDirectoryFile()
{
    return zuvSettings::folder().getChildFile ("preset-directory.txt");
}

// The preset choosers start in the preset folder, else where the chooser itself starts.
EditorDialogs::ChooserRequest presetChooser (const juce::String& title, const juce::String& patterns, int flags)
{
    const auto folder = ZUVBrovSamplerAudioProcessorEditor::getPresetDirectory();
    return { title, folder.isDirectory() ? folder : juce::File(), patterns, juce::FileBrowserComponent::openMode | flags };
}

PresetFolderTree readPresetTree (const juce::File& folder)
{
    return PresetFolderTree::read (folder, ZUVBrovSamplerAudioProcessorEditor::isSupportedPresetFile);
}

// Walks depth first with one nextId and one files array shared by all levels, so an item's id
// minus the first id is its index in files. With two presets in a sub-folder and one in the folder
// itself, the ids run first, first + 1, first + 2, and files[2] is the folder's own preset. This
// holds only if files starts empty.
void addPresetTreeItems (const PresetFolderTree& tree, juce::PopupMenu& menu, int& nextId, juce::Array<juce::File>& files)
{
    for (const auto& sub : tree.subFolders)
    {
        juce::PopupMenu subMenu;
        addPresetTreeItems (sub, subMenu, nextId, files);

        if (subMenu.getNumItems() > 0)
        {
            juce::PopupMenu::Item item (sub.folder.getFileName());
            item.subMenu = std::make_unique<juce::PopupMenu> (std::move (subMenu));
            item.colour = EditorPalette::blue;
            menu.addItem (std::move (item));
        }
    }

    for (const auto& file : tree.presets)
    {
        // The id step and the add below belong together: skipping either for one file would make
        // every later item load the wrong preset.
        menu.addItem (nextId++, file.getFileNameWithoutExtension(), true, false);
        files.add (file);
    }
}
} // namespace

//==============================================================================
bool ZUVBrovSamplerAudioProcessorEditor::isSupportedPresetFile (const juce::File& file)
{
    // Also turns away a folder whose name happens to end in a preset extension.
    if (! file.existsAsFile())
        return false;

    for (const auto* extension : readablePresetExtensions)
        if (file.getFileExtension().equalsIgnoreCase (extension))
            return true;

    return false;
}

juce::File ZUVBrovSamplerAudioProcessorEditor::getPresetDirectory()
{
    if (const auto chosen = zuvSettings::readFolder (selectedPresetDirectoryFile()))
        return *chosen;

    // The default folder is neither created nor checked here, so a caller must be ready for one
    // that doesn't exist.
    return juce::File::getSpecialLocation (juce::File::userDocumentsDirectory).getChildFile ("ZUV").getChildFile ("Presets_ZUV");
}

// Appends to `out` without clearing it, in the same order as the menu lists the files.
void ZUVBrovSamplerAudioProcessorEditor::collectPresetFiles (const juce::File& folder, juce::Array<juce::File>& out)
{
    readPresetTree (folder).appendFiles (out);
}

void ZUVBrovSamplerAudioProcessorEditor::showPresetFolderMenu (const juce::File& folder, juce::PopupMenu& menu, int& nextId,
                                                               juce::Array<juce::File>& files) const
{
    addPresetTreeItems (readPresetTree (folder), menu, nextId, files);
}

//==============================================================================
juce::PopupMenu ZUVBrovSamplerAudioProcessorEditor::createPresetMenu (juce::Array<juce::File>& files) const
{
    // Ids 1 to 4 are fixed entries, while bank and preset entries count up from their own base
    // ids. showPresetMenu decodes the result, so a new entry needs a matching branch there.
    juce::PopupMenu menu;
    menu.addItem (2, "LOAD AUDIO...");
    menu.addItem (3, "LOAD PRESET...");

    if (keptConverterBank != nullptr)
    {
        juce::PopupMenu bankMenu;

        // The id carries the position in the bank: its third file gets firstConvertedBankItemId +
        // 2.
        for (int i = 0; i < keptConverterBank->files.size(); ++i)
            bankMenu.addItem (firstConvertedBankItemId + i, keptConverterBank->files[i].getFileNameWithoutExtension());

        menu.addSubMenu ("XPJ SAMPLE BANKS", bankMenu);
    }

    menu.addSeparator();

    int nextId = firstPresetItemId;
    const auto folder = getPresetDirectory();

    if (folder.isDirectory())
        showPresetFolderMenu (folder, menu, nextId, files);

    // Reached both when the folder is missing and when it holds no presets; the item is disabled,
    // so it only informs.
    if (files.isEmpty())
        menu.addItem (1, "NO RUVOZEVI PRESETS", false, false);

    menu.addSeparator();
    menu.addItem (4, "SELECT PRESET FOLDER...");
    return menu;
}

void ZUVBrovSamplerAudioProcessorEditor::showPresetMenu()
{
    // The callback captures its own copy of this list. A chosen id therefore still means the file
    // shown under it, even if the folder's contents change while the menu is open.
    juce::Array<juce::File> files;
    auto menu = createPresetMenu (files);

    // The callback holds the bank, so it outlives the menu.
    EditorDialogs::get().showMenu (std::move (menu), juce::PopupMenu::Options().withTargetComponent (&loadButton),
                                   [safeThis = SafePointer<ZUVBrovSamplerAudioProcessorEditor> (this), files,
                                    bank = keptConverterBank] (int result)
                                   {
                                       if (safeThis == nullptr)
                                           return;

                                       // Both ranges are checked at their upper end too, so an id
                                       // past the last entry never becomes an index. Subtracting
                                       // the base undoes the numbering done in createPresetMenu.
                                       if (bank != nullptr && result >= firstConvertedBankItemId
                                           && result < firstConvertedBankItemId + bank->files.size())
                                           safeThis->loadConvertedPreset (bank, result - firstConvertedBankItemId);
                                       else if (result == 4)
                                           safeThis->choosePresetFolder();
                                       else if (result == 3)
                                           safeThis->choosePresetFile();
                                       else if (result == 2)
                                           safeThis->loadClicked();
                                       else if (result >= firstPresetItemId && result < firstPresetItemId + files.size())
                                           safeThis->loadPresetFile (files[result - firstPresetItemId]);
                                   });
}

void ZUVBrovSamplerAudioProcessorEditor::loadPresetFile (const juce::File& file)
{
    // A failed load returns before currentPresetFile changes, so the arrows go on stepping from
    // the earlier preset.
    if (! processor.loadPreset (file))
    {
        // The processor's status text serves as the reason; when it is empty, the message shows
        // the file name alone.
        const auto reason = processor.getStatusText();
        EditorDialogs::get().showMessage (juce::MessageBoxIconType::WarningIcon, "Preset could not be loaded",
                                          file.getFileName() + (reason.isNotEmpty() ? "\n" + reason : juce::String()));
        return;
    }

    returnToMainWaveformView();
    currentPresetFile = file;
    refreshLabels();
    showDiskActivity();
    repaint();
}

void ZUVBrovSamplerAudioProcessorEditor::loadAdjacentPreset (int delta)
{
    returnToMainWaveformView();

    juce::Array<juce::File> list;
    // Same folder and order as the menu, so the arrows move through the presets as they are listed
    // there.
    collectPresetFiles (getPresetDirectory(), list);

    if (list.isEmpty())
        return;

    // Looks for the full path first, because presets in different sub-folders may share a name.
    // Each loop stops at its first match, and −1 means not found.
    int current = -1;

    for (int i = 0; i < list.size() && current < 0; ++i)
        if (list[i].getFullPathName().equalsIgnoreCase (currentPresetFile.getFullPathName()))
            current = i;

    // Falls back on the preset's name when the path isn't in the list, for instance after the file
    // was moved. If several files share the name, the first in browsing order counts as current.
    const auto presetName = processor.getPresetName();

    for (int i = 0; i < list.size() && current < 0; ++i)
        if (list[i].getFileNameWithoutExtension().equalsIgnoreCase (presetName))
            current = i;

    // Without a known current preset, forward starts at the first file and back at the last.
    const int len = list.size();
    const int from = current >= 0 ? current : (delta > 0 ? -1 : 0);
    // The remainder of a negative number is negative in C++, hence the added len and second
    // remainder. With 5 files, stepping back from 0 gives −1, then 4; stepping forward from 4
    // gives 0. With no current preset and delta −1, `from` is 0, which also leads to 4.
    const int next = (((delta + from) % len) + len) % len;
    loadPresetFile (list[next]);
}

void ZUVBrovSamplerAudioProcessorEditor::choosePresetFile()
{
    const auto request = presetChooser ("Load ZUV preset", "*.RUVOZEVI;*.ZUV", juce::FileBrowserComponent::canSelectFiles);

    EditorDialogs::get().choose (request, [safeThis = SafePointer<ZUVBrovSamplerAudioProcessorEditor> (this)] (const juce::Array<juce::File>& results)
    {
        // The result is checked again for existence and extension, and anything else is ignored
        // without a message.
        if (safeThis != nullptr && ! results.isEmpty() && isSupportedPresetFile (results.getFirst()))
            safeThis->loadPresetFile (results.getFirst());
    });
}

void ZUVBrovSamplerAudioProcessorEditor::choosePresetFolder()
{
    const auto request = presetChooser ("Select ZUV preset folder", "*", juce::FileBrowserComponent::canSelectDirectories);

    EditorDialogs::get().choose (request, [safeThis = SafePointer<ZUVBrovSamplerAudioProcessorEditor> (this)] (const juce::Array<juce::File>& results)
    {
        if (safeThis == nullptr || results.isEmpty() || ! results.getFirst().isDirectory())
            return;

        const auto folder = results.getFirst();
        juce::Array<juce::File> presets;
        // The folder is scanned before it is stored, so one without presets is refused and the
        // earlier choice stays in force.
        collectPresetFiles (folder, presets);

        if (presets.isEmpty())
        {
            EditorDialogs::get().showMessage (juce::MessageBoxIconType::WarningIcon, "Presets", "This folder contains no ZUV preset files.");
            return;
        }

        // Must come before the menu opens, since the menu asks getPresetDirectory for its folder
        // and that reads this setting.
        zuvSettings::writeFolder (selectedPresetDirectoryFile(), folder);
        safeThis->showPresetMenu();
    });
}

//==============================================================================
void ZUVBrovSamplerAudioProcessorEditor::savePresetClicked()
{
    // Characters not allowed in file names are dropped, which can leave nothing; an empty name and
    // the initial patch's name both become a neutral suggestion.
    auto name = juce::File::createLegalFileName (processor.getPresetName().trim());

    if (name.isEmpty() || name == "INIT PATCH")
        name = "NEW PRESET";

    EditorDialogs::ChooserRequest request;
    request.title = "Save preset in ZUV bank";
    request.initialFileOrFolder = getPresetDirectory().getChildFile (name + presetExtension);
    request.patterns = juce::String ("*") + presetExtension;
    request.flags = juce::FileBrowserComponent::saveMode | juce::FileBrowserComponent::canSelectFiles
                  | juce::FileBrowserComponent::warnAboutOverwriting;

    EditorDialogs::get().choose (request, [safeThis = SafePointer<ZUVBrovSamplerAudioProcessorEditor> (this)] (const juce::Array<juce::File>& results)
    {
        if (safeThis == nullptr || results.isEmpty() || results.getFirst() == juce::File())
            return;

        // Preset files are named in upper case with our extension, whatever was typed.
        const auto chosen = results.getFirst();
        // With "my kick" typed, the file becomes "MY KICK" plus presetExtension, in the folder
        // that was chosen.
        const auto final = chosen.getSiblingFile (chosen.getFileNameWithoutExtension().toUpperCase() + presetExtension);

        // The chooser asked about the name as typed; another existing file is asked about here.
        if (final != chosen && final.exists())
        {
            EditorDialogs::Request question;
            question.icon = juce::MessageBoxIconType::QuestionIcon;
            question.title = "Replace preset?";
            question.text = final.getFileName() + " already exists in " + final.getParentDirectory().getFullPathName()
                          + ". Do you want to replace it?";
            question.buttons = { { "Replace", 1, juce::KeyPress (juce::KeyPress::returnKey) },
                                 { "Cancel", 0, juce::KeyPress (juce::KeyPress::escapeKey) } };

            // The answer arrives later, so this path returns at once and leaves the writing to the
            // callback. The callback keeps its own copy of `final`, and any result but Replace
            // writes nothing.
            EditorDialogs::get().show (question, [safeThis, final] (int result, int)
            {
                if (safeThis != nullptr && result == 1)
                    safeThis->writePresetFile (final);
            });
            return;
        }

        safeThis->writePresetFile (final);
    });
}

// On success the saved file becomes the current preset, so the arrows step from it; on failure the
// earlier one stays.
void ZUVBrovSamplerAudioProcessorEditor::writePresetFile (const juce::File& file)
{
    if (! processor.savePreset (file))
    {
        const auto reason = processor.getStatusText();
        EditorDialogs::get().showMessage (juce::MessageBoxIconType::WarningIcon, "Preset was not saved",
                                          file.getFileName() + "\n" + (reason.isNotEmpty() ? reason : "The preset could not be written."));
        return;
    }

    currentPresetFile = file;
    refreshLabels();
}

//==============================================================================
bool ZUVBrovSamplerAudioProcessorEditor::isPresetNameEditing() const
{
    // The text editor's visibility is the editing state itself; no separate flag has to be kept in
    // step with it.
    return presetNameEditor.isVisible();
}

void ZUVBrovSamplerAudioProcessorEditor::beginPresetNameEditing()
{
    // Starting again while editing would replace the typed text with the label's.
    if (presetNameEditor.isVisible())
        return;

    // `false` keeps the editor from sending a text-change notification for text the user didn't
    // type.
    presetNameEditor.setText (presetNameLabel.getText(), false);

    // These controls give way to the editing controls shown next. finishPresetNameEditing swaps
    // the same two groups back, so a control added to one list must be added there too.
    for (auto* control : std::initializer_list<juce::Component*> { &presetNameLabel, &saveButton, &previousButton, &nextButton })
        control->setVisible (false);

    for (auto* control : std::initializer_list<juce::Component*> { &presetNameEditor, &clearButton, &okButton })
        control->setVisible (true);

    // Comes after the editor is made visible, because a hidden component can't take the keyboard
    // focus.
    presetNameEditor.grabKeyboardFocus();
    presetNameEditor.selectAll();
    repaint();
}

void ZUVBrovSamplerAudioProcessorEditor::renamePreset()
{
    beginPresetNameEditing();
}

void ZUVBrovSamplerAudioProcessorEditor::finishPresetNameEditing (bool accept)
{
    // A repeated call finds the editor hidden and does nothing, so a name is set at most once per
    // edit.
    if (! presetNameEditor.isVisible())
        return;

    if (accept)
    {
        const auto typed = presetNameEditor.getText().trim();

        // A blank entry keeps the old name, yet editing still ends as usual.
        if (typed.isNotEmpty())
            processor.setPresetName (typed);
    }

    for (auto* control : std::initializer_list<juce::Component*> { &presetNameEditor, &clearButton, &okButton })
        control->setVisible (false);

    for (auto* control : std::initializer_list<juce::Component*> { &presetNameLabel, &saveButton, &previousButton, &nextButton })
        control->setVisible (true);

    refreshLabels();
    repaint();
}

void ZUVBrovSamplerAudioProcessorEditor::clearClicked()
{
    returnToMainWaveformView();
    // An empty file matches no path in the list, so the next arrow step can find its place only by
    // preset name.
    currentPresetFile = juce::File();
    processor.clearSample();
    processor.refreshVoiceParameters();
    refreshLabels();
    updateKarvoButton();
    repaint();
}
