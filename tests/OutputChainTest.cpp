/*
 * Feeds test signals straight into the processor's output chain, without any voices, and checks
 * latency, levels, delay and reverb timing, and behaviour with odd buffers. A test prepares the
 * processor, sets parameters by their plain values and then runs blocks through the chain, which
 * overwrites them in place. Parameter changes reach the chain only through a snapshot, so one has
 * to be taken between setting and running. The chain answers late by its reported latency, so
 * expected positions are counted from there, mostly after a run of silence that lets smoothed
 * controls settle.
 */
#include <gtest/gtest.h>

#include "core/PluginProcessor.h"
#include "support/AllocationCounter.h"

#include <cmath>

namespace
{
// The values are the plain values of the sfxType and sfxTypeB parameters, so their order must
// match the effects those parameters select.
enum Type { none = 0, reverb = 1, delay = 2, chorus = 3, flanger = 4, metalZone = 5, phaser = 6, pingPong = 7 };

// Stands in for a host that reports nothing but a tempo. A tempo of 0 is still reported as a
// value, not left out.
class FixedTempo : public juce::AudioPlayHead
{
public:
    explicit FixedTempo (double bpmToReport) : bpm (bpmToReport) {}

    juce::Optional<PositionInfo> getPosition() const override
    {
        PositionInfo info;
        info.setBpm (bpm);
        return info;
    }

    double bpm;
};

class OutputChain : public ::testing::Test
{
protected:
    static constexpr double rate = 44100.0;
    static constexpr int blockSize = 512;

    ZUVBrovSamplerAudioProcessor p;
    juce::MidiBuffer midi;

    // The announced block size may be smaller than the blocks fed later; some tests rely on that.
    void prepare (int announcedBlock = blockSize) { p.prepareToPlay (rate, announcedBlock); }

    void set (const char* id, float plain)
    {
        auto* parameter = p.getValueTreeState().getParameter (id);
        // The host side of a parameter works in 0 to 1, so the plain value is converted first. The
        // id has to name an existing parameter, as the pointer is used unchecked.
        parameter->setValueNotifyingHost (parameter->convertTo0to1 (plain));
    }

    // The chain alone: a block fed through it as if the voices had produced it, with the
    // parameters read as the audio callback reads them at the top of a block.
    void runChain (juce::AudioBuffer<float>& block)
    {
        p.takeParameterSnapshot();
        p.runOutputChain (block);
    }

    // Feeds an impulse and returns where the output's largest sample lands.
    int impulseDelay (int channels = 2)
    {
        // Let the effects' control smoothers settle on the settings first.
        for (int block = 0; block < 8; ++block)
        {
            juce::AudioBuffer<float> silence (channels, blockSize);
            silence.clear();
            runChain (silence);
        }

        // Leaves 2048 samples after the reported latency, so an impulse that comes out late is
        // still found and reported at its real position.
        const int length = p.getLatencySamples() + 4 * blockSize;
        juce::AudioBuffer<float> signal (channels, length);
        signal.clear();

        for (int ch = 0; ch < channels; ++ch)
            signal.setSample (ch, 0, 0.5f);

        for (int start = 0; start < length; start += blockSize)
        {
            const int n = std::min (blockSize, length - start);
            // This buffer refers to the signal's own memory, so the chain's output replaces the
            // input and no copying back is needed.
            juce::AudioBuffer<float> block (signal.getArrayOfWritePointers(), channels, start, n);
            runChain (block);
        }

        int peak = 0;

        // The strict comparison keeps the earliest of equal peaks.
        for (int i = 0; i < length; ++i)
            if (std::abs (signal.getSample (0, i)) > std::abs (signal.getSample (0, peak)))
                peak = i;

        return peak;
    }
};

TEST_F (OutputChain, DirectSoundLeavesExactlyTheReportedLatencyLate)
{
    struct Case { int routing; int typeA, typeB; bool bypass; };
    std::vector<Case> cases;

    // Six routings with three types in each slot make 54 cases, and two bypassed ones follow.
    for (int routing = 0; routing < 6; ++routing)
        for (int a : { none, reverb, metalZone })
            for (int b : { none, reverb, metalZone })
                cases.push_back ({ routing, a, b, false });

    cases.push_back ({ 0, metalZone, reverb, true });
    cases.push_back ({ 1, none, none, true });

    for (const auto& c : cases)
    {
        prepare();
        set ("sfxRouting", (float) c.routing);
        set ("sfxType", (float) c.typeA);
        set ("sfxTypeB", (float) c.typeB);
        set ("sfxBypass", c.bypass ? 1.0f : 0.0f);
        // 150 ms are 6615 samples, well past the 2048 that impulseDelay searches beyond the
        // latency.
        set ("sfxReverbAPreDelay", 150.0f); // keeps the reverb's own onset away from the direct sound
        set ("sfxReverbBPreDelay", 150.0f);
        set ("metalAMix", 0.0f);            // dry Metal Zone: the impulse survives unshaped
        set ("metalBMix", 0.0f);
        set ("sfxDryA", 1.0f);
        set ("sfxDryB", 1.0f);

        EXPECT_EQ (impulseDelay(), p.getLatencySamples())
            << "routing " << c.routing << " A " << c.typeA << " B " << c.typeB << (c.bypass ? " bypass" : "");
    }
}

TEST_F (OutputChain, WithoutEffectsTheOutputIsTheDelayedInputTimesTheLevels)
{
    prepare();
    set ("master", 0.5f);
    set ("sfxOutput", -6.0f);
    set ("sfxMix", 0.3f); // no effect: the mix does not matter
    p.setPresetMakeupGain (1.5f);

    const int latency = p.getLatencySamples();
    // The sine fills the first 2048 samples. The zeros after it push the delayed end of the sine
    // out of the chain.
    const int length = latency + 2048;
    juce::AudioBuffer<float> signal (2, length);

    for (int i = 0; i < length; ++i)
        for (int ch = 0; ch < 2; ++ch)
            signal.setSample (ch, i, i < 2048 ? 0.2f * (float) std::sin (0.05 * i + ch) : 0.0f);

    // Keeps a copy, since the signal is overwritten in place below.
    const juce::AudioBuffer<float> input (signal);

    for (int start = 0; start < length; start += blockSize)
    {
        juce::AudioBuffer<float> block (signal.getArrayOfWritePointers(), 2, start, std::min (blockSize, length - start));
        runChain (block);
    }

    // 0.5 x 1.5 x 0.501 is about 0.376, so the sine of 0.2 leaves with a peak near 0.075.
    const float expectedGain = 0.5f * 1.5f * std::pow (10.0f, -6.0f / 20.0f);

    // No silence was run first, so the first 600 samples are left out while the levels may still
    // be moving to their settings.
    for (int i = 600; i < 2000; ++i)
        ASSERT_NEAR (signal.getSample (1, latency + i), input.getSample (1, i) * expectedGain, 2.0e-4f) << i;
}

TEST_F (OutputChain, OutputLevelClampsToItsRange)
{
    prepare();
    set ("sfxOutput", -30.0f);
    // The settings are read from the snapshot, so without this line the new value would not be
    // seen.
    p.takeParameterSnapshot();
    EXPECT_FLOAT_EQ (p.readEffectSettings().outputLevel, std::pow (10.0f, -24.0f / 20.0f));
    set ("sfxOutput", 10.0f);
    p.takeParameterSnapshot();
    EXPECT_FLOAT_EQ (p.readEffectSettings().outputLevel, std::pow (10.0f, 6.0f / 20.0f));
}

TEST_F (OutputChain, SyncedDelayTimes)
{
    prepare();

    struct Case { bool sync; int division; double tempo; double seconds; };
    // A synced time is 60 / tempo times the division's beats: 0.5 s x 0.75 = 0.375 s for division
    // 2. Without sync the time is 0.32 s, whatever the division and tempo. The last row would give
    // 6e301 s and is held at 10 s.
    const Case cases[] = {
        { true, 2, 120.0, 0.375 },   // 1/8D at 120 BPM
        { true, 2, 0.0, 0.375 },     // no host tempo: 120 BPM
        { true, 0, 90.0, 60.0 / 90.0 },
        { true, 3, 140.0, 60.0 / 140.0 * 0.25 },
        { false, 1, 60.0, 0.32 },
        { true, 0, 1.0e-300, 10.0 }, // an absurd tempo cannot overflow the delay length
    };

    for (const auto& c : cases)
    {
        FixedTempo playHead (c.tempo);
        p.setPlayHead (&playHead);
        EXPECT_NEAR (p.syncedDelaySeconds (c.sync, c.division), c.seconds, 1.0e-12) << c.division << " @ " << c.tempo;
        // The play head lives only for this pass of the loop, so the processor must let go of it
        // before it is destroyed.
        p.setPlayHead (nullptr);
    }
}

// Runs a left-channel impulse through slot A alone (dry 0, FX 0.25) and returns the output.
juce::AudioBuffer<float> impulseThroughSlotA (OutputChain& test, ZUVBrovSamplerAudioProcessor& p, int length)
{
    p.takeParameterSnapshot();

    // Settle the effects' parameter smoothing on silence first.
    for (int block = 0; block < 8; ++block)
    {
        juce::AudioBuffer<float> silence (2, 512);
        silence.clear();
        p.runOutputChain (silence);
    }

    // Only the left channel gets the pulse, so sound on the right must have been sent across by
    // the effect.
    juce::AudioBuffer<float> signal (2, length);
    signal.clear();

    // A smooth pulse peaking at 1 on sample 16: band-limited, so the limiter's oversampling
    // passes its peak unchanged where a lone impulse would be smeared.
    for (int i = 0; i <= 32; ++i)
        signal.setSample (0, i, (float) (0.5 - 0.5 * std::cos (juce::MathConstants<double>::twoPi * i / 32.0)));

    for (int start = 0; start < length; start += 512)
    {
        juce::AudioBuffer<float> block (signal.getArrayOfWritePointers(), 2, start,
                                        std::min (512, length - start));
        p.runOutputChain (block);
    }

    (void) test;
    return signal;
}

TEST_F (OutputChain, DelayTapsAndPingPongAlternation)
{
    prepare();
    set ("sfxRouting", 3.0f); // FX1 ONLY
    set ("sfxDryA", 0.0f);
    set ("sfxWetA", 0.25f);
    set ("sfxSync", 0.0f);    // 0.32 s
    set ("sfxWidth", 1.0f);

    const int latency = p.getLatencySamples() + 16; // the pulse peaks on sample 16
    // Being divisible by 4 puts the taps at d / 2 and d / 4 on whole samples, 7056 and 3528, where
    // the pulse's peak can be read directly.
    const int d = (int) std::lround (rate * 0.32);  // 14112, divisible by 4
    const float level = 0.25f * 0.8f;              // FX level and master

    // Three taps: out = 0.62 t(d) + 0.25 t(d/2) + 0.13 t(d/4); the line feeds back 0.3, 0.14, 0.08.
    set ("sfxType", (float) delay);
    auto out = impulseThroughSlotA (*this, p, latency + d + 64);
    // What the delay line holds d / 2 after the pulse: 0.14 fed back once from the half tap, plus
    // twice round the quarter tap, 0.08 x 0.08, together 0.1464.
    const double lineHalf = 0.14 + 0.08 * 0.08;
    // At 3d / 4 the line holds the two mixed paths: a quarter trip followed by a half one, and the
    // content at d / 2 sent round the quarter tap again. That makes 0.0112 + 0.0117 = 0.0229.
    const double lineThreeQuarters = 0.14 * 0.08 + 0.08 * lineHalf;
    EXPECT_NEAR (out.getSample (0, latency + d / 4), level * 0.13, 5.0e-3 * level);
    EXPECT_NEAR (out.getSample (0, latency + d / 2), level * (0.25 + 0.13 * 0.08), 5.0e-3 * level);
    EXPECT_NEAR (out.getSample (0, latency + d), level * (0.62 + 0.25 * lineHalf + 0.13 * lineThreeQuarters), 5.0e-3 * level);

    // Ping-pong: left at d, right at 2d (× 0.38), left again at 3d (× 0.38²).
    prepare();
    // Routing, levels and delay time keep the values set above; only the type changes.
    set ("sfxType", (float) pingPong);
    out = impulseThroughSlotA (*this, p, latency + 3 * d + 64);
    EXPECT_NEAR (out.getSample (0, latency + d), level, 5.0e-3 * level);
    EXPECT_NEAR (out.getSample (1, latency + d), 0.0f, 1.0e-3f);
    EXPECT_NEAR (out.getSample (1, latency + 2 * d), level * 0.38f, 5.0e-3 * level);
    EXPECT_NEAR (out.getSample (0, latency + 2 * d), 0.0f, 1.0e-3f);
    EXPECT_NEAR (out.getSample (0, latency + 3 * d), level * 0.38f * 0.38f, 5.0e-3 * level);
}

TEST_F (OutputChain, ReverbPreDelayShiftsTheWholeResponse)
{
    // Prepares anew for each response, so that both start alike and can be compared sample by
    // sample.
    auto response = [this] (float preDelayMs)
    {
        prepare();
        set ("sfxRouting", 3.0f);
        set ("sfxType", (float) reverb);
        set ("sfxDryA", 0.0f);
        set ("sfxWetA", 0.25f);
        set ("sfxReverbAPreDelay", preDelayMs);
        return impulseThroughSlotA (*this, p, p.getLatencySamples() + 8192);
    };

    const auto direct = response (0.0f);
    const auto delayed = response (18.0f);
    const int shift = 794; // round(0.018 × 44100)

    float largest = 0.0f, difference = 0.0f;

    for (int i = 0; i + shift < direct.getNumSamples(); ++i)
    {
        largest = std::max (largest, std::abs (direct.getSample (0, i)));
        difference = std::max (difference, std::abs (delayed.getSample (0, i + shift) - direct.getSample (0, i)));
        // Before the shift the output must be silent. After it the limit of 10 is only a coarse
        // bound, as the comparison above does the real check.
        ASSERT_LT (std::abs (delayed.getSample (0, i)), i < shift ? 1.0e-6f : 10.0f);
    }

    // Without this, two silent responses would pass the comparison too.
    EXPECT_GT (largest, 1.0e-3f);
    EXPECT_LT (difference, 1.0e-6f);
}

TEST_F (OutputChain, EveryEffectIsSafeAndAllocationFreeForSmallAnnouncedBlocks)
{
    // The blocks below hold 512 samples, eight times the larger announced size, so the chain has
    // to cope with more than it was told.
    for (int announced : { 0, 64 })
    {
        prepare (announced);

        for (int routing = 0; routing < 6; ++routing)
        {
            set ("sfxRouting", (float) routing);

            for (int type = 0; type < 8; ++type)
            {
                set ("sfxType", (float) type);
                // Offsets slot B by three, so the two slots hold different effects and each type
                // also gets its turn in B: type 5 in A goes with 0 in B.
                set ("sfxTypeB", (float) ((type + 3) % 8));

                juce::AudioBuffer<float> block (2, 512);

                for (int i = 0; i < 512; ++i)
                    for (int ch = 0; ch < 2; ++ch)
                        block.setSample (ch, i, 0.3f * (float) std::sin (0.01 * i * (ch + 1)));

                runChain (block); // warm-up of this setting

                // Created after the warm-up, so only allocations of the second pass are counted.
                // That pass runs on the output of the first.
                AllocationCounter counter;
                runChain (block);
                EXPECT_EQ (counter.getCount(), 0u) << "routing " << routing << " type " << type;

                for (int ch = 0; ch < 2; ++ch)
                    for (int i = 0; i < 512; ++i)
                        ASSERT_TRUE (std::isfinite (block.getSample (ch, i)) && std::abs (block.getSample (ch, i)) <= 1.0f);
            }
        }
    }
}

TEST_F (OutputChain, MonoBuffersOnlyTouchTheirOneChannel)
{
    prepare();

    for (int type = 0; type < 8; ++type)
    {
        set ("sfxType", (float) type);
        set ("sfxTypeB", (float) type);
        // With a single channel there is no right-hand memory, so an effect that wrote to a second
        // channel would reach outside the buffer.
        juce::AudioBuffer<float> block (1, 2 * blockSize); // also longer than announced

        for (int i = 0; i < block.getNumSamples(); ++i)
            block.setSample (0, i, 0.3f * (float) std::sin (0.02 * i));

        runChain (block);

        for (int i = 0; i < block.getNumSamples(); ++i)
            ASSERT_TRUE (std::isfinite (block.getSample (0, i)));
    }
}
} // namespace
