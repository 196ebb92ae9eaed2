#include "core/PluginProcessor.h"
#include "editor/EditorFontResolver.h"
#include "overlays/AudioSampleRecOverlay.h"
#include "support/AudioRecorderProbe.h"
#include "support/EditorRig.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <vector>

namespace
{
constexpr double rate = 48000.0;
constexpr int blockSize = 512;

class RecordingOverlay : public ::testing::Test
{
protected:
    ZUVBrovSamplerAudioProcessor p;
    juce::SharedResourcePointer<EditorFontResolver> fonts;
    int takeChanges = 0, closes = 0, editorOpens = 0;
    std::unique_ptr<AudioSampleRecOverlay> overlay;

    void SetUp() override
    {
        p.prepareToPlay (rate, blockSize);
        overlay = std::make_unique<AudioSampleRecOverlay> (p, [this] { ++closes; }, [this] { ++takeChanges; }, [this] { ++editorOpens; });
        overlay->setSize (1280, 731);
    }

    juce::TextButton& button (const juce::String& name) { return editortest::find<juce::TextButton> (*overlay, name); }
    juce::Slider& slider (const juce::String& name) { return editortest::find<juce::Slider> (*overlay, name); }

    void click (const juce::String& name)
    {
        button (name).triggerClick();
        editortest::pumpMessages (2);
    }

    // Blocks of the audio input as the host hands them to the recorder: a sine of the given
    // amplitudes (left, right) that starts on its peak.
    void pushInput (float left, float right, int blocks = 1)
    {
        std::vector<float> l (blockSize), r (blockSize);

        for (int i = 0; i < blockSize; ++i)
        {
            const float s = (float) std::cos (6.283185307179586 * i / 64.0);
            l[(size_t) i] = left * s;
            r[(size_t) i] = right * s;
        }

        const float* channels[] { l.data(), r.data() };

        for (int b = 0; b < blocks; ++b)
            p.pushAudioInputForRecording (channels, 2, blockSize);
    }
};

TEST_F (RecordingOverlay, GainKnobAndMetersFollowTheRecorder)
{
    // The meter shows twice the recorder's peak, which it keeps at half the gain-scaled input:
    // the input at the knob's gain, at most full scale. The right side gets half the left's input.
    struct Case { double gainDb; float amplitude; };

    const Case cases[] { { 0.0, 0.5f }, { 6.0, 0.25f }, { -24.0, 1.0f }, { 24.0, 0.5f }, { 24.0, 0.1f } };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.gainDb);
        slider ("GAIN").setValue (c.gainDb, juce::sendNotificationSync);
        EXPECT_FLOAT_EQ (p.getRecorder().getGainDb(), (float) c.gainDb);

        recorderOf (p).inputPeakLeft = 0.0f;
        recorderOf (p).inputPeakRight = 0.0f;
        pushInput (c.amplitude, c.amplitude * 0.5f);
        overlay->timerCallback();

        const double factor = std::pow (10.0, c.gainDb / 20.0);
        EXPECT_NEAR (overlay->getInputLevel (0), std::min (1.0, factor * c.amplitude), 1.0e-5);
        EXPECT_NEAR (overlay->getInputLevel (1), std::min (1.0, factor * c.amplitude * 0.5), 1.0e-5);
    }
}

TEST_F (RecordingOverlay, RecArmsATriggeredTakeRecordsAndLoadTakeLoadsItIntoAZone)
{
    auto old = std::make_shared<juce::AudioBuffer<float>> (2, 100);
    old->clear();
    old->setSample (0, 0, 1.0f);
    ASSERT_TRUE (p.installSampleInZone (7, old, rate, {}, "OLD"));

    slider ("THRESHOLD").setValue (-20.0, juce::sendNotificationSync);
    click ("REC");

    // REC empties the instrument before it arms.
    EXPECT_FALSE (p.isZoneLoaded (7));
    EXPECT_EQ (takeChanges, 1);
    EXPECT_TRUE (p.getRecorder().isActive());
    EXPECT_FLOAT_EQ (p.getRecorder().getThresholdDb(), -20.0f);
    EXPECT_EQ (overlay->getStatusText(), "WAITING LEVEL");

    // Below the threshold (0.5 × 0.1 = -26 dB) nothing is kept.
    pushInput (0.1f, 0.1f, 3);
    overlay->timerCallback();
    EXPECT_EQ (overlay->getStatusText(), "WAITING LEVEL");
    EXPECT_EQ (overlay->getRecordedSeconds(), 0.0);

    pushInput (0.8f, 0.6f, 10);
    overlay->timerCallback();
    EXPECT_EQ (overlay->getStatusText(), "RECORDING");
    EXPECT_DOUBLE_EQ (overlay->getRecordedSeconds(), 10 * blockSize / rate);
    EXPECT_FALSE (button ("LOAD TAKE").isEnabled());

    click ("STOP");
    EXPECT_EQ (overlay->getStatusText(), "READY");
    ASSERT_TRUE (button ("LOAD TAKE").isEnabled());

    click ("LOAD TAKE");
    EXPECT_EQ (overlay->getStatusText(), "TAKE LOADED");
    EXPECT_EQ (takeChanges, 2);

    const int zone = p.getSelectedZone();
    EXPECT_EQ (zone, 0);
    EXPECT_TRUE (p.isZoneLoaded (zone));
    EXPECT_EQ (p.getZoneName (zone), "RECORDED TAKE");
    EXPECT_EQ (p.getZoneSampleLength (zone), 10 * blockSize);
    EXPECT_EQ (p.getZoneRootNote (zone), 72); // the note the hint and caption name: C4 as the window names notes

    // Levelled to -3 dBFS, the left side louder as it was recorded.
    const auto* loaded = p.getZone (zone)->sampleBuffer.get();
    ASSERT_NE (loaded, nullptr);
    EXPECT_NEAR (loaded->getMagnitude (0, 0, loaded->getNumSamples()), 0.70794576f, 1.0e-5);
    EXPECT_NEAR (loaded->getMagnitude (1, 0, loaded->getNumSamples()), 0.70794576f * 0.75f, 1.0e-5);
}

TEST_F (RecordingOverlay, WithoutATakeLoadTakeStaysDisabledAndDoesNothing)
{
    struct Case { const char* name; bool reachLevel; const char* ending; };

    for (const auto& c : { Case { "stopped before the threshold", false, "STOP" }, Case { "cleared", true, "CLEAR" } })
    {
        SCOPED_TRACE (c.name);
        click ("REC");

        if (c.reachLevel)
            pushInput (0.8f, 0.8f, 4);

        click (c.ending);
        EXPECT_FALSE (button ("LOAD TAKE").isEnabled());

        overlay->loadRecordedTakeClicked();
        EXPECT_EQ (overlay->getStatusText(), "READY");
        EXPECT_FALSE (p.isZoneLoaded (0));
    }
}

TEST_F (RecordingOverlay, MovingTheThresholdWhileRecordingWaitsForTheNextRec)
{
    click ("REC");
    slider ("THRESHOLD").setValue (-10.0, juce::sendNotificationSync);
    EXPECT_FLOAT_EQ (p.getRecorder().getThresholdDb(), -36.0f);

    // 0.5 × 0.1 = -26 dB reaches the armed -36 dB, not the -10 dB on the slider.
    pushInput (0.1f, 0.1f);
    overlay->timerCallback();
    EXPECT_EQ (overlay->getStatusText(), "RECORDING");

    click ("REC");
    EXPECT_FLOAT_EQ (p.getRecorder().getThresholdDb(), -10.0f);
}

TEST_F (RecordingOverlay, AFullRecorderShowsReadyAndStopThenMakesTheTake)
{
    click ("REC");

    // 120 seconds of input in one call fill the recorder.
    const int frames = (int) (rate * 120.0) + blockSize;
    std::vector<float> input ((size_t) frames, 0.5f);
    const float* channels[] { input.data(), input.data() };
    p.pushAudioInputForRecording (channels, 2, frames);

    overlay->timerCallback();
    EXPECT_FALSE (overlay->isRecording());
    EXPECT_EQ (overlay->getStatusText(), "READY");
    EXPECT_NEAR (overlay->getRecordedSeconds(), 120.0, 1.0e-9);
    EXPECT_FALSE (button ("LOAD TAKE").isEnabled());

    click ("STOP");
    EXPECT_TRUE (button ("LOAD TAKE").isEnabled());
}

TEST_F (RecordingOverlay, BackAndEditCallTheirCallbacks)
{
    click ("BACK");
    click ("EDIT");
    EXPECT_EQ (closes, 1);
    EXPECT_EQ (editorOpens, 1);
}

TEST_F (RecordingOverlay, PaintsMetersThresholdMarkAndTheTakeCurve)
{
    editortest::quietXlibErrors();
    slider ("THRESHOLD").setValue (-36.0, juce::sendNotificationSync);
    click ("REC");
    pushInput (0.5f, 0.25f, 40);
    overlay->timerCallback();

    const auto image = editortest::renderToPng (*overlay, "recording-overlay.png");

    // Width 1280: the panel is 1160 wide, the meter at x 640, 386 wide, its bars 364 long from x 658.
    const juce::Colour meterGreen (0xff61d477), mark (0xfff08b45);
    EXPECT_EQ (image.getPixelAt (700, 183), meterGreen);                 // left bar, level 0.5: 182 px
    EXPECT_EQ (image.getPixelAt (835, 183), meterGreen);
    EXPECT_NE (image.getPixelAt (845, 183), meterGreen);
    EXPECT_EQ (image.getPixelAt (740, 198), meterGreen);                 // right bar, level 0.25: 91 px
    EXPECT_NE (image.getPixelAt (755, 198), meterGreen);
    EXPECT_EQ (image.getPixelAt (819, 171), mark);                       // -36 dB: 162 px along the bars
    EXPECT_EQ (image.getPixelAt (820, 210), mark);
    EXPECT_NE (image.getPixelAt (822, 171), mark);

    // The take fills the capture curve across the panel around its centre line.
    // Columns the curve lights (its lines lie across pixel edges, tinting two columns at half
    // strength); the grid's own columns, every 42 px from x 92, are left out.
    int curveColumns = 0;

    for (int x = 580; x < 620; ++x)
        if ((x - 92) % 42 != 0 && image.getPixelAt (x, 215).getBlue() > 48)
            ++curveColumns;

    EXPECT_GE (curveColumns, 10); // lines about 3 px apart
    const auto empty = image.getPixelAt (600, 320);
    EXPECT_LT (empty.getBlue(), 40) << empty.toDisplayString (true);
}
} // namespace
