/*
 * Binds references to the state of one OutputChain, so that a test looks at the chain's own
 * objects and not at copies. Constructing the probe changes nothing in the chain, and each access
 * shows the value held at that moment, so one probe can compare the state before and after a call.
 */
#pragma once

#include "core/OutputChain.h"

// The output chain's prepared effects, buffers and positions, for tests that check what
// prepare() sets up.
struct OutputChainProbe
{
    // The chain must outlive the probe, since the probe owns nothing. Writing through a member
    // alters the chain itself.
    explicit OutputChainProbe (OutputChain& chain)
        : outputStage (chain.outputStage), stereoChoruses (chain.stereoChoruses), metalZones (chain.metalZones),
          wetAlignRing (chain.wetAlignRing), dryAlignRing (chain.dryAlignRing),
          wetAlignPosition (chain.wetAlignPosition), dryAlignPosition (chain.dryAlignPosition),
          dryCopy (chain.dryCopy), parallelAlignRing (chain.parallelAlignRing), fxChain (chain.fxChain),
          fxScratch (chain.fxScratch), fxDelayLine (chain.fxDelayLine), fxDelayPosition (chain.fxDelayPosition),
          fxPreDelayLine (chain.fxPreDelayLine), stereoCollapseRing (chain.stereoCollapseRing),
          stereoCollapseDelay (chain.stereoCollapseDelay), stereoCollapseWritePosition (chain.stereoCollapseWritePosition)
    {
    }

    ZUVOutputStage& outputStage;
    // The std::array members hold one element per slot, indexed from 0 to OutputChain::numSlots -
    // 1.
    std::array<ZUVStereoChorus, OutputChain::numSlots>& stereoChoruses;
    std::array<MetalZoneEffect, OutputChain::numSlots>& metalZones;
    juce::AudioBuffer<float>& wetAlignRing;
    juce::AudioBuffer<float>& dryAlignRing;
    int& wetAlignPosition;
    int& dryAlignPosition;
    juce::AudioBuffer<float>& dryCopy;
    std::array<juce::AudioBuffer<float>, OutputChain::numSlots>& parallelAlignRing;
    juce::AudioBuffer<float>& fxChain;
    std::array<juce::AudioBuffer<float>, OutputChain::numSlots>& fxScratch;
    std::array<juce::AudioBuffer<float>, OutputChain::numSlots>& fxDelayLine;
    std::array<int, OutputChain::numSlots>& fxDelayPosition;
    std::array<juce::AudioBuffer<float>, OutputChain::numSlots>& fxPreDelayLine;
    juce::AudioBuffer<float>& stereoCollapseRing;
    int& stereoCollapseDelay;
    int& stereoCollapseWritePosition;
};
