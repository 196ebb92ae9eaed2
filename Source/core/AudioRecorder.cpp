// The recorder, and the processor's operations on it: arming, stopping, the take and its import
// into a zone.

#include "core/AudioRecorder.h"

#include "core/PluginProcessor.h"
#include "presets/PeakNormalisation.h"

#include <cmath>

namespace
{
using SampleBuffer = AudioRecorder::SampleBuffer;

constexpr double maxRecordingSeconds = 120.0;

double rms (const float* samples, int frames)
{
    double sum = 0.0;

    for (int i = 0; i < frames; ++i)
        sum += (double) samples[i] * samples[i];

    return std::sqrt (sum / frames);
}

float peakOf (const float* samples, int frames)
{
    float peak = 0.0f;

    for (int i = 0; i < frames; ++i)
        peak = std::max (peak, std::abs (samples[i]));

    return peak;
}

// The first frames of the capture as a take. A source that reached only one side of a stereo input
// (the other side near silence by RMS and peak) becomes a centred dual-mono take.
SampleBuffer makeTake (const juce::AudioBuffer<float>& capture, int frames)
{
    auto take = std::make_shared<juce::AudioBuffer<float>> (2, frames);

    for (int ch = 0; ch < 2; ++ch)
        take->copyFrom (ch, 0, capture.getReadPointer (ch), frames);

    const double rmsLeft = rms (take->getReadPointer (0), frames);
    const double rmsRight = rms (take->getReadPointer (1), frames);
    const double loud = std::max (rmsLeft, rmsRight);
    const double quiet = std::min (rmsLeft, rmsRight);
    const int live = rmsLeft > rmsRight ? 0 : 1;
    const float peakLive = peakOf (take->getReadPointer (live), frames);
    const float peakOther = peakOf (take->getReadPointer (1 - live), frames);

    if (loud > 1.0e-5 && quiet < 0.003 && quiet < 0.0316 * loud && peakOther < 0.01f && peakOther < 0.1f * peakLive)
        take->copyFrom (1 - live, 0, *take, live, 0, frames);

    return take;
}

// A copy of the audio with its peak at -3 dBFS. Audio that normalising refuses (a peak that is
// not finite or at most 1e-6) is copied as it is. Imports normalise while they copy, which gives
// the zone exactly what normalising it after the install would.
SampleBuffer normalisedCopy (const juce::AudioBuffer<float>& audio)
{
    if (auto levelled = zuvPeak::normalizedCopy (audio))
        return levelled;

    return std::make_shared<juce::AudioBuffer<float>> (audio);
}
} // namespace

//==============================================================================
AudioRecorder::~AudioRecorder()
{
    clear();
}

void AudioRecorder::push (const float* const* channels, int numChannels, int numSamples)
{
    if (channels == nullptr || numChannels <= 0 || numSamples <= 0)
        return;

    const juce::ScopedTryLock sl (recordingLock);

    if (! sl.isLocked())
        return; // the message thread is swapping a buffer: this block is skipped, never waited for

    const int position = recordWritePosition.load (std::memory_order_relaxed);
    const bool recording = recordingActive.load() && recordingBuffer != nullptr;
    int n = numSamples;

    if (recording)
        n = std::min (n, std::max (0, recordingBuffer->getNumSamples() - position));

    const float gain = 0.5f * juce::Decibels::decibelsToGain (recordingGainDb.load (std::memory_order_relaxed), -1000.0f);
    const float* left = channels[0];
    const float* right = numChannels > 1 && channels[1] != nullptr ? channels[1] : left;

    float peakLeft = 0.0f, peakRight = 0.0f;

    for (int i = 0; i < n; ++i)
    {
        peakLeft = std::max (peakLeft, left != nullptr ? std::abs (left[i] * gain) : 0.0f);
        peakRight = std::max (peakRight, right != nullptr ? std::abs (right[i] * gain) : 0.0f);
    }

    inputPeakLeft.store (juce::jlimit (0.0f, 1.0f, std::max (0.82f * inputPeakLeft.load(), peakLeft)));
    inputPeakRight.store (juce::jlimit (0.0f, 1.0f, std::max (0.82f * inputPeakRight.load(), peakRight)));

    if (! recording || n <= 0)
        return;

    if (! recordingTriggered.load())
    {
        if (std::max (peakLeft, peakRight) < juce::Decibels::decibelsToGain (recordingThresholdDb, -1000.0f))
            return;

        recordingTriggered.store (true);
    }

    auto& capture = *recordingBuffer;

    for (int ch = 0; ch < 2; ++ch)
    {
        const float* source = ch == 0 ? left : right;

        if (source != nullptr)
            capture.copyFrom (ch, position, source, n, gain);
        else
            capture.clear (ch, position, n);
    }

    // Published after the frames, so the waveform display may read every frame below it.
    recordWritePosition.store (position + n, std::memory_order_release);
    recordedLength.store (position + n);

    if (position + n >= capture.getNumSamples())
        recordingActive.store (false);
}

//==============================================================================
void AudioRecorder::start (double hostRate, float thresholdDb)
{
    const double rate = hostRate > 0.0 ? hostRate : 44100.0;

    SampleBuffer capture = std::make_shared<juce::AudioBuffer<float>> (2, std::max (1, juce::roundToInt (rate * maxRecordingSeconds)));
    capture->clear();
    SampleBuffer previousTake;

    {
        const juce::ScopedLock sl (recordingLock);
        recordingRate.store (rate);
        // A threshold that is no number keeps the last one: every comparison with NaN is false.
        if (std::isfinite (thresholdDb))
            recordingThresholdDb = juce::jlimit (-60.0f, -6.0f, thresholdDb);
        std::swap (recordingBuffer, capture);
        previousTake = std::move (recordedTake);
        recordWritePosition.store (0);
        recordedLength.store (0);
        inputPeakLeft.store (0.0f);
        inputPeakRight.store (0.0f);
        recordingTriggered.store (false);
        takeReady.store (false);
        recordingActive.store (true);
    }

    // The previous capture and take are freed here, after the lock.
}

void AudioRecorder::stop()
{
    // The audio thread sees the end at once, even before the lock is ours.
    recordingActive.store (false);
    recordingTriggered.store (false);

    SampleBuffer capture;
    int written = 0;

    {
        // Once the lock is ours, the audio thread has finished any block it was writing; with the
        // recording flag down it writes no more, so the capture is read below without the lock.
        const juce::ScopedLock sl (recordingLock);
        capture = recordingBuffer;
        written = std::min (recordWritePosition.load(), capture != nullptr ? capture->getNumSamples() : 0);
    }

    if (written <= 0)
        return;

    auto take = makeTake (*capture, written);

    {
        const juce::ScopedLock sl (recordingLock);
        std::swap (recordedTake, take);
        takeReady.store (true);
        recordedLength.store (written);
    }
}

void AudioRecorder::clear()
{
    recordingActive.store (false);
    recordingTriggered.store (false);

    SampleBuffer capture, take;

    {
        const juce::ScopedLock sl (recordingLock);
        capture = std::move (recordingBuffer);
        take = std::move (recordedTake);
        recordWritePosition.store (0);
        recordedLength.store (0);
        takeReady.store (false);
    }
}

void AudioRecorder::setGainDb (float dB)
{
    if (std::isfinite (dB))
        recordingGainDb.store (juce::jlimit (-24.0f, 24.0f, dB));
}

double AudioRecorder::getDurationSeconds() const
{
    return recordedLength.load() / std::max (recordingRate.load(), 1.0);
}

void AudioRecorder::copyWaveform (float* out, int count, double minimumSeconds) const
{
    if (out == nullptr || count <= 0)
        return;

    std::fill (out, out + count, 0.0f);

    // No lock: the display asks on every tick while the audio thread writes, and a held lock would
    // make it skip a block of the take. Only this thread replaces the capture, and the frames below
    // the published write position are never written again.
    const auto* capture = recordingBuffer.get();

    if (capture == nullptr)
        return;

    const int64_t capacity = capture->getNumSamples();
    const int64_t written = std::min<int64_t> (recordWritePosition.load (std::memory_order_acquire), capacity);

    if (written <= 0)
        return;

    int64_t span = written;

    if (minimumSeconds > 0.0)
        span = std::max (written, (int64_t) std::llround (std::min (minimumSeconds * recordingRate.load(), (double) capacity)));

    const float* left = capture->getReadPointer (0);
    const float* right = capture->getReadPointer (1);

    // 64-bit positions: a 120-second span times the column index passes the int range.
    for (int64_t i = 0; i < count; ++i)
    {
        const int64_t a = span * i / count;

        if (a >= written)
            break;

        const int64_t b = std::min (std::max (span * (i + 1) / count, a + 1), written);
        const int64_t step = std::max<int64_t> (1, (b - a) / 128);
        float peak = 0.0f;

        for (int64_t frame = a; frame < b; frame += step)
            peak = std::max ({ peak, std::abs (left[frame]), std::abs (right[frame]) });

        out[i] = peak;
    }
}

AudioRecorder::Take AudioRecorder::getTake() const
{
    const juce::ScopedLock sl (recordingLock);

    if (recordedTake == nullptr || recordedTake->getNumSamples() < 1)
        return {};

    return { recordedTake, recordingRate.load() };
}

//==============================================================================
// The processor's recorder operations (message thread, except the hand-off).
void ZUVBrovSamplerAudioProcessor::pushAudioInputForRecording (const float* const* channels, int numChannels, int numSamples)
{
    recorder.push (channels, numChannels, numSamples);
}

void ZUVBrovSamplerAudioProcessor::startAudioRecording (float thresholdDb)
{
    // The input arrives at the host's rate even where the effects run at a floored one, so the
    // take is sized and labelled with the host's rate.
    recorder.start (synth.getSampleRate(), thresholdDb);
}

void ZUVBrovSamplerAudioProcessor::stopAudioRecording() { recorder.stop(); }
void ZUVBrovSamplerAudioProcessor::clearAudioRecording() { recorder.clear(); }
void ZUVBrovSamplerAudioProcessor::setAudioRecordingGainDb (float dB) { recorder.setGainDb (dB); }
double ZUVBrovSamplerAudioProcessor::getRecordingDurationSeconds() const { return recorder.getDurationSeconds(); }

void ZUVBrovSamplerAudioProcessor::copyRecordingWaveform (float* out, int count, double minimumSeconds) const
{
    recorder.copyWaveform (out, count, minimumSeconds);
}

std::shared_ptr<juce::AudioBuffer<float>> ZUVBrovSamplerAudioProcessor::copyRecordedTake (double& sampleRate) const
{
    const auto snapshot = recorder.getTake();

    if (snapshot.audio == nullptr)
        return {};

    sampleRate = snapshot.sampleRate;
    return std::make_shared<juce::AudioBuffer<float>> (*snapshot.audio);
}

//==============================================================================
bool ZUVBrovSamplerAudioProcessor::loadRecordedTake()
{
    const auto snapshot = recorder.getTake();

    if (snapshot.audio == nullptr)
        return false;

    if (! installSample (normalisedCopy (*snapshot.audio), snapshot.sampleRate, juce::File()))
        return false;

    applyFreshSampleDefaults();
    return true;
}

bool ZUVBrovSamplerAudioProcessor::loadAutoSampleTakeIntoZone (int zone, int note, SampleBuffer take,
                                                               double sampleRate, const juce::String& name)
{
    if (take == nullptr || take->getNumSamples() < 1)
        return false;

    zone = juce::jlimit (0, numZones - 1, zone);

    // The auto-sampler recognises its own zones by this prefix.
    auto zoneName = "AUTO ZONE " + juce::String (zone + 1);

    if (name.trim().isNotEmpty())
        zoneName << " - " << name.trim();

    if (! installSampleInZone (zone, normalisedCopy (*take), sampleRate, juce::File(), zoneName))
        return false;

    // The zone answers the one key it was sampled at, at its recorded pitch there.
    const juce::ScopedLock sl (processorLock);
    auto& z = *zones[(size_t) zone];
    z.rootKey = z.lowKey = z.highKey = juce::jlimit (0, 127, note);
    return true;
}

bool ZUVBrovSamplerAudioProcessor::loadRecordedTakeIntoZone (int zone, int note)
{
    // The import copies the take itself, so the take is handed over without a copy of its own.
    const auto snapshot = recorder.getTake();

    if (snapshot.audio == nullptr)
        return false;

    return loadAutoSampleTakeIntoZone (zone, note, snapshot.audio, snapshot.sampleRate, {});
}
