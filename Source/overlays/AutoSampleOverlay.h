#pragma once

#include <juce_audio_basics/juce_audio_basics.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include "editor/GainLookAndFeel.h"
#include "editor/HardwareLookAndFeel.h"

#include <array>
#include <functional>
#include <memory>
#include <vector>

class ZUVBrovSamplerAudioProcessor;

// Samples an external MIDI instrument (or the plug-in itself) note by note: for every semitone of
// two to four octaves it plays a note on the chosen output, records the audio input for a fixed
// time, ends the note and keeps the recording. A complete set is named and then imported into
// zones (one per semitone), written as WAV files, or both. Everything runs on the message thread.
class AutoSampleOverlay : public juce::Component,
                          public juce::Timer
{
public:
    struct CapturedTake
    {
        std::shared_ptr<juce::AudioBuffer<float>> buffer; // two channels, the processor's copy
        double sampleRate = 44100.0;
        int note = 0;
    };

    // A run keeps every take in memory until the overlay goes: START refuses a run whose takes
    // would need more than this.
    static constexpr juce::int64 defaultTakeMemoryLimit = juce::int64 (1) << 30;

    AutoSampleOverlay (ZUVBrovSamplerAudioProcessor&, std::function<void()> onClose);

    // A run in progress ends here: its note is released and the recorder stopped, so the external
    // instrument is not left sounding.
    ~AutoSampleOverlay() override;

    void startClicked();
    void startNextNote();
    void stopClicked();
    void stopCurrentNote();
    void clearClicked();
    void shiftOctave (int direction);
    void updateControlState();

    // Names made from the set and the name editor.
    juce::String noteLabel (int note) const;
    juce::String rangeLabel (int firstNote, int octaveCount) const;
    juce::String sampleBaseName() const;
    juce::String noteFileName (int note) const;

    // The take output: zones, WAV files, or both (AutoSampleOverlayTakes.cpp).
    bool importCapturedTakes (bool showMessage);
    void exportCapturedTakes (bool alsoImport);

    void setTakeMemoryLimit (juce::int64 bytes) noexcept { takeMemoryLimit = bytes; }
    // The run's clock in milliseconds; tests step it instead of waiting.
    void setClock (std::function<double()> milliseconds) { clock = std::move (milliseconds); }

    const std::vector<CapturedTake>& getTakes() const noexcept { return takes; }
    bool isRunning() const noexcept { return running; }
    bool isFinished() const noexcept { return finished; }
    bool isSetComplete() const noexcept;
    int getCapturedCount() const noexcept { return capturedCount; }
    int getStartNote() const noexcept { return startNote; }
    int getOctaves() const noexcept { return octaves; }
    int getNoteCount() const noexcept { return 12 * octaves + 1; }

    void visibilityChanged() override;
    void paint (juce::Graphics&) override;
    void resized() override;
    void timerCallback() override;

private:
    ZUVBrovSamplerAudioProcessor& processor;
    HardwareLookAndFeel hardwareLookAndFeel;
    GainLookAndFeel gainLookAndFeel;

    juce::TextButton backButton { "BACK" };
    juce::TextButton startButton { "START" }, stopButton { "STOP" }, clearButton { "CLEAR" };
    juce::TextButton importButton { "IMPORT INTO ZUV" }, exportButton { "EXPORT WAV" }, importExportButton { "IMPORT + EXPORT" };
    juce::TextEditor nameEditor { "SAMPLE NAME" };
    juce::TextButton midiButton { "MIDI" };
    juce::TextButton octavesButton { "OCTAVES" }, octaveDownButton { "-" }, octaveUpButton { "+" };
    juce::TextButton durationButton { "DURATION" };
    juce::Slider gainSlider { "GAIN" }, thresholdSlider { "THRESHOLD" };

    std::function<void()> onClose;

    std::vector<CapturedTake> takes;
    int octaves = 2;
    int startNote = 48;
    int noteIndex = 0;
    int currentNote = 48;
    int capturedCount = 0;
    double noteStartMs = 0.0;
    float durationSeconds = 3.0f;
    float inputGainDb = 0.0f;
    float thresholdDb = -36.0f;
    bool running = false;
    bool noteOn = false;
    bool finished = false;
    float inputLevelLeft = 0.0f, inputLevelRight = 0.0f;
    std::array<float, 360> capturePoints {};

    juce::int64 takeMemoryLimit = defaultTakeMemoryLimit;
    std::function<double()> clock { [] { return juce::Time::getMillisecondCounterHiRes(); } };

    void styleButton (juce::TextButton& button);
    void showMidiMenu();
    void showOctavesMenu();
    void showDurationMenu();
    void octavesChosen (int count);
    void removeAutoZones (int fromZone, int toZone);
    bool takesFitInMemory();
    void writeCapturedTakes (const juce::File& chosenFolder, bool alsoImport);
    void paintCaptions (juce::Graphics&);

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (AutoSampleOverlay)
};
