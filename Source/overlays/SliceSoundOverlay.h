#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include "editor/HardwareLookAndFeel.h"
#include "overlays/ZUVSliceSoundPlan.h"
#include "presets/ZUVSliceProgram.h"

#include <atomic>
#include <functional>
#include <memory>
#include <thread>
#include <vector>

class WaveformDisplayCache;
class ZUVBrovSamplerAudioProcessor;

// The "SLICE SOUND" panel: cuts one source sample into 1..127 slices by hand, in equal parts or at
// detected transients, keeps each slice's note, root, playback, direction, enabled flag and name,
// undoes and redoes markers and settings together, auditions through the processor's slice
// preview and finally creates or updates the slice zones. Message thread, except the detection
// worker, which the overlay owns and joins. BACK only hides it; `onClose` is called after a
// successful CREATE SLICES / UPDATE SLICES.
class SliceSoundOverlay : public juce::Component,
                          public juce::Timer
{
public:
    SliceSoundOverlay (ZUVBrovSamplerAudioProcessor&, WaveformDisplayCache&, std::function<void()> onClose);
    ~SliceSoundOverlay() override;

    void mouseDown (const juce::MouseEvent&) override;
    void mouseDrag (const juce::MouseEvent&) override;
    void mouseUp (const juce::MouseEvent&) override;
    void mouseWheelMove (const juce::MouseEvent&, const juce::MouseWheelDetails&) override;
    void paint (juce::Graphics&) override;
    void resized() override;
    // 30 Hz while an analysis runs: repaints and takes the worker's result when it is done.
    void timerCallback() override;

    // Takes the selected zone's sample and its slice program, or starts one slice over the active
    // region; shows the overlay. False (and hidden) when there is nothing that can be sliced.
    bool open();
    // Stops and joins an analysis, stops the preview, lets go of the sample and hides.
    void close();
    void startAnalysis();

    juce::Rectangle<float> waveformBounds() const;
    int frameAt (float x) const;
    float xForFrame (int frame) const;

    // What the panel holds, for the owner and for tests.
    const ZUVSliceSoundPlan& getPlan() const noexcept { return plan; }
    const std::vector<ZUVSliceDefinition>& getDefinitions() const noexcept { return definitions; }
    int getSelectedSlice() const noexcept { return selectedSlice; }
    int64_t getProgramIndex() const noexcept { return programIndex; }
    int getSourceZone() const noexcept { return sourceZone; }
    bool isAnalysing() const noexcept { return analysisThread.joinable(); }
    float getViewStart() const noexcept { return viewStart; }
    float getViewWidth() const noexcept { return viewWidth; }

private:
    void reconcileDefinitions();
    void insertDefinitionAfterSelectedSlice();
    void recordHistory();
    void restoreHistory();
    void updateSliceControls();
    void updateSelection();

    void styleControls();
    void attachHandlers();
    void setAnalysisControls (bool analysing);
    void fitFirstNoteRange();
    void refreshCreateCaption();
    ZUVSliceDefinition newDefinition (int note) const;
    int firstNote() const;
    double sourceRate() const;
    int sliceCount() const;
    bool hasSample() const noexcept { return sourceBuffer != nullptr; }
    void changeSelectedDefinition (const std::function<void (ZUVSliceDefinition&)>& change);
    void recordSettingsStep();

    void modeChanged();
    void applyClicked();
    void addMarkerClicked();
    void removeMarkerClicked();
    void undoClicked();
    void redoClicked();
    void zoomIn();
    void zoomOut();
    void playAll();
    void playSlice();
    void minimumGapChanged();
    void firstNoteChanged();
    void nameCommitted();
    void commitSlices();
    void showBox (juce::MessageBoxIconType, const juce::String& text);

    ZUVBrovSamplerAudioProcessor& processor;
    WaveformDisplayCache& waveformCache;
    std::function<void()> onClose;
    ZUVSliceSoundPlan plan;
    std::shared_ptr<const juce::AudioBuffer<float>> sourceBuffer;
    int32_t sourceZone = -1;
    int64_t programIndex = -1;
    int32_t selectedSlice = 0;
    int32_t dragMarker = -1;
    int32_t panStartX = 0;
    float panStartViewStart = 0.0f;
    float viewStart = 0.0f;
    float viewWidth = 1.0f;
    bool panning = false;
    bool updatingControls = false;
    std::thread analysisThread;
    std::atomic<bool> cancelRequested { false };
    std::atomic<bool> analysisDone { false };
    std::atomic<double> analysisProgress { 0.0 };
    bool analysisSucceeded = false;
    std::vector<int> detectedMarkers;
    std::vector<ZUVSliceDefinition> definitions;
    std::vector<std::vector<ZUVSliceDefinition>> definitionHistory;
    std::vector<int32_t> firstNoteHistory;
    std::vector<bool> edgeFadeHistory;
    size_t definitionHistoryIndex = 0;
    HardwareLookAndFeel hardwareLookAndFeel;

    juce::ComboBox modeBox, playbackBox, directionBox;
    juce::Slider partsSlider, sensitivitySlider, firstNoteSlider, noteSlider, rootSlider, minimumGapSlider;
    juce::ToggleButton edgeFadeToggle { "EDGE FADE" }, enabledToggle { "ENABLED" };
    juce::TextEditor nameEditor;
    juce::TextButton backButton { "BACK" }, applyButton { "APPLY" }, addMarkerButton { "+" }, removeMarkerButton { "-" },
        cancelButton { "CANCEL" }, undoButton { "UNDO" }, redoButton { "REDO" }, zoomInButton { "+" },
        zoomOutButton { "-" }, playSliceButton { "PLAY SLICE" }, playAllButton { "PLAY ALL" }, stopButton { "STOP" },
        createButton { "CREATE SLICES" };

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (SliceSoundOverlay)
};
