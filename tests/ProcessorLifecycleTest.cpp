/*
 * Checks a processor from construction through prepareToPlay and playing to its destruction.
 * Buffer sizes, latency and applied parameters are read after prepareToPlay, partly through an
 * OutputChainProbe that reaches the output chain's own buffers and positions. Other tests look at
 * the fresh zones and voices, bus layouts, heap use in processBlock and the joining of background
 * jobs. AudioThreadPlaying runs processBlock on a second thread while the keyboard and the editor
 * are built and torn down, so it must always end before the processor it plays.
 */
#include <gtest/gtest.h>

#include "core/PluginProcessor.h"
#include "editor/HardwareKeyboard.h"
#include "editor/PluginEditor.h"
#include "engine/voice/ZUVSamplerVoice.h"
#include "support/AllocationCounter.h"
#include "support/OutputChainProbe.h"

#include <chrono>
#include <cmath>
#include <thread>

namespace
{
// One row of the size test: a rate and block size to prepare with, then the sizes expected from
// them.
struct DerivedSizes
{
    double hostRate;
    int blockSize;
    int tailFrames;
    int collapseDelay;
    int delayLineFrames;
    int preDelayFrames;
    int effectBlock;     // output stage, Metal Zone, fxChain and fxScratch
    // At least 8192 frames, and the block size once that is larger: 10000 for a block of 10000.
    int dryCopyFrames;
    // Follows the block size with no lower limit, so a block of 0 gives 0.
    int stereoChorusBlock;
};

class DerivedSizesTest : public ::testing::TestWithParam<DerivedSizes> {};

TEST_P (DerivedSizesTest, PrepareSizesEveryBufferFromRateAndBlock)
{
    const auto& e = GetParam();
    ZUVBrovSamplerAudioProcessor p;
    p.prepareToPlay (e.hostRate, e.blockSize);
    OutputChainProbe chain (p.getOutputChain());

    EXPECT_DOUBLE_EQ (p.getSynth().getSampleRate(), e.hostRate);
    // Processing never runs below 22050 Hz. At a host rate of 11025 the delay line is therefore 2
    // × 22050 = 44100 frames and the pre-delay 0.151 × 22050 = 3330, while the tail still follows
    // the host rate: 0.004 × 11025 = 44.
    EXPECT_DOUBLE_EQ (p.getProcessingRate(), std::max (e.hostRate, 22050.0));

    EXPECT_EQ (p.getPresetChangeTail().audio.getNumSamples(), e.tailFrames);
    EXPECT_EQ (p.getPresetChangeTail().scratch.getNumSamples(), e.tailFrames);
    // A position at the end means that no tail is waiting to be played.
    EXPECT_EQ (p.getPresetChangeTail().position, e.tailFrames);
    EXPECT_EQ (chain.stereoCollapseDelay, e.collapseDelay);
    EXPECT_EQ (chain.stereoCollapseRing.getNumSamples(), 64);

    for (int slot = 0; slot < 2; ++slot)
    {
        EXPECT_EQ (chain.fxDelayLine[(size_t) slot].getNumSamples(), e.delayLineFrames);
        EXPECT_EQ (chain.fxPreDelayLine[(size_t) slot].getNumSamples(), e.preDelayFrames);
        EXPECT_EQ (chain.fxScratch[(size_t) slot].getNumSamples(), e.effectBlock);
        EXPECT_EQ (chain.stereoChoruses[(size_t) slot].getMaximumBlockSize(), e.stereoChorusBlock);
        EXPECT_EQ (chain.metalZones[(size_t) slot].getSampleRate(), p.getProcessingRate());
    }

    EXPECT_EQ (chain.fxChain.getNumSamples(), e.effectBlock);
    EXPECT_EQ (chain.outputStage.getMaximumBlockSize(), e.effectBlock);
    EXPECT_EQ (chain.dryCopy.getNumSamples(), e.dryCopyFrames);

    // The wet and dry rings cover the latency of two Metal Zones and the parallel ring that of
    // one, each with one frame more than the delay.
    const int metalLatency = chain.metalZones[0].getLatencySamples();
    EXPECT_EQ (chain.wetAlignRing.getNumSamples(), 2 * metalLatency + 1);
    EXPECT_EQ (chain.dryAlignRing.getNumSamples(), 2 * metalLatency + 1);
    EXPECT_EQ (chain.parallelAlignRing[0].getNumSamples(), metalLatency + 1);

    // ASSERT rather than EXPECT, so a wrong rate stops at the first voice instead of being
    // reported for each.
    for (int i = 0; i < ZUVBrovSamplerAudioProcessor::numVoices; ++i)
        ASSERT_DOUBLE_EQ (p.getVoice (i)->getKarvoManager().getSampleRate(), p.getProcessingRate());
}

// Expected figures worked out by hand: F = max(16, round(0.004 S)), collapse delay =
// clamp(round(0.00018 R), 1, 32), delay line round(2 R), pre-delay round(0.151 R).
INSTANTIATE_TEST_SUITE_P (Rates, DerivedSizesTest, ::testing::Values (
    DerivedSizes { 11025.0, 64, 44, 4, 44100, 3330, 512, 8192, 64 },
    DerivedSizes { 44100.0, 64, 176, 8, 88200, 6659, 512, 8192, 64 },
    DerivedSizes { 44100.0, 0, 176, 8, 88200, 6659, 512, 8192, 0 },
    DerivedSizes { 192000.0, 64, 768, 32, 384000, 28992, 512, 8192, 64 },
    DerivedSizes { 48000.0, 10000, 192, 9, 96000, 7248, 10000, 10000, 10000 }),
    [] (const auto& info)
    {
        // Test names may hold only letters, digits and underscores, so the rate loses its decimal
        // point. The block size is needed to keep names unique, since 44100 Hz appears with blocks
        // of 64 and 0.
        return std::to_string ((int) info.param.hostRate) + "Hz_block" + std::to_string (info.param.blockSize);
    });

TEST (ProcessorLifecycle, LatencyIsOutputStagePlusTwoMetalZonesWhateverTheSlots)
{
    ZUVBrovSamplerAudioProcessor p;
    p.prepareToPlay (44100.0, 512);
    OutputChainProbe chain (p.getOutputChain());

    // 3 ms look-ahead of the limiter at 44.1 kHz is 132 samples.
    const int metal = chain.metalZones[0].getLatencySamples();
    // With a latency of 0 the sum below would hold even if the Metal Zones were left out of it.
    EXPECT_GT (metal, 0);
    EXPECT_GT (chain.outputStage.getLatencySamples(), 132);
    // The test sets up no effect slot, yet both Metal Zones count, so the latency told to the host
    // need not change when a slot does.
    EXPECT_EQ (p.getLatencySamples(), chain.outputStage.getLatencySamples() + 2 * metal);
}

TEST (ProcessorLifecycle, SecondPrepareClearsRingsAndReportsTheSameLatency)
{
    ZUVBrovSamplerAudioProcessor p;
    p.prepareToPlay (44100.0, 256);
    // Taken once and used across both prepares: values written through it change the chain itself,
    // and later reads see what the second prepare left.
    OutputChainProbe chain (p.getOutputChain());
    const int latency = p.getLatencySamples();

    // Fills everything with a value a cleared buffer cannot hold, so a ring the second prepare
    // missed would show at the end.
    for (auto* buffer : { &p.getPresetChangeTail().audio, &chain.wetAlignRing, &chain.dryAlignRing,
                          &chain.stereoCollapseRing, &chain.fxDelayLine[0], &chain.fxDelayLine[1],
                          &chain.fxPreDelayLine[0], &chain.fxPreDelayLine[1], &chain.parallelAlignRing[0],
                          &chain.parallelAlignRing[1] })
        for (int ch = 0; ch < buffer->getNumChannels(); ++ch)
            juce::FloatVectorOperations::fill (buffer->getWritePointer (ch), 0.5f, buffer->getNumSamples());

    // The positions are moved off their starting values for the same reason; the tail's starting
    // value is its length, not 0.
    p.getPresetChangeTail().position = 3;
    chain.wetAlignPosition = chain.dryAlignPosition = 7;
    chain.fxDelayPosition = { 5, 6 };
    chain.stereoCollapseWritePosition = 9;

    p.prepareToPlay (44100.0, 256);

    EXPECT_EQ (p.getLatencySamples(), latency);
    EXPECT_EQ (p.getPresetChangeTail().position, p.getPresetChangeTail().audio.getNumSamples());
    EXPECT_EQ (chain.wetAlignPosition, 0);
    EXPECT_EQ (chain.dryAlignPosition, 0);
    EXPECT_EQ (chain.fxDelayPosition[1], 0);
    EXPECT_EQ (chain.stereoCollapseWritePosition, 0);

    // The same list as above: a buffer added to one loop has to be added to the other.
    for (auto* buffer : { &p.getPresetChangeTail().audio, &chain.wetAlignRing, &chain.dryAlignRing,
                          &chain.stereoCollapseRing, &chain.fxDelayLine[0], &chain.fxDelayLine[1],
                          &chain.fxPreDelayLine[0], &chain.fxPreDelayLine[1], &chain.parallelAlignRing[0],
                          &chain.parallelAlignRing[1] })
        for (int ch = 0; ch < buffer->getNumChannels(); ++ch)
            EXPECT_EQ (buffer->getMagnitude (ch, 0, buffer->getNumSamples()), 0.0f);
}

TEST (ProcessorLifecycle, FreshProcessorHas160EmptyNamedZonesWithZoneZeroSelected)
{
    ZUVBrovSamplerAudioProcessor p;

    EXPECT_EQ (p.getSelectedZone(), 0);
    EXPECT_EQ (p.getCurrentZone(), p.getZone (0));
    EXPECT_EQ (p.getCurrentSampleBuffer(), nullptr);
    EXPECT_EQ (p.getSynth().getNumSounds(), 160);
    EXPECT_EQ (p.getSynth().getNumVoices(), 128);

    for (int i = 0; i < 160; ++i)
    {
        const auto* zone = p.getZone (i);
        ASSERT_NE (zone, nullptr);
        // Names count from 1, indices from 0: zone 0 is ZONE 1.
        EXPECT_EQ (zone->zoneName, "ZONE " + juce::String (i + 1));
        EXPECT_FALSE (zone->inUse);
        EXPECT_EQ (zone->sampleBuffer, nullptr);
        EXPECT_EQ (zone->rootKey, 72);
        // The synth's sound and the processor's zone are one object at one index, so either can be
        // reached by the same number.
        EXPECT_EQ (p.getSynth().getSound (i).get(), zone);
    }

    EXPECT_EQ (p.getPresetName(), "INIT PATCH");
    EXPECT_EQ (p.getAutoSampleMidiOutputName(), "INTERNAL");
    EXPECT_EQ (p.getDspVersions().engineRevisions[8], 2);
    EXPECT_EQ (p.getDspVersions().engineRevisions[0], 1);
    // Nothing has been applied before the first prepareToPlay, so the record still equals a
    // default one.
    EXPECT_EQ (p.getLastAppliedVoiceParameters(), AppliedVoiceParameters {});
}

TEST (ProcessorLifecycle, EveryVoiceKnowsItsIndexAndCmiTolerance)
{
    ZUVBrovSamplerAudioProcessor p;

    // Voice 0: h = 31153, x = 31153 / 32767.5 - 1; voice 1: h = 62306.
    struct Expected { int voice; float gain; float offset; };
    // x lies between -1 and 1 and is scaled by 0.0007 for the gain and by 0.00008 for the offset.
    // Voice 1: x = 62306 / 32767.5 - 1 = 0.90146, so the gain is 1.000631 and the offset
    // 0.0000721.
    for (const auto& e : { Expected { 0, 0.99996549f, -0.0000039417f }, Expected { 1, 1.00063097f, 0.0000721166f } })
    {
        const auto& cmi = p.getVoice (e.voice)->getKarvoManager().getCmiIixKarvo();
        EXPECT_NEAR (cmi.toleranceGain, e.gain, 1.0e-7f) << "voice " << e.voice;
        EXPECT_NEAR (cmi.toleranceOffset, e.offset, 1.0e-10f) << "voice " << e.voice;
    }

    for (int i = 0; i < 128; ++i)
    {
        EXPECT_EQ (p.getVoice (i)->getVoiceIndex(), i);
        const auto& cmi = p.getVoice (i)->getKarvoManager().getCmiIixKarvo();
        // The limits follow from x staying within -1 to 1; the small terms added leave room for
        // float rounding.
        EXPECT_LE (std::abs (cmi.toleranceGain - 1.0f), 0.0007f + 1.0e-7f);
        EXPECT_LE (std::abs (cmi.toleranceOffset), 0.00008f + 1.0e-9f);
    }
}

TEST (ProcessorLifecycle, BusLayouts)
{
    using Set = juce::AudioChannelSet;
    ZUVBrovSamplerAudioProcessor p;

    auto layout = [] (Set in, Set out)
    {
        juce::AudioProcessor::BusesLayout l;
        l.inputBuses.add (in);
        l.outputBuses.add (out);
        return l;
    };

    struct Case { Set in, out; bool accepted; };
    // In these rows the output has to be mono or stereo, and the input may be disabled, mono or
    // stereo. Input and output need not match: stereo into mono is accepted.
    const Case cases[] = {
        { Set::stereo(), Set::stereo(), true },
        { Set::disabled(), Set::stereo(), true },
        { Set::mono(), Set::mono(), true },
        { Set::stereo(), Set::mono(), true },
        { Set::disabled(), Set::mono(), true },
        { Set::stereo(), Set::disabled(), false },
        { Set::disabled(), Set::disabled(), false },
        { Set::create5point1(), Set::stereo(), false },
        { Set::stereo(), Set::createLCR(), false },
    };

    for (const auto& c : cases)
        EXPECT_EQ (p.isBusesLayoutSupported (layout (c.in, c.out)), c.accepted)
            << c.in.getDescription() << " -> " << c.out.getDescription();

    // Not the same as a disabled input: here the list of input buses is empty instead of holding
    // an entry without channels.
    juce::AudioProcessor::BusesLayout noInputBus;
    noInputBus.outputBuses.add (Set::stereo());
    EXPECT_TRUE (p.isBusesLayoutSupported (noInputBus));

    EXPECT_EQ (p.getBusCount (true), 1);
    EXPECT_EQ (p.getBus (true, 0)->getName(), "Input");
    EXPECT_EQ (p.getBus (false, 0)->getName(), "Output");
}

TEST (ProcessorLifecycle, IdentityAndTheSingleDefaultProgram)
{
    ZUVBrovSamplerAudioProcessor p;

    EXPECT_EQ (p.getName(), "ZUV Sampler 1.0");
    EXPECT_DOUBLE_EQ (p.getTailLengthSeconds(), 20.0);
    EXPECT_TRUE (p.acceptsMidi());
    EXPECT_FALSE (p.producesMidi());
    EXPECT_FALSE (p.isMidiEffect());
    EXPECT_EQ (p.getNumPrograms(), 1);
    // The index is not looked at: 7 is beyond the single program and still gets its name.
    EXPECT_EQ (p.getProgramName (7), "Default");
    // Selecting another program has no effect, so the current one stays 0.
    p.setCurrentProgram (3);
    EXPECT_EQ (p.getCurrentProgram(), 0);
}

TEST (ProcessorLifecycle, PrepareRecordsTheAppliedVoiceParameters)
{
    ZUVBrovSamplerAudioProcessor p;
    p.prepareToPlay (48000.0, 128);

    // No block has been processed yet: prepareToPlay alone has to apply the parameters and record
    // them.
    const auto& applied = p.getLastAppliedVoiceParameters();
    EXPECT_EQ (applied.filterType, 0);
    EXPECT_EQ (applied.characterMode, 0);
    // The default of a new processor. Preset data that lacks a cutoff gets 20000 instead, as the
    // loading tests expect.
    EXPECT_FLOAT_EQ (applied.cutoff, 18000.0f);
    EXPECT_FLOAT_EQ (applied.sampleEnd, 1.0f);
    EXPECT_EQ (applied.playbackMode, 0);
    EXPECT_FLOAT_EQ (applied.release, 0.25f);
    EXPECT_FLOAT_EQ (applied.cmiTrackingRatio, 0.5f);
}

TEST (ProcessorLifecycle, ProcessBlockAllocatesNothing)
{
    ZUVBrovSamplerAudioProcessor p;
    p.prepareToPlay (44100.0, 512);

    juce::AudioBuffer<float> buffer (2, 512);
    juce::MidiBuffer midi;
    // Reserves room in advance, so that events added to the buffer need not make it grow.
    midi.ensureSize (1024);
    midi.addEvent (juce::MidiMessage::noteOn (1, 60, (juce::uint8) 100), 0);
    midi.addEvent (juce::MidiMessage::pitchWheel (1, 9000), 100);
    midi.addEvent (juce::MidiMessage::noteOff (1, 60), 300);

    p.processBlock (buffer, midi); // warm-up: first-use initialisation is not the steady state

    // Starts counting only after the warm-up block. Each counted block replays the same events, so
    // note start, pitch wheel and note end are all covered.
    AllocationCounter counter;
    for (int i = 0; i < 8; ++i)
        p.processBlock (buffer, midi);

    EXPECT_EQ (counter.getCount(), 0u);
}

TEST (AllocationCounter, CountsOnlyInsideItsScope)
{
    // Allocated before the counter exists, so it must not be counted.
    std::unique_ptr<int> outside = std::make_unique<int> (1);
    AllocationCounter counter;
    auto inside = std::make_unique<std::vector<int>> (100);
    EXPECT_EQ (counter.getCount(), 2u); // the vector object and its storage
}

TEST (ProcessorLifecycle, DestructorCancelsAndJoinsBackgroundJobs)
{
    // Declared outside the inner block, so they outlive the processor and the job can still write
    // to them while the destructor waits.
    std::atomic<bool> started { false }, sawCancel { false }, finished { false };

    {
        ZUVBrovSamplerAudioProcessor p;
        ASSERT_TRUE (p.getBackgroundJobs().launch ([&] (const std::atomic<bool>& cancelled)
        {
            started = true;
            while (! cancelled.load())
                std::this_thread::sleep_for (std::chrono::milliseconds (1));

            sawCancel = true;
            // Widens the gap between seeing the cancel and finishing; a destructor that did not
            // wait would return inside it and leave finished false.
            std::this_thread::sleep_for (std::chrono::milliseconds (20));
            finished = true;
        }));

        // Leaves the scope only once the job is running, so the destructor meets a job at work and
        // not one yet to start.
        while (! started.load())
            std::this_thread::yield();
    }

    EXPECT_TRUE (sawCancel.load());
    EXPECT_TRUE (finished.load()); // the destructor waited for the job to end
}

TEST (BackgroundJobs, RefusesNewWorkOnceClosedAndReapsFinishedThreads)
{
    BackgroundJobs jobs;
    std::atomic<int> runs { 0 };

    for (int i = 0; i < 4; ++i)
        ASSERT_TRUE (jobs.launch ([&] (const std::atomic<bool>&) { ++runs; }));

    while (runs.load() < 4)
        std::this_thread::yield();

    // All four counts can be in before the last thread has left its job, so the number still
    // running is waited for separately.
    while (jobs.getNumRunning() > 0)
        std::this_thread::yield();

    jobs.cancelAndJoin();
    // After cancelAndJoin a launch returns false and its job never runs, which is why the count
    // below stays at 4.
    EXPECT_FALSE (jobs.launch ([&] (const std::atomic<bool>&) { ++runs; }));
    EXPECT_EQ (runs.load(), 4);
}

// A host's audio thread playing a note on in one block and off in the next, so the keyboard state
// calls its listeners in every block, until it is destroyed.
class AudioThreadPlaying
{
public:
    explicit AudioThreadPlaying (ZUVBrovSamplerAudioProcessor& processor) : p (processor)
    {
        // Prepared before the thread starts, so no block can run on an unprepared processor.
        p.prepareToPlay (44100.0, 128);
        thread = std::thread ([this]
        {
            juce::AudioBuffer<float> buffer (2, 128);
            juce::MidiBuffer midi;

            for (int i = 0; ! stop.load(); ++i)
            {
                midi.clear();
                // The note-off uses i - 1 to hit the key the block before started: i = 6 plays key
                // 54 and i = 7 releases 54.
                midi.addEvent (i % 2 == 0 ? juce::MidiMessage::noteOn (1, 48 + i % 24, (juce::uint8) 100)
                                          : juce::MidiMessage::noteOff (1, 48 + (i - 1) % 24),
                               0);
                p.processBlock (buffer, midi);
                // Counted after processBlock returns, so the number stands for finished blocks.
                blocks.fetch_add (1);
            }
        });
    }

    ~AudioThreadPlaying()
    {
        // The loop ends only on this flag, so it has to be set before the join. Without the join,
        // destroying a running std::thread would end the program.
        stop = true;
        thread.join();
    }

    // Returns once the audio thread has played `count` more blocks.
    void waitForBlocks (int count) const
    {
        // The first block counted may already have been under way at the call. Waiting for 4
        // therefore leaves at least three begun afterwards, which include both a note-on and a
        // note-off.
        const int target = blocks.load() + count;

        while (blocks.load() < target)
            std::this_thread::yield();
    }

private:
    // Only a reference: the processor must be declared before this object, so that it is destroyed
    // after the thread has stopped.
    ZUVBrovSamplerAudioProcessor& p;
    std::atomic<bool> stop { false };
    std::atomic<int> blocks { 0 };
    std::thread thread;
};

// The keyboard joins the state's listeners in its base's constructor, before its own part is
// built, and leaves in the base's destructor: notes from the audio thread meet it at both ends.
// The thread sanitizer's build (scripts/run-tsan.sh) sees a half-made keyboard reached.
TEST (ProcessorLifecycle, TheKeyboardIsBuiltAndTornDownWhileTheAudioThreadPlaysIntoItsState)
{
    ZUVBrovSamplerAudioProcessor p;
    AudioThreadPlaying audio (p);

    for (int round = 0; round < 8; ++round)
    {
        auto keyboard = std::make_unique<HardwareKeyboard> (p.getKeyboardState(), p.getProcessorLock(),
                                                             juce::MidiKeyboardComponent::horizontalKeyboard);
        audio.waitForBlocks (4); // notes on and off reach it
        keyboard.reset();
        // Lets the audio thread go on after the teardown, where it would call a keyboard still
        // listed as a listener.
        audio.waitForBlocks (1);
    }
}

TEST (ProcessorLifecycle, TheWindowOpensAndClosesWhileNotesPlay)
{
    ZUVBrovSamplerAudioProcessor p;
    AudioThreadPlaying audio (p);

    for (int round = 0; round < 3; ++round)
    {
        // Makes the processor remember this editor as its active one, unlike a plain createEditor.
        std::unique_ptr<juce::AudioProcessorEditor> editor (p.createEditorIfNeeded());
        ASSERT_NE (editor, nullptr);
        audio.waitForBlocks (4);
        // Has to come before the editor is destroyed; otherwise the processor would keep a pointer
        // to it and hand it out in the next round.
        p.editorBeingDeleted (editor.get());
        editor.reset();
        audio.waitForBlocks (1);
    }
}

TEST (ProcessorLifecycle, EditorHasItsFixedSizeAndTimerCanBeDriven)
{
    ZUVBrovSamplerAudioProcessor p;
    ASSERT_TRUE (p.hasEditor());

    // Called directly, so the processor does not register an active editor and needs no
    // editorBeingDeleted before the reset.
    std::unique_ptr<juce::AudioProcessorEditor> editor (p.createEditor());
    ASSERT_NE (dynamic_cast<ZUVBrovSamplerAudioProcessorEditor*> (editor.get()), nullptr);
    EXPECT_EQ (editor->getWidth(), 1280);
    EXPECT_EQ (editor->getHeight(), 731);

    // Called by hand while the editor is open, so the test needs no running message loop.
    p.timerCallback();
    editor.reset();
}
} // namespace
