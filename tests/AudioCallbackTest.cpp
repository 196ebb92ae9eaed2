/*
 * Runs the processor as a host would, by calling prepareToPlay once and then processBlock block
 * after block, and checks sound, voices, display values, parameters and memory use. The fixture
 * holds the processor, one output buffer and one MIDI buffer. A test queues events in midi or
 * changes parameters, then calls process, which renders a block and empties the MIDI queue.
 * Voices, zones and parameters carry over from block to block within a test, so the order of its
 * steps matters. The last two tests count allocations made while blocks run.
 */
#include <gtest/gtest.h>

#include "core/PluginProcessor.h"
#include "engine/voice/ZUVSamplerVoice.h"
#include "support/AllocationCounter.h"
#include "support/SignalMeasures.h"
#include "support/VoiceRig.h"

#include <cmath>

namespace
{
class AudioCallback : public ::testing::Test
{
protected:
    static constexpr double rate = 44100.0;
    static constexpr int blockSize = 512;

    ZUVBrovSamplerAudioProcessor p;
    juce::AudioBuffer<float> buffer { 2, blockSize };
    juce::MidiBuffer midi;

    void SetUp() override
    {
        p.prepareToPlay (rate, blockSize);
        // Reserves room up front, so that adding events later does not allocate while an
        // AllocationCounter is counting.
        midi.ensureSize (4096);
    }

    // plain is in the parameter's own units, such as 5000 for the cutoff; the host interface takes
    // 0 to 1, hence the conversion.
    void setParameter (const char* id, float plain)
    {
        auto* parameter = p.getValueTreeState().getParameter (id);
        parameter->setValueNotifyingHost (parameter->convertTo0to1 (plain));
    }

    float parameter (const char* id) { return p.getValueTreeState().getRawParameterValue (id)->load(); }

    // A sine zone covering every key, rooted at 60.
    void loadSine (int zone, double frequency, int frames = 44100 * 2)
    {
        auto audio = std::make_shared<juce::AudioBuffer<float>> (1, frames);

        for (int i = 0; i < frames; ++i)
            audio->setSample (0, i, (float) std::sin (juce::MathConstants<double>::twoPi * frequency * i / rate));

        // The samples are computed before the lock is taken, so it is held only while the zone's
        // fields change together.
        const juce::ScopedLock sl (p.getProcessorLock());
        auto& z = *p.getZone (zone);
        z.sampleBuffer = audio;
        z.sourceRate = rate;
        z.rootKey = 60;
        z.inUse = true;
    }

    void process (int numSamples = blockSize)
    {
        // The last argument keeps the storage when the block shrinks, so only a block larger than
        // any before allocates. Old samples are not cleared, so what a test reads afterwards is
        // what processBlock left there.
        buffer.setSize (2, numSamples, false, false, true);
        p.processBlock (buffer, midi);
        // Without this the same events would be played again in the next block.
        midi.clear();
    }

    int activeVoices()
    {
        int count = 0;

        for (int i = 0; i < 128; ++i)
            count += p.getVoice (i)->isVoiceActive() ? 1 : 0;

        return count;
    }
};

TEST_F (AudioCallback, LoadedZonePlaysAtItsPitchAndOtherKeysAreSilent)
{
    loadSine (0, 441.0);
    setParameter ("release", 0.01f);
    p.getZone (0)->lowKey = 48;
    p.getZone (0)->highKey = 84;

    // 8192 samples are the 16 blocks of 512 rendered below. The measurements skip the first 1024,
    // where the sound is still starting.
    juce::AudioBuffer<float> rendered (2, 8192);
    midi.addEvent (juce::MidiMessage::noteOn (1, 72, 1.0f), 0);

    for (int block = 0; block < 16; ++block)
    {
        process();
        rendered.copyFrom (0, block * blockSize, buffer, 0, 0, blockSize);
    }

    // Key 72 on root 60 plays an octave up.
    EXPECT_NEAR (measureFrequency (rendered.getReadPointer (0, 1024), 8192 - 1024, rate), 882.0, 1.0);
    EXPECT_GT (rendered.getMagnitude (0, 1024, 4096), 0.2f);

    // The release was set to 0.01 s, which is 441 samples, so the voice is long finished after
    // four blocks, or 2048 samples.
    midi.addEvent (juce::MidiMessage::noteOff (1, 72), 0);

    for (int block = 0; block < 4; ++block)
        process();

    EXPECT_EQ (activeVoices(), 0);

    // Key 100 lies above the zone's high key of 84. Two blocks are run so that sound arriving late
    // would still be seen.
    midi.addEvent (juce::MidiMessage::noteOn (1, 100, 1.0f), 0);
    process();
    process();
    EXPECT_EQ (buffer.getMagnitude (0, blockSize), 0.0f);
    EXPECT_EQ (activeVoices(), 0);
}

TEST_F (AudioCallback, PolyphonyOneLetsOneVoiceTakeNotesAndFadesTheRest)
{
    loadSine (0, 220.0);

    for (int note = 60; note < 64; ++note)
        midi.addEvent (juce::MidiMessage::noteOn (1, note, 1.0f), 0);

    // All four notes have to sound before the limit drops; otherwise there would be no surplus
    // voices to fade.
    process();
    ASSERT_EQ (activeVoices(), 4);

    setParameter ("polyphony", 1.0f);
    // 176 samples = max(16, round(0.004 × 44100)): every pushed-out voice has ended by then.
    process (176);
    EXPECT_EQ (activeVoices(), 1);
    // The voice kept is voice 0, the one that takes notes under a polyphony of 1.
    EXPECT_TRUE (p.getVoice (0)->isVoiceActive());

    // Both notes arrive in the same block and must share that voice, so the later one, 71, is what
    // it plays at the end.
    midi.addEvent (juce::MidiMessage::noteOn (1, 70, 1.0f), 0);
    midi.addEvent (juce::MidiMessage::noteOn (1, 71, 1.0f), 0);
    process();
    EXPECT_EQ (activeVoices(), 1);
    EXPECT_EQ (p.getVoice (0)->getCurrentlyPlayingNote(), 71);
}

TEST_F (AudioCallback, DisplayValuesFollowTheMidi)
{
    EXPECT_FALSE (p.getDisplayState().midiActivity.load());
    process();
    EXPECT_FALSE (p.getDisplayState().midiActivity.load());

    // On-screen keyboard notes do not count as MIDI activity.
    p.getKeyboardState().noteOn (1, 60, 1.0f);
    process();
    EXPECT_FALSE (p.getDisplayState().midiActivity.load());

    // With full velocity pan the position is velocity / 127 - 0.5. Velocity 32 gives about -0.248,
    // while the first note at full velocity would give 0.5.
    setParameter ("velocityPan", 1.0f);
    midi.addEvent (juce::MidiMessage::controllerEvent (1, 1, 127), 0);
    // Wheel value 0 is the lowest of the 14-bit range and shows as -1.
    midi.addEvent (juce::MidiMessage::pitchWheel (1, 0), 1);
    midi.addEvent (juce::MidiMessage::noteOn (1, 61, 1.0f), 2);
    midi.addEvent (juce::MidiMessage::noteOn (1, 62, (juce::uint8) 32), 3);
    process();

    EXPECT_TRUE (p.getDisplayState().midiActivity.load());
    EXPECT_FLOAT_EQ (p.getDisplayState().modWheelDisplay.load(), 1.0f);
    EXPECT_FLOAT_EQ (p.getModWheelValue(), 1.0f);
    EXPECT_FLOAT_EQ (p.getDisplayState().pitchWheelDisplay.load(), -1.0f);
    const float secondNotePan = 32.0f / 127.0f - 0.5f; // the last note-on of the block
    EXPECT_FLOAT_EQ (p.getDisplayState().panDisplay.load(), secondNotePan);

    // The display moves 16 percent of the remaining way in one block: from about -0.248 towards 1
    // it reaches about -0.048.
    setParameter ("pan", 1.0f);
    process();
    EXPECT_NEAR (p.getDisplayState().panDisplay.load(), secondNotePan + (1.0f - secondNotePan) * 0.16f, 1.0e-6f);
}

TEST_F (AudioCallback, SecondLfoGivesWayOnASharedDestination)
{
    // Both LFOs ask for destination 1. The clash is settled inside the block: LFO 1 keeps it and
    // the parameter of LFO 2 itself goes back to 0.
    setParameter ("lfo1Destination", 1.0f);
    setParameter ("lfo2Destination", 1.0f);
    process();
    EXPECT_EQ ((int) parameter ("lfo2Destination"), 0);
    EXPECT_EQ ((int) parameter ("lfo1Destination"), 1);

    setParameter ("lfo2Destination", 3.0f);
    process();
    EXPECT_EQ ((int) parameter ("lfo2Destination"), 3);
}

TEST_F (AudioCallback, WheelsFromTheEditorReachEveryVoice)
{
    // No block is run in this test: the editor's wheel calls must reach the display and the voices
    // by themselves.
    p.setPitchWheelFromUI (1.0f);
    EXPECT_FLOAT_EQ (p.getDisplayState().pitchWheelDisplay.load(), 1.0f);

    // The wheel passes through 14-bit steps around a centre of 8192, so the top is 8191 / 8192 of
    // the full bend of 6, while the bottom reaches -6 exactly.
    for (int i = 0; i < 128; ++i)
        ASSERT_NEAR (p.getVoice (i)->getNoteState().pitchBend, 6.0f * 8191.0f / 8192.0f, 1.0e-5f);

    // Values outside -1 to 1 are limited, so -3 acts as -1.
    p.setPitchWheelFromUI (-3.0f);
    EXPECT_FLOAT_EQ (p.getVoice (5)->getNoteState().pitchBend, -6.0f);

    p.setModWheelFromUI (0.5f);
    EXPECT_FLOAT_EQ (p.getDisplayState().modWheelDisplay.load(), 0.5f);
    // The display keeps 0.5 as given, but voices get a 7-bit controller step: 0.5 * 127 = 63.5,
    // rounded to 64.
    EXPECT_FLOAT_EQ (p.getVoice (9)->getNoteState().modWheel, 64.0f / 127.0f);
}

TEST_F (AudioCallback, VoicePushRunsOnlyWhenAnAppliedValueChanged)
{
    // A marker the push would overwrite.
    p.getVoice (0)->setPlaybackMode (2);
    // No parameter has changed, so this block must leave the marker alone.
    process();
    EXPECT_EQ (p.getVoice (0)->getNoteState().requestedMode, 2);

    // One changed value pushes the whole set, so the marker is overwritten with mode 0 although
    // only the cutoff moved.
    setParameter ("cutoff", 5000.0f);
    process();
    EXPECT_EQ (p.getVoice (0)->getNoteState().requestedMode, 0);
    EXPECT_FLOAT_EQ (p.getLastAppliedVoiceParameters().cutoff, 5000.0f);
}

TEST_F (AudioCallback, PlaybackModeButtonsKeepLoopAndRelease)
{
    loadSine (0, 441.0, 1000);
    p.getZone (0)->zonePlaybackMode = 0;
    p.getZone (0)->nativeLoopEnabled = true;
    // Native loop points are fractions of the sample: in 1000 frames, 0.2 and 0.6 become working
    // loop points 200 and 600.
    p.getZone (0)->nativeLoopStart = 0.2;
    p.getZone (0)->nativeLoopEnd = 0.6;

    // The zone has a mode of its own and a native loop, so the button turns them into a working
    // loop instead of dropping the loop.
    p.setPlaybackModeFromUI (4);
    EXPECT_TRUE (p.getZone (0)->workingLoopEnabled);
    EXPECT_EQ (p.getZone (0)->workingLoopMode, 4);
    EXPECT_EQ (p.getZone (0)->workingLoopStart, 200);
    EXPECT_EQ (p.getZone (0)->workingLoopEnd, 600);
    EXPECT_EQ ((int) parameter ("playbackMode"), 4);

    // Without a working loop or an own mode only the parameter changes.
    p.setPlaybackModeFromUI (9);
    EXPECT_EQ ((int) parameter ("playbackMode"), 4);
    loadSine (1, 441.0, 1000);
    p.selectZone (1);
    p.setPlaybackModeFromUI (2);
    EXPECT_FALSE (p.getZone (1)->workingLoopEnabled);
    EXPECT_EQ ((int) parameter ("playbackMode"), 2);
}

TEST_F (AudioCallback, MovingTheLoopParametersMakesAWorkingLoop)
{
    loadSine (0, 441.0, 1000);
    p.selectZone (0);

    setParameter ("loopStart", 0.3f);
    setParameter ("loopEnd", 0.1f); // below the start: one frame after it
    // The processor notices the moved parameters while it runs a block, so the zone must not be
    // checked before this call.
    process();
    EXPECT_TRUE (p.getZone (0)->workingLoopEnabled);
    EXPECT_EQ (p.getZone (0)->workingLoopStart, 300);
    // 0.1 would be frame 100, before the start at 300, so the end becomes 301 and the loop keeps
    // at least one frame.
    EXPECT_EQ (p.getZone (0)->workingLoopEnd, 301);

    // A single-frame zone gets no working loop.
    loadSine (1, 441.0, 1);
    p.selectZone (1);
    // Differs from the 0.3 set above, so it counts as a move. A loop needs its end after its
    // start, which one frame cannot offer.
    setParameter ("loopStart", 0.5f);
    process();
    EXPECT_FALSE (p.getZone (1)->workingLoopEnabled);
}

TEST_F (AudioCallback, SlicePreviewPlaysItsRangeAndReleasesTheBufferOnTheMessageThread)
{
    auto audio = std::make_shared<juce::AudioBuffer<float>> (1, 1000);
    audio->clear();

    // A steady level: the limiter's oversampling passes it unchanged, unlike a lone impulse.
    for (int i = 100; i < 200; ++i)
        audio->setSample (0, i, 0.5f);

    // Observes the buffer without owning it, which shows exactly when the last owner lets go.
    std::weak_ptr<juce::AudioBuffer<float>> watch = audio;

    // The values are a step of -1, a start position of 199, the range 100 to 200 and no repeat.
    // Moving the pointer leaves the processor as the only owner; a copy kept here would stop the
    // buffer from ever expiring.
    p.setSlicePreview ({ std::move (audio), -1.0, 199.0, 100, 200, false });

    // Frames 199 down to 100 play on output samples 0..99, at master level and delayed by the
    // plug-in's latency.
    const int latency = p.getLatencySamples();
    // Rounds latency + 256 up to a multiple of 128. With a latency of 100, for example, 483 / 128
    // is 3 and the length 384.
    juce::AudioBuffer<float> output (2, (latency + 256 + 127) / 128 * 128);   // whole blocks

    for (int start = 0; start < output.getNumSamples(); start += 128)
    {
        process (128);
        output.copyFrom (0, start, buffer, 0, 0, 128);
    }

    // 50 samples in is the middle of the 100 that play, away from both edges: level 0.5 times
    // master 0.8 gives 0.4. At 150 the preview is over.
    EXPECT_NEAR (output.getSample (0, latency + 50), 0.5f * 0.8f, 2.0e-3f);
    EXPECT_NEAR (output.getSample (0, latency + 150), 0.0f, 2.0e-3f);
    // The finished preview has left its slot, but the buffer must not be freed inside the audio
    // callback, where freeing memory could stall the sound.
    EXPECT_EQ (p.getSlicePreview().buffer, nullptr);
    EXPECT_FALSE (watch.expired()); // still held for the message thread

    // Called by hand in place of the timer; this is the step that drops the last reference.
    p.timerCallback();
    EXPECT_TRUE (watch.expired());
}

TEST_F (AudioCallback, OutputIsClippedAndMetered)
{
    p.getPresetChangeTail().audio.clear();
    // The preset change tail is used as a way to put chosen samples into the output: 30 is far
    // above full scale and the NaN tests the other channel.
    p.getPresetChangeTail().audio.setSample (0, 0, 30.0f);
    p.getPresetChangeTail().audio.setSample (1, 1, std::numeric_limits<float>::quiet_NaN());
    // Position 0 makes the tail play from its first sample, so it is set once the samples are in
    // place.
    p.getPresetChangeTail().position = 0;

    float peak = 0.0f;

    for (int block = 0; block < 4; ++block)
    {
        process();

        for (int ch = 0; ch < 2; ++ch)
            for (int i = 0; i < blockSize; ++i)
                ASSERT_TRUE (std::isfinite (buffer.getSample (ch, i)) && std::abs (buffer.getSample (ch, i)) <= 1.0f);

        // The highest reading over four blocks is kept, since the spike may leave the plug-in
        // later than the block it entered.
        peak = std::max (peak, p.getDisplayState().outputPeakLeft.load());
        EXPECT_LE (p.getDisplayState().outputPeakRight.load(), 1.0f);
    }

    // Shows that the spike did reach the output and was held down there, not dropped.
    EXPECT_GT (peak, 0.5f);
    EXPECT_LE (peak, 1.0f);
}

TEST_F (AudioCallback, SteadyStateAllocatesNothing)
{
    loadSine (0, 441.0);
    setParameter ("lfo1Waveform", 1.0f);
    setParameter ("lfo1Destination", 1.0f);
    setParameter ("lfo1Depth", 0.5f);
    setParameter ("lfo2Waveform", 5.0f);
    // A different destination from LFO 1; with the same one LFO 2 would be switched off and its
    // code would not run.
    setParameter ("lfo2Destination", 3.0f);
    setParameter ("lfo2Depth", 0.5f);

    auto preview = std::make_shared<juce::AudioBuffer<float>> (1, 100000);
    preview->clear();

    auto runBlocks = [&] (int count)
    {
        for (int block = 0; block < count; ++block)
        {
            midi.addEvent (juce::MidiMessage::noteOn (1, 60 + block % 12, 0.8f), 5);
            midi.addEvent (juce::MidiMessage::pitchWheel (1, 4000 + block), 50);
            midi.addEvent (juce::MidiMessage::controllerEvent (1, 1, block % 128), 60);
            // Lets go of the key struck six blocks earlier: block 6 releases key 60 + 12 % 12 =
            // 60, struck in block 0. Held and released notes thus overlap all the time.
            midi.addEvent (juce::MidiMessage::noteOff (1, 60 + (block + 6) % 12), 100);
            // Every third block is twice as long as prepared for. The very first one is, so the
            // test's own buffer reaches its full size during the warm-up.
            process (block % 3 == 0 ? 2 * blockSize : blockSize);
        }
    };

    p.setSlicePreview ({ preview, 1.0, 0.0, 0, 100000, true });
    runBlocks (12); // warm-up: every voice has sounded once

    // Started only after the warm-up, so that one-time allocations are not counted.
    AllocationCounter counter;
    runBlocks (24);
    EXPECT_EQ (counter.getCount(), 0u);
}

TEST_F (AudioCallback, VoiceStealingAllocatesNothing)
{
    // Run in order without clearing: each polyphony change meets the voices the last case left.
    struct Case { int polyphony; bool sustainPedal; bool rolandLayers; };
    const Case cases[] = { { 1, false, false }, { 4, false, false }, { 32, false, false }, { 128, false, false },
                           { 4, true, false }, { 32, true, false }, { 128, true, false },
                           { 1, false, true }, { 32, false, true }, { 128, true, true } };

    loadSine (0, 441.0);
    constexpr int shortBlock = 128;

    for (const auto& c : cases)
    {
        SCOPED_TRACE (testing::Message() << "polyphony " << c.polyphony << " pedal " << c.sustainPedal
                                         << " Roland " << c.rolandLayers);
        {
            // The model is built, handed over and destroyed before the counter exists, so its
            // allocations stay out of the count. Cases without Roland layers install an empty
            // model, which replaces the one of the case before.
            zuvRoland::Model model;

            if (c.rolandLayers)
            {
                // A detuned pair: every note takes two voices.
                model.tones[0] = voicetest::loudTone (0, 44100 * 2);
                model.patches[0].inUse = true;
                model.patches[0].mode = 4;
                model.patches[0].detune = 10;
                model.patches[0].regions = { { 0, 127, 0, -1 } };
            }

            p.setPerformanceModel (std::move (model));
        }

        setParameter ("polyphony", (float) c.polyphony);

        // 300 voices asked for in 75 short blocks on two channels; every third note is let go
        // (held on where the pedal is down) and keys come round again, so more notes are held
        // than any polyphony and held, released and pedalled voices all meet the stealing.
        {
            AllocationCounter counter;

            // The pedal is sent in every case, as 0 too, because the last case may have left it
            // down.
            for (int channel : { 1, 2 })
                midi.addEvent (juce::MidiMessage::controllerEvent (channel, 64, c.sustainPedal ? 127 : 0), 0);

            // Two voices a note halve the number of notes, so each case still asks for 300 voices.
            const int voicesPerNote = c.rolandLayers ? 2 : 1;

            for (int n = 0; n < 300 / voicesPerNote; ++n)
            {
                const int channel = 1 + n % 2;
                // 7 and 128 share no factor, so 128 notes pass before a key repeats. It then
                // repeats on the same channel, as 128 is even.
                const int note = (n * 7) % 128;
                // The four notes of a block start at 0, 25, 50 and 75; a note-off 10 later is at
                // 85 at the latest and stays inside the 128 samples.
                const int time = (n % 4) * 25;
                midi.addEvent (juce::MidiMessage::noteOn (channel, note, 0.8f), time);

                if (n % 3 == 0)
                    midi.addEvent (juce::MidiMessage::noteOff (channel, note), time + 10);

                if (n % 4 == 3)
                    process (shortBlock);
            }

            // Plays what is still queued: 150 notes are 37 blocks of four and two over. With 300
            // notes nothing is left and this is one more block without new notes.
            process (shortBlock);
            EXPECT_EQ (counter.getCount(), 0u);
        }

        // Equality checks both directions: stealing must not leave voices above the limit, nor end
        // more of them than the limit asks for.
        EXPECT_EQ (activeVoices(), c.polyphony);
    }
}
} // namespace
