#pragma once

#include <juce_dsp/juce_dsp.h>

#include <array>

// Stereo chorus of the effect slots: a fixed ensemble of eight modulated delay voices per channel,
// driven by one slow sine with a small spread of rates and phases and opposite fixed offsets for
// the left and right channel. Only the dry and wet levels are controls.
class ZUVStereoChorus
{
public:
    ZUVStereoChorus();

    ZUVStereoChorus (const ZUVStereoChorus&) = delete;
    ZUVStereoChorus& operator= (const ZUVStereoChorus&) = delete;

    // Message thread. Sizes the delay lines for the rate; processing itself works sample by
    // sample, so blocks of any length may follow whatever block size is announced here.
    void prepare (double sampleRate, int maximumBlockSize);

    // Audio thread. A change of state clears the chorus (silent delay lines, phase 0, dry 1, wet 0)
    // so that a freshly selected chorus fades its wet signal in; an unchanged value does nothing.
    void setActive (bool shouldBeActive) noexcept;
    bool isActive() const noexcept { return active; }

    // Audio thread, allocation free. Processes channels 0 and 1 (only 0 of a mono buffer) in
    // place; dry and wet are clamped to 0..1 and scaled down together when their sum exceeds 1.
    void process (juce::AudioBuffer<float>& buffer, int numSamples, float dry, float wet) noexcept;

    double getSampleRate() const noexcept { return sampleRate; }
    int getMaximumBlockSize() const noexcept { return maximumBlockSize; }

private:
    using Smoother = juce::SmoothedValue<float, juce::ValueSmoothingTypes::Linear>;
    using VoiceDelay = juce::dsp::DelayLine<float, juce::dsp::DelayLineInterpolationTypes::Lagrange3rd>;

    static constexpr int numVoices = 8;

    void clearState() noexcept;

    double sampleRate = 44100.0;
    int maximumBlockSize = 0;
    double lfoPhase = 0.0;
    bool active = false;
    std::array<VoiceDelay, numVoices> voices;
    juce::dsp::StateVariableTPTFilter<float> inputHighPass;
    juce::dsp::StateVariableTPTFilter<float> voiceLowPass;
    Smoother dryLevel, wetLevel;
};
