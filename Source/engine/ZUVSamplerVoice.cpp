#include "engine/ZUVSamplerVoice.h"

#include "engine/ZUVSamplerSound.h"

bool ZUVSamplerVoice::canPlaySound (juce::SynthesiserSound* sound)
{
    return dynamic_cast<ZUVSamplerSound*> (sound) != nullptr;
}

void ZUVSamplerVoice::startNote (int, float, juce::SynthesiserSound*, int)
{
    // Playback arrives with the voice renderer; until then a started note ends at once.
    clearCurrentNote();
}

void ZUVSamplerVoice::stopNote (float, bool)
{
    clearCurrentNote();
}

void ZUVSamplerVoice::pitchWheelMoved (int) {}

void ZUVSamplerVoice::controllerMoved (int, int) {}

void ZUVSamplerVoice::renderNextBlock (juce::AudioBuffer<float>&, int, int) {}

void ZUVSamplerVoice::prepareKarvo (double sampleRate)
{
    karvo.prepare (sampleRate);
}
