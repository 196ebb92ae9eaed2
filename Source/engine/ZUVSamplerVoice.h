/*
 * Gives each synthesiser voice its own KarvoManager, which lives as long as the voice.
 * prepareKarvo hands it the sample rate, and the getters lend out that same object by reference.
 * The overrides are the hooks through which juce::Synthesiser starts, stops, bends and renders a
 * note.
 */
#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

#include "engine/KarvoManager.h"

// One of the synthesiser's 128 voices: plays a zone's sample through the character stage.
class ZUVSamplerVoice : public juce::SynthesiserVoice
{
public:
    ZUVSamplerVoice() = default;

    bool canPlaySound (juce::SynthesiserSound*) override;
    void startNote (int midiNoteNumber, float velocity, juce::SynthesiserSound*, int currentPitchWheelPosition) override;
    void stopNote (float velocity, bool allowTailOff) override;
    void pitchWheelMoved (int newPitchWheelValue) override;
    void controllerMoved (int controllerNumber, int newControllerValue) override;
    void renderNextBlock (juce::AudioBuffer<float>&, int startSample, int numSamples) override;

    void setVoiceIndex (int index) noexcept { voiceIndex = index; }
    int getVoiceIndex() const noexcept { return voiceIndex; }

    void prepareKarvo (double sampleRate);

    KarvoManager& getKarvoManager() noexcept { return karvo; }
    const KarvoManager& getKarvoManager() const noexcept { return karvo; }

private:
    // Stays 0 until setVoiceIndex is called.
    int voiceIndex = 0;
    KarvoManager karvo;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (ZUVSamplerVoice)
};
