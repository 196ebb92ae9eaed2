// Loading one Akai S1000 sample file into the selected zone with its root note and loop.

#include "core/PluginProcessor.h"

#include "formats/AkaiS1000Sample.h"

bool ZUVBrovSamplerAudioProcessor::loadAkaiS1000Sample (const juce::File& file)
{
    AkaiS1000Sample sample;

    if (! AkaiS1000SampleReader::read (file, sample, false))
    {
        setStatusText ("The file is not an Akai S1000 sample.");
        return false;
    }

    if (! installSample (sample.audio, sample.sampleRate, file))
        return false;

    const juce::ScopedLock sl (processorLock);
    const int zone = selectedZone.load();
    auto& z = *zones[(size_t) zone];
    const int frames = sample.audio->getNumSamples();

    z.zoneName = sample.name.isNotEmpty() ? sample.name : file.getFileNameWithoutExtension();
    setZoneRootNote (zone, sample.rootNote);
    z.zoneTune = 0.0f;
    z.nativeLoopEnabled = sample.loopEnabled;
    // A loop that is off spans the whole sample, as a fresh zone's does.
    z.nativeLoopStart = sample.loopEnabled ? (double) sample.loopStart / frames : 0.0;
    z.nativeLoopEnd = sample.loopEnabled ? (double) sample.loopEnd / frames : 1.0;
    presetName = z.zoneName;
    return true;
}
