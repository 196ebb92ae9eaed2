// What a saved session and a failed load do to the instrument the user hears.

#include <gtest/gtest.h>

#include "core/PluginProcessor.h"
#include "formats/RegularFile.h"
#include "support/HostileXml.h"
#include "support/Pipes.h"
#include "support/ScopedEnvironment.h"
#include "support/ScopedTempFolder.h"
#include "support/WavFiles.h"
#include "support/WavHeaderOnly.h"
#include "support/ZoneSnapshot.h"

#include <cmath>
#include <limits>
#include <memory>

// Runs one pending message on the message thread; the test binary has no running message loop.
namespace juce
{
bool dispatchNextMessageOnSystemQueue (bool returnIfNoPendingMessages);
}

namespace
{
using Processor = ZUVBrovSamplerAudioProcessor;

void pumpMessages()
{
    // Passing true makes the call return false on an empty queue instead of waiting for a message,
    // which ends the loop.
    while (juce::dispatchNextMessageOnSystemQueue (true)) {}
}

// A sine of the given peak at 441 Hz.
juce::AudioBuffer<float> tone (float peak, int frames)
{
    juce::AudioBuffer<float> audio (1, frames);

    // One cycle is exactly 100 frames, so the peak is reached at frame 25 and a 44100-frame tone
    // holds 441 whole cycles.
    for (int i = 0; i < frames; ++i)
        audio.setSample (0, i, peak * (float) std::sin (6.283185307179586 * 441.0 * i / 44100.0));

    return audio;
}

// What one note renders from a freshly prepared processor, over a few blocks.
juce::AudioBuffer<float> renderNote (Processor& p, int key)
{
    // Eight blocks make 4096 frames, about 93 ms at 44.1 kHz. The note is never released, so the
    // comparison covers its start and its held part.
    constexpr int block = 512, blocks = 8;
    p.prepareToPlay (44100.0, block);
    juce::AudioBuffer<float> rendered (2, block * blocks);
    juce::AudioBuffer<float> chunk (2, block);

    for (int b = 0; b < blocks; ++b)
    {
        chunk.clear();
        juce::MidiBuffer midi;

        if (b == 0)
            midi.addEvent (juce::MidiMessage::noteOn (1, key, (juce::uint8) 100), 0);

        // The MIDI buffer is new for every block, so the note-on reaches the processor once, at
        // the first frame.
        p.processBlock (chunk, midi);

        for (int ch = 0; ch < 2; ++ch)
            rendered.copyFrom (ch, b * block, chunk, ch, 0, block);
    }

    p.releaseResources();
    return rendered;
}

float largestDifference (const juce::AudioBuffer<float>& a, const juce::AudioBuffer<float>& b)
{
    // Buffers of unequal length start at infinity and so fail any tolerance; the loop below then
    // compares just the part they share. Both buffers need two channels.
    float largest = a.getNumSamples() == b.getNumSamples() ? 0.0f : std::numeric_limits<float>::infinity();

    for (int ch = 0; ch < 2; ++ch)
        for (int i = 0; i < std::min (a.getNumSamples(), b.getNumSamples()); ++i)
            largest = std::max (largest, std::abs (a.getSample (ch, i) - b.getSample (ch, i)));

    return largest;
}

juce::MemoryBlock stateOf (Processor& p)
{
    juce::MemoryBlock state;
    p.getStateInformation (state);
    return state;
}

// Gives each test its own temporary folder, in which file() names a path and wav() writes one
// second of tone. A failed assertion in SetUp keeps the test body from running without that
// folder.
class SessionState : public ::testing::Test
{
protected:
    void SetUp() override { ASSERT_TRUE (temp.folder.isDirectory()); }

    juce::File file (const juce::String& name) const { return temp.folder.getChildFile (name); }

    juce::File wav (const juce::String& name, float peak) const
    {
        return testfiles::writeWav (file (name), tone (peak, 44100), 44100.0, 16);
    }

    ScopedTempFolder temp { "zuv-session-state" };
};
} // namespace

TEST_F (SessionState, AFileLoadedStateRestoredIntoAFreshProcessorPlaysTheSame)
{
    // Measured anew, this instrument would get a trim of 3 (a full-range zone of peak 0.5).
    Processor original;
    ASSERT_TRUE (original.loadSample (wav ("tone.wav", 0.5f), true));
    // The state is taken before anything is rendered, so playing the original cannot influence
    // what the fresh processor receives.
    const auto state = stateOf (original);

    Processor fresh;
    fresh.setStateInformation (state.getData(), (int) state.getSize());

    const auto expected = renderNote (original, 60);
    // Two silent renders would also match, so the expected one must be audible before the
    // comparison means anything.
    EXPECT_GT (expected.getMagnitude (0, expected.getNumSamples()), 0.01f);
    EXPECT_LE (largestDifference (renderNote (fresh, 60), expected), 1.0e-6f);
}

TEST_F (SessionState, AnEmptyStateComesBackWholeAndTheNextFileLandsInItsZoneOverTheKeyboard)
{
    Processor empty;
    const auto state = stateOf (empty);

    Processor p;
    p.setStateInformation (state.getData(), (int) state.getSize());
    // Saving again right after restoring must give the same bytes, so nothing in the state is
    // dropped or altered on the way through.
    EXPECT_TRUE (stateOf (p) == state);
    EXPECT_EQ (p.getSelectedZone(), 0);

    ASSERT_TRUE (p.loadSample (wav ("tone.wav", 0.5f), true));
    EXPECT_TRUE (p.isZoneLoaded (0));

    // Two keys twenty semitones apart both have to sound, which a zone narrowed to a single key
    // would not manage.
    for (int key : { 40, 60 })
    {
        SCOPED_TRACE (key);
        const auto rendered = renderNote (p, key);
        EXPECT_GT (rendered.getMagnitude (0, rendered.getNumSamples()), 0.01f);
    }
}

TEST_F (SessionState, FailedLoadsLeaveThePresetPlayingAsItWas)
{
    // A quiet zone at half gain: the preset loads with a trim above 1.
    {
        Processor maker;
        const auto quiet = std::make_shared<juce::AudioBuffer<float>> (tone (0.25f, 44100));
        ASSERT_TRUE (maker.installSampleInZone (0, quiet, 44100.0, juce::File(), "QUIET"));
        // The gain is set on the zone itself before saving, so it travels in the preset file and
        // counts when that file is loaded.
        maker.getZone (0)->zoneGain = 0.5f;
        ASSERT_TRUE (maker.savePreset (file ("Quiet Pad.RUVOZEVI")));
    }

    // The twin loads the same preset and nothing else; it plays what the user heard before.
    Processor p, twin;
    ASSERT_TRUE (p.loadPreset (file ("Quiet Pad.RUVOZEVI")));
    ASSERT_TRUE (twin.loadPreset (file ("Quiet Pad.RUVOZEVI")));
    // Work that the loads posted to the message thread has to run before the values below are
    // recorded; otherwise it could change them later and look like an effect of a failed load.
    pumpMessages();
    const float trim = p.getPresetMakeupGain();
    // A trim this far from 1 makes it visible if a failed load resets the gain to unity.
    ASSERT_GT (trim, 1.5f);
    const auto name = p.getPresetName();
    const auto path = p.getValueTreeState().state.getProperty ("presetPath").toString();
    ASSERT_EQ (path, file ("Quiet Pad.RUVOZEVI").getFullPathName());
    const auto zones = snapshotZones (p);

    // No converter, so files for it fail as well.
    const ScopedEnvironment noConverter ("ZUV_CONVERTWITHMOSS_PATH", file ("no converter/ConvertWithMoss").getFullPathName());

    // Zero-length files under five extensions, so that loading has to fail for lack of content
    // whichever reader the name leads to.
    for (auto* empty : { "empty.wav", "empty.sfz", "empty.img", "empty.sf2", "empty.xyz" })
        ASSERT_TRUE (file (empty).create());

    // A header claiming a million frames over data that holds not one whole frame.
    writeWavHeaderOnly (file ("claims more.wav"), 1, 1u << 20, 1);
    // The SFZ text itself is valid; what fails is the sample its one region names.
    file ("lost samples.sfz").replaceWithText ("<region> sample=nowhere.wav\n");

    // Plain words under extensions of real formats, so the name promises something that the
    // content does not keep.
    for (auto* junk : { "garbage.sf2", "not kontakt.img", "not a floppy.akai", "unknown.iff" })
        file (junk).replaceWithText ("This is not a file of any format, only a few words of plain text.\n");

    for (auto* failing : { "empty.wav", "empty.sfz", "empty.img", "empty.sf2", "empty.xyz", "claims more.wav",
                           "lost samples.sfz", "garbage.sf2", "not kontakt.img", "not a floppy.akai", "unknown.iff" })
    {
        SCOPED_TRACE (failing);
        EXPECT_FALSE (p.loadSample (file (failing), true));
        // Changes that a failed load posts for later would be missed if the checks ran before the
        // queue was empty.
        pumpMessages();

        EXPECT_TRUE (p.getStatusText().isNotEmpty()) << "the reason for the user";
        EXPECT_EQ (p.getPresetMakeupGain(), trim);
        EXPECT_EQ (p.getPresetName(), name);
        EXPECT_EQ (p.getValueTreeState().state.getProperty ("presetPath").toString(), path);
        EXPECT_TRUE (snapshotZones (p) == zones);
    }

    // The zone snapshots cannot show state kept elsewhere in the processor, so the sound is
    // compared as well. The twin has seen none of the failing files and has had the same single
    // render.
    const auto expected = renderNote (twin, 60);
    EXPECT_GT (expected.getMagnitude (0, expected.getNumSamples()), 0.01f);
    EXPECT_LE (largestDifference (renderNote (p, 60), expected), 1.0e-6f);
}

// An older host state names the file to load; a pipe there, or one its SFZ names, is refused with
// the reason while the rest of the state comes back, and the host is never held up.
TEST_F (SessionState, AnOlderStateNamingAPipeRestoresWithoutWaitingAndSaysWhy)
{
    // Three pipes are named directly by a state, and two ordinary SFZ files lead to a pipe one
    // step later, through an include and through a sample.
    ASSERT_TRUE (makePipe (file ("pipe.wav")));
    ASSERT_TRUE (makePipe (file ("pipe.sfz")));
    ASSERT_TRUE (makePipe (file ("pipe.RUVOZEVI")));
    file ("includes a pipe.sfz").replaceWithText ("#include \"pipe.sfz\"\n");
    file ("plays a pipe.sfz").replaceWithText ("<region> sample=pipe.wav\n");

    struct Case
    {
        const char* property;
        const char* name;
    };

    const Case cases[] = {
        { "samplePath", "pipe.wav" },
        { "samplePath", "pipe.sfz" },
        { "samplePath", "includes a pipe.sfz" },
        { "samplePath", "plays a pipe.sfz" },
        { "presetPath", "pipe.RUVOZEVI" },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (juce::String (c.property) + " " + c.name);
        // The state holds the path under the property being tested together with a cutoff of 555,
        // so one restore shows both the refusal and whether the remaining values arrive.
        const auto state = hostileXml::xmlOnlyState (("<PARAMETERS presetName=\"OLDER STATE\" " + juce::String (c.property) + "=\""
                                                      + file (c.name).getFullPathName()
                                                      + "\"><PARAM id=\"cutoff\" value=\"555\"/></PARAMETERS>")
                                                         .toStdString());

        Processor p;
        // A new processor's own zones are the reference: a refused file must leave them exactly as
        // they were.
        const auto zones = snapshotZones (p);

        EXPECT_TRUE (endsWithoutWaitingOnAPipe (temp.folder, [&] { p.setStateInformation (state.getData(), (int) state.getSize()); }))
            << "the state waited on a pipe";
        pumpMessages();

        EXPECT_TRUE (p.getStatusText().contains (notARegularFileMessage())) << p.getStatusText();
        EXPECT_TRUE (snapshotZones (p) == zones);
        // getValue() gives the normalised 0 to 1 value, which has to be converted back before it
        // can be compared with 555.
        EXPECT_FLOAT_EQ (p.getValueTreeState().getParameter ("cutoff")->convertFrom0to1 (
                             p.getValueTreeState().getParameter ("cutoff")->getValue()),
                         555.0f);
        // A restore that ends in a refused file must not leave loading suppressed, or the next
        // file the user picks would be affected.
        EXPECT_FALSE (p.isLoadSuppressed());
    }
}
