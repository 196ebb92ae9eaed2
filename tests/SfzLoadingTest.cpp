/*
 * Writes small SFZ and WAV files into a private folder, loads them into a processor and compares
 * the resulting zones, status text and, in some tests, the sound with hand-worked values. The
 * fixture's processor is shared by all cases of a test, so a case also relies on the load
 * replacing what the one before left. Regions map to zones in file order, and a region whose
 * sample fails keeps its zone number but leaves the zone empty. Failed loads are checked for the
 * opposite: zones, preset name and sounding voices must stay as they were. The last test runs the
 * shared instruments, with a new processor for each.
 */
#include <gtest/gtest.h>

#include "core/PluginProcessor.h"
#include "formats/RegularFile.h"
#include "support/Pipes.h"
#include "support/RenderedNote.h"
#include "support/SignalMeasures.h"
#include "support/WavFiles.h"
#include "support/WavHeaderOnly.h"
#include "support/ZoneSnapshot.h"
#include "support/ScopedTempFolder.h"

#include <chrono>
#include <cmath>
#include <map>

namespace
{
using SampleBuffer = std::shared_ptr<juce::AudioBuffer<float>>;

// The root of the shared instruments comes from a macro that the build has to define; sample paths
// in the last test are relative to this folder.
const juce::File sharedSfz = juce::File (ZUV_SHARED_DATA).getChildFile ("sfz");

// Frame i of channel c holds (c + 1) * 0.01 + i / 1e6: every channel and frame tells itself apart.
float rampSample (int channel, int frame) { return (float) ((channel + 1) * 0.01 + frame * 1.0e-6); }

class SfzLoading : public ::testing::Test
{
protected:
    void SetUp() override
    {
        folder = makePrivateTempFolder ("zuv-sfz-loading");
        ASSERT_TRUE (folder.createDirectory());
    }

    void TearDown() override { folder.deleteRecursively(); }

    // A 32-bit float WAV whose samples follow rampSample exactly.
    juce::File writeWav (const juce::String& path, int channels = 1, int frames = 2000, double rate = 44100.0)
    {
        auto file = folder.getChildFile (path);
        // The path may contain subfolders such as Samples/Soft, and opening the output stream does
        // not create them.
        file.getParentDirectory().createDirectory();
        // A JUCE file output stream continues at the end of an existing file, so a leftover file
        // would be extended rather than replaced.
        file.deleteFile();

        juce::AudioBuffer<float> audio (channels, frames);

        for (int c = 0; c < channels; ++c)
            for (int i = 0; i < frames; ++i)
                audio.setSample (c, i, rampSample (c, i));

        juce::WavAudioFormat wav;
        auto stream = file.createOutputStream();
        std::unique_ptr<juce::AudioFormatWriter> writer (
            wav.createWriterFor (stream.get(), rate, (unsigned int) channels, 32, {}, 0));
        EXPECT_NE (writer, nullptr);
        stream.release(); // the writer owns it now
        // The writer completes the WAV header when it is destroyed at the end of this function, so
        // the file is whole by the time the caller gets it.
        EXPECT_TRUE (writer->writeFromAudioSampleBuffer (audio, 0, frames));
        return file;
    }

    juce::File writeSfz (const juce::String& name, const juce::String& text)
    {
        auto file = folder.getChildFile (name);
        // Existing text is replaced, so a loop of cases can reuse one file name.
        file.replaceWithText (text);
        return file;
    }

    int loadedZones()
    {
        int count = 0;

        // Goes through every zone the processor has, so a zone filled by mistake anywhere is
        // counted too.
        for (int z = 0; z < ZUVBrovSamplerAudioProcessor::numZones; ++z)
            count += p.isZoneLoaded (z) ? 1 : 0;

        return count;
    }

    // Parameters store a normalised 0 to 1 value; this turns it back into the plain one, such as
    // key 48 for rootNote.
    float parameter (const char* id) { return p.getValueTreeState().getParameter (id)->convertFrom0to1 (p.getValueTreeState().getParameter (id)->getValue()); }

    // A stopped voice fades out within 4 ms, so two blocks later only an unstopped one is active.
    bool stillSounding()
    {
        // Each call moves the processor on by 1024 frames, about 23 ms at 44.1 kHz, which is well
        // beyond the fade. The processor must have been prepared first.
        juce::AudioBuffer<float> block (2, 512);
        juce::MidiBuffer midi;

        for (int b = 0; b < 2; ++b)
            p.processBlock (block, midi);

        for (int i = 0; i < p.getSynth().getNumVoices(); ++i)
            if (p.getSynth().getVoice (i)->isVoiceActive())
                return true;

        return false;
    }

    ZUVBrovSamplerAudioProcessor p;
    juce::File folder;
};
} // namespace

//==============================================================================
TEST_F (SfzLoading, RegionsBecomeZonesWithTheirKeysVelocitiesLevelsLoopsAndCrossfades)
{
    // The file has 2000 frames, which is the divisor behind the loop fractions expected below.
    writeWav ("s.wav");

    struct Case
    {
        const char* opcodes;
        int root, low, high, lowVelocity, highVelocity;
        float gain, pan, tune;
        bool loop;
        // Loop points are fractions of the sample's length and the end is exclusive; a region
        // without a loop has the whole range, 0 to 1.
        double loopStart, loopEnd;
        int fadeLow, fadeHigh;
    };

    // Reversed keys are swapped, so 72 and 60 become 60 to 72, while a high velocity below the low
    // one is raised to it. A volume of 6 dB is a gain of 10^(6 / 20) = 1.9953, and pan and tune
    // stop at -1 and -2400. With 2000 frames, loop_end=1100 ends at 1101 / 2000 = 0.5505 and
    // loop_end=1999 at 1.0; an end of 2000 lies past the last frame, so there is no loop. Equal
    // loop points leave a loop of one frame, and a start after the end leaves none.
    const Case cases[] = {
        { "key=60", 60, 60, 60, 0, 127, 1.0f, 0.0f, 0.0f, false, 0, 1, 0, 0 },
        { "lokey=72 hikey=60", 60, 60, 72, 0, 127, 1.0f, 0.0f, 0.0f, false, 0, 1, 0, 0 },
        { "lovel=100 hivel=20", 60, 0, 127, 100, 100, 1.0f, 0.0f, 0.0f, false, 0, 1, 0, 0 },
        { "volume=-80 pan=-150 tune=-3000", 60, 0, 127, 0, 127, 0.001f, -1.0f, -2400.0f, false, 0, 1, 0, 0 },
        { "volume=6 pan=40 tune=50", 60, 0, 127, 0, 127, 1.9953f, 0.4f, 50.0f, false, 0, 1, 0, 0 },
        { "lokey=C4 hikey=E4 pitch_keycenter=EB4", 63, 60, 64, 0, 127, 1.0f, 0.0f, 0.0f, false, 0, 1, 0, 0 },
        // loop_end is the loop's last frame, so the loop ends one frame after it.
        { "loop_start=100 loop_end=1100", 60, 0, 127, 0, 127, 1.0f, 0.0f, 0.0f, true, 0.05, 0.5505, 0, 0 },
        { "loop_mode=loop_continuous loop_start=100 loop_end=1999", 60, 0, 127, 0, 127, 1.0f, 0.0f, 0.0f, true, 0.05, 1.0, 0, 0 },
        { "loop_mode=loop_sustain loop_start=100 loop_end=1100", 60, 0, 127, 0, 127, 1.0f, 0.0f, 0.0f, true, 0.05, 0.5505, 0, 0 },
        { "loop_start=100 loop_end=2000", 60, 0, 127, 0, 127, 1.0f, 0.0f, 0.0f, false, 0, 1, 0, 0 },
        { "loop_start=100 loop_end=2001", 60, 0, 127, 0, 127, 1.0f, 0.0f, 0.0f, false, 0, 1, 0, 0 },
        { "loop_start=1100 loop_end=1100", 60, 0, 127, 0, 127, 1.0f, 0.0f, 0.0f, true, 0.55, 0.5505, 0, 0 },
        { "loop_start=1101 loop_end=1100", 60, 0, 127, 0, 127, 1.0f, 0.0f, 0.0f, false, 0, 1, 0, 0 },
        { "loop_start=100", 60, 0, 127, 0, 127, 1.0f, 0.0f, 0.0f, false, 0, 1, 0, 0 },
        { "loop_mode=no_loop loop_start=100 loop_end=1100", 60, 0, 127, 0, 127, 1.0f, 0.0f, 0.0f, false, 0, 1, 0, 0 },
        { "loop_mode=one_shot loop_start=100 loop_end=1100", 60, 0, 127, 0, 127, 1.0f, 0.0f, 0.0f, false, 0, 1, 0, 0 },
        { "xfin_lovel=0 xfin_hivel=40", 60, 0, 127, 0, 127, 1.0f, 0.0f, 0.0f, false, 0, 1, 40, 0 },
        { "lovel=20 hivel=90 xfin_lovel=20 xfin_hivel=50 xfout_lovel=70 xfout_hivel=90", 60, 0, 127, 20, 90, 1.0f, 0.0f, 0.0f, false, 0, 1, 30, 20 },
        { "xfout_lovel=100 xfout_hivel=127", 60, 0, 127, 0, 127, 1.0f, 0.0f, 0.0f, false, 0, 1, 0, 27 },
        { "xfin_lovel=40 xfin_hivel=40 xfout_lovel=60 xfout_hivel=50", 60, 0, 127, 0, 127, 1.0f, 0.0f, 0.0f, false, 0, 1, 0, 0 },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.opcodes);
        // The same file is rewritten and loaded into the same processor for each case, so values
        // left over from the previous region would show up here.
        const auto sfz = writeSfz ("one.sfz", "<region> sample=s.wav " + juce::String (c.opcodes) + "\n");
        ASSERT_TRUE (p.loadSfz (sfz)) << p.getStatusText();

        const auto& z = *p.getZone (0);
        EXPECT_EQ (loadedZones(), 1);
        EXPECT_EQ (z.rootKey, c.root);
        EXPECT_EQ (z.lowKey, c.low);
        EXPECT_EQ (z.highKey, c.high);
        EXPECT_EQ (z.lowVelocity, c.lowVelocity);
        EXPECT_EQ (z.highVelocity, c.highVelocity);
        EXPECT_NEAR (z.zoneGain, c.gain, 1.0e-3f);
        EXPECT_FLOAT_EQ (z.zonePan, c.pan);
        EXPECT_FLOAT_EQ (z.zoneTune, c.tune);
        EXPECT_EQ (z.nativeLoopEnabled, c.loop);
        EXPECT_DOUBLE_EQ (z.nativeLoopStart, c.loopStart);
        EXPECT_DOUBLE_EQ (z.nativeLoopEnd, c.loopEnd);
        // A fade is the width of its velocity range: xfin 20 to 50 gives 30 and xfout 70 to 90
        // gives 20. Ranges that are empty or reversed give 0.
        EXPECT_EQ (z.zoneVariant.fadeLow, c.fadeLow);
        EXPECT_EQ (z.zoneVariant.fadeHigh, c.fadeHigh);
        EXPECT_EQ (z.zoneVariant.group, 0);
        // A load without problems must leave no message, including none from an earlier case.
        EXPECT_EQ (p.getStatusText(), juce::String());
    }
}

// A sine of `period` frames at half scale, silent from frame `soundingFrames` on.
juce::AudioBuffer<float> sineFrames (int frames, double period, int soundingFrames)
{
    juce::AudioBuffer<float> audio (1, frames);
    // A new JUCE buffer is not zeroed, and the loop writes just the sounding frames, so the silent
    // tail depends on this call. soundingFrames must not exceed frames.
    audio.clear();

    for (int i = 0; i < soundingFrames; ++i)
        audio.setSample (0, i, (float) (0.5 * std::sin (2.0 * juce::MathConstants<double>::pi * i / period)));

    return audio;
}

TEST_F (SfzLoading, AOneCycleLoopPlaysItsCycleInTune)
{
    // 480 Hz at 48 kHz: 100 frames a cycle. After the loop the sample is silent, so only the loop
    // can sound late in the note.
    testfiles::writeWav (folder.getChildFile ("cycle.wav"), sineFrames (48000, 100.0, 24100), 48000.0, 32);
    // Both loop points are included, so 24000 to 24099 is one full cycle of 100 frames. A loop one
    // frame short would play at 48000 / 99 = 484.8 Hz, about 17 cents sharp, far outside the one
    // cent allowed.
    const auto sfz = writeSfz ("cycle.sfz", "<region> sample=cycle.wav pitch_keycenter=60 loop_mode=loop_continuous "
                                            "loop_start=24000 loop_end=24099\n");
    ASSERT_TRUE (p.loadSfz (sfz)) << p.getStatusText();

    // At 44100 the sample has to be resampled, so the short loop must also stay in tune when the
    // read position falls between frames.
    for (const double rate : { 48000.0, 44100.0 })
    {
        SCOPED_TRACE (rate);
        const auto heard = renderednote::play (p, rate, 60, 100, 1.5, 1.5);
        // The sample's own sound ends after 24100 frames, about 0.5 s, so the window from 0.7 to
        // 1.4 s contains nothing but the loop.
        const auto from = (size_t) (0.7 * rate);
        const auto pitch = measureFrequency (heard.data() + from, (int) (0.7 * rate), rate);
        EXPECT_NEAR (renderednote::cents (pitch, 480.0), 0.0, 1.0) << pitch << " Hz";
    }
}

TEST_F (SfzLoading, LoopModesDecideHowARegionPlays)
{
    // 0.5 s at 48 kHz, looping frames 12000..19999 (whole cycles) when a mode lets it.
    testfiles::writeWav (folder.getChildFile ("tone.wav"), sineFrames (24000, 100.0, 24000), 48000.0, 32);

    struct Case
    {
        const char* loopMode; // empty: no loop_mode opcode
        const char* panelMode;
        renderednote::Shape expected;
    };

    // The third flag is written for toTheEnd alone; the other shapes take the default that Shape
    // gives it.
    constexpr renderednote::Shape once { false, false }, toTheEnd { false, false, false }, loopsOn { true, true },
                                  loopsWhileHeld { true, false };
    // A loop_mode in the region wins over the panel: no_loop plays once even under LOOP FORWARD,
    // and loop_continuous loops even under ONCE. A region without the opcode follows the panel, as
    // the last two rows show, although it has loop points in both.
    const Case cases[] = {
        { "no_loop", "ONCE", once },
        { "no_loop", "LOOP FORWARD", once },
        { "one_shot", "ONCE", toTheEnd },
        { "loop_continuous", "ONCE", loopsOn },
        { "loop_sustain", "ONCE", loopsWhileHeld },
        { "loop_sustain", "LOOP FORWARD", loopsWhileHeld },
        { "", "ONCE", once },
        { "", "LOOP FORWARD", loopsOn },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (juce::String ("loop_mode ") + c.loopMode + " under " + c.panelMode);
        // An empty string has to leave the opcode out altogether, since "loop_mode=" without a
        // value would be a different case.
        const juce::String mode = *c.loopMode != 0 ? juce::String (" loop_mode=") + c.loopMode : juce::String();
        const auto sfz = writeSfz ("modes.sfz", "<region> sample=tone.wav loop_start=12000 loop_end=19999" + mode + "\n");
        ASSERT_TRUE (p.loadSfz (sfz)) << p.getStatusText();

        // The panel mode is set after the load, so it holds whatever the load does to the
        // parameters.
        renderednote::setChoice (p, "playbackMode", c.panelMode);
        renderednote::expectShape (p, c.expected);
    }
}

// Regions that split the random range of one key are played in turn here and not at random. That
// makes the order predictable, and the test tells the takes apart by measuring their pitch.
TEST_F (SfzLoading, RandomTakesOverTheSameKeysPlayOneAtATimeInTurn)
{
    // Four takes told apart by pitch, listed against the order of their ranges; a plain region
    // on another key.
    const double periods[] = { 160.0, 120.0, 96.0, 80.0 }; // 300, 400, 500 and 600 Hz at 48 kHz

    for (int take = 0; take < 4; ++take)
        testfiles::writeWav (folder.getChildFile ("take" + juce::String (take) + ".wav"),
                             sineFrames (24000, periods[take], 24000), 48000.0, 32);

    // The file lists take3 first, yet the expected order starts with take0, because the turn
    // follows the ranges from the lowest up. take0 gives no lorand, so its range begins at 0.
    const auto sfz = writeSfz ("takes.sfz", "<region> sample=take3.wav key=60 lorand=0.75 hirand=1\n"
                                            "<region> sample=take2.wav key=60 lorand=0.5 hirand=0.75\n"
                                            "<region> sample=take1.wav key=60 lorand=0.25 hirand=0.5\n"
                                            "<region> sample=take0.wav key=60 hirand=0.25\n"
                                            "<region> sample=take0.wav key=62\n");
    ASSERT_TRUE (p.loadSfz (sfz)) << p.getStatusText();

    constexpr double rate = 48000.0;
    p.prepareToPlay (rate, 480);
    // A 10 ms release fades a note out well within the 50 ms that follow its note-off, so it does
    // not run into the next one.
    renderednote::setPlain (p, "release", 0.01f);
    juce::AudioBuffer<float> block (2, 480);

    // Each note: on for 0.1 s, then 0.05 s of silence after its release.
    const auto playNote = [&] (int key)
    {
        std::vector<float> heard;

        // Blocks of 480 frames last 10 ms at 48 kHz, so the note is held through blocks 0 to 9 and
        // released at the start of block 10.
        for (int b = 0; b < 15; ++b)
        {
            juce::MidiBuffer midi;

            if (b == 0)
                midi.addEvent (juce::MidiMessage::noteOn (1, key, (juce::uint8) 100), 0);

            if (b == 10)
                midi.addEvent (juce::MidiMessage::noteOff (1, key), 0);

            block.clear();
            p.processBlock (block, midi);
            heard.insert (heard.end(), block.getReadPointer (0), block.getReadPointer (0) + 480);
        }

        // Drops the first 20 ms, where the note starts, and stops at frame 4800, where the release
        // begins. What remains is 3840 frames, or 0.08 s, of steady tone.
        return std::vector<float> (heard.begin() + 960, heard.begin() + 4800);
    };

    // Key 62 has a single region, so its level is the reference for one take sounding alone.
    const auto single = playNote (62);
    const auto singleLevel = renderednote::rms (single, rate, 0.0, 0.08);
    // Also guards the division below against a silent reference.
    ASSERT_GT (singleLevel, 0.05);

    // Eight notes go round the four takes twice, so the return from the last to the first is
    // covered: note index 5 expects periods[1], which is 48000 / 120 = 400 Hz.
    for (int note = 0; note < 8; ++note)
    {
        SCOPED_TRACE ("note " + std::to_string (note + 1));
        const auto heard = playNote (60);
        const auto expected = rate / periods[note % 4];
        // Four takes of different pitch sounding together would have about twice the level of one,
        // far beyond the 5 percent allowed.
        EXPECT_NEAR (renderednote::rms (heard, rate, 0.0, 0.08) / singleLevel, 1.0, 0.05) << "one take at a time";
        EXPECT_NEAR (measureFrequency (heard.data(), (int) heard.size(), rate), expected, 1.0);
    }
}

TEST_F (SfzLoading, RoundRobinSetsShareOneGroupPerSequenceLength)
{
    writeWav ("s.wav");
    juce::String text;

    // Appends one region per position, so a set of length 4 takes up four zones in a row. The text
    // is captured by reference and grows with each call.
    const auto addSet = [&text] (int key, int length)
    {
        for (int position = 1; position <= length; ++position)
            text << "<region> sample=s.wav key=" << key << " seq_length=" << length << " seq_position=" << position << "\n";
    };

    // The sets on keys 60 and 64 have the same length and so share group 1, although the set of
    // length 3 between them gets group 2. Group numbers follow the first appearance of a length,
    // not the key.
    addSet (60, 4);
    addSet (62, 3);
    addSet (64, 4);
    text << "<region> sample=s.wav key=66 seq_length=2 seq_position=3\n"; // past its length: no group
    text << "<region> sample=s.wav key=67\n";

    ASSERT_TRUE (p.loadSfz (writeSfz ("rr.sfz", text)));

    struct Case
    {
        int zone, key, group, member;
    };

    // Members count from 0 while seq_position counts from 1, so position 4 is member 3. Group 0
    // stands for no round robin.
    const Case cases[] = {
        { 0, 60, 1, 0 }, { 1, 60, 1, 1 }, { 2, 60, 1, 2 }, { 3, 60, 1, 3 },
        { 4, 62, 2, 0 }, { 5, 62, 2, 1 }, { 6, 62, 2, 2 },
        { 7, 64, 1, 0 }, { 8, 64, 1, 1 }, { 9, 64, 1, 2 }, { 10, 64, 1, 3 },
        { 11, 66, 0, 0 }, { 12, 67, 0, 0 },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE ("zone " + std::to_string (c.zone));
        EXPECT_EQ (p.getZoneRootNote (c.zone), c.key);
        EXPECT_EQ (p.getZoneVariant (c.zone).group, c.group);
        EXPECT_EQ (p.getZoneVariant (c.zone).variant, c.member);
    }

    // The region past its sequence length loses its group but not its zone: 4 + 3 + 4 regions in
    // sets and two more make 13.
    EXPECT_EQ (loadedZones(), 13);
}

TEST_F (SfzLoading, RoundRobinGroupsRunOutAfterThirtyOneLengths)
{
    writeWav ("s.wav");
    juce::String text;

    // Lengths 2 to 33 are 32 different ones, one more than there are groups, and zone z holds
    // length z + 2.
    for (int length = 2; length <= 33; ++length)
        text << "<region> sample=s.wav seq_length=" << length << "\n";

    ASSERT_TRUE (p.loadSfz (writeSfz ("many.sfz", text)));

    for (int zone = 0; zone < 31; ++zone)
        EXPECT_EQ (p.getZoneVariant (zone).group, zone + 1) << zone;

    // The region with length 33 finds no group left. It is still loaded, but as an ordinary region
    // without a group.
    EXPECT_EQ (p.getZoneVariant (31).group, 0);
}

TEST_F (SfzLoading, FinishingSelectsZoneZeroSetsTheRootNoteAndNamesThePreset)
{
    writeWav ("Samples/Low.wav");
    // Differs from the first file in channels, length and sample rate, so the checks on zone 1
    // would notice if the two zones were mixed up.
    writeWav ("Samples/High.wav", 2, 3000, 48000.0);

    // The regions have different keys and keycenters, so the rootNote of 48 checked below can come
    // from zone 0 alone.
    ASSERT_TRUE (p.loadSfz (writeSfz ("My Piano.sfz",
                                      "<region> sample=Samples/Low.wav pitch_keycenter=48 lokey=40 hikey=59\n"
                                      "<region> sample=Samples/High.wav key=72\n")));

    EXPECT_EQ (p.getSelectedZone(), 0);
    // The current zone and its audio must be the very same objects that zone 0 holds, so pointers
    // are compared and not contents.
    EXPECT_EQ (p.getCurrentZone(), p.getZone (0));
    EXPECT_EQ (p.getCurrentSampleBuffer(), p.getZone (0)->sampleBuffer);
    // The preset name is the SFZ file's name without its extension, in capitals.
    EXPECT_EQ (p.getPresetName(), "MY PIANO");
    EXPECT_EQ (parameter ("rootNote"), 48.0f);

    EXPECT_EQ (p.getZoneName (0), "Low");
    EXPECT_EQ (p.getZoneName (1), "High");
    EXPECT_EQ (p.getZone (1)->sourceFile, folder.getChildFile ("Samples/High.wav"));
    EXPECT_DOUBLE_EQ (p.getZoneSourceRate (1), 48000.0);
    EXPECT_EQ (p.getZoneSampleChannels (1), 2);
    EXPECT_EQ (p.getZoneSampleLength (1), 3000);
    EXPECT_EQ (p.getZoneLowNote (1), 72) << "the region's keys, not the automatic key map";
    EXPECT_EQ (p.getZoneHighNote (1), 72);
    EXPECT_EQ (loadedZones(), 2);

    const auto& audio = *p.getZone (1)->sampleBuffer;

    // Samples the beginning, middle and last frame of both channels. Frame 1500 of the second
    // channel, for example, is 0.02 + 0.0015 = 0.0215, so swapped channels or shifted frames would
    // show.
    for (int c = 0; c < 2; ++c)
        for (int i : { 0, 1, 1500, 2999 })
            EXPECT_FLOAT_EQ (audio.getSample (c, i), rampSample (c, i)) << c << " " << i;
}

TEST_F (SfzLoading, LoadingReplacesTheWholeInstrument)
{
    writeWav ("s.wav");
    // Zone 5 lies beyond what the new file fills and zone 0 is overwritten by it, so both ways of
    // replacing old content are covered.
    ASSERT_TRUE (p.installSampleInZone (5, std::make_shared<juce::AudioBuffer<float>> (1, 100), 44100.0, {}, "OLD"));
    ASSERT_TRUE (p.installSampleInZone (0, std::make_shared<juce::AudioBuffer<float>> (1, 100), 44100.0, {}, "OLD"));

    // Goes through loadSample, which accepts any kind of file, to show that an SFZ given there
    // also replaces the whole instrument.
    ASSERT_TRUE (p.loadSample (writeSfz ("new.sfz", "<region> sample=s.wav key=30\n"), true));

    EXPECT_EQ (loadedZones(), 1);
    EXPECT_EQ (p.getZoneName (0), "s");
    EXPECT_EQ (p.getZoneName (5), "EMPTY");
    EXPECT_EQ (p.getZone (5)->rootKey, 60) << "emptied as clearZone leaves a zone";
}

TEST_F (SfzLoading, ThreeChannelSamplesKeepTheirFirstTwoChannels)
{
    writeWav ("three.wav", 3, 500);
    ASSERT_TRUE (p.loadSfz (writeSfz ("three.sfz", "<region> sample=three.wav\n")));

    // The third channel would hold values from 0.03 up, so the comparison with rampSample also
    // shows that it was dropped and not mixed into the other two.
    const auto& audio = *p.getZone (0)->sampleBuffer;
    ASSERT_EQ (audio.getNumChannels(), 2);
    ASSERT_EQ (audio.getNumSamples(), 500);

    for (int c = 0; c < 2; ++c)
        for (int i : { 0, 250, 499 })
            EXPECT_FLOAT_EQ (audio.getSample (c, i), rampSample (c, i));
}

TEST_F (SfzLoading, RegionsOnOneFileShareItsAudioAndThoseBeyondTheLastZoneAreLeftOut)
{
    writeWav ("s.wav");
    juce::String text;

    // There are 160 zones, so five of these regions find no place; the load still succeeds and
    // reports them.
    for (int i = 0; i < 165; ++i)
        text << "<region> sample=s.wav\n";

    ASSERT_TRUE (p.loadSfz (writeSfz ("big.sfz", text)));
    EXPECT_EQ (loadedZones(), 160);
    // Equal pointers mean that the first and the last zone hold one buffer and not two copies.
    // Anything that changes a zone's audio in place would therefore change its neighbours as well.
    EXPECT_EQ (p.getZone (0)->sampleBuffer, p.getZone (159)->sampleBuffer);
    EXPECT_TRUE (p.getStatusText().contains ("5 more are left out")) << p.getStatusText();
}

TEST_F (SfzLoading, SamplesThatCannotBeReadLeaveTheirZoneEmptyWhileTheOthersLoad)
{
    writeWav ("good.wav");
    // Cut before its first whole frame: the header promises 5000 frames, the data holds a byte.
    writeWavHeaderOnly (folder.getChildFile ("cut.wav"), 1, 5000, 1);
    folder.getChildFile ("text.wav").replaceWithText ("not audio");

    // One frame more than any zone stores: refused from its header, before anything is allocated.
    ASSERT_TRUE (writeLongSilentWav (folder.getChildFile ("long.wav"), 1, (uint32_t) ZUVBrovSamplerAudioProcessor::maxSampleFrames + 1));

    // Seven regions, of which five fail for different reasons: a missing file, one without a whole
    // frame, text instead of audio, a generator name without a file and a sample that is too long.
    // The two good ones stand at positions 1 and 6, so their zone numbers show that failed regions
    // are not closed up.
    ASSERT_TRUE (p.loadSfz (writeSfz ("partly.sfz",
                                      "<region> sample=missing.wav key=50\n"
                                      "<region> sample=good.wav key=62\n"
                                      "<region> sample=cut.wav\n"
                                      "<region> sample=text.wav\n"
                                      "<region> sample=*sine\n"
                                      "<region> sample=long.wav\n"
                                      "<region> sample=good.wav key=64\n")));

    struct Case
    {
        int zone;
        bool loaded;
        int root;
    };

    // The first region's zone stays empty yet selected, so rootNote follows its emptied root.
    const Case cases[] = {
        { 0, false, 60 }, { 1, true, 62 }, { 2, false, 60 }, { 3, false, 60 }, { 4, false, 60 }, { 5, false, 60 }, { 6, true, 64 },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE ("zone " + std::to_string (c.zone));
        EXPECT_EQ (p.isZoneLoaded (c.zone), c.loaded);
        // The first region asked for key 50, but an empty zone has the default root of 60, so a
        // failed region leaves none of its keys behind.
        EXPECT_EQ (p.getZoneRootNote (c.zone), c.root);
    }

    EXPECT_EQ (p.getSelectedZone(), 0);
    EXPECT_EQ (parameter ("rootNote"), 60.0f);

    const auto status = p.getStatusText();
    // The message gives the total and then details of a failed region, here the first with its
    // file, line and sample name.
    EXPECT_TRUE (status.startsWith ("5 regions were left out.")) << status;
    EXPECT_TRUE (status.contains ("partly.sfz, line 1")) << status;
    EXPECT_TRUE (status.contains ("missing.wav")) << status;
}

TEST_F (SfzLoading, FilesWithNothingToPlayFailAndLeaveTheInstrumentPlaying)
{
    writeWav ("s.wav");
    folder.getChildFile ("text.wav").replaceWithText ("not audio");
    ASSERT_TRUE (writeLongSilentWav (folder.getChildFile ("long.wav"), 1, (uint32_t) ZUVBrovSamplerAudioProcessor::maxSampleFrames + 1));
    ASSERT_TRUE (makePipe (folder.getChildFile ("pipe.sfz")));
    // This pipe is reached through a region's sample, the other one directly and through an
    // include.
    ASSERT_TRUE (makePipe (folder.getChildFile ("pipe.wav")));

    struct Case
    {
        const char* name;
        const char* text; // null: the file is not there, or is the pipe it names
        juce::String message;
    };

    // Regions without a sample count as no region at all. When samples are named but none can be
    // used, the message has to give the reason, such as the missing name or the excessive length.
    const Case cases[] = {
        { "absent.sfz", nullptr, "could not be read" },
        { "empty.sfz", "", "no region" },
        { "no-regions.sfz", "<group> sample=s.wav\n<control> default_path=x\n", "no region" },
        { "no-samples.sfz", "<region> key=60\n<region> lokey=1\n", "no region" },
        { "missing.sfz", "<region> sample=missing.wav\n<region> sample=MISSING/s.wav\n", "missing.wav" },
        { "damaged.sfz", "<region> sample=text.wav\n", "could not be read as audio" },
        { "long.sfz", "<region> sample=long.wav\n", "too long" },
        { "binary.sfz", "\x01\x02<\xff\xfe>\x80=\x81", "no region" },
        // Reading a pipe would wait for a writer that never comes.
        { "pipe.sfz", nullptr, notARegularFileMessage() },
        { "includes a pipe.sfz", "#include \"pipe.sfz\"\n", notARegularFileMessage() },
        { "plays a pipe.sfz", "<region> sample=pipe.wav\n", notARegularFileMessage() },
    };

    p.prepareToPlay (44100.0, 512);
    // Ten seconds of silence keep one voice active for the whole test: twelve calls of
    // stillSounding use 12288 of the 441000 frames, so a voice found inactive was stopped by a
    // load.
    auto silence = std::make_shared<juce::AudioBuffer<float>> (1, 441000);
    silence->clear();
    ASSERT_TRUE (p.installSampleInZone (0, std::move (silence), 44100.0, {}, "SOUNDING"));
    // The note is started directly on the synth and never released, so nothing but a load could
    // end it early.
    p.getSynth().noteOn (1, 60, 0.8f);
    ASSERT_TRUE (stillSounding());

    const auto before = snapshotZones (p);
    const auto presetBefore = p.getPresetName();

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        auto file = folder.getChildFile (c.name);

        // Files with null text are left untouched; writing to the pipe's name here would take away
        // what the case tests.
        if (c.text != nullptr)
            file.replaceWithText (c.text);

        // Starts as true so that a load that never returns a result cannot pass for a failure.
        bool loaded = true;
        EXPECT_TRUE (endsWithoutWaitingOnAPipe (folder, [&] { loaded = p.loadSfz (file); })) << "the load waited on a pipe";
        EXPECT_FALSE (loaded);
        // Letter case is ignored because the expected fragments may stand at the beginning of a
        // sentence in the message.
        EXPECT_TRUE (p.getStatusText().containsIgnoreCase (c.message)) << p.getStatusText();
        EXPECT_TRUE (snapshotZones (p) == before);
        EXPECT_EQ (p.getPresetName(), presetBefore);
        // A failed load must not cut off the notes that are playing, so the file has to be judged
        // before any voice is stopped.
        EXPECT_TRUE (stillSounding());
    }
}

// Twelve files, each including the next four times: 16 million includes of a few bytes. The
// load stops at the include count and says so.
TEST_F (SfzLoading, IncludesThatMultiplyStopAtTheirCountAndSaySo)
{
    // The includes multiply by four at each level: level1 is read 4 times, level2 16 times, level3
    // 64 times. No file includes itself, directly or through others, so a check for cycles or for
    // depth would not be enough to stop this.
    for (int level = 0; level < 12; ++level)
    {
        // The last level includes nothing, which keeps the chain finite.
        const auto next = level < 11 ? "#include \"level" + juce::String (level + 1) + ".sfz\"\n" : juce::String();
        writeSfz ("level" + juce::String (level) + ".sfz", "<group> volume=-1\n" + next + next + next + next);
    }

    // A steady clock is used because a change of the system time during the test would distort the
    // measurement.
    const auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE (p.loadSfz (writeSfz ("fan.sfz", "#include \"level0.sfz\"\n")));
    EXPECT_LT (std::chrono::duration<double> (std::chrono::steady_clock::now() - start).count(), 20.0)
        << "a generous watchdog: unbounded, this ran for minutes";
    EXPECT_TRUE (p.getStatusText().contains ("at most 1024 includes are followed in all")) << p.getStatusText();
}

TEST_F (SfzLoading, SamplePathsMatchLetterCaseAndBackslashesWithinTheirFolder)
{
    writeWav ("Samples/Soft/C4.wav");
    writeWav ("inside.wav");
    // This file lies beside the private folder, in a directory that other runs may share, so the
    // folder's unique name is part of its own.
    writeWav ("../zuv-sfz-outside-" + folder.getFileName() + ".wav");
    const auto outside = folder.getSiblingFile ("zuv-sfz-outside-" + folder.getFileName() + ".wav");

    // The first region tests backslashes and letter case, the second the same through
    // default_path. The bare control header clears default_path again: the third region is found
    // from the SFZ file's folder, where its steps into Samples and back cancel out to inside.wav.
    ASSERT_TRUE (p.loadSfz (writeSfz ("paths.sfz",
                                      "<region> sample=samples\\SOFT\\c4.WAV key=1\n"
                                      "<control> default_path=SAMPLES/soft/\n"
                                      "<region> sample=C4.wav key=2\n"
                                      "<control>\n"
                                      "<region> sample=./Samples/../INSIDE.wav key=3\n"
                                      "<region> sample=../zuv-sfz-outside-" + folder.getFileName() + ".wav key=4\n"
                                      "<region> sample=" + outside.getFullPathName() + " key=5\n"
                                      "<region> sample=~/inside.wav key=6\n")));

    EXPECT_EQ (p.getZone (0)->sourceFile, folder.getChildFile ("Samples/Soft/C4.wav"));
    EXPECT_EQ (p.getZone (1)->sourceFile, folder.getChildFile ("Samples/Soft/C4.wav"));
    EXPECT_EQ (p.getZone (2)->sourceFile, folder.getChildFile ("inside.wav"));
    EXPECT_EQ (p.getZone (3)->sourceFile, outside) << "a relative path means the SFZ file's folder";
    EXPECT_EQ (p.getZone (4)->sourceFile, outside) << "an absolute path stands as it is";
    EXPECT_FALSE (p.isZoneLoaded (5)) << "\"~\" is a folder name here, not the home folder";
    // TearDown deletes the private folder alone, so the file outside it has to be removed here.
    outside.deleteFile();
}

TEST_F (SfzLoading, AnExactNameWinsOverOneThatDiffersOnlyInCase)
{
    // The two pairs of names differ in letter case alone, so the test needs a file system that
    // keeps them apart; otherwise the second write would replace the first. The lengths tell which
    // file was taken.
    writeWav ("a.wav", 1, 100);
    writeWav ("A.wav", 1, 200);
    writeWav ("b.WAV", 1, 300);
    writeWav ("B.wav", 1, 400);

    // a.wav and A.wav both exist exactly as written. For b.wav there is no exact name, so the
    // choice falls between two candidates; capitals sort before small letters, which puts B.wav
    // first.
    ASSERT_TRUE (p.loadSfz (writeSfz ("case.sfz", "<region> sample=a.wav\n<region> sample=A.wav\n<region> sample=b.wav\n")));
    EXPECT_EQ (p.getZoneSampleLength (0), 100);
    EXPECT_EQ (p.getZoneSampleLength (1), 200);
    EXPECT_EQ (p.getZoneSampleLength (2), 400) << "the first match in sorted order, \"B.wav\" before \"b.WAV\"";
}

//==============================================================================
// The instruments in the shared test data, as their README describes them.
TEST_F (SfzLoading, SharedDataInstrumentsLoadWithTheZonesTheirReadmeDescribes)
{
    struct Zone
    {
        const char* sample; // path under sfz/
        int root, low, high, lowVelocity, highVelocity;
        // The defaults let rows without a loop leave these three fields out. The points are in
        // frames, with loopEnd one past the last frame played.
        bool loop = false;
        int64_t loopStart = 0, loopEnd = 0;
    };

    struct Case
    {
        const char* file;
        std::vector<Zone> zones; // in zone order; an empty sample means the zone stays empty
    };

    // Root 60 over all keys and velocities is what a region without key opcodes gets. With its
    // empty sample name it also describes a zone that stayed empty.
    const Zone fullKeyboard { "", 60, 0, 127, 0, 127 };
    // Takes the zone by value, so the name is set on a copy and fullKeyboard keeps its empty
    // sample.
    const auto onFile = [] (Zone zone, const char* sample)
    {
        zone.sample = sample;
        return zone;
    };

    // Rows list every region in file order, including those whose sample cannot be used. In
    // regions_bad the two middle zones stay empty while the fourth region still lands in zone 3.
    const Case cases[] = {
        { "groups_avl.sfz",
          { { "36-CajonCenter-1.wav", 36, 36, 36, 1, 26 }, { "36-CajonCenter-2.wav", 36, 36, 36, 27, 52 },
            { "36-CajonCenter-3.wav", 36, 36, 36, 53, 77 }, { "36-CajonCenter-4.wav", 36, 36, 36, 78, 102 },
            { "36-CajonCenter-5.wav", 36, 36, 36, 103, 127 } } },
        // The first region takes no loop from the file's smpl chunk; the third loops 4..124, its
        // last frame included.
        { "looped_regions.sfz",
          { onFile (fullKeyboard, "looped_flute.wav"), onFile (fullKeyboard, "looped_flute.wav"),
            { "looped_flute.wav", 60, 0, 127, 0, 127, true, 4, 125 } } },
        { "Regions/regions_opcodes.sfz", { { "Regions/dummy.wav", 60, 2, 14, 0, 127 } } },
        { "Regions/underscore_opcodes.sfz", { onFile (fullKeyboard, "Regions/dummy.wav") } },
        { "Regions/regions_many.sfz",
          { onFile (fullKeyboard, "Regions/dummy.wav"), onFile (fullKeyboard, "Regions/dummy.1.wav"),
            onFile (fullKeyboard, "Regions/dummy.2.wav") } },
        { "Regions/regions_bad.sfz",
          { onFile (fullKeyboard, "Regions/dummy.wav"), fullKeyboard, fullKeyboard, onFile (fullKeyboard, "Regions/dummy.wav") } },
        // <global> width and the <group> delays are not played; the <master> pans are ignored.
        { "basic_hierarchy.sfz",
          { { "Regions/dummy.wav", 60, 60, 60, 0, 127 }, { "Regions/dummy.1.wav", 61, 61, 61, 0, 127 },
            { "Regions/dummy.wav", 50, 50, 50, 0, 127 }, { "Regions/dummy.1.wav", 51, 51, 51, 0, 127 },
            { "Regions/dummy.wav", 40, 40, 40, 0, 127 }, { "Regions/dummy.1.wav", 41, 41, 41, 0, 127 },
            { "Regions/dummy.wav", 30, 30, 30, 0, 127 }, { "Regions/dummy.1.wav", 31, 31, 31, 0, 127 } } },
        // The built-in "*sine" has no file: its zone stays empty.
        { "defines.sfz",
          { { "kick.wav", 36, 36, 36, 0, 127 }, { "snare.wav", 38, 38, 38, 0, 127 },
            { "closedhat.wav", 42, 42, 42, 0, 127 }, fullKeyboard } },
        { "channels.sfz", { { "mono_sample.wav", 60, 60, 60, 0, 127 }, { "stereo_sample.wav", 61, 61, 61, 0, 127 } } },
        { "off_mode.sfz",
          { { "mono_sample.wav", 64, 64, 64, 0, 127 }, { "mono_sample.wav", 64, 64, 64, 0, 127 },
            { "mono_sample.wav", 63, 63, 63, 0, 127 } } },
        { "default_path.sfz",
          { onFile (fullKeyboard, "DefaultPath/SubPath1/sample1.wav"), onFile (fullKeyboard, "DefaultPath/SubPath2/sample2.wav"),
            onFile (fullKeyboard, "DefaultPath/SubPath1/sample1.wav"), onFile (fullKeyboard, "DefaultPath/SubPath2/sample2.wav") } },
        { "case_insensitive.sfz",
          { { "dummy1.wav", 61, 61, 61, 0, 127 }, { "Regions/dummy.wav", 61, 61, 61, 0, 127 },
            { "Regions/dummy.wav", 61, 61, 61, 0, 127 }, { "Regions/dummy.wav", 61, 61, 61, 0, 127 } } },
        { "SpecificBugs/win_backslashes.sfz", { onFile (fullKeyboard, "SpecificBugs/Xylo/Subfolder/closedhat.wav") } },
        { "Includes/multiple_includes.sfz", { onFile (fullKeyboard, "Includes/dummy.wav"), onFile (fullKeyboard, "Includes/dummy2.wav") } },
        { "Includes/root_subdir.sfz", { onFile (fullKeyboard, "Includes/dummy_subdir.wav") } },
        { "delay_release.sfz", { onFile (fullKeyboard, "dummy1.wav") } },
    };

    // Frames and channels of the sample files, from the README: the files under Regions/ and
    // Includes/ are copies of 36-CajonCenter-5.wav, the other small ones of 36-CajonCenter-1.wav.
    const auto shapeOf = [] (const juce::String& sample) -> std::pair<int, int>
    {
        // Lists just the files that differ from the two common lengths below.
        const std::map<juce::String, std::pair<int, int>> shapes {
            { "36-CajonCenter-2.wav", { 44026, 1 } }, { "36-CajonCenter-3.wav", { 44113, 1 } },
            { "36-CajonCenter-4.wav", { 41688, 1 } }, { "36-CajonCenter-5.wav", { 44111, 1 } },
            { "looped_flute.wav", { 186582, 2 } },    { "stereo_sample.wav", { 95304, 2 } },
            { "DefaultPath/SubPath2/sample2.wav", { 44026, 1 } },
        };

        if (const auto found = shapes.find (sample); found != shapes.end())
            return found->second;

        // Copies under Regions/ and Includes/ have the 44111 frames of the fifth cajon sample, and
        // names not listed elsewhere have 44012; both are mono.
        return { sample.startsWith ("Regions/") || sample.startsWith ("Includes/") ? 44111 : 44012, 1 };
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.file);
        // A new processor for each instrument, so a zone left over from the previous one cannot be
        // mistaken for a loaded region.
        ZUVBrovSamplerAudioProcessor processor;
        ASSERT_TRUE (processor.loadSfz (sharedSfz.getChildFile (c.file))) << processor.getStatusText();

        int expectedLoaded = 0;

        for (size_t i = 0; i < c.zones.size(); ++i)
        {
            SCOPED_TRACE ("zone " + std::to_string (i));
            const auto& want = c.zones[i];
            const auto& z = *processor.getZone (i);
            const juce::String sample (want.sample);

            // This has to stop the test on a mismatch, because the checks further down dereference
            // the zone's audio, which an empty zone does not have.
            ASSERT_EQ (z.isLoaded(), sample.isNotEmpty());
            EXPECT_EQ (z.rootKey, want.root);
            EXPECT_EQ (z.lowKey, want.low);
            EXPECT_EQ (z.highKey, want.high);
            EXPECT_EQ (z.lowVelocity, want.lowVelocity);
            EXPECT_EQ (z.highVelocity, want.highVelocity);
            EXPECT_EQ (z.zonePan, 0.0f);

            // An empty zone has had its keys and velocities checked above; it has no file, audio
            // or loop to compare.
            if (sample.isEmpty())
                continue;

            ++expectedLoaded;
            EXPECT_EQ (z.sourceFile, sharedSfz.getChildFile (sample));

            const auto shape = shapeOf (sample);
            EXPECT_EQ (z.sampleBuffer->getNumSamples(), shape.first);
            EXPECT_EQ (z.sampleBuffer->getNumChannels(), shape.second);

            EXPECT_EQ (z.nativeLoopEnabled, want.loop);

            if (want.loop)
            {
                // The loop of 4 to 125 frames is divided by the 186582 frames of looped_flute.wav,
                // so its end is expected near 0.00067.
                EXPECT_DOUBLE_EQ (z.nativeLoopStart, (double) want.loopStart / shape.first);
                EXPECT_DOUBLE_EQ (z.nativeLoopEnd, (double) want.loopEnd / shape.first);
            }
        }

        int loaded = 0;

        // The loop above looks at the listed zones alone; counting over the whole instrument
        // catches extra zones that no row describes.
        for (int zone = 0; zone < ZUVBrovSamplerAudioProcessor::numZones; ++zone)
            loaded += processor.isZoneLoaded (zone) ? 1 : 0;

        EXPECT_EQ (loaded, expectedLoaded);
    }

    // groups_avl's <group> volume=6 reaches every region.
    ZUVBrovSamplerAudioProcessor processor;
    ASSERT_TRUE (processor.loadSfz (sharedSfz.getChildFile ("groups_avl.sfz")));

    // 6 dB is a factor of 10^(6 / 20) = 1.9953, set once in the group and inherited by its five
    // regions.
    for (int zone = 0; zone < 5; ++zone)
        EXPECT_NEAR (processor.getZoneGain (zone), 1.9953f, 1.0e-3f);
}
