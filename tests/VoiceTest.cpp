// Voice note start, note stop and MIDI controls.

#include "support/VoiceRig.h"

#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <functional>

using namespace voicetest;

namespace
{
// At a playback ratio r, one cycle lasts 1000 / r output samples, so even the highest ratio
// tested, 32, still leaves 31.25 samples per cycle to measure.
constexpr int framesPerCycle = 1000;
// One hundred whole cycles, so the last frame leads straight back into the first when the sample
// loops.
constexpr int sineFrames = 100 * framesPerCycle;

// Loops the whole sample forward: a sine with whole cycles plays on seamlessly (a loop that starts
// at the range start has no crossfade).
void loopWholeSample (ZUVSamplerVoice& voice)
{
    voice.setPlaybackMode (1);
    voice.setLoopRange (0.0f, 1.0f);
}

// Frames per output sample, measured from the rendered frequency of a sine zone.
double measuredRatio (const Buffer& out)
{
    // Cycles per output sample times frames per cycle gives frames per output sample: at ratio 2,
    // 0.002 * 1000 = 2.
    return measuredCyclesPerSample (out, 256) * framesPerCycle;
}

// Reference level for a constant sample at full gain. The stop tests multiply it by the gain they
// expect at each sample.
const double fullLevel = cleanOutput (1.0);
} // namespace

// The expected ratio is 2^((key - root) / 12) times source rate over host rate, so 44100 / 48000
// gives 0.91875. Key 102 on root 30 is 72 semitones up, which would be 64, but the voice stops at
// 32. A fixed-pitch zone drops the key term and keeps the rate term.
TEST (VoicePitch, FollowsKeyHostRateTuningAndTheUpperClamp)
{
    struct Case { const char* name; double hostRate, sourceRate; int key, root; float tuneCents; bool fixedPitch; double ratio; };
    const Case cases[] = {
        { "key 72 on root 60",        44100.0, 44100.0, 72,  60, 0.0f,   false, 2.0 },
        { "44.1 kHz zone at 48 kHz",  48000.0, 44100.0, 60,  60, 0.0f,   false, 0.91875 },
        { "six octaves up",           44100.0, 44100.0, 102, 30, 0.0f,   false, 32.0 },
        { "fixed pitch ignores key",  48000.0, 44100.0, 84,  60, 0.0f,   true,  0.91875 },
        { "zone tune +100 cents",     44100.0, 44100.0, 60,  60, 100.0f, false, std::pow (2.0, 1.0 / 12.0) },
    };

    for (const auto& c : cases)
    {
        VoiceRig rig (c.hostRate);
        auto& zone = rig.addZone (sineSample (sineFrames, framesPerCycle), c.sourceRate, c.root);
        zone.zoneTune = c.tuneCents;
        zone.fixedPitch = c.fixedPitch;
        loopWholeSample (rig.voice());

        rig.synth.noteOn (1, c.key, 1.0f);
        // The tolerance scales with the ratio, so each case is held to the same relative pitch
        // error.
        EXPECT_NEAR (measuredRatio (rig.render (48000)), c.ratio, 2.0e-5 * c.ratio) << c.name;
    }
}

// One key starts two voices, which is why the rig is built with two. The 20 cent detune is split
// into -10 and +10, giving ratios of about 0.99424 and 1.00579, rather than leaving one voice in
// tune and moving the other by 20.
TEST (VoicePitch, RolandDetunedPairPlaysHalfTheDetuneEachWay)
{
    VoiceRig rig (44100.0, 2);
    rig.addZone (sineSample (sineFrames, framesPerCycle), 44100.0, 60);

    zuvRoland::Model model;
    model.tones[0] = loudTone (0, sineFrames);
    auto& patch = model.patches[0];
    patch.inUse = true;
    patch.mode = 4;
    patch.detune = 20;
    patch.regions = { { 0, 127, 0, -1 } };
    rig.synth.setRolandModel (&model);

    rig.synth.noteOn (1, 60, 1.0f);

    EXPECT_NEAR (measuredRatio (rig.render (48000, 0)), std::pow (2.0, -10.0 / 1200.0), 2.0e-5);
    EXPECT_NEAR (measuredRatio (rig.render (48000, 1)), std::pow (2.0, 10.0 / 1200.0), 2.0e-5);
}

// Key 72 on root 60 has a target ratio of 2, and a start 6 semitones lower is 2 / sqrt (2), about
// 1.41421. The whole run covers under 10000 of the 100000 frames, so the loop never wraps and the
// position can be compared with a plain running sum.
TEST (VoicePitch, GlideScoopsUpLinearlyAndArrivesAfterExactlyTheGlideTime)
{
    VoiceRig rig (48000.0);
    rig.addZone (constantSample (sineFrames), 48000.0, 60);
    loopWholeSample (rig.voice());
    rig.voice().setGlideControls (0.5f, 0.1f);   // 6 semitones over 4800 samples

    rig.synth.noteOn (1, 72, 1.0f);
    const double target = 2.0;
    const double start = target / std::sqrt (2.0);
    EXPECT_NEAR (rig.voice().getNoteState().pitchRatio, start, 1e-12);

    // The position advances by the ratio of each sample, so it also shows the glide is linear.
    double expectedPosition = 0.0;

    // 4800 glide samples plus one at the final pitch. The callback sees the state after sample i
    // has been played. A failing ASSERT returns from the callback only, so the remaining samples
    // still run.
    rig.renderStepwise (4801, [&] (int i)
    {
        // Sample 0 advances by the start ratio itself and sample 4799 is still one step short of
        // the target; sample 4800 is the first to advance by the full 2.0.
        expectedPosition += i < 4800 ? start + (target - start) * i / 4800.0 : target;
        const auto state = rig.voice().getNoteState();
        ASSERT_NEAR (state.position, expectedPosition, 1e-7) << i;

        if (i == 4798)
            EXPECT_LT (state.pitchRatio, target);

        if (i == 4799)
        {
            // Compared exactly, so a ratio that merely drifts close to the target through summed
            // steps would fail.
            EXPECT_EQ (state.pitchRatio, target);
            EXPECT_EQ (state.glideSamplesLeft, 0);
        }
    });
}

// A released voice needs 480 samples to fall silent, so after the second block of 1000 it must be
// free. One that ignores note-off must still be active and at full level on the last sample of
// that block.
TEST (VoiceStop, NoteOffByPlaybackMode)
{
    constexpr int frames = 100000;

    struct Case
    {
        const char* name;
        // Takes both the zone and the voice because some cases configure one and some the other.
        // It runs before noteOn, since a voice adopts its mode when a note starts.
        std::function<void (ZUVSamplerSound&, ZUVSamplerVoice&)> setUp;
        bool released;
    };

    // The mode is captured by value because the returned function is called after this lambda's
    // parameter is gone.
    auto mode = [] (int m) { return [m] (ZUVSamplerSound&, ZUVSamplerVoice& v) { v.setPlaybackMode (m); }; };
    auto slice = [] (int sliceMode)
    {
        return [sliceMode] (ZUVSamplerSound& z, ZUVSamplerVoice&)
        {
            z.sliceZone = true;
            z.sliceStart = 0;
            z.sliceEnd = frames;
            z.sliceEdgeFade = false;
            z.sliceMode = sliceMode;
        };
    };

    // The voice's mode 3 and a zone's zonePlaybackMode 3 are separate settings with opposite
    // results here: the first releases at note-off, the second plays on. For slices, sliceMode 0
    // ignores note-off and 1 obeys it.
    const Case cases[] = {
        { "ONCE", mode (0), true },
        { "LOOP", mode (1), true },
        { "BIDIRECTIONAL", mode (2), true },
        { "BACKWARD", mode (3), true },
        { "LOOP & RELEASE", mode (4), false },
        { "play to the end", [] (ZUVSamplerSound& z, ZUVSamplerVoice&) { z.zonePlaybackMode = 3; }, false },
        { "one-shot slice", slice (0), false },
        { "gated slice", slice (1), true },
    };

    for (const auto& c : cases)
    {
        VoiceRig rig (48000.0);
        auto& zone = rig.addZone (constantSample (frames), 48000.0, 60);
        auto& voice = rig.voice();
        // The loop spans frames 25000 to 50000. A forward note covers only 2000 frames in this
        // test, so it never gets there and the loop cannot influence the result.
        voice.setLoopRange (0.25f, 0.5f);
        voice.setEnvelope (0.0f, 0.1f, 1.0f, 0.01f);   // 480-sample release
        c.setUp (zone, voice);

        rig.synth.noteOn (1, 60, 1.0f);
        rig.render (1000);
        rig.synth.noteOff (1, 60, 1.0f, true);
        const auto out = rig.render (1000);

        EXPECT_EQ (voice.isVoiceActive(), ! c.released) << c.name;

        if (! c.released)
            EXPECT_NEAR (out.getSample (0, 999), fullLevel, 1e-6) << c.name;
    }
}

TEST (VoiceStop, LoopAndReleaseLeavesTheLoopAtNoteOff)
{
    constexpr int frames = 100000;
    VoiceRig rig (48000.0);
    rig.addZone (constantSample (frames), 48000.0, 60);
    auto& voice = rig.voice();
    voice.setLoopRange (0.25f, 0.5f);
    voice.setPlaybackMode (4);

    rig.synth.noteOn (1, 60, 1.0f);
    rig.render (60000);   // wrapped once, at frame 50000, back to 25000
    // 50000 samples reach the loop end, and the remaining 10000 run on from 25000 to 35000.
    EXPECT_NEAR (voice.getNoteState().position, 35000.0, 1e-9);

    rig.synth.noteOff (1, 60, 1.0f, true);
    // The state is a copy, so it has to be fetched again after note-off to show the new flags.
    // They are set by note-off itself, before anything more is rendered.
    const auto state = voice.getNoteState();
    EXPECT_TRUE (state.loopReleased);
    EXPECT_TRUE (state.stopAtEnd);

    rig.render (1);   // jumps to the loop end and plays that frame
    EXPECT_NEAR (voice.getNoteState().position, 50001.0, 1e-9);
}

// The first sample after note-off is already one step down, so sample j has gain 1 - (j + 1) /
// 2400. Sample 600 is at about 0.7496 and sample 2398 at 1 / 2400, which is why the voice must
// still be active after 2399 samples and free soon after.
TEST (VoiceStop, ReleaseFallsLinearlyOverTheReleaseTime)
{
    VoiceRig rig (48000.0);
    rig.addZone (constantSample (100000), 48000.0, 60);
    rig.voice().setPlaybackMode (1);
    rig.voice().setEnvelope (0.0f, 0.1f, 1.0f, 0.05f);   // 2400 samples

    rig.synth.noteOn (1, 60, 1.0f);
    rig.render (1000);
    rig.synth.noteOff (1, 60, 1.0f, true);
    const auto out = rig.render (2399);

    for (const int j : { 0, 600, 1200, 1800, 2398 })
        EXPECT_NEAR (out.getSample (1, j), fullLevel * (1.0 - (j + 1) / 2400.0), 5e-5) << j;

    EXPECT_TRUE (rig.voice().isVoiceActive());
    rig.render (2);
    EXPECT_FALSE (rig.voice().isVoiceActive());
}

// Four milliseconds are 192 samples at 48 kHz and 176.4, cut to 176, at 44.1 kHz. At 2 kHz they
// would be only 8, so the minimum of 16 applies.
TEST (VoiceStop, HardStopFadesOverFourMillisecondsAtLeastSixteenSamples)
{
    struct Case { double rate; int fadeSamples; };

    for (const auto c : { Case { 48000.0, 192 }, Case { 44100.0, 176 }, Case { 2000.0, 16 } })
    {
        VoiceRig rig (c.rate);
        rig.addZone (constantSample (100000), c.rate, 60);
        rig.voice().setPlaybackMode (1);
        rig.voice().setEnvelope (0.0f, 0.1f, 1.0f, 1000.0f);   // the release barely moves meanwhile

        rig.synth.noteOn (1, 60, 1.0f);
        rig.render (100);
        // Called on the voice directly with tail-off disallowed, so this takes the short fade
        // instead of an ordinary release.
        rig.voice().stopNote (0.0f, false);
        EXPECT_EQ (rig.voice().getNoteState().stopFadeCounter, c.fadeSamples);

        const auto out = rig.render (c.fadeSamples + 64);
        // The envelope release runs alongside the fade, so the expected level is the product of
        // both. Over 1000 seconds its share is tiny but still included.
        const double releaseStep = 1.0 / (1000.0 * c.rate);

        for (int k = 0; k < c.fadeSamples + 64; ++k)
        {
            // The fade's first sample keeps full gain and its last has 1 / fadeSamples. The 64
            // samples after it must be silent.
            const double gain = k < c.fadeSamples ? (double) (c.fadeSamples - k) / c.fadeSamples : 0.0;
            ASSERT_NEAR (out.getSample (0, k), fullLevel * gain * (1.0 - (k + 1) * releaseStep), 2e-5) << c.rate << " " << k;
        }

        EXPECT_FALSE (rig.voice().isVoiceActive()) << c.rate;
    }
}

// The wheel is a 14-bit value centred on 8192, so the top falls just short of six semitones: 8191
// / 8192 * 6 = 5.99927.
TEST (VoiceControls, PitchWheelBendsSixSemitonesEachWay)
{
    struct Case { int wheel; double semitones; };

    for (const auto c : { Case { 0, -6.0 }, Case { 8192, 0.0 }, Case { 16383, 5.99927 } })
    {
        VoiceRig rig (44100.0);
        rig.addZone (constantSample (400000), 44100.0, 60);

        // The channel's last wheel position (from MIDI) reaches the note at its start.
        juce::MidiBuffer midi;
        // Sent as a MIDI event because the JUCE synthesiser stores the channel's wheel position
        // while handling the message and passes it to later notes. Calling handlePitchWheel alone
        // reaches only voices already sounding.
        midi.addEvent (juce::MidiMessage::pitchWheel (1, c.wheel), 0);
        Buffer scratch (2, 1);
        rig.synth.renderNextBlock (scratch, midi, 0, 1);
        rig.synth.noteOn (1, 60, 1.0f);
        rig.render (1000);
        const double p0 = rig.voice().getNoteState().position;
        rig.render (1000);
        // Frames advanced per output sample is the ratio, and 12 * log2 turns it into semitones.
        EXPECT_NEAR (12.0 * std::log2 ((rig.voice().getNoteState().position - p0) / 1000.0), c.semitones, 1e-5) << c.wheel;

        // Moving the wheel reaches the sounding voice.
        rig.synth.handlePitchWheel (1, 8192);
        const double p1 = rig.voice().getNoteState().position;
        rig.render (1000);
        // Exactly 1000 frames in 1000 samples means the centred wheel applies from the first
        // sample, with no gradual return.
        EXPECT_NEAR (rig.voice().getNoteState().position - p1, 1000.0, 1e-9);
    }
}

TEST (VoiceControls, BrightnessScalesTheCutoffByUpToAnOctaveEachWay)
{
    // A 3 kHz sine through the "12 dB" filter at 2 kHz; the rendered level follows the biquad's
    // magnitude at the scaled cutoff.
    constexpr double rate = 48000.0;
    constexpr double toneHz = 3000.0;
    constexpr float amplitude = 0.5f;

    const auto magnitude = [] (double cutoff)
    {
        // Low-pass coefficients with a Q of 0.707. They are not divided by a0, because that factor
        // would cancel between numerator and denominator.
        const double w0 = 2.0 * pi * cutoff / rate, alpha = std::sin (w0) / (2.0 * 0.707);
        const double a0 = 1.0 + alpha, k = std::cos (w0);
        const std::complex<double> z1 = std::polar (1.0, -2.0 * pi * toneHz / rate);
        const auto num = (1.0 - k) / 2.0 * (1.0 + 2.0 * z1 + z1 * z1);
        const auto den = a0 - 2.0 * k * z1 + (1.0 - alpha) * z1 * z1;
        return std::abs (num / den);
    };

    struct Case { int cc74; double cutoff; };

    // A cc74 of -1 sends no controller and leaves the cutoff as set; 127 doubles it and 0 halves
    // it.
    for (const auto c : { Case { -1, 2000.0 }, Case { 127, 4000.0 }, Case { 0, 1000.0 } })
    {
        VoiceRig rig (rate);
        rig.setFilterType (twelveDb, 2000.0f);
        // The period is 48000 / 3000 = 16 frames, so 48000 frames hold 3000 whole cycles and loop
        // without a jump.
        rig.addZone (sineSample (48000, rate / toneHz, amplitude), rate, 60);
        loopWholeSample (rig.voice());

        rig.synth.noteOn (1, 60, 1.0f);

        // Must follow noteOn, because a new note puts brightness back to its middle value.
        if (c.cc74 >= 0)
            rig.synth.handleController (1, 74, c.cc74);

        const auto out = rig.render (8000);
        const double expected = amplitude * 0.70794576 * std::cos (pi / 4.0) * magnitude (c.cutoff);
        // The start of the output is left out so that the filter has settled. Both 3200 and 4800
        // are multiples of the 16-sample period.
        EXPECT_NEAR (toneAmplitude (out, 0, 3200, 4800, toneHz / rate), expected, 2e-4) << c.cc74;
    }
}

// Brightness returns to 0.5, the neutral middle, and pressure to 0, while the mod wheel carries
// over from the previous note.
TEST (VoiceControls, NewNoteResetsPressureAndBrightnessButKeepsTheModWheel)
{
    VoiceRig rig (44100.0);
    rig.addZone (constantSample (100000), 44100.0, 60);

    rig.synth.noteOn (1, 60, 1.0f);
    rig.synth.handleController (1, 1, 127);
    rig.synth.handleController (1, 74, 127);
    rig.synth.handleChannelPressure (1, 127);

    auto state = rig.voice().getNoteState();
    EXPECT_EQ (state.modWheel, 1.0f);
    EXPECT_EQ (state.brightness, 1.0f);
    EXPECT_EQ (state.pressure, 1.0f);

    rig.synth.noteOn (1, 62, 1.0f);   // the single voice is taken over
    state = rig.voice().getNoteState();
    EXPECT_EQ (state.modWheel, 1.0f);
    EXPECT_EQ (state.brightness, 0.5f);
    EXPECT_EQ (state.pressure, 0.0f);
}

// Requests are limited to 0 through 4, so 7 becomes 4 and -1 becomes 0. A sounding note keeps the
// mode it started with, and even striking the same key again counts as a new note that picks up
// the request.
TEST (VoiceControls, PlaybackModeIsClampedAndWaitsForTheNextNote)
{
    VoiceRig rig (44100.0);
    rig.addZone (constantSample (100000), 44100.0, 60);
    auto& voice = rig.voice();

    voice.setPlaybackMode (7);
    EXPECT_EQ (voice.getNoteState().requestedMode, 4);
    voice.setPlaybackMode (-1);
    EXPECT_EQ (voice.getNoteState().activeMode, 0);

    rig.synth.noteOn (1, 60, 1.0f);
    voice.setPlaybackMode (3);
    EXPECT_EQ (voice.getNoteState().activeMode, 0);

    rig.synth.noteOn (1, 60, 1.0f);
    const auto state = voice.getNoteState();
    EXPECT_EQ (state.activeMode, 3);
    // Backward playback steps by -1, so it has to begin on the last playable frame, 100000 - 1.
    EXPECT_EQ (state.direction, -1);
    EXPECT_EQ (state.position, 99999.0);   // the end of the range minus one frame
}

TEST (VoiceRange, EachNoteStartsFromTheRequestedRange)
{
    constexpr int frames = 10000;
    VoiceRig rig (44100.0);
    auto& plain = rig.addZone (constantSample (frames), 44100.0, 60);
    auto& slice = rig.addZone (constantSample (frames), 44100.0, 60);
    auto& native = rig.addZone (constantSample (frames), 44100.0, 60);
    // Each zone answers to a single key, so the key alone decides which kind of range is tested.
    plain.lowKey = plain.highKey = 60;
    slice.lowKey = slice.highKey = 61;
    native.lowKey = native.highKey = 62;
    slice.sliceZone = true;
    slice.sliceStart = 2000;
    slice.sliceEnd = 3000;
    native.nativeLoopEnabled = true;
    native.nativeLoopStart = 0.1;
    native.nativeLoopEnd = 0.9;

    auto& voice = rig.voice();
    voice.setSampleRange (0.25f, 0.75f);

    struct Step { int key; double start, end; };

    // A slice uses its own bounds, 2000 / 10000 = 0.2 to 0.3, and the native-loop zone uses the
    // whole sample, not its loop points. Key 60 follows each of them to show that neither range is
    // left behind in the voice for the next plain note.
    for (const auto step : { Step { 61, 0.2, 0.3 }, Step { 60, 0.25, 0.75 }, Step { 62, 0.0, 1.0 }, Step { 60, 0.25, 0.75 } })
    {
        rig.synth.noteOn (1, step.key, 1.0f);
        const auto state = voice.getNoteState();
        EXPECT_NEAR (state.sampleRangeStart, step.start, 1e-6) << step.key;
        EXPECT_NEAR (state.sampleRangeEnd, step.end, 1e-6) << step.key;
    }

    // A sounding slice keeps its range; the new request waits for the next note.
    rig.synth.noteOn (1, 61, 1.0f);
    voice.setSampleRange (0.5f, 0.6f);
    EXPECT_NEAR (voice.getNoteState().sampleRangeStart, 0.2, 1e-6);
    rig.synth.noteOn (1, 60, 1.0f);
    EXPECT_NEAR (voice.getNoteState().sampleRangeStart, 0.5, 1e-6);
    EXPECT_NEAR (voice.getNoteState().sampleRangeEnd, 0.6, 1e-6);
}

// With a zero release the envelope has no length of its own to keep the voice alive, yet the
// 192-sample fade must still finish. The voice is therefore active after 191 samples and free
// after one more.
TEST (VoiceStop, HardStopWithoutReleaseStillRunsItsFade)
{
    VoiceRig rig (48000.0);
    rig.addZone (constantSample (100000), 48000.0, 60);
    rig.voice().setPlaybackMode (1);
    rig.voice().setEnvelope (0.0f, 0.1f, 1.0f, 0.0f);
    rig.synth.noteOn (1, 60, 1.0f);
    rig.render (100);

    rig.voice().stopNote (0.0f, false);
    rig.render (191);
    EXPECT_TRUE (rig.voice().isVoiceActive());
    rig.render (1);
    EXPECT_FALSE (rig.voice().isVoiceActive());
}
