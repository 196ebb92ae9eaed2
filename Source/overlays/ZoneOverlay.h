#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include "editor/HardwareLookAndFeel.h"
#include "editor/ZoneBrowserLookAndFeel.h"

#include <functional>

class ZUVBrovSamplerAudioProcessor;

// The "ZONE EDITOR" panel over the whole window: one of the 160 zones at a time, its key range and
// root from note menus that refuse overlapping ranges, its velocity window, gain, pan, tune and
// drum mapping, loading and deleting it, and the keygroups of an imported Akai program. It has no
// timer: it follows the model when shown and after each of its own actions. Message thread only.
class ZoneOverlay : public juce::Component
{
public:
    // onLoadFile takes a chosen file and the zone it goes into, once that zone is selected: the
    // window loads it on a loader thread, since a chooser also offers whole instruments.
    ZoneOverlay (ZUVBrovSamplerAudioProcessor&, std::function<void()> onClose,
                 std::function<void (int zone, const juce::File&)> onLoadFile);
    ~ZoneOverlay() override;

    void selectZone (int zone);
    int getSelectedZone() const noexcept { return selectedZone; }

    void refreshZoneControls();
    void refreshZoneNoteButtons();
    void refreshZoneValueControls();
    void refreshAkaiKeygroupBrowser();

    // which: 0 low, 1 high, 2 root.
    bool canUseZoneNote (int note, int which) const;
    juce::PopupMenu createZoneNoteMenu (int currentNote, int which) const;
    void showZoneNoteMenu (juce::TextButton& button, int currentNote, int which, std::function<void (int)> onChosen);
    void loadSelectedZone();

    // The panel's header: the zone or keygroup and the zone's name.
    juce::String getHeaderText() const;
    // The sample column's lines under the file name: keygroup, velocity and gain, tune and rate, loop.
    juce::StringArray getSampleDetailLines() const;

    void visibilityChanged() override;
    void paint (juce::Graphics&) override;
    void resized() override;

private:
    ZUVBrovSamplerAudioProcessor& processor;
    HardwareLookAndFeel hardwareLookAndFeel;
    ZoneBrowserLookAndFeel zoneBrowserLookAndFeel;

    juce::TextButton backButton { "BACK" };
    juce::Label zoneLabel { "ZONE", "ZONE" };
    juce::ComboBox zoneBox { "ZONE LIST" };
    juce::TextButton loadSampleButton { "LOAD SAMPLE" }, deleteButton { "DELETE" }, lowNoteButton { "LOW" },
        highNoteButton { "HIGH" }, rootNoteButton { "ROOT NOTE" }, drumMappingButton { "DRUM MAPPING" };
    juce::Slider velocityLowSlider { "VEL LOW" }, velocityHighSlider { "VEL HIGH" }, gainSlider { "GAIN dB" },
        panSlider { "PAN" }, tuneSlider { "TUNE CENTS" };
    juce::Label velocityLowLabel { "VEL LOW LABEL", "VEL LOW" }, velocityHighLabel { "VEL HIGH LABEL", "VEL HIGH" },
        gainLabel { "GAIN LABEL", "GAIN dB" }, panLabel { "PAN LABEL", "PAN" }, tuneLabel { "TUNE LABEL", "TUNE CENTS" };
    juce::Label keygroupLabel { "KEYGROUP", "KEYGROUP" };
    juce::ComboBox keygroupBox { "KEYGROUP LIST" };

    std::function<void()> onClose;
    std::function<void (int zone, const juce::File&)> onLoadFile;

    int selectedZone = 0;
    int selectedKeygroup = 0;
    bool showingKeygroup = false;

    void zoneBoxChanged();
    void keygroupBoxChanged();
    void showNoteMenuFor (int which);
    void deleteClicked();
    void paintSampleColumn (juce::Graphics&);
    void paintAkaiSummary (juce::Graphics&);

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (ZoneOverlay)
};
