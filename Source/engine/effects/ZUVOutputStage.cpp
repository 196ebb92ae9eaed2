#include "engine/effects/ZUVOutputStage.h"

#include <algorithm>
#include <cmath>

namespace
{
constexpr int oversamplingFactor = HalfBandOversampler::factor;

// Keeps the oversampler's buffers far from int overflow; longer blocks are chunked anyway.
constexpr int largestChunk = 1 << 16;

// Rates above this are not audio rates; the bound keeps the look-ahead window reasonably sized.
constexpr double highestRate = 1536000.0;

// Gained samples are bounded so the upsampling filters cannot overflow to infinity, which would
// turn their sums into NaN.
constexpr float largestGainedSample = 1.0e30f;

bool approximatelyEqual (float a, float b) noexcept
{
    const float difference = std::abs (a - b);
    return difference <= 1.1754944e-38f
        || difference <= 1.1920929e-7f * std::max (std::abs (a), std::abs (b));
}
} // namespace

void ZUVOutputStage::prepare (double newSampleRate, int newMaximumBlockSize, float initialGain)
{
    sampleRate = (std::isfinite (newSampleRate) && newSampleRate > 0.0) ? std::min (newSampleRate, highestRate)
                                                                         : 44100.0;
    maximumBlockSize = juce::jlimit (1, largestChunk, newMaximumBlockSize);

    // JUCE's own integer-latency option pads with an allpass whose delay falls with frequency
    // (almost half a sample short near Nyquist), so the stage would not be a pure delay. The
    // linear-phase filters' latency is a whole number of oversampled samples instead; a plain
    // delay at the oversampled rate makes it a whole number of base-rate samples.
    oversampler = std::make_unique<HalfBandOversampler>();
    oversampler->prepare (maximumBlockSize);

    const auto filterLatency = (int) std::lround (oversamplingFactor * oversampler->getLatencyInSamples());
    alignLength = (oversamplingFactor - filterLatency % oversamplingFactor) % oversamplingFactor;
    oversamplerLatency = (filterLatency + alignLength) / oversamplingFactor;
    alignRing.setSize (2, std::max (1, alignLength));
    alignRing.clear();
    alignPosition = 0;

    scratch.setSize (2, maximumBlockSize);
    scratch.clear();

    // 3 ms of look-ahead at the base rate, rounded half to even.
    const int lookAhead = std::max (1, (int) std::nearbyint (0.003 * sampleRate));
    windowLength = oversamplingFactor * lookAhead + 1;
    delayRing.setSize (2, windowLength);
    delayRing.clear();

    gainRing.assign ((size_t) windowLength, 1.0f);
    peakValues.assign ((size_t) windowLength + 1, 0.0f);
    peakIndices.assign ((size_t) windowLength + 1, 0);
    ringPosition = 0;
    peakHead = 0;
    peakTail = 0;
    sampleCounter = 0;
    gainSum = (double) windowLength;
    envelopeGain = 1.0f;

    // 120 ms release time constant at the oversampled rate.
    releaseCoefficient = (float) std::exp (-1.0 / (oversamplingFactor * sampleRate * 0.12));

    gain.reset ((int) std::floor (0.01 * sampleRate));
    gain.setCurrentAndTargetValue (std::isfinite (initialGain) ? juce::jlimit (0.0f, 3.0f, initialGain) : 0.0f);
}

int ZUVOutputStage::getLatencySamples() const noexcept
{
    if (oversampler == nullptr)
        return 0;

    const int lookAhead = (windowLength - 1) / oversamplingFactor;
    return lookAhead + oversamplerLatency;
}

void ZUVOutputStage::process (juce::AudioBuffer<float>& buffer, float newGain) noexcept
{
    if (oversampler == nullptr || buffer.getNumChannels() < 1)
        return;

    const juce::ScopedNoDenormals noDenormals;

    // NaN would survive any clamp, so it counts as silence.
    const float target = std::isnan (newGain) ? 0.0f : juce::jlimit (0.0f, 3.0f, newGain);

    if (! approximatelyEqual (target, gain.getTargetValue()))
        gain.setTargetValue (target);

    const int numSamples = buffer.getNumSamples();

    for (int start = 0; start < numSamples; start += maximumBlockSize)
        processChunk (buffer, start, std::min (maximumBlockSize, numSamples - start));
}

void ZUVOutputStage::processChunk (juce::AudioBuffer<float>& buffer, int start, int numSamples) noexcept
{
    const int numChannels = std::min (2, buffer.getNumChannels());
    const float* inLeft = buffer.getReadPointer (0, start);
    const float* inRight = buffer.getReadPointer (numChannels - 1, start);
    float* gainedLeft = scratch.getWritePointer (0);
    float* gainedRight = scratch.getWritePointer (1);

    for (int i = 0; i < numSamples; ++i)
    {
        const float g = gain.getNextValue();
        float l = inLeft[i] * g;
        float r = inRight[i] * g;

        // Covers infinite and NaN input, and finite input that the gain pushed to infinity.
        l = std::isfinite (l) ? juce::jlimit (-largestGainedSample, largestGainedSample, l) : 0.0f;
        r = std::isfinite (r) ? juce::jlimit (-largestGainedSample, largestGainedSample, r) : 0.0f;
        gainedLeft[i] = l;
        gainedRight[i] = r;
    }

    oversampler->processUp (gainedLeft, gainedRight, numSamples);
    limitOversampled (oversampler->getUpsampled (0), oversampler->getUpsampled (1),
                      (size_t) (oversamplingFactor * numSamples));
    oversampler->processDown (gainedLeft, gainedRight, numSamples);

    for (int ch = 0; ch < numChannels; ++ch)
        juce::FloatVectorOperations::copy (buffer.getWritePointer (ch, start), scratch.getReadPointer (ch), numSamples);
}

void ZUVOutputStage::limitOversampled (float* left, float* right, size_t numSamples) noexcept
{
    const int slots = windowLength + 1; // queue ring capacity
    const auto window = (std::uint64_t) windowLength;
    const auto windowSize = (double) windowLength;
    float* delayLeft = delayRing.getWritePointer (0);
    float* delayRight = delayRing.getWritePointer (1);
    float* gains = gainRing.data();
    float* values = peakValues.data();
    std::uint64_t* indices = peakIndices.data();

    for (size_t i = 0; i < numSamples; ++i)
    {
        const std::uint64_t n = sampleCounter;
        const float peak = std::max (std::abs (left[i]), std::abs (right[i]));

        // Sliding maximum over the last windowLength samples: a queue of strictly decreasing
        // values, so each sample enters and leaves once.
        while (peakHead != peakTail && indices[peakHead] + window <= n)
            peakHead = peakHead + 1 == slots ? 0 : peakHead + 1;

        while (peakHead != peakTail)
        {
            const int back = peakTail == 0 ? slots - 1 : peakTail - 1;

            if (values[back] > peak)
                break;

            peakTail = back;
        }

        values[peakTail] = peak;
        indices[peakTail] = n;
        peakTail = peakTail + 1 == slots ? 0 : peakTail + 1;

        const float windowPeak = values[peakHead];
        const float target = windowPeak > ceiling ? ceiling / windowPeak : 1.0f;

        // Instant attack, exponential release.
        if (envelopeGain > target)
            envelopeGain = target;
        else
            envelopeGain = target + (envelopeGain - target) * releaseCoefficient;

        // Averaging the gains of the whole window turns the steps into ramps; each of them was
        // computed while the delayed sample below was inside the window, so the product stays
        // within the ceiling.
        gainSum += (double) envelopeGain - (double) gains[ringPosition];
        gains[ringPosition] = envelopeGain;
        const auto applied = (float) (gainSum / windowSize);

        delayLeft[ringPosition] = left[i];
        delayRight[ringPosition] = right[i];
        ringPosition = ringPosition + 1 == windowLength ? 0 : ringPosition + 1;

        left[i] = delayLeft[ringPosition] * applied;
        right[i] = delayRight[ringPosition] * applied;
        ++sampleCounter;
    }

    if (alignLength > 0)
    {
        float* alignLeft = alignRing.getWritePointer (0);
        float* alignRight = alignRing.getWritePointer (1);

        for (size_t i = 0; i < numSamples; ++i)
        {
            std::swap (left[i], alignLeft[alignPosition]);
            std::swap (right[i], alignRight[alignPosition]);
            alignPosition = alignPosition + 1 == alignLength ? 0 : alignPosition + 1;
        }
    }
}
