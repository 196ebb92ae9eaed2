/*
 * Feeds one high-passed copy of the input into eight delay lines per channel, reads each at a
 * position swept by a slow sine, and adds their weighted, low-passed sum to the unfiltered input.
 * prepare has to run first, since it sizes the lines and filters for two channels. process then
 * works in place and carries the sine phase, level ramps, filter states and delay lines over to
 * the next block. clearState resets all of these together.
 */
#include "engine/effects/ZUVStereoChorus.h"

#include <algorithm>
#include <cfloat>
#include <cmath>

namespace
{
constexpr double twoPi = juce::MathConstants<double>::twoPi;
constexpr double lfoRateHz = 0.65;
constexpr double depthMs = 1.7;
constexpr std::array<double, 2> channelOffsetMs { -0.65, 0.65 };
constexpr std::array<float, 8> voiceWeights { 0.8f, 0.7632242f, 0.6867083f, 0.64080065f,
                                              0.6677085f, 0.742693f, 0.79681367f, 0.7803122f };

double centreDelayMs (int voice) noexcept  { return 3.2 + 0.55 * voice; }
double rateFactor (int voice) noexcept     { return 1.0 + 0.006 * voice; }
double phaseOffset (int voice) noexcept    { return voice * (juce::MathConstants<double>::pi / 4.0); }
double voiceSign (int voice) noexcept      { return voice < 4 ? -1.0 : 1.0; }

// Tiny float jitter in the levels must not restart the 20 ms ramp every block.
void setTargetUnlessClose (juce::SmoothedValue<float, juce::ValueSmoothingTypes::Linear>& smoother,
                           float newTarget) noexcept
{
    const float current = smoother.getTargetValue();
    const float difference = std::abs (newTarget - current);

    if (difference <= FLT_MIN
        || difference <= FLT_EPSILON * std::max (std::abs (newTarget), std::abs (current)))
        return;

    smoother.setTargetValue (newTarget);
}

float clampLevel (float level) noexcept
{
    // std::clamp hands NaN back unchanged, and the ramps would then carry it into the output.
    return std::isnan (level) ? 0.0f : std::clamp (level, 0.0f, 1.0f);
}
} // namespace

ZUVStereoChorus::ZUVStereoChorus()
{
    inputHighPass.setType (juce::dsp::StateVariableTPTFilterType::highpass);
    voiceLowPass.setType (juce::dsp::StateVariableTPTFilterType::lowpass);
}

void ZUVStereoChorus::prepare (double newSampleRate, int newMaximumBlockSize)
{
    // The caller floors the rate at 22050 Hz; the floor here only guards the divisions below.
    sampleRate = std::max (newSampleRate, 22050.0);
    maximumBlockSize = std::max (0, newMaximumBlockSize);

    const juce::dsp::ProcessSpec spec { sampleRate, (juce::uint32) std::max (1, maximumBlockSize), 2 };
    // The longest delay is voice 7 at 7.05 + 1.7 + 0.65 = 9.4 ms, so 12 ms leaves room. Larger
    // centre, depth or offset constants must still fit below this limit.
    const int maximumDelay = (int) std::ceil (0.012 * sampleRate) + 4;

    for (auto& voice : voices)
    {
        voice.setMaximumDelayInSamples (maximumDelay);
        voice.prepare (spec);
    }

    inputHighPass.prepare (spec);
    inputHighPass.setType (juce::dsp::StateVariableTPTFilterType::highpass);
    inputHighPass.setCutoffFrequency (35.0f);

    voiceLowPass.prepare (spec);
    voiceLowPass.setType (juce::dsp::StateVariableTPTFilterType::lowpass);
    voiceLowPass.setCutoffFrequency ((float) std::min (0.35 * sampleRate, 6500.0));

    const int rampSteps = (int) std::floor (0.02 * sampleRate);
    dryLevel.reset (rampSteps);
    wetLevel.reset (rampSteps);

    active = false;
    clearState();
}

void ZUVStereoChorus::clearState() noexcept
{
    for (auto& voice : voices)
        voice.reset();

    inputHighPass.reset();
    voiceLowPass.reset();
    lfoPhase = 0.0;
    dryLevel.setCurrentAndTargetValue (1.0f);
    wetLevel.setCurrentAndTargetValue (0.0f);
}

void ZUVStereoChorus::setActive (bool shouldBeActive) noexcept
{
    // Repeating the current value must not reach clearState, which would cut off the sound still
    // held in the delay lines.
    if (shouldBeActive == active)
        return;

    clearState();
    active = shouldBeActive;
}

void ZUVStereoChorus::process (juce::AudioBuffer<float>& buffer, int numSamples, float dry, float wet) noexcept
{
    numSamples = std::clamp (numSamples, 0, buffer.getNumSamples());

    dry = clampLevel (dry);
    wet = clampLevel (wet);
    // Dry 1 and wet 0.5 sum to 1.5 and become 0.667 and 0.333; dry 0.4 and wet 0.3 stay as they
    // are.
    const float normaliser = std::max (1.0f, dry + wet);
    setTargetUnlessClose (dryLevel, dry / normaliser);
    setTargetUnlessClose (wetLevel, wet / normaliser);

    const double increment = twoPi * lfoRateHz / sampleRate;
    const int numChannels = std::min (2, buffer.getNumChannels());

    // With no channel to write, the ramps and the phase still advance, as they would in a block
    // with audio.
    if (numChannels == 0)
    {
        dryLevel.skip (numSamples);
        wetLevel.skip (numSamples);

        for (int i = 0; i < numSamples; ++i)
            if ((lfoPhase += increment) >= twoPi)
                lfoPhase -= twoPi;

        return;
    }

    float* const* channels = buffer.getArrayOfWritePointers();
    const double samplesPerMs = sampleRate * 0.001;

    for (int i = 0; i < numSamples; ++i)
    {
        const float dryGain = dryLevel.getNextValue();
        const float wetGain = wetLevel.getNextValue();

        // Both channels read the oscillator at the same phase, so the sines are shared.
        std::array<double, numVoices> modulation;

        for (int k = 0; k < numVoices; ++k)
            modulation[(size_t) k] = std::sin (lfoPhase * rateFactor (k) + phaseOffset (k));

        for (int channel = 0; channel < numChannels; ++channel)
        {
            const float x = channels[channel][i];
            const float h = inputHighPass.processSample (channel, x);
            float sum = 0.0f;

            for (int k = 0; k < numVoices; ++k)
            {
                // At phase 0 the sine of voice 0 is 0, so it reads 3.2 + 0.65 = 3.85 ms back on
                // the left and 2.55 ms on the right. Voices 4 to 7 flip the sign, which gives the
                // left channel the shorter delay.
                const double delayMs = centreDelayMs (k)
                                     + voiceSign (k) * (depthMs * modulation[(size_t) k] + channelOffsetMs[(size_t) channel]);
                const float delaySamples = (float) std::max (0.5, samplesPerMs * delayMs);
                auto& line = voices[(size_t) k];
                // Each line needs one push and one pop per channel and sample, because both move
                // the line's positions; leaving one out would shift the delay.
                line.pushSample (channel, h);
                const float voiceOut = voiceLowPass.processSample (channel, line.popSample (channel, delaySamples));
                sum += voiceOut * voiceWeights[(size_t) k];
            }

            // The weights add up to about 5.88, so dividing by 5.8 keeps eight agreeing voices
            // close to unity gain.
            channels[channel][i] = x * dryGain + (sum / 5.8f) * wetGain;
        }

        if ((lfoPhase += increment) >= twoPi)
            lfoPhase -= twoPi;
    }

    // Sample-wise calls do not flush tiny filter states, so this is done once per block to keep
    // denormals from slowing the filters.
    inputHighPass.snapToZero();
    voiceLowPass.snapToZero();
}
