/*
 * Creates the four overlays, wires the buttons that open them, and shows and hides them. The
 * sample editor and the recorder are just raised over the controls. The auto-sample and zone
 * overlays instead hide the visible controls, remember them in rememberedControls and bring them
 * back on closing. That one list serves both, so a full-screen overlay has to be closed before the
 * next is shown. Files picked in the zone overlay come back through loadFileIntoZoneAsync, which
 * chooses the way they are loaded.
 */
#include "editor/PluginEditor.h"

#include "editor/EditorDialogs.h"
#include "editor/ImportRouting.h"

// The four overlays cover the whole window; each is only shown and hidden while the window lives.
void ZUVBrovSamplerAudioProcessorEditor::createOverlays()
{
    // The member is still null while the overlay is being constructed, which is why the close
    // callback tests it.
    editSampleOverlay = std::make_unique<EditSampleOverlay> (processor, waveformCache, [this]
    {
        if (editSampleOverlay != nullptr)
            editSampleOverlay->setVisible (false);

        repaint();
    });

    audioSampleRecOverlay = std::make_unique<AudioSampleRecOverlay> (
        processor,
        [this]
        {
            if (audioSampleRecOverlay != nullptr)
                audioSampleRecOverlay->setVisible (false);

            repaint();
        },
        [this]
        {
            refreshLabels();
            repaint();
        },
        [this]
        {
            // Tested before the recorder is hidden, so the recorder stays open when there is no
            // sample editor to hand over to.
            if (editSampleOverlay == nullptr)
                return;

            audioSampleRecOverlay->setVisible (false);
            showOverlayOverControls (editSampleOverlay.get());
        });

    autoSampleOverlay = std::make_unique<AutoSampleOverlay> (processor, [this]
    {
        if (autoSampleOverlay != nullptr)
            closeFullScreenOverlay (*autoSampleOverlay);
    });

    zoneOverlay = std::make_unique<ZoneOverlay> (
        processor,
        [this]
        {
            if (zoneOverlay == nullptr)
                return;

            closeFullScreenOverlay (*zoneOverlay);
            // The zone may have been loaded or cleared: the preset and bank names follow at once.
            refreshLabels();
            repaint();
        },
        [this] (int zone, const juce::File& file) { loadFileIntoZoneAsync (zone, file); });

    // addChildComponent leaves the visibility as it is, so hiding each overlay first keeps it off
    // the screen until a button asks for it.
    for (auto* overlay : std::initializer_list<juce::Component*> { editSampleOverlay.get(), audioSampleRecOverlay.get(),
                                                                   autoSampleOverlay.get(), zoneOverlay.get() })
    {
        overlay->setVisible (false);
        overlay->setBounds (0, 0, windowWidth, windowHeight);
        addChildComponent (overlay);
    }

    editButton.onClick = [this] { editClicked(); };
    recButton.onClick = [this]
    {
        if (audioSampleRecOverlay == nullptr)
            return;

        processor.resetCapturePatchControls();
        processor.refreshVoiceParameters();
        showOverlayOverControls (audioSampleRecOverlay.get());
    };
    autoSampleButton.onClick = [this]
    {
        if (autoSampleOverlay == nullptr)
            return;

        processor.resetCapturePatchControls();
        processor.refreshVoiceParameters();
        showFullScreenOverlay (*autoSampleOverlay);
    };
    zoneButton.onClick = [this]
    {
        if (zoneOverlay != nullptr)
            showFullScreenOverlay (*zoneOverlay);
    };
}

bool ZUVBrovSamplerAudioProcessorEditor::isHostedOverlay (const juce::Component* component) const noexcept
{
    // The null test matters: an overlay that has not been created yet gives a null pointer too,
    // and a null component would match it.
    return component != nullptr
           && (component == editSampleOverlay.get() || component == audioSampleRecOverlay.get()
               || component == autoSampleOverlay.get() || component == zoneOverlay.get());
}

// A slice zone plays its own markers out of its source's sample: that sample is edited from the
// source zone.
void ZUVBrovSamplerAudioProcessorEditor::editClicked()
{
    if (processor.getZoneSliceRange (processor.getSelectedZone()).second > 0)
    {
        EditorDialogs::get().showMessage (juce::MessageBoxIconType::WarningIcon, "Edit Sample",
                                          "Select the original source zone to edit its sample. Slice zones keep their own playback markers.");
        return;
    }

    showOverlayOverControls (editSampleOverlay.get());
}

// The controls stay where they are, under the opaque overlay.
void ZUVBrovSamplerAudioProcessorEditor::showOverlayOverControls (juce::Component* overlay)
{
    // toFront (false) raises the overlay without giving it the keyboard focus;
    // showFullScreenOverlay does pass it on.
    if (overlay == nullptr)
        return;

    overlay->setVisible (true);
    overlay->toFront (false);
    repaint();
}

void ZUVBrovSamplerAudioProcessorEditor::showFullScreenOverlay (juce::Component& overlay)
{
    // Whatever an earlier showing remembered is dropped here, so calling this with a full-screen
    // overlay still open would leave its hidden controls hidden for good.
    rememberedControls.clearQuick();

    for (auto* child : getChildren())
    {
        // Controls that were hidden already are not remembered, so closing does not reveal them.
        // Hosted overlays are left out for the same reason: closing one must not open another.
        if (child == &overlay || isHostedOverlay (child) || ! child->isVisible())
            continue;

        rememberedControls.add (child);
        child->setVisible (false);
    }

    // Taking the overlay out and adding it again changes the child array, so it waits until the
    // loop over that array is done.
    removeChildComponent (&overlay);
    addAndMakeVisible (overlay);
    overlay.setBounds (getLocalBounds());
    overlay.setVisible (true);
    overlay.toFront (true);
    repaint();
}

void ZUVBrovSamplerAudioProcessorEditor::closeFullScreenOverlay (juce::Component& overlay)
{
    overlay.setVisible (false);

    // Shows only what showFullScreenOverlay hid. With an empty list the overlay just disappears.
    for (auto* control : rememberedControls)
        control->setVisible (true);

    rememberedControls.clearQuick();
    repaint();
}

// A load the zone overlay started finishes while it is shown: it shows the loaded zone.
void ZUVBrovSamplerAudioProcessorEditor::refreshShownZoneOverlay()
{
    if (zoneOverlay == nullptr || ! zoneOverlay->isVisible())
        return;

    zoneOverlay->refreshZoneControls();
    zoneOverlay->refreshAkaiKeygroupBrowser();
    zoneOverlay->repaint();
}

void ZUVBrovSamplerAudioProcessorEditor::loadFileIntoZoneAsync (int zone, const juce::File& file)
{
    // Only a native file goes straight into the given zone. Any other route takes the general
    // load, which is not told the zone number.
    if (importRouting::routeFor (file, false, {}) != ImportRoute::native)
    {
        loadFileAsync (file, false, {});
        return;
    }

    launchNativeLoad (file, zone);
}
