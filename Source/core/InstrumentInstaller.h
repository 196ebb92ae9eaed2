#pragma once

#include "formats/InstrumentDescription.h"
#include "formats/ReadResult.h"

#include <memory>
#include <vector>

class ZUVBrovSamplerAudioProcessor;

// Puts what a reader described into the processor's zones. Every load goes through here once its
// reader has decoded everything: the old instrument keeps playing until the new one is complete,
// and the audio it lets go of is freed after the processor lock is given up, so a large free never
// holds up the audio thread. None of it runs on the audio thread.
class InstrumentInstaller
{
public:
    using SampleBuffer = std::shared_ptr<juce::AudioBuffer<float>>;

    explicit InstrumentInstaller (ZUVBrovSamplerAudioProcessor& processor) noexcept : p (processor) {}

    // Loading thread: replaces every zone by the description's zones in one hold of the lock,
    // selects zone 0, names the preset, writes zone 0's root back to the rootNote parameter when
    // the description asks for it, and shows its warnings. A zone whose audio is refused is left
    // empty. False, with nothing changed, when no zone carries audio.
    bool replaceInstrument (InstrumentDescription description);

    // Loading thread: one sample into one zone, clamped to 0..159, which becomes the selected zone
    // and names the preset; the other zones stay. False, with the refusal shown, when the audio is
    // empty, too long or has too many channels.
    bool installSample (int zone, SampleBuffer audio, double sampleRate, const juce::File& file, const juce::String& name);

    // Loading thread: a file that replaced the preset leaves no trim and no preset path behind.
    void forgetPresetAfterLoad();

    // Any thread but the audio thread: the status line of a read, its refusal or nothing.
    template <typename Data>
    bool refuseUnlessRead (const ReadResult<Data>& read)
    {
        if (! read)
            report (read.error);

        return static_cast<bool> (read);
    }

    void report (const juce::String& message);

private:
    // Caller holds the processor lock. Puts the audio into the zone and makes it the selected one;
    // false when the audio is refused. What it lets go of goes into `released`.
    bool placeSample (int zone, SampleBuffer audio, double sampleRate, const juce::File& file,
                      const juce::String& zoneName, std::vector<SampleBuffer>& released);

    // Caller holds the processor lock; the zone has just been given its audio.
    void writeZone (int zone, const ZoneDescription& description);

    bool refusesAudio (const juce::AudioBuffer<float>* audio);

    ZUVBrovSamplerAudioProcessor& p;
};
