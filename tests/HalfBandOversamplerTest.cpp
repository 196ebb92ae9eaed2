/*
 * Runs the project's half-band oversampler beside JUCE's on the same stereo noise and demands
 * equal floats, not close ones. Each block goes up through both, is compared, is changed
 * identically in both upsampled buffers, and comes down again for a second comparison. Neither is
 * reset between blocks, so filter history carried from one length to the next is tested as well. A
 * reset and a short impulse at the end check that this history is cleared.
 */
#include "engine/effects/HalfBandOversampler.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <vector>

// The toolkit's own oversampler, set up as the output stage used it, is the reference: every
// upsampled and downsampled value must match it bit for bit, across blocks of every length, with
// the upsampled signal changed in place between the two directions.
TEST (HalfBandOversampler, GivesTheToolkitOversamplersValuesBitForBit)
{
    constexpr int maximumBlock = 512;
    using Reference = juce::dsp::Oversampling<float>;
    // Two channels and two doubling stages, so four times the rate; the last two arguments ask for
    // maximum filter quality and no rounding of the latency to whole samples.
    Reference reference (2, 2, Reference::filterHalfBandFIREquiripple, true, false);
    reference.initProcessing (maximumBlock);
    reference.reset();

    HalfBandOversampler oversampler;
    oversampler.prepare (maximumBlock);

    EXPECT_EQ (oversampler.getLatencyInSamples(), reference.getLatencyInSamples());

    // The fixed seed makes every run use the same signal, so a mismatch can be repeated.
    std::mt19937 random (11);
    std::uniform_real_distribution<float> noise (-1.5f, 1.5f);
    juce::AudioBuffer<float> input (2, maximumBlock), expected (2, maximumBlock);
    std::vector<float> left (maximumBlock), right (maximumBlock);
    int phase = 0;

    // Full blocks alternate with very short and odd ones, so history longer than a block must
    // survive several calls.
    for (const int length : { 512, 1, 3, 64, 7, 512, 2, 5, 300, 4, 511, 9 })
    {
        SCOPED_TRACE (length);

        // Only the left channel advances the phase, so its sine runs on unbroken across blocks
        // while the right one carries noise alone.
        for (int ch = 0; ch < 2; ++ch)
            for (int i = 0; i < length; ++i)
                input.setSample (ch, i, (ch == 0 ? 0.8f * std::sin (0.05f * (float) phase++) : 0.0f) + noise (random) * 0.3f);

        auto block = juce::dsp::AudioBlock<float> (input).getSubBlock (0, (size_t) length);
        auto upsampled = reference.processSamplesUp (block);
        oversampler.processUp (input.getReadPointer (0), input.getReadPointer (1), length);

        ASSERT_EQ ((int) upsampled.getNumSamples(), HalfBandOversampler::factor * length);

        for (size_t ch = 0; ch < 2; ++ch)
            for (size_t i = 0; i < upsampled.getNumSamples(); ++i)
            {
                ASSERT_EQ (oversampler.getUpsampled ((int) ch)[i], upsampled.getSample ((int) ch, (int) i)) << ch << " " << i;

                // A limiter's work in place.
                const float changed = upsampled.getSample ((int) ch, (int) i) * (0.5f + 0.001f * (float) (i % 300));
                // The reference keeps its upsampled signal in its own buffers and this block
                // points into them, so the write here is what its way down will read.
                upsampled.setSample ((int) ch, (int) i, changed);
                oversampler.getUpsampled ((int) ch)[i] = changed;
            }

        // The way down overwrites the block it is given, so the reference gets a copy.
        expected.makeCopyOf (input);
        auto expectedBlock = juce::dsp::AudioBlock<float> (expected).getSubBlock (0, (size_t) length);
        reference.processSamplesDown (expectedBlock);
        oversampler.processDown (left.data(), right.data(), length);

        for (int i = 0; i < length; ++i)
        {
            ASSERT_EQ (left[(size_t) i], expected.getSample (0, i)) << i;
            ASSERT_EQ (right[(size_t) i], expected.getSample (1, i)) << i;
        }
    }

    // After a reset both start from silence again.
    reference.reset();
    oversampler.reset();
    input.clear();
    input.setSample (0, 0, 1.0f);
    auto block = juce::dsp::AudioBlock<float> (input).getSubBlock (0, 16);
    auto upsampled = reference.processSamplesUp (block);
    oversampler.processUp (input.getReadPointer (0), input.getReadPointer (1), 16);

    for (size_t i = 0; i < upsampled.getNumSamples(); ++i)
        ASSERT_EQ (oversampler.getUpsampled (0)[i], upsampled.getSample (0, (int) i)) << i;
}
