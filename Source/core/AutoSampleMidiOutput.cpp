// The auto-sampler's MIDI output: the system's outputs behind AutoSampleMidiPorts, and the
// processor's choice of output with the internal fallback that plays the plug-in itself.

#include "core/AutoSampleMidiOutput.h"

#include "core/PluginProcessor.h"

namespace
{
// Sends the auto-sampler's notes to a system MIDI output or into the plug-in's own keyboard state.
// The two classes below adapt JUCE's devices to the AutoSampleMidiPorts interface, so the
// processor can be given other ports. Under midiOutputLock the open output and its name change
// together: a null output goes with the internal name and means that the plug-in plays itself.
const juce::String internalOutputName { "INTERNAL" };

class SystemOutput final : public AutoSampleMidiPorts::Output
{
public:
    explicit SystemOutput (std::unique_ptr<juce::MidiOutput> deviceToUse) : device (std::move (deviceToUse)) {}

    juce::String getName() const override { return device->getName(); }
    void sendMessageNow (const juce::MidiMessage& message) override { device->sendMessageNow (message); }

private:
    std::unique_ptr<juce::MidiOutput> device;
};

class SystemPorts final : public AutoSampleMidiPorts
{
public:
    juce::Array<juce::MidiDeviceInfo> getAvailableDevices() override
    {
        return juce::MidiOutput::getAvailableDevices();
    }

    std::unique_ptr<Output> openDevice (const juce::String& identifier) override
    {
        // JUCE returns null when the device cannot be opened; that null is passed on, not wrapped.
        if (auto device = juce::MidiOutput::openDevice (identifier))
            return std::make_unique<SystemOutput> (std::move (device));

        return {};
    }
};
} // namespace

std::unique_ptr<AutoSampleMidiPorts> AutoSampleMidiPorts::createSystemPorts()
{
    return std::make_unique<SystemPorts>();
}

//==============================================================================
juce::StringArray ZUVBrovSamplerAudioProcessor::getAutoSampleMidiOutputNames() const
{
    juce::StringArray names { internalOutputName };

    // Outputs are chosen by name, so devices sharing one appear as a single entry.
    for (const auto& device : autoSampleMidiPorts->getAvailableDevices())
        names.addIfNotAlreadyThere (device.name);

    return names;
}

juce::String ZUVBrovSamplerAudioProcessor::getAutoSampleMidiOutputName() const
{
    const juce::ScopedLock sl (midiOutputLock);
    return autoSampleMidiOutputName;
}

bool ZUVBrovSamplerAudioProcessor::setAutoSampleMidiOutput (const juce::String& name)
{
    const juce::ScopedLock sl (midiOutputLock);

    // The old output is closed before another is opened, and the internal name is set first, so
    // each failure below leaves the internal route in place.
    autoSampleMidiOutput.reset();
    autoSampleMidiOutputName = internalOutputName;

    if (name.isEmpty() || name == internalOutputName)
        return true;

    for (const auto& device : autoSampleMidiPorts->getAvailableDevices())
    {
        if (device.name != name)
            continue;

        // Only the first output of that name is tried.
        autoSampleMidiOutput = autoSampleMidiPorts->openDevice (device.identifier);

        if (autoSampleMidiOutput == nullptr)
            return false;

        autoSampleMidiOutputName = device.name;
        return true;
    }

    return false;
}

void ZUVBrovSamplerAudioProcessor::sendAutoSampleMidiNote (int note, bool on)
{
    note = juce::jlimit (0, 127, note);

    // Taken before the keyboard state's own lock, never after it.
    const juce::ScopedLock sl (midiOutputLock);

    // Velocity 127 here matches 1.0 on the internal route, where processBlock merges the note into
    // its MIDI buffer.
    if (autoSampleMidiOutput != nullptr)
        autoSampleMidiOutput->sendMessageNow (on ? juce::MidiMessage::noteOn (1, note, (juce::uint8) 127)
                                                 : juce::MidiMessage::noteOff (1, note, (juce::uint8) 0));
    else if (on)
        keyboardState.noteOn (1, note, 1.0f);
    else
        keyboardState.noteOff (1, note, 0.0f);
}

void ZUVBrovSamplerAudioProcessor::setAutoSampleMidiPorts (std::unique_ptr<AutoSampleMidiPorts> ports)
{
    const juce::ScopedLock sl (midiOutputLock);

    // The open output came from the old ports, so it is released before they are replaced.
    autoSampleMidiOutput.reset();
    autoSampleMidiOutputName = internalOutputName;
    autoSampleMidiPorts = std::move (ports);
}
