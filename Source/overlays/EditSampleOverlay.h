#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include "core/ZUVWorkingLoopSnapshot.h"
#include "editor/HardwareLookAndFeel.h"
#include "editor/InvisibleRotarySlider.h"

#include <array>
#include <functional>
#include <memory>

class SliceSoundOverlay;
class WaveformDisplayCache;
class ZUVBrovSamplerAudioProcessor;

// The "EDIT SAMPLE" panel over the whole window: the selected zone's active region, loop, fades
// and playback mode, automatic loop finding, normalise / truncate / de-click with a one-step undo,
// a zoomable waveform, the way into the slicing panel it owns, and the PAC-MAN toy. Every edit
// goes through the processor. Message thread only.
class EditSampleOverlay : public juce::Component,
                          public juce::Timer
{
public:
    // Indices into the action buttons, in their fixed order.
    enum Action
    {
        once,
        autoLoop,
        normalize,
        zoomOut,
        zoomIn,
        loopForward,
        cancel,
        truncate,
        loopAndRelease,
        loopBidirectional,
        backward,
        declick,
        numActions
    };

    EditSampleOverlay (ZUVBrovSamplerAudioProcessor&, WaveformDisplayCache&, std::function<void()> onClose);
    ~EditSampleOverlay() override;

    void mouseDown (const juce::MouseEvent&) override;
    void mouseDrag (const juce::MouseEvent&) override;
    void mouseUp (const juce::MouseEvent&) override;
    void paint (juce::Graphics&) override;
    void resized() override;
    // One animation step at 24 Hz while PAC-MAN runs.
    void timerCallback() override;
    void visibilityChanged() override;

    // Highlights the button of `mode` (0 ONCE, 1 LOOP FORWARD, 2 LOOP BIDIRECTIONAL, 3 BACKWARD,
    // 4 LOOP & RELEASE); any other value highlights none.
    void updatePlaybackModeButtons (int mode);
    // Clamps to 1..16 and centres the shown window on the active region.
    void updateZoom (float newZoom);
    void autoLoopClicked();
    void cancelAutoLoopClicked();

    float getZoom() const noexcept { return zoom; }
    float getViewStart() const noexcept { return viewStart; }
    float getViewEnd() const noexcept { return viewEnd; }
    bool hasAutoLoopUndo() const noexcept { return hasSavedLoop; }
    bool hasPendingDeclickUndo() const noexcept { return hasDeclickUndo; }
    bool isPacmanActive() const noexcept { return pacmanActive; }
    float getPacmanX() const noexcept { return pacmanX; }
    int getPacmanDirection() const noexcept { return pacmanDirection; }
    int getPacmanMouthFrame() const noexcept { return pacmanMouthFrame; }
    SliceSoundOverlay& getSliceSoundOverlay() noexcept { return *sliceSoundOverlay; }

private:
    ZUVBrovSamplerAudioProcessor& processor;
    WaveformDisplayCache& waveformCache;
    HardwareLookAndFeel hardwareLookAndFeel;
    juce::TextButton backButton { "BACK" }, pacmanButton { "PAC-MAN" }, sliceSoundButton { "SLICE SOUND" };
    std::unique_ptr<SliceSoundOverlay> sliceSoundOverlay;
    std::array<juce::TextButton, numActions> actionButtons;
    InvisibleRotarySlider sampleStartSlider, sampleEndSlider, loopStartSlider, loopEndSlider, fadeInSlider, fadeOutSlider;
    std::array<std::unique_ptr<juce::AudioProcessorValueTreeState::SliderAttachment>, 6> sliderAttachments;
    std::function<void()> onClose;

    float zoom = 1.0f;
    float viewStart = 0.0f, viewEnd = 1.0f;
    bool isPanning = false;
    int panStartX = 0;
    float panStartViewStart = 0.0f;

    ZUVWorkingLoopSnapshot savedLoop;
    int savedLoopZone = -1;
    bool hasSavedLoop = false;
    bool updatingLoopSliders = false;
    int draggedLoopHandles = 0; // loop handles with a drag in progress

    // The de-click undo remembers its zone and the audio the de-click made; it applies only while
    // that zone still holds that audio.
    bool hasDeclickUndo = false;
    std::shared_ptr<const juce::AudioBuffer<float>> declickUndoBuffer;
    int declickUndoZone = -1;
    std::weak_ptr<const juce::AudioBuffer<float>> declickResult;

    bool pacmanActive = false;
    float pacmanX = 0.18f;
    int pacmanDirection = 1;
    int pacmanMouthFrame = 0;

    std::array<InvisibleRotarySlider*, 6> handles() noexcept;
    void setUpButton (juce::TextButton& button, juce::Colour colour, juce::Colour onColour);
    void setUpHandles();
    void loopHandleChanged();
    void setPlaybackMode (int mode);
    void cancelClicked();
    void declickClicked();
    void sliceSoundClicked();
    void setPacmanActive (bool active);
    bool declickUndoIsCurrent() const;
    void dropDeclickUndo();
    void dropStaleAutoLoopUndo();
    void setLoopHandles (float start, float end);
    int playbackModeParameter() const;

    std::shared_ptr<const juce::AudioBuffer<float>> selectedSample() const;

    float waveformPanelWidth() const noexcept;
    float xForPosition (float position) const noexcept;
    void paintGrid (juce::Graphics&, float panelWidth) const;
    void paintMarkers (juce::Graphics&, float panelWidth, int frames) const;
    void paintPacman (juce::Graphics&, float panelWidth) const;
    void paintKnobs (juce::Graphics&) const;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (EditSampleOverlay)
};
