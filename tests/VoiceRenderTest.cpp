// Voice rendering: levels, loops, the end of the range, the character stage, pan, edge fades and
// real-time safety.

#include "support/AllocationCounter.h"
#include "support/VoiceRig.h"
#include "engine/filters/ZUVFilterCatalog.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <vector>

using namespace voicetest;

namespace
{
constexpr int rampFrames = 4096;

// Frame f holds f / 4096: a read shows its position, and sinc kernels reproduce a straight line.
std::shared_ptr<Buffer> rampSample()
{
    return makeSample (rampFrames, [] (int i) { return (float) i / rampFrames; });
}

float rampValue (double frame) { return (float) (frame / rampFrames); }

const double fullLevel = cleanOutput (1.0);

// Post-render positions of the first voice, one per rendered sample.
std::vector<double> positionsOver (VoiceRig& rig, int numSamples)
{
    std::vector<double> positions;
    rig.renderStepwise (numSamples, [&] (int) { positions.push_back (rig.voice().getNoteState().position); });
    return positions;
}

// Renders 40,000 frames in blocks of uneven lengths: `grouped` through its synthesiser (which
// groups the voices it can), `single`'s voices one after the other, atBlock (start) before each
// block. The outputs must be identical, bit for bit, and not silent.
void expectGroupsSoundAsSingleVoices (VoiceRig& grouped, VoiceRig& single, const std::function<void (int start)>& atBlock)
{
    Buffer expected (2, 40000), actual (2, 40000);
    expected.clear();
    actual.clear();
    juce::MidiBuffer none;
    int start = 0;

    for (const int length : { 512, 37, 64, 1, 3000, 255, 9000, 512, 26619 })
    {
        atBlock (start);
        grouped.synth.renderNextBlock (actual, none, start, length);

        for (auto* voice : single.voices)
            voice->renderNextBlock (expected, start, length);

        start += length;
    }

    ASSERT_EQ (start, 40000);

    for (int ch = 0; ch < 2; ++ch)
        for (int i = 0; i < start; ++i)
            ASSERT_EQ (actual.getSample (ch, i), expected.getSample (ch, i)) << ch << " " << i;

    EXPECT_GT (actual.getMagnitude (0, 0, 20000), 0.05f);
}
} // namespace

TEST (VoiceRender, CleanPathLevelAndStartRamp)
{
    struct Case { float velocity, toAmplitude; double level; };

    for (const auto c : { Case { 1.0f, 0.0f, 1.0 }, Case { 0.5f, 0.0f, 0.5 }, Case { 0.5f, 1.0f, 0.25 } })
    {
        VoiceRig rig (44100.0);
        rig.addZone (constantSample (10000));
        rig.voice().setPlaybackMode (1);   // a loop has no edge fade
        rig.voice().setVelocityModulation (c.toAmplitude, 0.0f, 0.0f);
        rig.synth.noteOn (1, 60, c.velocity);
        const auto out = rig.render (200);

        EXPECT_EQ (out.getSample (0, 0), 0.0f);
        EXPECT_NEAR (out.getSample (0, 63), c.level * fullLevel * 63.0 / 64.0, 1e-6);

        for (int i = 64; i < 200; ++i)
            for (int ch = 0; ch < 2; ++ch)
                ASSERT_NEAR (out.getSample (ch, i), c.level * 0.500593, 1e-6) << i;
    }
}

TEST (VoiceRender, ForwardLoopWrapsByTheLoopLength)
{
    VoiceRig rig (44100.0, 1, openFilter);
    rig.addZone (rampSample());
    rig.voice().setSampleRange (0.5f / rampFrames, 1.0f);   // reads fall half-way between frames
    rig.voice().setLoopRange (1000.0f / rampFrames, 2000.0f / rampFrames);
    rig.voice().setPlaybackMode (1);
    rig.synth.noteOn (1, 60, 1.0f);

    const auto positions = positionsOver (rig, 2200);
    EXPECT_EQ (positions[1999], 2000.5);
    EXPECT_EQ (positions[2000], 1001.5);   // 2000.5 was read as 1000.5
}

TEST (VoiceRender, BidirectionalLoopTurnsAtBothEnds)
{
    VoiceRig rig (44100.0, 1, openFilter);
    rig.addZone (rampSample());
    rig.voice().setSampleRange (0.5f / rampFrames, 1.0f);
    rig.voice().setLoopRange (1000.0f / rampFrames, 2000.0f / rampFrames);
    rig.voice().setPlaybackMode (2);
    rig.synth.noteOn (1, 60, 1.0f);

    const auto out = rig.render (2000);
    const auto positions = positionsOver (rig, 2000);

    // Sample 2000 read 2000.5, which turned into 1998.5 moving backward.
    EXPECT_EQ (positions[0], 1997.5);
    EXPECT_EQ (positions[998], 999.5);    // read 1000.5
    EXPECT_EQ (positions[999], 1002.5);   // 999.5 turned into 1001.5 moving forward
    EXPECT_NEAR (out.getSample (0, 1999), cleanOutput (rampValue (1999.5)), 3e-5);
}

TEST (VoiceRender, LoopCrossfadeBlendsTowardTheFramesBeforeTheLoopStart)
{
    struct Case { const char* name; int mode; int loopEnd; double fadeLength; };
    const Case cases[] = {
        { "forward loop", 1, 2000, 128.0 },
        { "short loop", 1, 1100, 50.0 },
        { "loop until release", 4, 2000, 128.0 },
        { "no loop", 0, 2000, 0.0 },
    };

    for (const auto& c : cases)
    {
        VoiceRig rig (44100.0, 1, openFilter);
        rig.addZone (rampSample());
        rig.voice().setLoopRange (1000.0f / rampFrames, (float) c.loopEnd / rampFrames);
        rig.voice().setPlaybackMode (c.mode);
        rig.synth.noteOn (1, 60, 1.0f);
        const auto out = rig.render (c.loopEnd);

        // Sample k reads frame k; near the loop end the read blends linearly toward frame k − loop.
        const double loopLength = c.loopEnd - 1000;

        for (int k = 1000; k < c.loopEnd; ++k)
        {
            const double fadeStart = c.loopEnd - c.fadeLength;
            const double w = c.fadeLength > 0.0 && k >= fadeStart ? (k - fadeStart) / c.fadeLength : 0.0;
            ASSERT_NEAR (out.getSample (0, k), cleanOutput (rampValue (k - w * loopLength)), 3e-5) << c.name << " " << k;
        }
    }
}

TEST (VoiceRender, PerfectlyLoopedSineWrapsWithoutSteps)
{
    // A 100-frame sine looped over 100 whole cycles, played a semitone up so the wraps land
    // between frames, for about twenty wraps.
    constexpr double period = 100.0;
    VoiceRig rig (44100.0);
    rig.addZone (sineSample (20000, period));
    rig.voice().setLoopRange (1000.0f / 20000.0f, 11000.0f / 20000.0f);
    rig.voice().setPlaybackMode (1);
    rig.synth.noteOn (1, 61, 1.0f);

    const auto out = rig.render (200000);
    ASSERT_EQ (rig.voice().getNoteState().activeMode, 1);

    const double ratio = std::pow (2.0, 1.0 / 12.0);
    const double amplitude = 0.5 * 0.70794576 * std::cos (pi / 4.0);
    const double sineStep = 2.0 * amplitude * std::sin (pi * ratio / period);
    double largest = 0.0;

    for (int ch = 0; ch < 2; ++ch)
        for (int i = 100; i < out.getNumSamples(); ++i)
            largest = std::max (largest, (double) std::abs (out.getSample (ch, i) - out.getSample (ch, i - 1)));

    EXPECT_LT (largest, 1.01 * sineStep);
    EXPECT_GT (largest, 0.99 * sineStep);
}

TEST (VoiceRender, BlockBoundariesDoNotChangeTheSound)
{
    // Loops that end at the range end or start at the range start; a semitone up puts the wraps
    // and turns between frames; the note-off comes half-way.
    constexpr int length = 6000, noteOffAt = 3000;

    auto play = [] (float loopStart, float loopEnd, int mode, int blockSize)
    {
        VoiceRig rig (44100.0);
        rig.addZone (sineSample (1000, 100.0));
        rig.voice().setLoopRange (loopStart, loopEnd);
        rig.voice().setPlaybackMode (mode);
        rig.voice().setEnvelope (0.0f, 0.1f, 1.0f, 0.02f);
        rig.synth.noteOn (1, 61, 1.0f);

        Buffer out (2, length);
        out.clear();

        for (int start = 0; start < length; start += blockSize)
        {
            if (start == noteOffAt)
                rig.synth.noteOff (1, 61, 1.0f, true);

            rig.voice().renderNextBlock (out, start, std::min (blockSize, length - start));
        }

        return out;
    };

    for (const auto loop : { std::pair { 0.5f, 1.0f }, std::pair { 0.0f, 0.5f } })
    {
        for (int mode = 0; mode <= 4; ++mode)
        {
            const auto reference = play (loop.first, loop.second, mode, noteOffAt);

            for (const int blockSize : { 1, 8, 60 })
            {
                const auto out = play (loop.first, loop.second, mode, blockSize);

                for (int i = 0; i < length; ++i)
                    ASSERT_EQ (out.getSample (0, i), reference.getSample (0, i))
                        << loop.first << " " << mode << " " << blockSize << " " << i;
            }
        }
    }
}

TEST (VoiceRender, GlidingControlsSoundTheSameInAnyBlockSize)
{
    // One-frame blocks step every control on every frame; longer blocks let frames whose
    // controls have settled skip them. Each case starts a glide of the filter or the drive
    // shortly after the note starts, so the controls move for a while and then settle.
    struct Case { int mode, filter; float startDrive, drive, noise; int bits; float rate; };
    const Case cases[] = {
        { 0, twelveDb, 0.0f, 0.0f, 0.0f, 2, 44100.0f },    // cutoff glide only
        { 0, twelveDb, 0.0f, 60.0f, 0.0f, 2, 44100.0f },   // drive rising
        { 0, twelveDb, 60.0f, 0.0f, 0.0f, 2, 44100.0f },   // drive falling to none
        { 0, twelveDb, 0.0f, 0.0f, 0.3f, 0, 22050.0f },    // noise, 8 bits, held values
        { 1, 4, 0.0f, 60.0f, 0.0f, 2, 44100.0f },          // another engine (the drive is MODERN's only)
        { 7, 11, 0.0f, 0.0f, 0.0f, 2, 44100.0f },          // EII engine and filter
        { 8, 12, 0.0f, 0.0f, 0.0f, 2, 44100.0f },          // EIII engine, filter and output stage
        { 9, 13, 0.0f, 0.0f, 0.0f, 2, 44100.0f },          // CMI source stage and tracking filter
    };
    constexpr int length = 4000, prelude = 100;

    auto play = [] (const Case& c, int blockSize)
    {
        VoiceRig rig (48000.0);
        rig.addZone (makeSample (3000, [] (int i) { return 0.5f * (float) std::sin (i * 0.05) + 0.2f * (float) std::sin (i * 1.3); }, 2),
                     44100.0);
        KarvoParameters parameters;
        parameters.mode = c.mode;
        parameters.sampleRate = 48000.0;
        parameters.driveDb = 6.0f;

        rig.forEachVoice ([&] (ZUVSamplerVoice& v)
        {
            v.setKarvo (parameters);
            v.setFilter (48000.0, 15000.0f, 0.2f, c.filter);
            v.setPlaybackMode (1);
            v.setLoopRange (0.2f, 0.9f);
            v.setNoiseLevel (c.noise);
            v.setCharacter (c.startDrive, c.bits, c.rate);
        });

        rig.synth.noteOn (1, 64, 0.9f);

        Buffer out (2, length);
        out.clear();
        rig.voice().renderNextBlock (out, 0, prelude);

        rig.forEachVoice ([&] (ZUVSamplerVoice& v)
        {
            v.setFilter (48000.0, 700.0f, 0.7f, c.filter);
            v.setCharacter (c.drive, c.bits, c.rate);
        });

        for (int start = prelude; start < length; start += blockSize)
            rig.voice().renderNextBlock (out, start, std::min (blockSize, length - start));

        return out;
    };

    for (const auto& c : cases)
    {
        const auto reference = play (c, 1);

        for (const int blockSize : { 64, 1000 })
        {
            const auto out = play (c, blockSize);

            for (int ch = 0; ch < 2; ++ch)
                for (int i = 0; i < length; ++i)
                    ASSERT_EQ (out.getSample (ch, i), reference.getSample (ch, i))
                        << "mode " << c.mode << " block " << blockSize << " channel " << ch << " frame " << i;
        }
    }
}

TEST (VoiceRender, RolandPingPongLoopTurnsInsideItsLoopAndWithoutSpanPlaysOn)
{
    constexpr int frames = 4000;
    VoiceRig rig (44100.0);
    rig.addZone (constantSample (frames));

    zuvRoland::Model model;
    model.tones[0] = loudTone (0, frames, 2);
    model.patches[0].inUse = true;
    model.patches[0].regions = { { 0, 127, 0, -1 } };
    rig.synth.setRolandModel (&model);

    // Loop frames 1000..2000: forward past 2000 turns back, backward below 1000 turns forward.
    model.tones[0].loopStart = 1000;
    model.tones[0].loopEnd = 2001;
    rig.synth.noteOn (1, 60, 1.0f);
    auto positions = positionsOver (rig, 4100);
    EXPECT_EQ (positions[2000], 2001.0);   // read 2000
    EXPECT_EQ (positions[2001], 1998.0);   // 2001 turned into 1999
    EXPECT_EQ (positions[3000], 999.0);    // read 1000
    EXPECT_EQ (positions[3001], 1002.0);   // 999 turned into 1001

    // A loop without span plays on to the end of the range, which releases the note.
    model.tones[0].loopEnd = 1001;
    rig.synth.noteOn (1, 60, 1.0f);
    positions = positionsOver (rig, frames + 1);
    EXPECT_EQ (positions[2999], 3000.0);
    EXPECT_TRUE (rig.voice().getNoteState().endReached);
}

TEST (VoiceRender, EndOfTheRangeByMode)
{
    constexpr int frames = 2000;

    struct Case
    {
        const char* name;
        std::function<void (ZUVSamplerSound&, ZUVSamplerVoice&)> setUp;
        int noteOffAfter;   // samples before the note-off, -1 for none
        int firstSilent;    // first sample without output
        int lastActive;     // the voice is cleared while rendering the next sample
    };

    auto mode = [] (int m) { return [m] (ZUVSamplerSound&, ZUVSamplerVoice& v) { v.setPlaybackMode (m); }; };
    constexpr int release = 480;

    const Case cases[] = {
        // Reaching the end releases the envelope; the voice ends with the release.
        { "ONCE", mode (0), -1, frames, frames + release - 1 },
        // Starts on the last frame; reaching the range start releases.
        { "BACKWARD", mode (3), -1, frames - 1, frames - 1 + release - 1 },
        // Note-off jumps to the loop end (frame 1000); the end of the range ends the voice at once.
        { "LOOP & RELEASE", mode (4), 100, 1100, 1099 },
        // Note-off is ignored; the end releases as in ONCE.
        { "play to the end", [] (ZUVSamplerSound& z, ZUVSamplerVoice&) { z.zonePlaybackMode = 3; }, 100, frames, frames + release - 1 },
    };

    for (const auto& c : cases)
    {
        VoiceRig rig (48000.0, 1, openFilter);
        auto& zone = rig.addZone (constantSample (frames));
        rig.voice().setLoopRange (0.25f, 0.5f);
        rig.voice().setEnvelope (0.0f, 0.1f, 1.0f, 0.01f);
        c.setUp (zone, rig.voice());

        rig.synth.noteOn (1, 60, 1.0f);
        int lastActive = -1;
        Buffer out (2, 3000);
        out.clear();

        for (int i = 0; i < 3000; ++i)
        {
            if (i == c.noteOffAfter)
                rig.synth.noteOff (1, 60, 1.0f, true);

            rig.voice().renderNextBlock (out, i, 1);

            if (rig.voice().isVoiceActive())
                lastActive = i;
        }

        EXPECT_NE (out.getSample (0, c.firstSilent - 1), 0.0f) << c.name;

        for (int i = c.firstSilent; i < 3000; ++i)
            ASSERT_EQ (out.getSample (0, i), 0.0f) << c.name << " " << i;

        EXPECT_NEAR (lastActive, c.lastActive, 1) << c.name;
    }
}

TEST (VoiceRender, HardStopAfterTheEndOfTheRangeStillEndsTheVoice)
{
    VoiceRig rig (48000.0);
    rig.addZone (constantSample (1000));
    rig.voice().setEnvelope (0.0f, 0.1f, 1.0f, 10.0f);   // a long release after the end
    rig.synth.noteOn (1, 60, 1.0f);
    rig.render (1100);
    ASSERT_TRUE (rig.voice().getNoteState().endReached);

    rig.voice().stopNote (0.0f, false);
    rig.render (192);
    EXPECT_FALSE (rig.voice().isVoiceActive());
}

TEST (VoiceRender, ZoneWithoutAudioEndsTheVoice)
{
    for (const auto size : { std::pair { 1, 0 }, std::pair { 0, 1000 } })
    {
        VoiceRig rig (44100.0);
        rig.addZone (std::make_shared<Buffer> (size.first, size.second));
        rig.synth.noteOn (1, 60, 1.0f);
        ASSERT_TRUE (rig.voice().isVoiceActive());

        const auto out = rig.render (64);
        EXPECT_FALSE (rig.voice().isVoiceActive()) << size.first << " " << size.second;
        EXPECT_EQ (out.getMagnitude (0, 64), 0.0f);
    }
}

TEST (VoiceRender, BitDepthRoundsToTheQuantiserStep)
{
    struct Case { int bitsChoice; double value; };

    for (const auto c : { Case { 0, 0.296875 }, Case { 1, 614.0 / 2048.0 }, Case { 2, 9830.0 / 32768.0 } })
    {
        VoiceRig rig (44100.0, 1, openFilter);
        rig.addZone (constantSample (1000, 0.3f / 0.70794576f));   // 0.3 reaches the quantiser
        rig.voice().setCharacter (0.0f, c.bitsChoice, 44100.0f);
        rig.voice().setPlaybackMode (1);
        rig.synth.noteOn (1, 60, 1.0f);
        const auto out = rig.render (100);
        EXPECT_NEAR (out.getSample (0, 80), c.value * std::cos (pi / 4.0), 1e-7) << c.bitsChoice;
    }
}

TEST (VoiceRender, BitDepthRoundsHalfStepsAwayFromZero)
{
    // Sample values whose read (times the read gain) lands exactly half-way between two steps,
    // and one float either side, on both sides of zero; whole frames at unit ratio read them as
    // they are.
    constexpr float readGain = 0.70794576f;

    for (const int bitsChoice : { 0, 2 })
    {
        const float steps = bitsChoice == 0 ? 128.0f : 32768.0f;
        std::vector<float> values;

        int negativeTies = 0, positiveTies = 0;

        for (int k = -30; k < 30; ++k)
        {
            // The floats around (k + 0.5) / steps / readGain; not every tie has one that reads it.
            float v = (float) ((k + 0.5) / steps / readGain);

            for (int tries = 0; tries < 8 && (readGain * v) * steps != (float) k + 0.5f; ++tries)
                v = std::nextafter (v, (readGain * v) * steps < (float) k + 0.5f ? 1.0f : -1.0f);

            if ((readGain * v) * steps != (float) k + 0.5f)
                continue;

            (k < 0 ? negativeTies : positiveTies) += 1;
            values.insert (values.end(), { std::nextafter (v, -1.0f), v, std::nextafter (v, 1.0f) });
        }

        ASSERT_GE (negativeTies, 3);
        ASSERT_GE (positiveTies, 3);

        ASSERT_LE (values.size(), 400u);

        for (const auto width : { LaneWidth::widest, LaneWidth::sse })
        {
            VoiceRig rig (44100.0, 1, openFilter);
            rig.voice().setLaneWidth (width);
            rig.addZone (makeSample (600, [&] (int i) { return i < 200 ? 0.0f : values[(size_t) (i - 200) % values.size()]; }));
            rig.voice().setCharacter (0.0f, bitsChoice, 44100.0f);
            rig.voice().setPlaybackMode (1);
            rig.synth.noteOn (1, 60, 1.0f);
            const auto out = rig.render (600);

            for (int i = 200; i < 200 + (int) values.size(); ++i)
            {
                const double v = values[(size_t) (i - 200)];
                const double expected = std::round ((double) (readGain * (float) v) * steps) / steps * std::cos (pi / 4.0);
                EXPECT_NEAR (out.getSample (0, i), expected, 1e-7) << bitsChoice << " " << (width == LaneWidth::sse) << " " << v;
            }
        }
    }
}

// A voice adds at most ±4 to each output sample, and nothing where its sound is no longer a
// finite number (a sample near the float limit overflows at the quantiser).
TEST (VoiceRender, EachVoiceAddsAtMostFourAndNothingNonFinite)
{
    struct Case { float sampleValue, expected; };

    for (const auto c : { Case { 50.0f, 4.0f }, Case { -50.0f, -4.0f }, Case { 3.0e38f, 0.0f } })
    {
        VoiceRig rig (44100.0, 1, openFilter);
        rig.addZone (constantSample (1000, c.sampleValue));
        rig.voice().setPlaybackMode (1);
        rig.synth.noteOn (1, 60, 1.0f);
        const auto out = rig.render (300);

        for (int i = 100; i < 300; ++i)
            for (int ch = 0; ch < 2; ++ch)
                ASSERT_EQ (out.getSample (ch, i), c.expected) << c.sampleValue << " " << i;
    }
}

TEST (VoiceRender, CharacterRateHoldsValues)
{
    VoiceRig rig (44100.0, 1, openFilter);
    rig.addZone (rampSample());
    rig.voice().setCharacter (0.0f, 2, 22050.0f);
    rig.voice().setPlaybackMode (1);
    rig.synth.noteOn (1, 60, 1.0f);
    const auto out = rig.render (200);

    // New values on the 1st, 2nd, 4th, 6th ... sample; each is held through the next one.
    for (int i = 1; i < 200; ++i)
    {
        const bool fresh = i % 2 == 1;
        const double held = cleanOutput (rampValue (fresh ? i : i - 1)) * std::min (i / 64.0, 1.0);
        ASSERT_NEAR (out.getSample (0, i), held, 2e-5) << i;
    }
}

TEST (VoiceRender, TopCharacterRateReducesNothingAtFortyEightKilohertz)
{
    // A hold at 44.1 kHz inside a 48 kHz stream would fold a 10 kHz tone to 48 − (44.1 − 10) = 13.9 kHz.
    constexpr double rate = 48000.0;
    VoiceRig rig (rate);
    rig.addZone (sineSample (48000, 4.8));
    rig.voice().setPlaybackMode (1);
    rig.voice().setLoopRange (0.0f, 1.0f);
    rig.synth.noteOn (1, 60, 1.0f);
    const auto out = rig.render (9600);

    const double tone = toneAmplitude (out, 0, 4800, 4800, 10000.0 / rate);
    const double image = toneAmplitude (out, 0, 4800, 4800, 13900.0 / rate);
    EXPECT_GT (tone, 0.2);
    EXPECT_LT (image, 1e-4 * tone);
}

TEST (VoiceRender, PanKeepsEqualPower)
{
    const double a = fullLevel / std::cos (pi / 4.0);

    auto levels = [] (float pan, float velocityToPan = 0.0f)
    {
        VoiceRig rig (44100.0, 1, openFilter);
        rig.addZone (constantSample (1000));
        rig.voice().setPan (pan);
        rig.voice().setVelocityModulation (0.0f, 0.0f, velocityToPan);
        rig.synth.noteOn (1, 60, 1.0f);
        const auto out = rig.render (100);
        return std::pair<double, double> { out.getSample (0, 99), out.getSample (1, 99) };
    };

    double previousRight = -1.0;

    for (const float pan : { -2.0f, -1.0f, -0.5f, 0.0f, 0.25f, 0.5f, 1.0f, 3.0f })
    {
        const auto [left, right] = levels (pan);
        EXPECT_NEAR (left * left + right * right, a * a, 1e-6) << pan;
        EXPECT_GE (right, previousRight) << pan;
        previousRight = right;
    }

    EXPECT_NEAR (levels (0.0f).first, levels (0.0f).second, 1e-7);
    EXPECT_NEAR (levels (-1.0f).first, a, 1e-6);
    EXPECT_NEAR (levels (-1.0f).second, 0.0, 1e-7);
    EXPECT_NEAR (levels (1.0f).first, 0.0, 1e-7);
    EXPECT_EQ (levels (0.0f, 1.0f), levels (0.5f));   // velocity 1 pans by half
}

TEST (VoiceRender, OnceEdgeFadesOverNinetySixFrames)
{
    constexpr int frames = 50000;
    VoiceRig rig (44100.0, 1, openFilter);
    rig.addZone (constantSample (frames));
    rig.synth.noteOn (1, 60, 1.0f);
    const auto out = rig.render (frames);

    // Gain √((frames from the start + 1) / 96) at the start, √(frames to the end / 96) at the end.
    for (int k = 1; k <= 100; ++k)
        ASSERT_NEAR (out.getSample (0, k), fullLevel * std::min (k / 64.0, 1.0) * std::sqrt (std::min ((k + 1) / 96.0, 1.0)), 2e-6) << k;

    for (int k = frames - 100; k < frames; ++k)
        ASSERT_NEAR (out.getSample (0, k), fullLevel * std::sqrt (std::min ((frames - k) / 96.0, 1.0)), 2e-6) << k;

    EXPECT_NEAR (out.getSample (0, frames - 1) / fullLevel, 0.102, 0.0005);
}

// The synthesiser renders playing voices with the EII or EIII filter in groups; the output must
// be what rendering them one after the other gives, bit for bit, including voices that end or
// are released along the way.
TEST (VoiceRender, PairedVoicesSoundAsRenderedOneAfterTheOther)
{
    constexpr double rate = 48000.0;
    constexpr int numVoices = 15;   // groups of eight and four, a pair and one on its own
    const auto sample = makeSample (30000, [] (int i) { return 0.6f * (float) std::sin (i * 0.031) + 0.2f * (float) std::sin (i * 0.29); }, 2);

    // At resonance 0 the voices' own small resonance offsets leave some EII filters with
    // feedback and some without, side by side in one group.
    for (const float resonance : { 0.7f, 0.0f })
    for (const int filterType : { zuvFilterTypes::eiiAnalog, zuvFilterTypes::eiiiAnalog })
    {
        SCOPED_TRACE (testing::Message() << filterType << " at resonance " << resonance);
        VoiceRig paired (rate, numVoices), single (rate, numVoices);

        for (auto* rig : { &paired, &single })
        {
            rig->setFilterType (filterType, 2500.0f, resonance);
            rig->addZone (sample);

            for (int n = 0; n < numVoices; ++n)
            {
                if (resonance == 0.0f)
                    rig->voice (n).setEiiAnalogControls (0.0f, 0.0f, 0.0f, 0.0f, true);

                rig->synth.noteOn (1, 36 + 5 * n, 0.3f + 0.04f * (float) n);
            }

            // The second voice's cutoff follows an LFO, so its controls never settle.
            rig->voice (1).setLfoOscillators ({ { { LfoWave::none, 0.0, 0.002, 1.0f, false, 0.0 },
                                                  { LfoWave::none, 0.0, 0.001, 0.0f, false, 0.0 } } });
            rig->voice (1).setModulation ({ { LfoDestination::cutoff, LfoDestination::none }, 0.0f });
            rig->voice (1).setFilterControls ({ rate, 2500.0f, resonance, choiceAt<FilterType> (filterType) });
        }

        expectGroupsSoundAsSingleVoices (paired, single, [&] (int start)
        {
            if (start > 5000)
            {
                paired.synth.noteOff (1, 56, 0.0f, true);
                single.synth.noteOff (1, 56, 0.0f, true);
            }

            // Some voices glide to a new cutoff: their controls settle within a chunk, while
            // their partners' do not.
            if (start == 512 + 37 + 64 + 1)
                for (auto* rig : { &paired, &single })
                    for (const int n : { 0, 3 })
                        rig->voice (n).setFilter (rate, 700.0f + 300.0f * (float) n, resonance == 0.0f ? 0.0f : 0.5f, filterType);
        });

        EXPECT_TRUE (paired.voice (0).isVoiceActive());                // two octaves down: still playing
        EXPECT_FALSE (paired.voice (numVoices - 1).isVoiceActive());   // its sample has ended
    }
}

// Voices in the FZ-1 mode with its DCF render in groups too, their DCFs in lanes two by two; the
// output must be what rendering them one after the other gives, bit for bit. The voices' cutoffs
// lie at different sub-step counts, in the fades between counts and in the blend into the
// cascade; they differ in drive, quantisation, wet amount and noise; one voice's cutoff follows an
// LFO, some glide to new cutoffs and across sub-step points, one voice fades to another mode and
// back, and voices are released or end along the way.
TEST (VoiceRender, Fz1VoicesSoundAsRenderedOneAfterTheOther)
{
    constexpr int fz1Filter = 5;
    constexpr int numVoices = 15;   // groups of eight and four, a pair and one on its own
    const auto sample = makeSample (30000, [] (int i) { return 0.6f * (float) std::sin (i * 0.031) + 0.2f * (float) std::sin (i * 0.29); }, 2);

    // Cutoffs and resonances: at 48 kHz four sub-steps, the fade below the third sub-step point,
    // two sub-steps, the blend into the cascade and the cascade alone at one.
    struct Setting
    {
        float cutoff, resonance;
    };
    const Setting settings[] { { 18000.0f, 0.0f }, { 16000.0f, 0.3f }, { 9000.0f, 0.0f }, { 1200.0f, 0.8f }, { 2500.0f, 1.0f } };

    const auto fz1Parameters = [] (int n, int mode)
    {
        KarvoParameters p;
        p.mode = mode;
        p.fz1DcfEnabled = true;
        p.authentic = n % 3 == 2;
        p.driveDb = n % 4 == 1 ? 6.0f : 0.0f;
        p.amount = n == 6 ? 0.7f : 1.0f;
        p.fz1PoleBlend = 0.1f * (float) (n % 5);
        return p;
    };

    for (const double rate : { 48000.0, 44100.0 })
    {
        SCOPED_TRACE (rate);
        VoiceRig grouped (rate, numVoices), single (rate, numVoices);

        for (auto* rig : { &grouped, &single })
        {
            rig->addZone (sample);

            for (int n = 0; n < numVoices; ++n)
            {
                // Neighbours share a setting, so most pairs run alike; velocity moves their cutoffs apart.
                const auto setting = settings[(size_t) (n / 2) % std::size (settings)];
                auto& voice = rig->voice (n);
                voice.setKarvo (fz1Parameters (n, 3));
                voice.setFilter (rate, setting.cutoff, setting.resonance, fz1Filter);
                voice.setVelocityModulation (0.0f, n % 2 == 0 ? 0.0f : 0.2f, 0.0f);
                voice.setNoiseLevel (n == 9 ? 0.1f : 0.0f);
                rig->synth.noteOn (1, 36 + 5 * n, 0.3f + 0.04f * (float) n);
            }

            // The second voice's cutoff follows an LFO, so its controls never settle.
            rig->voice (1).setLfoOscillators ({ { { LfoWave::none, 0.0, 0.002, 1.0f, false, 0.0 },
                                                  { LfoWave::none, 0.0, 0.001, 0.0f, false, 0.0 } } });
            rig->voice (1).setModulation ({ { LfoDestination::cutoff, LfoDestination::none }, 0.0f });
            rig->voice (1).setFilterControls ({ rate, 16000.0f, 0.3f, choiceAt<FilterType> (fz1Filter) });
        }

        expectGroupsSoundAsSingleVoices (grouped, single, [&] (int start)
        {
            for (auto* rig : { &grouped, &single })
            {
                if (start > 5000)
                    rig->synth.noteOff (1, 56, 0.0f, true);

                // Some voices glide to new cutoffs, two of them across a sub-step point, while
                // their partners hold theirs; one voice fades into another mode and back.
                if (start == 512 + 37 + 64 + 1)
                {
                    for (const int n : { 0, 3, 4 })
                        rig->voice (n).setFilter (rate, 700.0f + 4000.0f * (float) n, n == 3 ? 0.78f : 0.0f, fz1Filter);

                    rig->voice (5).setKarvo (fz1Parameters (5, 1));
                }

                if (start == 512 + 37 + 64 + 1 + 3000)
                    rig->voice (5).setKarvo (fz1Parameters (5, 3));
            }
        });

        EXPECT_TRUE (grouped.voice (0).isVoiceActive());                // two octaves down: still playing
        EXPECT_FALSE (grouped.voice (numVoices - 1).isVoiceActive());   // its sample has ended
    }
}

// Voices in the EII mode render in groups too, their E2 engines and filters in lanes side by
// side; the output must be what rendering them one after the other gives, bit for bit. The
// voices' speeds reach from a few ticks a second to four new ticks a sample; some loop, one's
// pitch follows an LFO, one blends its dry sample in, one adds noise (its group then takes its
// engines one by one), one fades to another mode and back, and the pitch wheel moves them all.
TEST (VoiceRender, EiiVoicesSoundAsRenderedOneAfterTheOther)
{
    constexpr int eiiMode = 7;
    constexpr int numVoices = 15;   // groups of eight and four, a pair and one on its own
    constexpr double rate = 48000.0;

    const auto e2Parameters = [] (int n, int mode)
    {
        KarvoParameters p;
        p.mode = mode;
        p.amount = n == 6 ? 0.7f : 1.0f;
        return p;
    };

    for (const int zoneChannels : { 2, 1 })
    {
        SCOPED_TRACE (zoneChannels == 1 ? "mono zone" : "stereo zone");
        const auto sample = makeSample (30000, [] (int i) { return 0.6f * (float) std::sin (i * 0.031) + 0.2f * (float) std::sin (i * 0.29); },
                                        zoneChannels);

        // A right channel of its own.
        if (zoneChannels == 2)
            for (int i = 0; i < sample->getNumSamples(); ++i)
                sample->setSample (1, i, 0.5f * (float) std::cos (i * 0.017));

        VoiceRig grouped (rate, numVoices), single (rate, numVoices);

        for (auto* rig : { &grouped, &single })
        {
            rig->addZone (sample, 44100.0);

            for (int n = 0; n < numVoices; ++n)
            {
                auto& voice = rig->voice (n);
                voice.setKarvo (e2Parameters (n, eiiMode));
                voice.setFilter (rate, 3000.0f + 500.0f * (float) n, n % 3 == 0 ? 0.4f : 0.0f, zuvFilterTypes::eiiAnalog);
                voice.setPlaybackMode (n % 2 == 0 ? 1 : 0);
                voice.setNoiseLevel (n == 9 ? 0.1f : 0.0f);
                rig->synth.noteOn (1, 36 + 5 * n, 0.3f + 0.04f * (float) n);
            }

            // The third voice's pitch follows an LFO: its E2 clock moves with every frame.
            rig->voice (2).setLfoOscillators ({ { { LfoWave::sine, 0.0, 0.002, 0.5f, false, 0.0 },
                                                  { LfoWave::none, 0.0, 0.001, 0.0f, false, 0.0 } } });
            rig->voice (2).setModulation ({ { LfoDestination::pitch, LfoDestination::none }, 0.0f });
        }

        expectGroupsSoundAsSingleVoices (grouped, single, [&] (int start)
        {
            for (auto* rig : { &grouped, &single })
            {
                if (start > 5000)
                    rig->synth.noteOff (1, 56, 0.0f, true);

                if (start == 512 + 37 + 64 + 1)
                {
                    rig->voice (5).setKarvo (e2Parameters (5, 1));

                    for (int n = 0; n < numVoices; ++n)
                        rig->voice (n).pitchWheelMoved (12000);
                }

                if (start == 512 + 37 + 64 + 1 + 3000)
                    rig->voice (5).setKarvo (e2Parameters (5, eiiMode));
            }
        });

        EXPECT_TRUE (grouped.voice (0).isVoiceActive());   // looping, two octaves down
    }
}

TEST (VoiceRender, RetriggeredLfoRunsOnWhileItModulatesNothing)
{
    // A retriggered LFO moves on with every frame, modulating or not. One without a destination
    // for a while (the voice's quickest path) must then sound exactly as one that modulated the
    // volume at depth 0 all along (the frame-by-frame path).
    constexpr double rate = 48000.0;
    constexpr auto noDestination = LfoDestination::none, volumeDestination = LfoDestination::volume;
    const double increment = 2.0 * pi / 700.0;
    VoiceRig idle (rate), atDepthZero (rate);

    const auto route = [&] (VoiceRig& rig, LfoDestination destination, float depth)
    {
        rig.voice().setLfoOscillators ({ { { LfoWave::triangle, 0.0, increment, depth, true, 0.3 }, {} } });
        rig.voice().setModulation ({ { destination, noDestination }, 0.0f });
        rig.voice().setFilterControls ({ rate, 18000.0f, 0.0f, choiceAt<FilterType> (twelveDb) });
    };

    route (idle, noDestination, 0.5f);
    route (atDepthZero, volumeDestination, 0.0f);

    for (auto* rig : { &idle, &atDepthZero })
    {
        rig->addZone (constantSample (4000, 0.5f));
        rig->voice().setLoopRange (0.25f, 0.75f);
        rig->voice().setPlaybackMode (1);
        rig->synth.noteOn (1, 60, 1.0f);
    }

    Buffer expected (2, 6000), actual (2, 6000);
    expected.clear();
    actual.clear();

    for (int start = 0; start < 6000; start += 500)
    {
        if (start == 3000)
        {
            route (idle, volumeDestination, 0.5f);
            route (atDepthZero, volumeDestination, 0.5f);
        }

        idle.voice().renderNextBlock (actual, start, 500);
        atDepthZero.voice().renderNextBlock (expected, start, 500);
    }

    for (int ch = 0; ch < 2; ++ch)
        for (int i = 0; i < 6000; ++i)
            ASSERT_EQ (actual.getSample (ch, i), expected.getSample (ch, i)) << ch << " " << i;

    // The LFO is heard once routed: the level moves over a cycle.
    const auto cycle = actual.findMinMax (0, 4000, 700);
    EXPECT_GT (cycle.getLength(), 0.1f);
}

TEST (VoiceRender, HeldLoopSoundsAsTheFrameByFramePath)
{
    // A held loop with nothing modulated takes the voice's quickest path. An LFO on the volume at
    // depth 0 changes nothing it hears but sends every frame through the general path: the two
    // must agree bit for bit, through the attack, the release and the frame the voice ends on.
    constexpr double rate = 48000.0;
    constexpr int length = 12000, block = 500, noteOffAt = 7000, volumeDestination = indexOf (LfoDestination::volume),
                  noDestination = indexOf (LfoDestination::none);

    struct Case
    {
        int mode, channels, note;
        double sourceRate;
        float cutoff;
    };

    const Case cases[] = {
        { 1, 2, 67, 44100.0, 6000.0f },   // forward loop with its crossfade, a fractional and faster read
        { 1, 1, 60, rate, 18000.0f },     // a mono source at its own rate: whole frames read as they are
        { 2, 2, 55, 44100.0, 6000.0f },   // ping-pong, turning between frames
        { 4, 2, 72, 32000.0, 9000.0f },   // loop until release
    };

    for (const auto& c : cases)
    {
        const auto play = [&] (int lfoDestination, LaneWidth width)
        {
            VoiceRig rig (rate);
            rig.voice().setLaneWidth (width);
            rig.voice().setLfoOscillators ({ { { LfoWave::triangle, 0.0, 2.0 * pi / 700.0, 0.0f, false, 0.0 }, {} } });
            rig.voice().setModulation ({ { choiceAt<LfoDestination> (lfoDestination), LfoDestination::none }, 0.0f });
            rig.voice().setFilterControls ({ rate, c.cutoff, 0.3f, choiceAt<FilterType> (twelveDb) });
            rig.voice().setEnvelope (0.01f, 0.05f, 0.6f, 0.02f);
            rig.voice().setLoopRange (0.3f, 0.8f);
            rig.voice().setPlaybackMode (c.mode);
            rig.addZone (makeSample (6000, [] (int i) { return 0.4f * (float) std::sin (i * 0.031) + 0.1f * (float) std::sin (i * 0.37); },
                                     c.channels),
                         c.sourceRate);
            rig.synth.noteOn (1, c.note, 0.9f);

            Buffer out (2, length);
            out.clear();
            int endedAt = -1;

            for (int start = 0; start < length; start += block)
            {
                if (start == noteOffAt)
                    rig.synth.noteOff (1, c.note, 1.0f, true);

                rig.voice().renderNextBlock (out, start, block);

                if (endedAt < 0 && ! rig.voice().isVoiceActive())
                    endedAt = start;
            }

            return std::pair { std::move (out), endedAt };
        };

        const auto [general, generalEnd] = play (volumeDestination, LaneWidth::sse);
        EXPECT_GT (generalEnd, noteOffAt) << c.mode;   // the release ends within the render
        EXPECT_GT (general.getMagnitude (0, 0, noteOffAt), 0.1f) << c.mode;

        // The quickest path in AVX registers (where the processor has them) and in SSE alone.
        for (const auto width : { LaneWidth::widest, LaneWidth::sse })
        {
            const auto [quick, quickEnd] = play (noDestination, width);
            EXPECT_EQ (quickEnd, generalEnd) << c.mode;

            for (int ch = 0; ch < 2; ++ch)
                for (int i = 0; i < length; ++i)
                    ASSERT_EQ (quick.getSample (ch, i), general.getSample (ch, i))
                        << c.mode << " " << (width == LaneWidth::sse) << " " << ch << " " << i;
        }
    }
}

TEST (VoiceRender, AllocatesNothingWhilePlaying)
{
    constexpr double rate = 48000.0;
    constexpr int block = 256;
    VoiceRig rig (rate, 8);
    auto sample = makeSample (20000, [] (int i) { return (float) std::sin (i * 0.05); }, 2);
    rig.addZone (sample);
    auto& slice = rig.addZone (sample);
    slice.sliceZone = true;
    slice.sliceStart = 2000;
    slice.sliceEnd = 9000;
    slice.lowKey = slice.highKey = 80;

    zuvRoland::Model model;
    model.tones[0] = loudTone (0, 20000, 2);
    model.tones[0].loopStart = 5000;
    model.tones[0].loopEnd = 6000;
    model.patches[0].mode = 4;
    model.patches[0].detune = 12;
    model.patches[0].regions = { { 0, 127, 0, -1 } };
    rig.synth.setRolandModel (&model);

    // Character mode and its paired filter type.
    const int pairs[][2] = { { 0, 0 }, { 1, 4 }, { 2, 10 }, { 3, 5 }, { 4, 6 }, { 5, 7 }, { 6, 9 }, { 7, 11 }, { 8, 12 }, { 9, 13 } };

    juce::MidiBuffer midi;
    midi.addEvent (juce::MidiMessage::noteOn (1, 60, 0.8f), 10);
    midi.addEvent (juce::MidiMessage::noteOn (2, 80, 0.5f), 40);

    // Enough voices for the synthesiser to render them in groups of four and eight.
    for (const int key : { 48, 55, 64, 67, 72, 76 })
        midi.addEvent (juce::MidiMessage::noteOn (1, key, 0.6f), 20);
    midi.addEvent (juce::MidiMessage::pitchWheel (1, 12000), 60);
    midi.addEvent (juce::MidiMessage::controllerEvent (1, 74, 100), 70);
    midi.addEvent (juce::MidiMessage::noteOff (1, 60), 200);
    Buffer out (2, block);

    auto playEverything = [&]
    {
        for (int roland = 0; roland < 2; ++roland)
        {
            model.patches[0].inUse = roland == 1;

            for (int playbackMode = 0; playbackMode <= 4; ++playbackMode)
            {
                for (const auto& pair : pairs)
                {
                    KarvoParameters parameters;
                    parameters.mode = pair[0];
                    parameters.sampleRate = rate;
                    parameters.fz1DcfEnabled = pair[1] == 5;   // as the processor pushes it: the voices run in a group

                    rig.forEachVoice ([&] (ZUVSamplerVoice& v)
                    {
                        v.setPlaybackMode (playbackMode);
                        v.setLoopRange (0.3f, 0.4f);
                        v.setKarvo (parameters);
                        // The mod wheel at 0.3 takes the cutoff 0.6 octave down, as the processor does.
                        v.setModulation ({ { LfoDestination::cutoff, LfoDestination::pitch }, 0.3f });
                        v.setFilterControls ({ rate, 3000.0f * std::exp2 ((0.3f - 0.5f) * 3.0f), 0.4f, choiceAt<FilterType> (pair[1]) });
                    });

                    for (int b = 0; b < 4; ++b)
                    {
                        out.clear();
                        rig.synth.renderNextBlock (out, midi, 0, block);
                    }

                    rig.synth.allNotesOff (0, false);
                    rig.synth.renderNextBlock (out, juce::MidiBuffer(), 0, block);
                }
            }
        }
    };

    playEverything();   // warm-up: first designs and engine state

    AllocationCounter counter;
    playEverything();
    EXPECT_EQ (counter.getCount(), 0u);
}
