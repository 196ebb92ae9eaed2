#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include "core/PluginProcessor.h"
#include "editor/EditorFontResolver.h"
#include "editor/HardwareKeyboard.h"
#include "editor/HardwareLookAndFeel.h"
#include "editor/InvisibleRotarySlider.h"
#include "editor/LoaderJob.h"
#include "editor/PresetArrowButton.h"
#include "editor/PresetNameLabel.h"
#include "editor/PresetSaveButton.h"
#include "editor/StaticPanelLayer.h"
#include "engine/voice/EffectiveLoop.h"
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
    // The front panel: what never changes comes from a cached image per theme and scale, the
    // displays, lamps, meters and wheels are drawn over it (see timerCallback for what repaints).
    void paint (juce::Graphics&) override;
    // Status line, busy banner, zone ranges over the keyboard and live knob faces; nothing while
    // an overlay covers the window.
    void paintOverChildren (juce::Graphics&) override;
    void resized() override;
    // The 60 Hz tick: follows the parameters that have no attachment, decays the meters, times
    // the lamps and the readout, turns the LFO displays and refreshes the labels.
    void timerCallback() override;
    // The areas the last tick repainted: those whose drawn values changed.
    const juce::RectangleList<int>& getLastTickRepaint() const noexcept { return lastTickRepaint; }
    // Off: every paint draws the whole panel afresh, as the cached paint must look.
    void setStaticLayerCached (bool cached) noexcept { staticLayerCached = cached; }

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

    // The MATRIX menus of the LFOs (1 or 2) and the ROOT menu, rebuilt from the parameters each time.
    juce::PopupMenu createLfoMatrixMenu (int lfo) const;
    void showLfoMatrixMenu (int lfo);
    void lfoMatrixMenuItemChosen (int lfo, int itemId);
    void selectLfoDestination (int lfo, int destination);
    void selectLfoAmount (int lfo, int amount);
    juce::PopupMenu createRootMenu() const;
    void showRootMenu();
    void rootMenuItemChosen (int itemId);

    // Closes the effect page if it is open.
    void returnToMainWaveformView();

    // The window size chosen in the main menu (0.6, 0.8 or 1.0): the canvas keeps its 1280 x 731
    // coordinates and the host shows it scaled.
    void setWindowScale (float newScale);
    float getWindowScale() const noexcept { return scale; }

    // false: KEYBOARD theme (the keyboard and its zone strip shown); true: RACK theme.
    void setRackTheme (bool rack);
    bool isRackTheme() const noexcept { return rackTheme; }

    // Preset browsing, naming and saving. Preset files are written with presetExtension and read
    // with it or ".ZUV"; the preset menu lists the preset folder's files from firstPresetItemId up
    // and the kept converter bank's programs from firstConvertedBankItemId up.
    static constexpr const char* presetExtension = ".RUVOZEVI";
    static constexpr int firstPresetItemId = 100;
    static constexpr int firstConvertedBankItemId = 10000;
    static bool isSupportedPresetFile (const juce::File&);
    static juce::File getPresetDirectory();
    static void collectPresetFiles (const juce::File& folder, juce::Array<juce::File>& out);
    void showPresetFolderMenu (const juce::File& folder, juce::PopupMenu& menu, int& nextId, juce::Array<juce::File>& files) const;
    juce::PopupMenu createPresetMenu (juce::Array<juce::File>& files) const;
    void showPresetMenu();
    void loadPresetFile (const juce::File&);
    void loadAdjacentPreset (int delta);
    void choosePresetFile();
    void choosePresetFolder();
    void savePresetClicked();
    void beginPresetNameEditing();
    void finishPresetNameEditing (bool accept);
    void renamePreset();
    bool isPresetNameEditing() const;
    void clearClicked();
    const juce::File& getCurrentPresetFile() const noexcept { return currentPresetFile; }

    // The main menu (the MENU button) and what a pick in it does.
    juce::PopupMenu createMainMenu() const;
    void showMainMenu();
    void mainMenuItemChosen (int itemId);

    // Loading files: drag and drop, the import choosers, the routing and the background imports.
    // Every long step runs as a loader job of the processor; its result comes back here on the
    // message thread, and not at all once the window has closed.
    bool isInterestedInFileDrag (const juce::StringArray& files) override;
    void filesDropped (const juce::StringArray& files, int x, int y) override;
    void loadClicked();
    void loadClickedForType (const juce::String& title, const juce::String& patterns, bool viaConverter,
                             juce::String familyHint);
    void loadFileAsync (const juce::File& file, bool viaConverter, juce::String familyHint);
    // The zone overlay's load: a single sample goes into `zone` wherever the selection is by then.
    void loadFileIntoZoneAsync (int zone, const juce::File& file);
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

    // What one paint reads of the zones, copied under one acquisition of the processor lock.
    struct ZoneMapSnapshot
    {
        struct Zone
        {
            bool loaded = false;
            int low = 0, high = 0, root = 0;
        };

        std::shared_ptr<const juce::AudioBuffer<float>> selectedSample;
        EffectiveLoop selectedLoop;
        int selectedZone = 0;
        int loadedZones = 0;
        std::array<Zone, 160> zones {};
    };

    // Areas of the panel that change while it is shown, in editor coordinates.
    enum PanelRegion
    {
        loadLampRegion, midiLampRegion, displayRegion, wheelsRegion, lfo1Region, lfo2Region, characterRegion,
        meterRegion, rackStripRegion, statusRegion, busyRegion, zoneStripRegion, cutoffModRegion,
        resonanceModRegion, pitchModRegion, volumeModRegion, startModRegion, panFaceRegion, numPanelRegions
    };

    // A knob face drawn over a control to show its LFO-modulated value.
    struct ModulationFace
    {
        juce::Slider* control = nullptr;
        bool shown = false;
        float proportion = 0.0f;
    };

    float scale = 1.0f;
    bool rackTheme = false;
    ZUVBrovSamplerAudioProcessor& processor;
    juce::SharedResourcePointer<EditorFontResolver> fontResolver;
    WaveformDisplayCache waveformCache;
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
    juce::Label titleLabel;
    PresetNameLabel presetNameLabel;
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

    // Raw values the tick and the painting read, looked up once.
    struct PaintValues
    {
        std::atomic<float> *drive {}, *bits {}, *rate {}, *mix {}, *output {}, *width {}, *sync {}, *syncDivision {},
            *sampleStart {}, *sampleEnd {}, *attack {}, *decay {}, *sustain {}, *release {}, *polyphony {}, *rootNote {},
            *velocityPan {};
        std::atomic<float>* preDelay[2] {};
        std::atomic<float>* damping[2] {};
        std::atomic<float>* lfoDestination[2] {};
        std::atomic<float>* lfoAmount[2] {};
        std::atomic<float>* lfoPhase[2] {};
    } paintValues;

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

    StaticPanelLayer staticLayer, displayLayer, rackStripLayer, characterLayer;
    bool staticLayerCached = true;
    mutable std::weak_ptr<const juce::AudioBuffer<float>> keyedSample;
    mutable juce::uint64 keyedSampleGeneration = 0;
    ZoneMapSnapshot paintedZones; // taken by paint, read again by paintOverChildren
    std::array<juce::uint64, numPanelRegions> regionKeys {};
    juce::RectangleList<int> lastTickRepaint;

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

    void lookUpPaintValues();
    ZoneMapSnapshot takeZoneMapSnapshot() const;
    static juce::Rectangle<int> panelRegionArea (int region);
    juce::Rectangle<int> modulationFaceArea (const juce::Slider&) const;
    juce::uint64 panelRegionKey (int region, const ZoneMapSnapshot&, const std::array<ModulationFace, 5>&, float panModulation) const;
    void repaintChangedRegions();
    void forgetRegionsDrawnDifferently (juce::Graphics&);
    void repaintFromTick (juce::Rectangle<int> area);

    void paintPanel (juce::Graphics&, bool statics, bool dynamics, const ZoneMapSnapshot&);
    void paintBody (juce::Graphics&) const;
    void drawLoadLamp (juce::Graphics&) const;
    void drawMidiLamp (juce::Graphics&) const;
    void drawStaticLayer (juce::Graphics&);
    juce::uint64 sampleIdentity (const std::shared_ptr<const juce::AudioBuffer<float>>&) const;
    void drawBackground (juce::Graphics&, StaticPanelLayer&, int region, juce::uint64 variant,
                         const std::function<void (juce::Graphics&)>& draw, int shift = 0);
    void drawMainDisplay (juce::Graphics&, const ZoneMapSnapshot&);
    void drawEffectLcd (juce::Graphics&) const;
    void drawEffectPage (juce::Graphics&) const;
    void drawWaveformPage (juce::Graphics&, const ZoneMapSnapshot&);
    void drawPanelRowStatics (juce::Graphics&) const;
    void drawWheelMarks (juce::Graphics&) const;
    void drawLfoScreen (juce::Graphics&, int lfo) const;
    void drawCharacterSection (juce::Graphics&);
    void drawCharacterFaces (juce::Graphics&, float drive, int bits, float rate) const;
    void drawLevelMeter (juce::Graphics&) const;
    void drawFilterModule (juce::Graphics&) const;
    void drawRackStrip (juce::Graphics&, const ZoneMapSnapshot&);
    void drawStatusLine (juce::Graphics&, const ZoneMapSnapshot&) const;
    void drawBusyBanner (juce::Graphics&) const;
    void drawZoneStrip (juce::Graphics&, const ZoneMapSnapshot&) const;
    std::array<ModulationFace, 5> modulationFaces (float& panModulation) const;
    float lfoModulation (int lfo, LfoDestination& destination) const;

    void registerValueReadout (juce::Slider&, const juce::String& readoutName);
    void registerValueReadout (juce::ComboBox&, const juce::String& readoutName);
    void showKarvoMenu();
    void filterComboChanged();
    void writeParameter (const juce::String& id, float plainValue);
    void writePair (CharacterFilterPair pair, bool filterPicked); // a picked mode or filter with its partner
    int rawParameterInt (const juce::String& id) const;

    // Saves the whole instrument into `file`; a failure is reported, never silent.
    void writePresetFile (const juce::File& file);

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

    // A native load's outcome, with the files a floppy image extracted: each load keeps its own, so
    // loads running at once never offer each other's files.
    struct NativeLoad
    {
        bool loaded = false;
        juce::Array<juce::File> extractedFloppyFiles;
    };

    // Loads `file` on a loader thread (into `zone` when given) and completes on the message thread.
    void launchNativeLoad (const juce::File& file, std::optional<int> zone);
    void completeNativeLoad (const juce::File& file, const NativeLoad& load);
    void refreshAfterLoad();
    void showImportFailure (const juce::String& text);
    void showFloppyImageMenu (const juce::Array<juce::File>& files);
    void showConvertedBankChoice (const juce::File& file, std::shared_ptr<ZUVBrovSamplerAudioProcessor::ConvertedBank> bank);

    // Overlays, created once and hidden; declared last, so they go before everything they use
    // (the sample editor draws through the window's waveform cache).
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

// The remembered import folder: "last-import-directory.txt" in the settings folder (zuvSettings).
// Nothing is read or created by asking for the file.
juce::File lastImportDirectoryFile();
// Stores the folder of a chosen file (or the chosen folder itself) when it exists.
void rememberImportDirectory (const juce::File& fileOrFolder);
