#pragma once

#include <juce_audio_devices/juce_audio_devices.h>

#include <memory>

// The MIDI outputs the auto-sampler plays an external instrument through: the system's outputs
// (JUCE's ALSA sequencer output on Linux), or an in-memory stand-in for tests. Without a
// sequencer the system lists no output, and the auto-sampler plays the plug-in itself.
class AutoSampleMidiPorts
{
public:
    // One opened output; closed when destroyed.
    class Output
    {
    public:
        virtual ~Output() = default;
        virtual juce::String getName() const = 0;
        virtual void sendMessageNow (const juce::MidiMessage& message) = 0;
    };

    virtual ~AutoSampleMidiPorts() = default;

    // The outputs in the order the system lists them.
    virtual juce::Array<juce::MidiDeviceInfo> getAvailableDevices() = 0;

    // Null when the output cannot be opened.
    virtual std::unique_ptr<Output> openDevice (const juce::String& identifier) = 0;

    static std::unique_ptr<AutoSampleMidiPorts> createSystemPorts();
};
