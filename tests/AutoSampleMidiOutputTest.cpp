/*
 * Tests how the processor picks a MIDI output for auto-sampling and where its notes go, with
 * in-memory ports in place of the system's. The fixture hands the processor a port factory, and
 * the factory and each output it opens write to one shared log, which the tests read back.
 * Choosing a name closes the open output first; notes then go to the new device, or to the
 * processor's keyboard state when none is open. The last test leaves the system's own ports in
 * place.
 */
#include <gtest/gtest.h>

#include "core/PluginProcessor.h"

#include <memory>
#include <utility>
#include <vector>

namespace
{
// What the in-memory outputs saw: opens, closes and every message sent.
struct PortLog
{
    std::vector<juce::String> opened, closed;
    std::vector<juce::MidiMessage> sent;
};

class MemoryOutput final : public AutoSampleMidiPorts::Output
{
public:
    MemoryOutput (juce::MidiDeviceInfo infoToUse, std::shared_ptr<PortLog> logToUse)
        : info (std::move (infoToUse)), log (std::move (logToUse))
    {
        // Opening is logged by construction and closing by destruction, so the log shows exactly
        // how long the owner keeps the output alive.
        log->opened.push_back (info.identifier);
    }

    ~MemoryOutput() override { log->closed.push_back (info.identifier); }

    juce::String getName() const override { return info.name; }
    void sendMessageNow (const juce::MidiMessage& message) override { log->sent.push_back (message); }

private:
    juce::MidiDeviceInfo info;
    std::shared_ptr<PortLog> log;
};

// Four outputs, two of them named alike and one that differs only in case; "broken" never opens.
class MemoryPorts final : public AutoSampleMidiPorts
{
public:
    explicit MemoryPorts (std::shared_ptr<PortLog> logToUse) : log (std::move (logToUse)) {}

    // The two entries named "Synth A" have different identifiers, so the log can tell which of
    // them was opened even though the names cannot.
    juce::Array<juce::MidiDeviceInfo> getAvailableDevices() override
    {
        juce::Array<juce::MidiDeviceInfo> devices;

        for (const auto& [name, identifier] : { std::pair { "Synth A", "a" }, std::pair { "Synth B", "b" }, std::pair { "Synth A", "a2" },
                                                std::pair { "synth a", "lower" }, std::pair { "Broken", "broken" } })
            devices.add ({ name, identifier });

        return devices;
    }

    // Looks the device up by identifier, not by name. An empty pointer stands for a port that is
    // listed but cannot be opened, as well as for an unknown identifier.
    std::unique_ptr<Output> openDevice (const juce::String& identifier) override
    {
        for (const auto& device : getAvailableDevices())
            if (device.identifier == identifier && identifier != "broken")
                return std::make_unique<MemoryOutput> (device, log);

        return {};
    }

private:
    std::shared_ptr<PortLog> log;
};

class AutoSampleMidiOutput : public ::testing::Test
{
protected:
    // Shared by the fixture, the ports and the outputs, so it can still be read after the
    // processor and everything it owns are gone.
    std::shared_ptr<PortLog> log = std::make_shared<PortLog>();
    std::unique_ptr<ZUVBrovSamplerAudioProcessor> p = std::make_unique<ZUVBrovSamplerAudioProcessor>();

    void SetUp() override { p->setAutoSampleMidiPorts (std::make_unique<MemoryPorts> (log)); }
};

TEST_F (AutoSampleMidiOutput, NamesListInternalFirstThenEachDeviceNameOnce)
{
    // The second "Synth A" is dropped, but "synth a" stays because names are compared with their
    // case.
    EXPECT_EQ (p->getAutoSampleMidiOutputNames(), juce::StringArray ({ "INTERNAL", "Synth A", "Synth B", "synth a", "Broken" }));
    EXPECT_EQ (p->getAutoSampleMidiOutputName(), "INTERNAL");
}

TEST_F (AutoSampleMidiOutput, ChoosingAnOutputClosesTheOpenOneAndOpensTheFirstOfThatName)
{
    // A null opened means that no device may be opened. An unknown name and a port that fails to
    // open both return false and end on INTERNAL, while an empty name is a valid way to ask for
    // INTERNAL.
    struct Case { const char* name; bool result; const char* chosen; const char* opened; };

    const Case cases[] {
        { "Synth A", true, "Synth A", "a" },
        { "synth a", true, "synth a", "lower" },
        { "INTERNAL", true, "INTERNAL", nullptr },
        { "", true, "INTERNAL", nullptr },
        { "Nothing", false, "INTERNAL", nullptr },
        { "Broken", false, "INTERNAL", nullptr },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        // Every case starts with "b" open. The log is emptied afterwards, so it holds just what
        // the case itself causes, and "b" must be closed even when the new choice fails.
        ASSERT_TRUE (p->setAutoSampleMidiOutput ("Synth B"));
        *log = {};

        EXPECT_EQ (p->setAutoSampleMidiOutput (c.name), c.result);
        EXPECT_EQ (p->getAutoSampleMidiOutputName(), c.chosen);
        EXPECT_EQ (log->closed, std::vector<juce::String> { "b" });
        EXPECT_EQ (log->opened, c.opened != nullptr ? std::vector<juce::String> { c.opened } : std::vector<juce::String>());
    }
}

TEST_F (AutoSampleMidiOutput, NotesGoToTheOpenOutputOnChannelOneAtFullVelocity)
{
    ASSERT_TRUE (p->setAutoSampleMidiOutput ("Synth B"));

    struct Case { int note; bool on; int sentNote; };

    // Notes outside the MIDI range are clamped rather than dropped: 200 is sent as 127 and -4 as
    // 0.
    const Case cases[] { { 60, true, 60 }, { 60, false, 60 }, { 200, true, 127 }, { -4, false, 0 } };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (juce::String (c.note) + (c.on ? " on" : " off"));
        log->sent.clear();
        p->sendAutoSampleMidiNote (c.note, c.on);

        ASSERT_EQ (log->sent.size(), 1u);
        const auto& message = log->sent.front();
        EXPECT_EQ (message.getChannel(), 1);
        EXPECT_EQ (message.getNoteNumber(), c.sentNote);
        EXPECT_EQ (message.isNoteOn(), c.on);
        // Passing false stops JUCE from counting a note-on with velocity 0 as a note-off, so a
        // real note-off message is required.
        EXPECT_EQ (message.isNoteOff (false), ! c.on);
        EXPECT_EQ (message.getVelocity(), c.on ? 127 : 0);
    }

    // The mask 0xffff covers all sixteen channels.
    EXPECT_FALSE (p->getKeyboardState().isNoteOnForChannels (0xffff, 60));
}

TEST_F (AutoSampleMidiOutput, WithoutAnOpenOutputNotesPlayTheKeyboardState)
{
    // A failed choice leaves the internal output in force.
    EXPECT_FALSE (p->setAutoSampleMidiOutput ("Broken"));

    // Without a device the same clamping applies, so 300 sounds as note 127 on channel 1.
    p->sendAutoSampleMidiNote (64, true);
    p->sendAutoSampleMidiNote (300, true);
    EXPECT_TRUE (p->getKeyboardState().isNoteOn (1, 64));
    EXPECT_TRUE (p->getKeyboardState().isNoteOn (1, 127));

    p->sendAutoSampleMidiNote (64, false);
    EXPECT_FALSE (p->getKeyboardState().isNoteOn (1, 64));
    EXPECT_TRUE (log->sent.empty());
}

TEST_F (AutoSampleMidiOutput, TheProcessorClosesItsOutputWhenItGoes)
{
    ASSERT_TRUE (p->setAutoSampleMidiOutput ("Synth A"));
    // Destroys the processor while the output is open; the close must follow from that alone, with
    // no call to choose another output.
    p.reset();
    EXPECT_EQ (log->closed, std::vector<juce::String> { "a" });
}

TEST (AutoSampleSystemMidiOutput, AMachineWithoutASequencerListsOnlyInternal)
{
    // INTERNAL must come first on any machine, so that is checked before the skip. The rest holds
    // only where the system has no MIDI sequencer to list devices from.
    ZUVBrovSamplerAudioProcessor p;
    const auto names = p.getAutoSampleMidiOutputNames();
    ASSERT_FALSE (names.isEmpty());
    EXPECT_EQ (names[0], "INTERNAL");

    if (juce::File ("/dev/snd/seq").exists())
        GTEST_SKIP() << "this machine has an ALSA sequencer";

    EXPECT_EQ (names.size(), 1);
    EXPECT_FALSE (p.setAutoSampleMidiOutput ("Any Synth"));
    EXPECT_EQ (p.getAutoSampleMidiOutputName(), "INTERNAL");
}
} // namespace
