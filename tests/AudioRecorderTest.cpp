/*
 * Drives the processor's input recording from arming to playback and compares the results with
 * values worked out in the tests. Blocks reach the recorder through a direct push or through
 * processBlock. A start arms it with a threshold, the first block loud enough begins the capture,
 * and a stop turns the captured frames into a take that can be copied out or loaded, levelled,
 * into a zone. Most cases use one processor per test, so gain, threshold and capture carry over
 * between the cases of a loop. The last tests run the audio side on a second thread to check
 * allocation and locking.
 */
#include <gtest/gtest.h>

#include "core/PluginProcessor.h"
#include "engine/voice/ZUVSamplerVoice.h"
#include "support/AllocationCounter.h"
#include "support/AudioRecorderProbe.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <future>
#include <limits>
#include <thread>
#include <vector>

namespace
{
using SampleBuffer = std::shared_ptr<juce::AudioBuffer<float>>;

constexpr double twoPi = 6.283185307179586;
// This is 10^(-3/20), the peak to which loaded takes are raised.
constexpr float minusThreeDb = 0.70794576f;

// amplitude × cos(2π i / 64): the first frame and every 64th one sit on the peak.
std::vector<float> tone (int frames, float amplitude)
{
    // A tone of at least one frame has its largest magnitude at frame 0, so a block's peak equals
    // the amplitude exactly and the threshold and meter cases need no search for it.
    std::vector<float> samples ((size_t) frames);

    for (int i = 0; i < frames; ++i)
        samples[(size_t) i] = (float) (amplitude * std::cos (twoPi * i / 64.0));

    return samples;
}

// The recorder's input gain, computed here from its definition: half the dB value's factor.
double inputGain (double gainDb)
{
    // At 0 dB this gives 0.5, at 6 dB about 0.998, at -6 dB about 0.251 and at 24 dB about 7.92.
    return 0.5 * std::pow (10.0, gainDb / 20.0);
}

// GoogleTest builds a new fixture for each test, so a processor's recorder and zones do not leak
// from one test to the next. Within a test they persist, which is why loops set the gain again
// whenever a case depends on it.
class Recorder : public ::testing::Test
{
protected:
    static constexpr double rate = 48000.0;

    ZUVBrovSamplerAudioProcessor p;

    // Preparing first fixes the capture rate at 48000 Hz; an unprepared processor would fall back
    // to 44100 Hz and the expected rates and durations would be wrong.
    void SetUp() override { p.prepareToPlay (rate, 512); }

    // One block of input; no right channel is a mono input.
    void push (const std::vector<float>& left, const std::vector<float>& right = {})
    {
        // An empty right vector may give a null pointer here, so the channel count of 1 is what
        // marks the input as mono. Both vectors must otherwise have the same length, since the
        // frame count is taken from the left one.
        const std::array<const float*, 2> channels { left.data(), right.data() };
        p.pushAudioInputForRecording (channels.data(), right.empty() ? 1 : 2, (int) left.size());
    }

    // Records the blocks after a start at -60 dB and returns the take.
    SampleBuffer record (const std::vector<float>& left, const std::vector<float>& right = {})
    {
        // -60 dB is 0.001, so at 0 dB gain an input peak of 0.002 is enough to trigger after the
        // halving. With quieter input no take is made and the result is null. The gain is left as
        // the test set it.
        p.startAudioRecording (-60.0f);
        push (left, right);
        p.stopAudioRecording();
        double takeRate = 0.0;
        return p.copyRecordedTake (takeRate);
    }

    static void expectSamples (const juce::AudioBuffer<float>& take, int channel, const std::vector<float>& input,
                               double factor)
    {
        // The length is checked first so that the loop cannot read past the input. A failed ASSERT
        // in this helper returns from the helper and not from the calling test, which goes on with
        // its next line.
        ASSERT_EQ (take.getNumSamples(), (int) input.size());

        for (int i = 0; i < take.getNumSamples(); ++i)
            ASSERT_NEAR (take.getSample (channel, i), input[(size_t) i] * factor, 1.0e-6) << "channel " << channel << ", frame " << i;
    }
};

TEST_F (Recorder, ThresholdAndGainAreClampedToTheirRanges)
{
    struct Case { float requested, threshold; };

    // The thresholds cover both ends of the range -60 to -6 dB and two values that must pass
    // unchanged. There is no stop between the cases, so a start during an active recording must
    // take the new threshold too.
    for (const auto& c : { Case { -80.0f, -60.0f }, Case { 0.0f, -6.0f }, Case { -36.0f, -36.0f }, Case { -6.5f, -6.5f } })
    {
        SCOPED_TRACE (c.requested);
        p.startAudioRecording (c.requested);
        EXPECT_EQ (p.getRecorder().getThresholdDb(), c.threshold);
    }

    struct GainCase { float requested, stored; };

    for (const auto& c : { GainCase { 30.0f, 24.0f }, GainCase { -30.0f, -24.0f }, GainCase { 6.0f, 6.0f } })
    {
        SCOPED_TRACE (c.requested);
        p.setAudioRecordingGainDb (c.requested);
        EXPECT_EQ (p.getRecorder().getGainDb(), c.stored);
    }
}

// NaN fails every comparison, so a clamp lets it through; such values keep what was set before.
TEST_F (Recorder, ThresholdsAndGainsThatAreNoNumbersKeepTheLastValue)
{
    constexpr float nan = std::numeric_limits<float>::quiet_NaN();
    constexpr float inf = std::numeric_limits<float>::infinity();
    ASSERT_TRUE (p.installSampleInZone (2, std::make_shared<juce::AudioBuffer<float>> (1, 100), rate, {}, "Z"));

    // The starting values lie inside their ranges, so a clamped infinity would show: plus infinity
    // would turn the threshold into -6 instead of -20 and the gain into 24 instead of 6.
    p.startAudioRecording (-20.0f);
    p.setAudioRecordingGainDb (6.0f);
    p.setZoneGain (2, 2.0f);
    p.setZonePan (2, -0.5f);
    p.setZoneTune (2, 150.0f);

    for (const float bad : { nan, inf, -inf })
    {
        SCOPED_TRACE (bad);
        p.startAudioRecording (bad);
        p.setAudioRecordingGainDb (bad);
        p.setZoneGain (2, bad);
        p.setZonePan (2, bad);
        p.setZoneTune (2, bad);

        EXPECT_EQ (p.getRecorder().getThresholdDb(), -20.0f);
        EXPECT_EQ (p.getRecorder().getGainDb(), 6.0f);
        EXPECT_EQ (p.getZoneGain (2), 2.0f);
        EXPECT_EQ (p.getZonePan (2), -0.5f);
        EXPECT_EQ (p.getZoneTune (2), 150.0f);
    }
}

// An input that delivers NaN or infinity records them as silence; the rest is levelled as usual.
TEST_F (Recorder, InputSamplesThatAreNoNumbersLoadAsSilence)
{
    auto signal = tone (2000, 0.3f);
    // The positions include the first and the last frame. Even entries of the list become NaN
    // (frames 0, 9 and 1999) and odd ones infinity (5 and 1000). Peaks such as frame 64 stay
    // intact, so the largest valid magnitude is still 0.3.
    const std::vector<size_t> bad { 0, 5, 9, 1000, 1999 };

    for (size_t k = 0; k < bad.size(); ++k)
        signal[bad[k]] = k % 2 == 0 ? std::numeric_limits<float>::quiet_NaN() : std::numeric_limits<float>::infinity();

    record (signal);
    ASSERT_TRUE (p.loadRecordedTake());
    const auto& audio = *p.getZone (p.getSelectedZone())->sampleBuffer;

    // Reference: the bad frames as 0, every other frame by the factor that brings the largest to -3 dBFS.
    float largest = 0.0f;

    for (size_t i = 0; i < signal.size(); ++i)
        if (std::find (bad.begin(), bad.end(), i) == bad.end())
            largest = std::max (largest, std::abs (signal[i]));

    for (int ch = 0; ch < 2; ++ch)
        for (size_t i = 0; i < signal.size(); ++i)
        {
            // The expected factor is 0.7079 / 0.3, about 2.36. The recorder's halving does not
            // appear in it because levelling divides by the halved peak, which cancels it. Had a
            // NaN or infinity entered the peak search, the good frames would miss these values as
            // well.
            const bool isBad = std::find (bad.begin(), bad.end(), i) != bad.end();
            ASSERT_NEAR (audio.getSample (ch, (int) i), isBad ? 0.0f : signal[i] * minusThreeDb / largest, 1.0e-6f)
                << "channel " << ch << ", frame " << i;
        }
}

TEST (RecorderCapture, HoldsOneHundredTwentySecondsAtTheRateTheInputArrivesAt)
{
    // Below 22050 Hz the effects run at a floored rate, but the input still comes at the host's.
    struct Case { double hostRate; int frames; };

    // Each frame count is 120 times the host rate, for example 120 × 11025 = 1,323,000. The low
    // rate shows that the capture is sized by the rate of the input and not by the one the effects
    // use.
    for (const auto& c : { Case { 48000.0, 5'760'000 }, Case { 44100.0, 5'292'000 }, Case { 11025.0, 1'323'000 } })
    {
        SCOPED_TRACE (c.hostRate);
        ZUVBrovSamplerAudioProcessor p;
        p.prepareToPlay (c.hostRate, 512);
        p.startAudioRecording (-36.0f);

        // The buffer must exist right after the start, before any input arrives: the audio thread
        // then has memory to write to without allocating.
        ASSERT_NE (recorderOf (p).recordingBuffer, nullptr);
        EXPECT_EQ (recorderOf (p).recordingBuffer->getNumChannels(), 2);
        EXPECT_EQ (recorderOf (p).recordingBuffer->getNumSamples(), c.frames);
        EXPECT_EQ (p.getRecorder().getRate(), c.hostRate);
        EXPECT_TRUE (p.getRecorder().isActive());
    }

    // Before the first preparation the capture assumes 44100 Hz.
    ZUVBrovSamplerAudioProcessor unprepared;
    unprepared.startAudioRecording (-36.0f);
    EXPECT_EQ (recorderOf (unprepared).recordingBuffer->getNumSamples(), 5'292'000);
    EXPECT_EQ (unprepared.getRecorder().getRate(), 44100.0);
}

TEST_F (Recorder, TheFirstBlockThatReachesTheThresholdStartsTheTakeAtItsFirstFrame)
{
    // At -36 dB the threshold is 0.0158; the gain halves the input at 0 dB.
    struct Case { float gainDb, peak; bool triggers; };

    // After the gain the peaks are 0.02 × 0.5 = 0.01, 0.04 × 0.5 = 0.02, 0.02 × 0.998 = 0.01995
    // and 0.04 × 0.251 = 0.01002. Only the second and third reach 0.0158. The same input peak
    // appears on both sides of the limit, so the threshold has to be compared after the gain.
    for (const auto& c : { Case { 0.0f, 0.02f, false }, Case { 0.0f, 0.04f, true },
                           Case { 6.0f, 0.02f, true }, Case { -6.0f, 0.04f, false } })
    {
        SCOPED_TRACE (juce::String (c.gainDb) + " dB, peak " + juce::String (c.peak));
        p.setAudioRecordingGainDb (c.gainDb);
        p.startAudioRecording (-36.0f);

        // The quiet block peaks at 0.001 after the largest gain used here, far below the
        // threshold. Sent first it must leave no frames, sent last it must be kept, which makes a
        // take of 512 + 256 = 768 frames.
        const auto quiet = tone (256, 0.001f);
        const auto block = tone (512, c.peak);
        push (quiet);
        push (block);
        push (quiet); // once triggered, quieter blocks are kept too

        EXPECT_EQ (p.getRecorder().isTriggered(), c.triggers);
        EXPECT_EQ (p.getRecorder().getRecordedLength(), c.triggers ? 768 : 0);

        p.stopAudioRecording();
        EXPECT_FALSE (p.getRecorder().isActive());
        EXPECT_EQ (p.getRecorder().isTakeReady(), c.triggers);

        if (! c.triggers)
            continue;

        double takeRate = 0.0;
        const auto take = p.copyRecordedTake (takeRate);
        ASSERT_NE (take, nullptr);
        EXPECT_EQ (takeRate, rate);
        ASSERT_EQ (take->getNumSamples(), 768);

        const double gain = inputGain (c.gainDb);
        EXPECT_NEAR (take->getSample (0, 0), c.peak * gain, 1.0e-6);

        // Frames 0 to 511 come from the loud block and the rest from the quiet block after it. The
        // input is mono, so both channels must hold the same samples.
        for (int ch = 0; ch < 2; ++ch)
            for (int i = 0; i < 768; ++i)
                ASSERT_NEAR (take->getSample (ch, i), (i < 512 ? block[(size_t) i] : quiet[(size_t) i - 512]) * gain, 1.0e-6);
    }
}

TEST_F (Recorder, MetersShowTheHalvedInputPeakAndDecayWithoutARecording)
{
    // No start comes before these pushes, so the meters have to follow the input even when nothing
    // is recorded. 0.8 and 0.2 are halved to 0.4 and 0.1.
    push (tone (64, 0.8f), tone (64, 0.2f));
    EXPECT_FLOAT_EQ (p.getRecorder().getInputPeakLeft(), 0.4f);
    EXPECT_FLOAT_EQ (p.getRecorder().getInputPeakRight(), 0.1f);

    // A silent block lets each meter fall to 0.82 of its last value, here 0.4 to 0.328, instead of
    // dropping to zero at once.
    push (std::vector<float> (64, 0.0f), std::vector<float> (64, 0.0f));
    EXPECT_FLOAT_EQ (p.getRecorder().getInputPeakLeft(), 0.82f * 0.4f);
    EXPECT_FLOAT_EQ (p.getRecorder().getInputPeakRight(), 0.82f * 0.1f);

    p.setAudioRecordingGainDb (24.0f);
    // The mono block has to drive the right meter as well as the left.
    push (tone (64, 1.0f));
    EXPECT_EQ (p.getRecorder().getInputPeakLeft(), 1.0f); // 7.9 after the gain, shown at full scale
    EXPECT_EQ (p.getRecorder().getInputPeakRight(), 1.0f);
}

TEST_F (Recorder, MissingChannelsRecordAsTheCallbackDescribesThem)
{
    const auto signal = tone (300, 0.6f);
    const std::vector<float> silence (300, 0.0f);

    struct Case { const char* what; int numChannels; const float* left; const float* right; const std::vector<float>& expectedLeft, & expectedRight; };

    // With two channels announced, a null right pointer is treated as mono and copies the left
    // side, while a null left pointer is recorded as silence. The two are not symmetrical.
    const Case cases[] {
        { "mono input", 1, signal.data(), nullptr, signal, signal },
        { "no second pointer", 2, signal.data(), nullptr, signal, signal },
        { "no first pointer", 2, nullptr, signal.data(), silence, signal },
    };

    // The silent side of the last case is then filled by the one-sided repair at the stop.

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        p.startAudioRecording (-60.0f);
        const std::array<const float*, 2> channels { c.left, c.right };
        p.pushAudioInputForRecording (channels.data(), c.numChannels, 300);
        p.stopAudioRecording();

        double takeRate = 0.0;
        const auto take = p.copyRecordedTake (takeRate);
        ASSERT_NE (take, nullptr);
        // Where the left pointer is null, the take's left side is expected to equal the right one,
        // because the stop has filled it. The capture buffer checked further down still holds the
        // silence.
        expectSamples (*take, 0, c.left != nullptr ? c.expectedLeft : c.expectedRight, 0.5);
        expectSamples (*take, 1, c.expectedRight, 0.5);

        // What the audio thread wrote, before the repair.
        EXPECT_EQ (recorderOf (p).recordingBuffer->getSample (0, 7), c.expectedLeft[7] * 0.5f);
        EXPECT_EQ (recorderOf (p).recordingBuffer->getSample (1, 7), c.expectedRight[7] * 0.5f);
    }

    // Nothing to read: no change, no crash.
    p.startAudioRecording (-60.0f);
    p.pushAudioInputForRecording (nullptr, 2, 300);
    const std::array<const float*, 2> channels { signal.data(), signal.data() };
    p.pushAudioInputForRecording (channels.data(), 0, 300);
    p.pushAudioInputForRecording (channels.data(), 2, 0);
    // The recorder is armed at -60 dB and the signal would trigger it, so a length of 0 shows that
    // the three calls were ignored and not just too quiet.
    EXPECT_EQ (p.getRecorder().getRecordedLength(), 0);
}

TEST_F (Recorder, ASourceOnOneSideOfAStereoInputBecomesDualMono)
{
    const int frames = 4800;
    const auto loud = tone (frames, 0.5f);
    const auto hiss = tone (frames, 0.0004f);
    const auto quieter = tone (frames, 0.1f); // a real, quieter side: RMS ratio 0.2
    auto clicked = hiss;
    // One frame of 0.05 among 4800 lifts the RMS of this side only to about 0.0008, against 0.35
    // on the loud side. The level alone hardly tells it from hiss; the peak is what must save it
    // from being overwritten.
    clicked[100] = 0.05f; // peak of 0.025 after the gain: more than a leak

    struct Case { const char* what; const std::vector<float>& left, & right; bool repaired; };

    const Case cases[] {
        { "left only", loud, hiss, true },
        { "right only", hiss, loud, true },
        { "quieter but real right", loud, quieter, false },
        { "a click on the quiet side", loud, clicked, false },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        const auto take = record (c.left, c.right);
        ASSERT_NE (take, nullptr);

        if (c.repaired)
        {
            // The case holds references, so comparing addresses tells which side is the loud one
            // without comparing samples.
            const auto& live = &c.left == &loud ? c.left : c.right;
            expectSamples (*take, 0, live, 0.5);
            expectSamples (*take, 1, live, 0.5);
        }
        else
        {
            expectSamples (*take, 0, c.left, 0.5);
            expectSamples (*take, 1, c.right, 0.5);
        }
    }
}

TEST_F (Recorder, CaptureStopsByItselfAfterOneHundredTwentySeconds)
{
    // A ramp over the whole capture, so every frame says where it came from.
    constexpr int capacity = 5'760'000;
    // The division is done in double before the cast, so neighbouring frames keep distinct values
    // up to the end. After the halving one frame is a step of about 8.7e-8, and a tolerance of
    // 1e-6 therefore spans some eleven frames.
    const auto ramp = [] (int64_t frame) { return (float) ((double) frame / capacity); };

    p.startAudioRecording (-60.0f);
    ASSERT_EQ (recorderOf (p).recordingBuffer->getNumSamples(), capacity);

    std::vector<float> block (48000);
    int64_t frame = 0;

    // 120 blocks of 48000 fill the capture exactly. The loop ends after 123 blocks, so three whole
    // blocks arrive at a full buffer and must neither be written nor wrap round to the start.
    while (frame < capacity + 100'000)
    {
        for (auto& sample : block)
            sample = ramp (frame++) + 0.01f; // above the threshold from the first block

        push (block);
    }

    EXPECT_FALSE (p.getRecorder().isActive());
    EXPECT_EQ (p.getRecorder().getRecordedLength(), capacity);
    EXPECT_DOUBLE_EQ (p.getRecordingDurationSeconds(), 120.0);

    // The display over the whole capture: one column per 5760 frames, read about every 45th.
    constexpr int columns = 1000;
    // The fill of -1 lies below every expected value, so a column that is not written fails the
    // lower bound.
    std::vector<float> waveform (columns, -1.0f);
    p.copyRecordingWaveform (waveform.data(), columns, 0.0);

    for (int i = 0; i < columns; ++i)
    {
        // The ramp only rises, so the peak of a column lies between the values of its first and
        // last frame. Column 0, for example, covers frames 0 to 5759.
        const double first = 0.5 * (ramp ((int64_t) i * capacity / columns) + 0.01f);
        const double last = 0.5 * (ramp ((int64_t) (i + 1) * capacity / columns - 1) + 0.01f);
        ASSERT_GE (waveform[(size_t) i], first - 1.0e-6) << "column " << i;
        ASSERT_LE (waveform[(size_t) i], last + 1.0e-6) << "column " << i;
        // The peak found may lie at most 128 frames before the end of the column. Reading with
        // gaps is therefore allowed, but stopping early in a column is not.
        ASSERT_GT (waveform[(size_t) i], last - 0.5 * 128.0 / capacity) << "column " << i;
    }

    // The capture has already ended by itself, yet the stop is still needed to make the take from
    // it.
    p.stopAudioRecording();
    double takeRate = 0.0;
    const auto take = p.copyRecordedTake (takeRate);
    ASSERT_NE (take, nullptr);
    ASSERT_EQ (take->getNumSamples(), capacity);
    EXPECT_NEAR (take->getSample (1, capacity - 1), 0.5 * (ramp (capacity - 1) + 0.01f), 1.0e-6);
}

TEST_F (Recorder, WaveformShowsAShortTakeAtTheLeftOfItsMinimumWindow)
{
    // 7 cannot come from the recording, so any column left untouched shows up. Columns without
    // audio must be written as zero.
    std::vector<float> waveform (360, 7.0f);
    p.copyRecordingWaveform (waveform.data(), 360, 10.0);
    EXPECT_EQ (std::count (waveform.begin(), waveform.end(), 0.0f), 360) << "no capture: all zero";

    // Two seconds of a steady 0.8, recorded at 0.4.
    p.startAudioRecording (-60.0f);

    for (int block = 0; block < 2 * 48; ++block)
        push (std::vector<float> (1000, 0.8f));

    // The columns span the longer of the take and the minimum window. Two seconds in a window of
    // 10 fill 2 / 10 × 360 = 72 columns; with a minimum of 0 or 1 second the take itself is the
    // window and fills all 360. 1e12 seconds would be more frames than an int can hold.
    struct Case { double minimumSeconds; int filledColumns; };

    // A window longer than the capture is cut to the capture's 120 s: 2 s fill 6 columns of 360.
    for (const auto& c : { Case { 10.0, 72 }, Case { 0.0, 360 }, Case { 1.0, 360 }, Case { 1.0e12, 6 } })
    {
        SCOPED_TRACE (c.minimumSeconds);
        std::fill (waveform.begin(), waveform.end(), 7.0f);
        p.copyRecordingWaveform (waveform.data(), 360, c.minimumSeconds);

        // Exact comparison works because the signal is constant and halving a float loses nothing.
        for (int i = 0; i < 360; ++i)
            ASSERT_EQ (waveform[(size_t) i], i < c.filledColumns ? 0.4f : 0.0f) << "column " << i;
    }

    p.copyRecordingWaveform (nullptr, 360, 10.0);
    p.copyRecordingWaveform (waveform.data(), 0, 10.0);
}

TEST_F (Recorder, StopsMakeATakeOnlyFromRecordedFrames)
{
    const auto signal = tone (1000, 0.5f);

    // Armed but never triggered.
    p.startAudioRecording (-6.0f);
    // After the halving the peak is 0.005, far below the -6 dB threshold of about 0.5, so the stop
    // finds no frames.
    push (tone (1000, 0.01f));
    p.stopAudioRecording();
    EXPECT_FALSE (p.getRecorder().isTakeReady());

    // The rate starts at a value no take can have, to show that a failed copy leaves the caller's
    // variable alone.
    double takeRate = -1.0;
    EXPECT_EQ (p.copyRecordedTake (takeRate), nullptr);
    EXPECT_EQ (takeRate, -1.0);
    EXPECT_FALSE (p.loadRecordedTake());
    EXPECT_FALSE (p.loadRecordedTakeIntoZone (4, 60));

    // A second stop makes the same take again from the kept capture.
    const auto first = record (signal);
    p.stopAudioRecording();
    ASSERT_TRUE (p.getRecorder().isTakeReady());
    const auto second = p.copyRecordedTake (takeRate);
    ASSERT_NE (second, nullptr);
    ASSERT_NE (first, second);
    expectSamples (*second, 0, signal, 0.5);

    // A start drops the take.
    p.startAudioRecording (-36.0f);
    EXPECT_FALSE (p.getRecorder().isTakeReady());
    EXPECT_EQ (p.copyRecordedTake (takeRate), nullptr);

    // After a clear, a stop does nothing.
    push (signal);
    // The pushed signal peaks at 0.25 and has triggered the recorder, so there are frames to
    // discard. The clear must release the buffer and reset the length, or the stop after it would
    // make a take from old audio.
    p.clearAudioRecording();
    EXPECT_EQ (recorderOf (p).recordingBuffer, nullptr);
    EXPECT_EQ (p.getRecorder().getRecordedLength(), 0);
    p.stopAudioRecording();
    EXPECT_FALSE (p.getRecorder().isTakeReady());
    EXPECT_EQ (p.copyRecordedTake (takeRate), nullptr);
    EXPECT_EQ (p.getRecordingDurationSeconds(), 0.0);
}

TEST_F (Recorder, TakeCopiesBelongToTheCaller)
{
    record (tone (500, 0.5f));

    double takeRate = 0.0;
    const auto copy = p.copyRecordedTake (takeRate);
    ASSERT_NE (copy, nullptr);
    EXPECT_NE (copy, recorderOf (p).recordedTake);
    EXPECT_EQ (copy->getNumChannels(), 2);

    // Wiping the first copy must not reach the stored take, so the second copy still begins with
    // 0.5 × 0.5 = 0.25.
    copy->clear();
    const auto again = p.copyRecordedTake (takeRate);
    EXPECT_NEAR (again->getSample (0, 0), 0.25f, 1.0e-6f);
}

//==============================================================================
TEST_F (Recorder, RecordedTakeLoadsNormalisedIntoTheSelectedZone)
{
    const auto signal = tone (2000, 0.3f);
    record (signal);

    // The load goes into whichever zone is selected, so the selection has to come before it.
    p.selectZone (3);
    // The normalised value 0 moves the polyphony to the bottom of its range. Reading 32 after the
    // load then proves a reset, not a value that was never changed.
    p.getValueTreeState().getParameter ("polyphony")->setValueNotifyingHost (0.0f);

    ASSERT_TRUE (p.loadRecordedTake());

    const auto& zone = *p.getZone (3);
    EXPECT_EQ (zone.zoneName, "RECORDED TAKE");
    EXPECT_EQ (zone.sourceRate, rate);
    EXPECT_EQ (p.getSelectedZone(), 3);
    EXPECT_EQ (p.getCurrentSampleBuffer(), zone.sampleBuffer);
    EXPECT_EQ (p.getValueTreeState().getRawParameterValue ("polyphony")->load(), 32.0f); // fresh-sample defaults

    // Peak 0.15 after the input gain, raised to -3 dBFS.
    ASSERT_NE (zone.sampleBuffer, nullptr);
    EXPECT_NE (zone.sampleBuffer, recorderOf (p).recordedTake);
    // The 0.5 on top is the recorder's halving and 0.3 × 0.5 the peak it leaves. Together they
    // give about 2.36, applied to the original signal.
    const double factor = 0.5 * (double) minusThreeDb / (0.3 * 0.5);
    expectSamples (*zone.sampleBuffer, 0, signal, factor);
    expectSamples (*zone.sampleBuffer, 1, signal, factor);
    EXPECT_NEAR (zone.sampleBuffer->getMagnitude (0, 2000), minusThreeDb, 1.0e-6f);
}

// Adds a finished stereo take to the prepared processor, so imports can be tested without
// recording first. The buffer is shared, and the tests rely on imports leaving it unchanged.
class AutoSampleImport : public Recorder
{
protected:
    // One second peaking at 0.25.
    SampleBuffer take = [] {
        auto buffer = std::make_shared<juce::AudioBuffer<float>> (2, 48000);
        const auto samples = tone (48000, 0.25f);

        for (int ch = 0; ch < 2; ++ch)
            buffer->copyFrom (ch, 0, samples.data(), 48000);

        return buffer;
    }();
};

TEST_F (AutoSampleImport, TakeFillsItsZoneNamedAndKeyedForItsNote)
{
    struct Case { int zone, note; const char* name; int expectedZone, expectedKey; const char* expectedName; };

    // Zone 200 is clamped to the last index, 159, and -3 to 0; notes 300 and -5 become 127 and 0.
    // The number in the name is the index plus one. The sample name is trimmed, and a blank one
    // drops the dash too. The first three cases load the same zone, so each load must replace the
    // name before it.
    const Case cases[] {
        { 200, 60, " Piano ", 159, 60, "AUTO ZONE 160 - Piano" },
        { 200, 60, "", 159, 60, "AUTO ZONE 160" },
        { 200, 60, "   ", 159, 60, "AUTO ZONE 160" },
        { -3, 300, "Bass C1", 0, 127, "AUTO ZONE 1 - Bass C1" },
        { 12, -5, "x", 12, 0, "AUTO ZONE 13 - x" },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.expectedName);
        // The rate of 96000 differs from the processor's 48000, so the zone must take it from the
        // argument.
        ASSERT_TRUE (p.loadAutoSampleTakeIntoZone (c.zone, c.note, take, 96000.0, c.name));

        const auto& zone = *p.getZone (c.expectedZone);
        EXPECT_EQ (zone.zoneName, c.expectedName);
        EXPECT_EQ (zone.rootKey, c.expectedKey);
        EXPECT_EQ (zone.lowKey, c.expectedKey);
        EXPECT_EQ (zone.highKey, c.expectedKey);
        EXPECT_EQ (zone.sourceRate, 96000.0);
        EXPECT_TRUE (zone.isLoaded());
        EXPECT_EQ (p.getSelectedZone(), c.expectedZone);

        // A normalised copy; the caller's take is left as it was.
        ASSERT_NE (zone.sampleBuffer, take);
        EXPECT_NEAR (zone.sampleBuffer->getMagnitude (0, 48000), minusThreeDb, 1.0e-6f);
        EXPECT_NEAR (zone.sampleBuffer->getSample (1, 30), take->getSample (1, 30) * minusThreeDb / 0.25, 2.0e-6);
        EXPECT_NEAR (take->getMagnitude (0, 48000), 0.25f, 1.0e-6f);
    }
}

TEST_F (AutoSampleImport, MissingOrEmptyTakesAreRefusedAndChangeNothing)
{
    // The three refusals are a null pointer, a buffer without frames and one without channels. The
    // name, the loaded state and the selection are read afterwards to catch an import that changes
    // the zone before it checks the take.
    for (const auto& refused : { SampleBuffer(), std::make_shared<juce::AudioBuffer<float>> (2, 0),
                                 std::make_shared<juce::AudioBuffer<float>> (0, 100) })
    {
        EXPECT_FALSE (p.loadAutoSampleTakeIntoZone (7, 60, refused, 48000.0, "x"));
        EXPECT_FALSE (p.getZone (7)->isLoaded());
        EXPECT_EQ (p.getZone (7)->zoneName, "ZONE 8");
        EXPECT_EQ (p.getSelectedZone(), 0);
    }
}

TEST_F (AutoSampleImport, SilentTakesLoadUnscaled)
{
    auto silent = std::make_shared<juce::AudioBuffer<float>> (2, 100);
    silent->clear();
    // Raising a peak of 1e-7 to -3 dBFS would multiply the noise by about seven million. The
    // sample has to come back exactly as it went in.
    silent->setSample (0, 10, 1.0e-7f);

    ASSERT_TRUE (p.loadAutoSampleTakeIntoZone (5, 64, silent, 48000.0, {}));
    EXPECT_EQ (p.getZone (5)->sampleBuffer->getSample (0, 10), 1.0e-7f);
}

TEST_F (AutoSampleImport, RecordedTakeLoadsIntoAZoneForItsNote)
{
    const auto signal = tone (3000, 0.4f);
    record (signal, signal);

    ASSERT_TRUE (p.loadRecordedTakeIntoZone (20, 72));
    const auto& zone = *p.getZone (20);
    EXPECT_EQ (zone.zoneName, "AUTO ZONE 21");
    EXPECT_EQ (zone.rootKey, 72);
    EXPECT_EQ (zone.sourceRate, rate);
    // The take peaks at 0.2 after the halving, which cancels again in the levelling, so the factor
    // on the input is 0.7079 / 0.4, about 1.77.
    expectSamples (*zone.sampleBuffer, 0, signal, (double) minusThreeDb / 0.4);
    EXPECT_TRUE (p.getRecorder().isTakeReady()); // the take stays for the next zone
}

TEST_F (AutoSampleImport, InternalOutputPlaysTheNoteOnThePluginInTheNextBlock)
{
    ASSERT_TRUE (p.loadAutoSampleTakeIntoZone (200, 60, take, 48000.0, " Piano "));
    ASSERT_EQ (p.getAutoSampleMidiOutputName(), "INTERNAL");

    juce::AudioBuffer<float> buffer (2, 512);
    juce::MidiBuffer midi;

    // A released voice may still sound through its release. Asking for a held key as well lets the
    // same search detect the note-on and, at the end, the note-off.
    const auto playingVoice = [this]() -> ZUVSamplerVoice* {
        for (int i = 0; i < ZUVBrovSamplerAudioProcessor::numVoices; ++i)
            if (p.getVoice (i)->isVoiceActive() && p.getVoice (i)->isKeyDown())
                return p.getVoice (i);

        return nullptr;
    };

    buffer.clear();
    p.processBlock (buffer, midi);
    EXPECT_EQ (playingVoice(), nullptr);

    // The test adds no event to the MIDI buffer itself, so the note can reach the voices only
    // through this call. It is looked for after a single block.
    p.sendAutoSampleMidiNote (60, true);
    buffer.clear();
    p.processBlock (buffer, midi);

    auto* voice = playingVoice();
    ASSERT_NE (voice, nullptr);
    EXPECT_EQ (voice->getCurrentlyPlayingNote(), 60);
    EXPECT_EQ (voice->getCurrentlyPlayingSound().get(), p.getZone (159));

    // Heard once the plug-in's latency has passed.
    float heard = 0.0f;

    // The latency is counted in whole blocks and eight more are added, enough for the delayed
    // start of the note to come out. The buffer is cleared each time so that old output is not fed
    // back as input.
    for (int block = 0; block < 8 + p.getLatencySamples() / 512; ++block)
    {
        buffer.clear();
        p.processBlock (buffer, midi);
        heard = std::max (heard, buffer.getMagnitude (0, 512));
    }

    EXPECT_GT (heard, 0.05f);

    p.sendAutoSampleMidiNote (60, false);
    buffer.clear();
    p.processBlock (buffer, midi);
    EXPECT_EQ (playingVoice(), nullptr);
}

//==============================================================================
// The host's side: a thread that plays blocks through the processor with a loud input.
class AudioThread
{
public:
    explicit AudioThread (ZUVBrovSamplerAudioProcessor& processorToUse) : processor (processorToUse)
    {
        for (int ch = 0; ch < 2; ++ch)
            for (int i = 0; i < blockSize; ++i)
                input.setSample (ch, i, (float) (0.8 * std::cos (twoPi * i / 64.0)));

        // Space for events is reserved here, outside the counted section, so that adding a few
        // events to the buffer later needs no memory.
        midi.ensureSize (1024);
    }

    void playBlocks (int count)
    {
        for (int block = 0; block < count; ++block)
        {
            // processBlock works in place, so the input has to be restored before each block. The
            // sizes match and reallocation is avoided, which keeps this copy out of the allocation
            // count.
            buffer.makeCopyOf (input, true);
            processor.processBlock (buffer, midi);
            blocksDone.fetch_add (1);
        }
    }

    // 256 frames are four whole periods of the 64-frame tone, so repeating the block gives a
    // continuous signal.
    static constexpr int blockSize = 256;
    std::atomic<int> blocksDone { 0 };

private:
    ZUVBrovSamplerAudioProcessor& processor;
    juce::AudioBuffer<float> input { 2, blockSize }, buffer { 2, blockSize };
    juce::MidiBuffer midi;
};

TEST (RecorderThreads, TheAudioThreadNeverAllocatesWhileRecordingStartsRunsAndStops)
{
    ZUVBrovSamplerAudioProcessor p;
    p.prepareToPlay (48000.0, AudioThread::blockSize);
    AudioThread audio (p);
    // The first blocks may set things up once. They run before the counter exists, so the count
    // covers steady playing and the effects of starts, stops and clears.
    audio.playBlocks (8); // warm-up

    std::atomic<bool> running { true };
    std::atomic<size_t> allocations { 0 };

    std::thread host ([&] {
        // The counter is created inside the host thread. The main thread allocates capture buffers
        // and takes in the meantime, and the expected zero holds only while those are not counted.
        AllocationCounter counter;

        while (running.load())
            audio.playBlocks (1);

        allocations.store (counter.getCount());
    });

    // The deadline keeps a stalled audio thread from hanging the test. Reaching it reports nothing
    // here; the check for a ready take after the stop fails if no frames arrived.
    const auto waitForFrames = [&] (int frames) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds (30);

        while (p.getRecorder().getRecordedLength() < frames && std::chrono::steady_clock::now() < deadline)
            std::this_thread::yield();
    };

    for (int round = 0; round < 3; ++round)
    {
        p.startAudioRecording (-36.0f);
        waitForFrames (8 * AudioThread::blockSize);
        p.stopAudioRecording();
        EXPECT_TRUE (p.getRecorder().isTakeReady());
    }

    p.startAudioRecording (-36.0f);
    waitForFrames (AudioThread::blockSize);
    p.clearAudioRecording();

    // The join must come before the count is read, because the thread stores it after its last
    // block. It also leaves the audio object to this thread for the exact check below.
    running.store (false);
    host.join();

    EXPECT_EQ (allocations.load(), 0u);

    // The takes are whole blocks of the input, halved.
    double takeRate = 0.0;
    p.startAudioRecording (-36.0f);
    audio.playBlocks (3);
    p.stopAudioRecording();
    const auto take = p.copyRecordedTake (takeRate);
    ASSERT_NE (take, nullptr);
    ASSERT_EQ (take->getNumSamples(), 3 * AudioThread::blockSize);

    for (int i = 0; i < take->getNumSamples(); ++i)
        ASSERT_NEAR (take->getSample (1, i), 0.4 * std::cos (twoPi * (i % AudioThread::blockSize) / 64.0), 1.0e-6);
}

TEST (RecorderThreads, BlocksCompleteWhileAnotherThreadHoldsTheRecordingLock)
{
    ZUVBrovSamplerAudioProcessor p;
    p.prepareToPlay (48000.0, AudioThread::blockSize);
    AudioThread audio (p);

    p.startAudioRecording (-36.0f);
    audio.playBlocks (2);
    ASSERT_EQ (p.getRecorder().getRecordedLength(), 2 * AudioThread::blockSize);

    // The future is declared outside the locked scope. If the blocks did wait for the lock, the
    // timed wait would run out, the scope would release the lock and the test would fail instead
    // of deadlocking.
    std::future<void> blocks;
    bool completedWhileHeld = false;

    {
        const juce::ScopedLock held (recorderOf (p).recordingLock);
        // A JUCE critical section can be entered again by the thread that owns it, so the blocks
        // must run on another thread to meet a held lock at all.
        blocks = std::async (std::launch::async, [&] { audio.playBlocks (20); });
        completedWhileHeld = blocks.wait_for (std::chrono::seconds (30)) == std::future_status::ready;

        // The blocks that met the held lock were skipped, not waited for.
        EXPECT_EQ (recorderOf (p).recordWritePosition.load(), 2 * AudioThread::blockSize);
    }

    // Waits for the thread to finish before this one plays through the same object, and passes on
    // any exception from it.
    blocks.get();
    EXPECT_TRUE (completedWhileHeld);

    // Recording goes on with the first block that gets the lock. The length grows from 512 to 768
    // frames, so the 20 skipped blocks leave neither a gap nor silence in the capture.
    audio.playBlocks (1);
    EXPECT_EQ (p.getRecorder().getRecordedLength(), 3 * AudioThread::blockSize);
}
} // namespace
