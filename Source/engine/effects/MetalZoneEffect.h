#pragma once

#include <juce_dsp/juce_dsp.h>

#include <array>
#include <memory>
#include <vector>

// High-gain distortion pedal model, eight times oversampled; offered by both effect slots.
// Signal path: input gain, 8x oversampling, two tanh clipping stages between fixed one-pole
// shaping filters, downsampling, three-band equaliser, then an equal-power mix with the dry input
// delayed by the effect's own latency so both paths line up.
class MetalZoneEffect
{
public:
    struct Controls
    {
        float dist = 0.45f;      // 0..1
        float low = 0.0f;        // dB, -15..15
        float high = 0.0f;       // dB, -15..15
        float middle = 0.0f;     // dB, -15..15
        float midFreq = 1000.0f; // Hz, 200..5000
        float level = -6.0f;     // dB, -60..12
        float mix = 1.0f;        // 0 dry .. 1 processed
        float input = 0.0f;      // dB, -24..24
    };

    MetalZoneEffect() = default;
    ~MetalZoneEffect() = default;

    MetalZoneEffect (const MetalZoneEffect&) = delete;
    MetalZoneEffect& operator= (const MetalZoneEffect&) = delete;

    // Message thread. Rebuilds the oversampler and sizes every buffer for blocks of up to
    // maximumBlockSize samples; afterwards getLatencySamples() is valid.
    void prepare (double sampleRate, int maximumBlockSize);

    // Audio thread, allocation free. Processes channels 0 and 1 (only channel 0 of a mono buffer)
    // in place over numSamples samples. A block longer than the prepared size or than the buffer
    // is left untouched.
    void process (juce::AudioBuffer<float>& buffer, int numSamples, const Controls& controls) noexcept;

    int getLatencySamples() const noexcept { return latencySamples; }
    double getSampleRate() const noexcept { return sampleRate; }

private:
    using Smoother = juce::SmoothedValue<float, juce::ValueSmoothingTypes::Linear>;

    // One equaliser biquad in transposed direct form II, coefficients normalised by a0.
    struct ToneStage
    {
        float b0 = 1.0f, b1 = 0.0f, b2 = 0.0f, a1 = 0.0f, a2 = 0.0f;
        float s1 = 0.0f, s2 = 0.0f;

        float processSample (float x) noexcept
        {
            const float y = b0 * x + s1;
            s1 = b1 * x - a1 * y + s2;
            s2 = b2 * x - a2 * y;
            return y;
        }

        void setCoefficients (float nb0, float nb1, float nb2, float na0, float na1, float na2) noexcept;
        void makeIdentity() noexcept;
    };

    static constexpr int oversamplingFactor = 8;
    static constexpr int controlInterval = 16;
    static constexpr int numShapingStates = 12;

    // Per-base-sample terms of the clipping stages, derived from the smoothed dist and input.
    struct ShapingTerms
    {
        float inputGain, drive1, bias1, offset1, scale1, drive2, bias2, offset2, scale2;
    };

    void updateToneStages() noexcept;
    ShapingTerms makeShapingTerms (int baseIndex) const noexcept;
    void fillShapingTerms (int numBase) noexcept;
    template <int numChannels>
    void shapeOversampled (float* const* samples, int numBase) noexcept;

    double sampleRate = 44100.0;
    int latencySamples = 0;
    int dryPosition = 0;
    int controlCounter = 0;
    int maximumBlockSize = 1;
    std::unique_ptr<juce::dsp::Oversampling<float>> oversampler;
    juce::AudioBuffer<float> work;
    juce::AudioBuffer<float> dryRing;
    std::vector<float> distValues;
    std::vector<float> driveValues;
    std::vector<float> inputGains;
    std::vector<ShapingTerms> shapingTerms;
    std::array<float, 2 * numShapingStates> shapingState {};
    std::array<ToneStage, 6> toneStages {};
    Smoother smoothDist, smoothLow, smoothHigh, smoothMiddle, smoothMidFreq, smoothLevel, smoothMix, smoothInput;

    // One-pole coefficients k_F at the oversampled rate, in the order of the shaping states.
    std::array<float, numShapingStates> onePoleK {};
};
