/*
 * Sets up the oversampler and look-ahead for a rate and block size and reports their summed delay,
 * which is 0 until prepare has run.
 */
#include "engine/ZUVOutputStage.h"

#include <cmath>

void ZUVOutputStage::prepare (double newSampleRate, int newMaximumBlockSize, float initialGain)
{
    sampleRate = newSampleRate;
    maximumBlockSize = std::max (1, newMaximumBlockSize);
    // A start gain that is not finite becomes 0, silence.
    gain = juce::jlimit (0.0f, 3.0f, std::isfinite (initialGain) ? initialGain : 0.0f);

    using Oversampling = juce::dsp::Oversampling<float>;
    // Two doublings, 2^2 = 4 times the rate.
    oversampler = std::make_unique<Oversampling> (2, 2, Oversampling::filterHalfBandFIREquiripple, true, true);
    oversampler->initProcessing ((size_t) maximumBlockSize);
    oversampler->reset();

    // 3 ms of look-ahead, rounded half to even.
    lookAhead = std::max (1, (int) std::nearbyint (0.003 * sampleRate));
}

int ZUVOutputStage::getLatencySamples() const noexcept
{
    if (oversampler == nullptr)
        return 0;

    // The look-ahead part is 144 samples at 48 kHz.
    return lookAhead + (int) std::nearbyint (oversampler->getLatencyInSamples());
}
