#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

#include <array>
#include <cstdint>
#include <vector>

namespace zuvRoland { class Model; }

// The processor's synthesiser: owns the voices and the zone sounds and decides which zones a
// note starts: the layers of the active Roland patch, or the zones whose key range and velocity
// window hold the note, one member per round-robin group.
class ZUVLayeredSynthesiser : public juce::Synthesiser
{
public:
    static constexpr int numGroups = 32;   // group 0 means "no group"
    static constexpr int numMembers = 128;

    ZUVLayeredSynthesiser() = default;

    void noteOn (int midiChannel, int midiNoteNumber, float velocity) override;

    // Releases every voice on this note and channel, whatever sound it plays: a Roland layer may
    // play a zone whose own key range does not hold the note.
    void noteOff (int midiChannel, int midiNoteNumber, float velocity, bool allowTailOff) override;

    void handleProgramChange (int midiChannel, int programNumber) override;

    // Adds a voice and grows the stealing candidates to hold every voice, so that stealing on
    // the audio thread never allocates.
    juce::SynthesiserVoice* addVoice (juce::SynthesiserVoice* newVoice);

    void setRolandModel (zuvRoland::Model* model) noexcept { rolandModel = model; }
    zuvRoland::Model* getRolandModel() const noexcept { return rolandModel; }

    // Every group starts again from its first member (a preset load, so a restored instrument
    // plays as it did when saved).
    void resetRoundRobin() noexcept { roundRobinCounters = {}; }

protected:
    // The framework's loop over the voices, with consecutive playing voices rendered in groups
    // of eight, four or two where that saves time (the same output, added in the same order).
    void renderVoices (juce::AudioBuffer<float>& output, int startSample, int numSamples) override;
    using juce::Synthesiser::renderVoices;

    // The framework's choice of voice, over candidates sized by addVoice: the framework's own
    // version frees and regrows its list on every steal.
    juce::SynthesiserVoice* findVoiceToSteal (juce::SynthesiserSound* soundToPlay, int midiChannel,
                                              int midiNoteNumber) const override;

private:
    void startRolandLayers (int midiChannel, int midiNoteNumber, float velocity, int velocityNumber);
    void startZones (int midiChannel, int midiNoteNumber, float velocity, int velocityNumber);
    void stopVoicesOnNote (int midiChannel, int midiNoteNumber);

    zuvRoland::Model* rolandModel = nullptr;

    // Round-robin position per group and per (channel, key): column = 128 × channel index + key.
    std::array<std::array<uint32_t, 16 * 128>, numGroups> roundRobinCounters {};

    // The voices that may be stolen for a note, oldest first; capacity for every voice.
    mutable std::vector<juce::SynthesiserVoice*> stealCandidates;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (ZUVLayeredSynthesiser)
};
