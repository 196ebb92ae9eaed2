#include "engine/MetalZoneEffect.h"

#include <cmath>

void MetalZoneEffect::prepare (double newSampleRate, int newMaximumBlockSize)
{
    sampleRate = std::max (newSampleRate, 22050.0);
    maximumBlockSize = std::max (1, newMaximumBlockSize);

    using Oversampling = juce::dsp::Oversampling<float>;
    oversampler = std::make_unique<Oversampling> (2, 3, Oversampling::filterHalfBandFIREquiripple, true, true);
    oversampler->initProcessing ((size_t) maximumBlockSize);
    latencySamples = (int) std::nearbyint (oversampler->getLatencyInSamples());

    dryRing.setSize (2, latencySamples + 1);
    oversampler->reset();
    dryRing.clear();
}
