#pragma once

// One note played through the processor from its start, and the level and pitch of stretches of it.

#include "core/PluginProcessor.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

namespace renderednote
{
inline void setPlain (ZUVBrovSamplerAudioProcessor& p, const char* id, float plain)
{
    auto* parameter = p.getValueTreeState().getParameter (id);
    parameter->setValueNotifyingHost (parameter->convertTo0to1 (plain));
}

inline void setChoice (ZUVBrovSamplerAudioProcessor& p, const char* id, const juce::String& choice)
{
    auto* parameter = dynamic_cast<juce::AudioParameterChoice*> (p.getValueTreeState().getParameter (id));
    ASSERT_NE (parameter, nullptr);
    ASSERT_TRUE (parameter->choices.contains (choice)) << choice;
    parameter->setValueNotifyingHost (parameter->convertTo0to1 ((float) parameter->choices.indexOf (choice)));
}

// The left channel of `seconds` of output at `rate`: the key pressed at the start with a MIDI
// velocity and released after `heldSeconds`.
inline std::vector<float> play (ZUVBrovSamplerAudioProcessor& p, double rate, int key, int velocity, double heldSeconds,
                                double seconds)
{
    constexpr int blockSize = 512;
    p.prepareToPlay (rate, blockSize);
    p.getSynth().allNotesOff (0, false); // nothing left over from an earlier note

    const auto total = (int) std::lround (seconds * rate);
    const auto release = (int) std::lround (heldSeconds * rate);
    std::vector<float> heard;
    juce::AudioBuffer<float> block (2, blockSize);

    for (int start = 0; start < total; start += blockSize)
    {
        juce::MidiBuffer midi;

        if (start == 0)
            midi.addEvent (juce::MidiMessage::noteOn (1, key, (juce::uint8) velocity), 0);

        if (release >= start && release < start + blockSize)
            midi.addEvent (juce::MidiMessage::noteOff (1, key), release - start);

        block.clear();
        p.processBlock (block, midi);
        heard.insert (heard.end(), block.getReadPointer (0), block.getReadPointer (0) + std::min (blockSize, total - start));
    }

    return heard;
}

// Root mean square of the signal between two times.
inline double rms (const std::vector<float>& signal, double rate, double from, double to)
{
    const auto first = (size_t) std::lround (from * rate);
    const auto last = std::min (signal.size(), (size_t) std::lround (to * rate));
    double sum = 0.0;

    for (auto i = first; i < last; ++i)
        sum += (double) signal[i] * signal[i];

    return last > first ? std::sqrt (sum / (double) (last - first)) : 0.0;
}

// How a zone plays a 0.5 s sample whose loop ends before the sample does.
struct Shape
{
    bool soundsHeldPastItsEnd;    // held for 1 s
    bool soundsInTheRelease;      // 0.3 s into a release of 1 s
    bool stopsAtAnEarlyRelease = true; // released after 0.1 s with the shortest release
};

inline void expectShape (ZUVBrovSamplerAudioProcessor& p, const Shape& expected, int key = 60)
{
    constexpr double rate = 48000.0;
    setPlain (p, "release", 1.0f);
    const auto held = play (p, rate, key, 100, 1.0, 1.5);
    const auto level = rms (held, rate, 0.05, 0.2);
    ASSERT_GT (level, 0.05);

    const auto heldPastItsEnd = rms (held, rate, 0.7, 0.95) / level;
    const auto inTheRelease = rms (held, rate, 1.3, 1.45) / level;
    EXPECT_EQ (heldPastItsEnd > 0.01, expected.soundsHeldPastItsEnd) << "relative level " << heldPastItsEnd;
    EXPECT_EQ (inTheRelease > 0.01, expected.soundsInTheRelease) << "relative level " << inTheRelease;

    setPlain (p, "release", 0.01f);
    const auto early = play (p, rate, key, 100, 0.1, 0.4);
    const auto afterRelease = rms (early, rate, 0.2, 0.4) / level;
    EXPECT_EQ (afterRelease < 0.001, expected.stopsAtAnEarlyRelease) << "relative level " << afterRelease;
}

inline double cents (double frequency, double reference) { return 1200.0 * std::log2 (frequency / reference); }

inline double keyFrequency (double key) { return 440.0 * std::pow (2.0, (key - 69.0) / 12.0); }
} // namespace renderednote
