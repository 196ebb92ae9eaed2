#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include "core/PluginProcessor.h"
#include "editor/EditorFontResolver.h"
#include "editor/HardwareKeyboard.h"
#include "editor/HardwareLookAndFeel.h"
#include "editor/InvisibleRotarySlider.h"
#include "editor/LoaderJob.h"
#include "editor/PresetArrowButton.h"
#include "editor/PresetSaveButton.h"
#include "overlays/AudioSampleRecOverlay.h"
#include "overlays/AutoSampleOverlay.h"
#include "overlays/EditSampleOverlay.h"
#include "overlays/WaveformDisplayCache.h"
#include "overlays/ZoneOverlay.h"

#include <array>
#include <atomic>
#include <memory>

class ZUVBrovSamplerAudioProcessor;

// The main window: a fixed 1280 x 731 front panel. It calls the processor's public operations on
// the message thread and polls its parameters with its timer; the processor never calls it.
// Members are declared in an order that destroys every binding before its control and every
// control before the look-and-feel it uses.
class ZUVBrovSamplerAudioProcessorEditor : public juce::AudioProcessorEditor,
                                           public juce::Timer,
                                           public juce::Slider::Listener,
                                           public juce::ComboBox::Listener,
                                           public juce::FileDragAndDropTarget
{
public:
    static constexpr int windowWidth = 1280;
    static constexpr int windowHeight = 731;

    // The zone strip drawn over the keyboard, where a click selects a zone.
    static constexpr int zoneStripTop = 578;
    static constexpr int zoneStripBottom = 590;

    explicit ZUVBrovSamplerAudioProcessorEditor (ZUVBrovSamplerAudioProcessor&);
    ~ZUVBrovSamplerAudioProcessorEditor() override;

    void mouseDown (const juce::MouseEvent&) override;
    void paint (juce::Graphics&) override;
    void resized() override;
    // The 60 Hz tick: follows the parameters that have no attachment, decays the meters, times
    // the lamps and the readout, turns the LFO displays and refreshes the labels.
    void timerCallback() override;

    // A knob turned by the user, or an item picked, shows its value in the display for 120 ticks.
    void sliderValueChanged (juce::Slider*) override;
    void sliderDragStarted (juce::Slider*) override;
    void sliderDragEnded (juce::Slider*) override;
    void comboBoxChanged (juce::ComboBox*) override;
    juce::String formatValueReadout (const juce::Slider&) const;
    void showValueReadout (const juce::String& text);
    const juce::String& getValueReadoutText() const noexcept { return readoutText; }
    int getValueReadoutTicks() const noexcept { return readoutTicks; }

    // What the tick keeps for the panel's displays.
    double getLfoDisplayPhase (int lfo) const noexcept { return lfoDisplayPhases[(size_t) juce::jlimit (0, 1, lfo)]; }
    float getOutputLevel (int channel) const noexcept { return outputLevels[(size_t) juce::jlimit (0, 1, channel)]; }
    bool isMidiLampLit() const noexcept { return midiLampTicks > 0; }
    double getLoadLampTime() const noexcept { return loadLampTime; }

    void refreshLabels();
    void refreshBankLabel();
    // Lights the load lamp for two seconds.
    void showDiskActivity();

    // Character mode and filter: the KARVO menu (shown by the button) and what a pick in it does.
    juce::PopupMenu createKarvoMenu() const;
    void karvoMenuItemChosen (int itemId);
    void updateKarvoButton();
    void syncCmiTrackingControls();
    void applyKarvoCharacterDefaults (int mode);
    void resetFilterDefaults();

    // Closes the effect page if it is open.
    void returnToMainWaveformView();

    // The window size chosen in the main menu (0.6, 0.8 or 1.0): the canvas keeps its 1280 x 731
    // coordinates and the host shows it scaled.
    void setWindowScale (float newScale);
    float getWindowScale() const noexcept { return scale; }

    // false: KEYBOARD theme (the keyboard and its zone strip shown); true: RACK theme.
    void setRackTheme (bool rack);
    bool isRackTheme() const noexcept { return rackTheme; }

    // Loading files: drag and drop, the import choosers, the routing and the background imports.
    // Every long step runs as a loader job of the processor; its result comes back here on the
    // message thread, and not at all once the window has closed.
    bool isInterestedInFileDrag (const juce::StringArray& files) override;
    void filesDropped (const juce::StringArray& files, int x, int y) override;
    void loadClicked();
    void loadClickedForType (const juce::String& title, const juce::String& patterns, bool viaConverter,
                             juce::String familyHint);
    void loadFileAsync (const juce::File& file, bool viaConverter, juce::String familyHint);
    void showAkaiDiskBrowser (const juce::File& image);
    // stereoMode: 0 first attempt (the loader may ask), 1 keep the program as stored, 2 rebuild stereo.
    void loadAkaiDiskProgramAsync (const juce::File& image, unsigned long programIndex, int stereoMode);
    // mode: 0 ordinary, 1 an MPC project's program with its own mapping, 2 all of its samples one per key.
    void showConvertedBank (const juce::File& file, const juce::String& familyHint, int mode);
    void loadConvertedPreset (std::shared_ptr<ZUVBrovSamplerAudioProcessor::ConvertedBank> bank, int index);
    // The offer to install the converter; an existing pending file is imported again once it is installed.
    void installConvertWithMoss (const juce::File& pendingFile, bool viaConverter, juce::String familyHint);
    void showKontaktInstrumentBrowser (const juce::File& instrument);
    void loadKontaktInstrumentGroupAsync (const juce::File& instrument, const juce::String& group,
                                          const juce::File& samplesFolder, bool recovery);
    void chooseKontaktSamplesDirectory (const juce::File& instrument, const juce::String& group, bool recovery);
    bool isImportBusy() const noexcept { return busy; }

    // Overlays: EDIT and REC show theirs over the controls; AUTO SAMPLE and ZONE hide the visible
    // controls under theirs and closing shows exactly those again.
    void showFullScreenOverlay (juce::Component& overlay);
    void closeFullScreenOverlay (juce::Component& overlay);
    // The last bank of MPC project samples a program was loaded from; the preset menu offers it.
    std::shared_ptr<ZUVBrovSamplerAudioProcessor::ConvertedBank> getKeptConverterBank() const { return keptConverterBank; }

private:
    using SliderAttachment = juce::AudioProcessorValueTreeState::SliderAttachment;
    using ComboBoxAttachment = juce::AudioProcessorValueTreeState::ComboBoxAttachment;
    using ButtonAttachment = juce::AudioProcessorValueTreeState::ButtonAttachment;

    static constexpr int numMetalKnobs = 8;

    float scale = 1.0f;
    bool rackTheme = false;
    ZUVBrovSamplerAudioProcessor& processor;
    juce::SharedResourcePointer<EditorFontResolver> fontResolver;
    HardwareLookAndFeel lookAndFeel;

    juce::TextButton menuButton { "MENU" }, loadButton { "LOAD" }, newButton { "NEW" }, karvoButton { "Karvo" },
        recButton { "REC" }, autoSampleButton { "AUTO SAMPLE" }, zoneButton { "ZONE" }, sfxButton { "SFX" };

    juce::ComboBox effectTypeBoxA, effectTypeBoxB, routingBox, syncDivisionBox, reverbSpaceBox;
    juce::TextButton fx1Button { "FX1" }, fx2Button { "FX2" }, effectSyncButton { "SYNC" }, bypassButton { "BYP" };
    InvisibleRotarySlider mixKnob, outputKnob, widthKnob, preDelaySlider, dampingSlider;
    std::array<InvisibleRotarySlider, numMetalKnobs> metalKnobs;
    std::array<std::unique_ptr<SliderAttachment>, numMetalKnobs> metalAttachments;
    bool effectPageShown = false;
    bool effectSlotB = false;

    juce::TextButton editButton { "EDIT" }, rootButton { "ROOT" };
    juce::ComboBox lfo1WaveBox, lfo2WaveBox, voicesBox;
    juce::TextButton lfo1SyncButton { "SYNC" }, lfo1MatrixButton { "MATRIX" }, lfo2SyncButton { "SYNC" }, lfo2MatrixButton { "MATRIX" };
    juce::Slider lfo1RateKnob, lfo1DepthKnob, lfo2RateKnob, lfo2DepthKnob;
    InvisibleRotarySlider driveKnob, bitsKnob, rateKnob;
    PresetSaveButton saveButton;
    PresetArrowButton previousButton { false }, nextButton { true };
    juce::Label titleLabel, presetNameLabel;
    juce::TextEditor presetNameEditor;
    juce::TextButton clearButton { "CLEAR" }, okButton { "OK" };
    juce::Label bankLabel;
    juce::ComboBox filterBox;

    juce::Slider masterKnob, tuneKnob, attackKnob, decayKnob, sustainKnob, releaseKnob, startKnob, endKnob,
        noiseKnob, velocityAmpKnob, velocityFcKnob, velocityPanKnob;
    InvisibleRotarySlider panKnob;
    juce::Slider cutoffKnob, resonanceKnob, filterAttackKnob, filterDecayKnob, filterSustainKnob, filterReleaseKnob,
        glideKnob, timeKnob, pitchWheel, modWheel;
    juce::Label masterLabel, tuneLabel, attackLabel, decayLabel, sustainLabel, releaseLabel, startLabel, endLabel,
        noiseLabel, velocityAmpLabel, velocityFcLabel, velocityPanLabel, cutoffLabel, resonanceLabel,
        filterAttackLabel, filterDecayLabel, filterSustainLabel, filterReleaseLabel, glideLabel, timeLabel;
    HardwareKeyboard keyboard;

    // Destroyed from the last to the first, each before the control it binds.
    std::unique_ptr<SliderAttachment> masterAttachment, panAttachment, tuneAttachment, attackAttachment, decayAttachment,
        sustainAttachment, releaseAttachment, noiseAttachment, velocityAmpAttachment, velocityFcAttachment,
        velocityPanAttachment, sampleStartAttachment, sampleEndAttachment, cutoffAttachment, resonanceAttachment,
        filterAttackAttachment, filterDecayAttachment, filterSustainAttachment, filterReleaseAttachment,
        glideAttachment, timeAttachment;
    std::unique_ptr<ComboBoxAttachment> routingAttachment, syncDivisionAttachment, reverbSpaceAttachment;
    std::unique_ptr<SliderAttachment> mixAttachment, outputAttachment, preDelayAttachment, dampingAttachment;
    std::unique_ptr<ButtonAttachment> effectSyncAttachment, bypassAttachment;
    std::unique_ptr<SliderAttachment> widthAttachment;
    std::unique_ptr<ComboBoxAttachment> polyphonyAttachment;
    std::unique_ptr<SliderAttachment> lfo1RateAttachment, lfo1DepthAttachment, lfo2RateAttachment, lfo2DepthAttachment;
    std::unique_ptr<ComboBoxAttachment> lfo1WaveformAttachment, lfo2WaveformAttachment;
    std::unique_ptr<SliderAttachment> driveAttachment, bitsAttachment, rateAttachment;

    // Raw values the tick reads, looked up once.
    std::atomic<float>* effectTypeValues[2] {};
    std::atomic<float>* lfoRateValues[2] {};
    std::atomic<float>* lfoSyncValues[2] {};

    std::array<double, 2> lfoDisplayPhases { 0.0, 1.3 }; // radians; apart, so the two never start in step
    double lastTickTime = 0.0;                            // ms, 0 before the first tick
    std::array<float, 2> outputLevels {};
    int midiLampTicks = 0;

    juce::Array<juce::Slider*> readoutSliders;
    juce::Array<juce::ComboBox*> readoutCombos;
    juce::String readoutText;
    int readoutTicks = 0;

    bool busy = false; // a background import is running
    int busyTicks = 0;
    double loadLampTime = 0.0; // ms of the high-resolution counter; the lamp is lit until then
    juce::File currentPresetFile;
    bool cmiTracking = false; // the cutoff knob is bound to cmiTrackingRatio

    void setUpCaptionedKnob (juce::Slider& knob, const juce::String& readoutName, juce::Label& caption,
                             const juce::String& captionText, float captionSize);
    void setUpRotary (juce::Slider& knob, bool withLookAndFeel);
    void addPanelControl (juce::Component& control, const juce::String& name);

    void selectEffectSlot (bool slotB);
    void toggleEffectPage();
    void updateMetalZoneControls();
    juce::ComboBox& shownEffectTypeBox() noexcept { return effectSlotB ? effectTypeBoxB : effectTypeBoxA; }
    void writeEffectType (const char* parameterID, const juce::ComboBox& box);
    void toggleLfoSync (const char* parameterID);
    void sendWheels();
    void followEffectTypeCombos();
    void followFilterCombo();
    void advanceLfoDisplays (double seconds);
    bool isOverlayShown() const;

    void registerValueReadout (juce::Slider&, const juce::String& readoutName);
    void registerValueReadout (juce::ComboBox&, const juce::String& readoutName);
    void showKarvoMenu();
    void filterComboChanged();
    void writeParameter (const juce::String& id, float plainValue);

    // Loading files.
    std::shared_ptr<bool> windowAlive = std::make_shared<bool> (true); // loader jobs hold it weakly
    std::shared_ptr<ZUVBrovSamplerAudioProcessor::ConvertedBank> keptConverterBank;
    BackgroundJobs& loaderJobs();

    // Sets the busy flag and starts one background step of an import.
    template <typename Work, typename Complete>
    void launchImport (bool resetTicks, Work work, Complete complete)
    {
        busy = true;

        if (resetTicks)
            busyTicks = 0;

        repaint();

        if (! launchLoaderJob (loaderJobs(), windowAlive, std::move (work), std::move (complete)))
            busy = false;
    }

    void completeNativeLoad (const juce::File& file, bool loaded);
    void refreshAfterLoad();
    void showImportFailure (const juce::String& text);
    void showFloppyImageMenu();
    void showConvertedBankChoice (const juce::File& file, std::shared_ptr<ZUVBrovSamplerAudioProcessor::ConvertedBank> bank);

    // Overlays, created once and hidden; declared last, so they go before everything they use.
    WaveformDisplayCache waveformCache;
    juce::Array<juce::Component*> rememberedControls;
    std::unique_ptr<EditSampleOverlay> editSampleOverlay;
    std::unique_ptr<AudioSampleRecOverlay> audioSampleRecOverlay;
    std::unique_ptr<AutoSampleOverlay> autoSampleOverlay;
    std::unique_ptr<ZoneOverlay> zoneOverlay;
    void createOverlays();
    bool isHostedOverlay (const juce::Component*) const noexcept;
    void editClicked();
    void showOverlayOverControls (juce::Component* overlay);
    void refreshShownZoneOverlay();

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (ZUVBrovSamplerAudioProcessorEditor)
};

// The remembered import folder: "last-import-directory.txt" in the settings folder "ZUV Brov Sampler"
// of the user's application data. Nothing is read or created by asking for the file.
juce::File lastImportDirectoryFile();
// Stores the folder of a chosen file (or the chosen folder itself) when it exists.
void rememberImportDirectory (const juce::File& fileOrFolder);
