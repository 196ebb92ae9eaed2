/*
 * Builds the main menu, shows it at the menu button and acts on the entry chosen. The menu is made
 * anew for each showing, so its ticks and the converter entry's wording follow the state of that
 * moment. Integer item ids tie the two halves together: createMainMenu gives them out, and
 * mainMenuItemChosen turns an id back into an action, a window scale or an import item.
 */
#include "editor/PluginEditor.h"

#include "editor/EditorDialogs.h"
#include "editor/MainMenuItems.h"
#include "formats/ConverterLocation.h"

juce::PopupMenu ZUVBrovSamplerAudioProcessorEditor::createMainMenu() const
{
    using namespace zuvMainMenu;

    juce::PopupMenu importMenu;
    juce::String openSubMenuName;
    juce::PopupMenu openSubMenu;

    // With no submenu open the name is empty and nothing is added, so the first call in the loop
    // below does no harm.
    const auto closeSubMenu = [&]
    {
        if (openSubMenuName.isNotEmpty())
            importMenu.addSubMenu (openSubMenuName, openSubMenu);

        openSubMenuName.clear();
        openSubMenu = {};
    };

    for (const auto& item : importItems())
    {
        // Items of one submenu must be neighbours in importItems(): a change of name closes the
        // open submenu, so a name that came back later would start a second submenu with the same
        // title.
        if (item.subMenu != openSubMenuName)
        {
            closeSubMenu();
            openSubMenuName = item.subMenu;
        }

        auto& target = item.subMenu.isEmpty() ? importMenu : openSubMenu;

        // JUCE reports 0 for a menu dismissed without a choice, so no selectable entry may use
        // that id.
        if (item.itemId == 0)
            target.addSeparator();
        else if (item.itemId == 17)
            target.addColouredItem (item.itemId, item.menuText, converterItemColour);
        else
            target.addItem (item.itemId, item.menuText);
    }

    // No further item follows to close the last submenu; without this call a list that ends inside
    // one would lose it.
    closeSubMenu();

    juce::PopupMenu exportMenu;
    exportMenu.addItem (exportPresetId, "EXPORT PRESET...", false, false);

    juce::PopupMenu sizeMenu;

    // The id carries the index: the third scale gets firstScaleId + 2, and mainMenuItemChosen
    // subtracts firstScaleId again. The tick needs `scale` to equal an entry of `scales` exactly.
    for (size_t i = 0; i < scales.size(); ++i)
        sizeMenu.addItem (firstScaleId + (int) i, scaleTexts[i], true, scale == scales[i]);

    juce::PopupMenu themeMenu;
    themeMenu.addItem (keyboardThemeId, "KEYBOARD", true, ! rackTheme);
    themeMenu.addItem (rackThemeId, "RACK", true, rackTheme);

    juce::PopupMenu menu;
    menu.addItem (newPresetId, "NEW PRESET...");
    menu.addSeparator();
    menu.addSubMenu ("IMPORT...", importMenu);
    menu.addSubMenu ("EXPORT", exportMenu);
    menu.addSubMenu ("RESIZE WINDOW", sizeMenu);
    menu.addSubMenu ("THEME", themeMenu);
    menu.addSeparator();
    menu.addItem (openManualId, "OPEN MANUAL...", false, false);
    menu.addItem (converterInstallId, zuvMoss::executable().existsAsFile() ? "REINSTALL CONVERTWITHMOSS..." : "DOWNLOAD CONVERTWITHMOSS...");
    menu.addSeparator();
    menu.addItem (tutorialsId, "TUTORIALS");
    menu.addItem (helpId, "HELP");
    menu.addItem (aboutId, "ABOUT");
    return menu;
}

void ZUVBrovSamplerAudioProcessorEditor::showMainMenu()
{
    // The SafePointer turns null when the editor is deleted, so a choice that arrives after that
    // is dropped.
    EditorDialogs::get().showMenu (createMainMenu(), juce::PopupMenu::Options().withTargetComponent (&menuButton),
                                   [safeThis = SafePointer<ZUVBrovSamplerAudioProcessorEditor> (this)] (int itemId)
                                   {
                                       if (safeThis != nullptr)
                                           safeThis->mainMenuItemChosen (itemId);
                                   });
}

void ZUVBrovSamplerAudioProcessorEditor::mainMenuItemChosen (int itemId)
{
    using namespace zuvMainMenu;

    // Import ids are looked up only after the ids and the scale range above them, so they must not
    // overlap those.
    if (itemId == newPresetId)
        clearClicked();
    else if (itemId >= firstScaleId && itemId < firstScaleId + (int) scales.size())
        setWindowScale (scales[(size_t) (itemId - firstScaleId)]);
    else if (itemId == keyboardThemeId || itemId == rackThemeId)
        setRackTheme (itemId == rackThemeId);
    else if (itemId == converterInstallId)
        installConvertWithMoss (juce::File(), false, {});
    else if (const auto* item = findImportItem (itemId))
        loadClickedForType (item->title, item->patterns, item->viaConverter, item->familyHint);
    else if (itemId == aboutId)
        EditorDialogs::get().showMessage (juce::MessageBoxIconType::NoIcon, "ABOUT ZUV SAMPLER",
                                          "A software sampler instrument inspired by classic hardware samplers.\n"
                                          "Load samples and presets to create sounds, textures and pads.\n"
                                          "\n"
                                          "Compatible with WAV, AIFF, FLAC, OGG Vorbis, NCW, MP3 and SoundFont.");
}
