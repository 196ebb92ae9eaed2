/*
 * Runs the processor's four sample edits, normalise, truncate, de-click and restore, against
 * generated audio and checks what they leave in the zones, slices, parameters and performance
 * model. Normalise, truncate and de-click work on the selected zone, while restore is told its
 * zone, so the order of install, slice and selectZone calls decides what gets edited. The checks
 * lean on buffer identity: an edit that succeeds puts a new buffer in the zone, and one that is
 * refused leaves the old pointer there. Later tests change zones while an edit is running and
 * follow when replaced audio is released.
 */
#include <gtest/gtest.h>

#include "support/AllocationCounter.h"
#include "support/ProcessorRig.h"

#include <atomic>
#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <string>
#include <thread>

using processortest::Buffer;
using processortest::makeAudio;
using processortest::ProcessorRig;
using processortest::SharedBuffer;

namespace
{
constexpr double pi = 3.14159265358979323846;

// Deterministic noise in -0.5..0.5: no two frames alike, so a sample taken from the wrong place shows.
SharedBuffer makeNoise (int frames, int channels, int seed = 7)
{
    // The same seed gives the same noise, so tests pass another seed where two buffers must
    // differ.
    juce::Random random (seed);
    // One generator serves all channels, so the second channel carries on the sequence instead of
    // repeating the first.
    return makeAudio (frames, [&random] (int, int) { return random.nextFloat() - 0.5f; }, channels);
}

SharedBuffer makeSine (int frames, double frequency, double rate)
{
    return makeAudio (frames, [=] (int, int i) { return (float) std::sin (2.0 * pi * frequency * i / rate); });
}

// Compares bits, not values: 0.0 and -0.0 count as different, which a bit-for-bit restore needs.
bool sameSamples (const Buffer& a, const Buffer& b)
{
    // The sizes must match first, because the loop below reads both buffers with the first one's
    // counts.
    if (a.getNumChannels() != b.getNumChannels() || a.getNumSamples() != b.getNumSamples())
        return false;

    for (int ch = 0; ch < a.getNumChannels(); ++ch)
        if (std::memcmp (a.getReadPointer (ch), b.getReadPointer (ch), sizeof (float) * (size_t) a.getNumSamples()) != 0)
            return false;

    return true;
}

// GoogleTest builds a new fixture, and with it a new processor rig, for each test; only cases
// looped inside one test share state.
class SampleEdits : public ::testing::Test, protected ProcessorRig
{
protected:
    // What a caller keeps for undo: the selected zone's buffer, read under the lock.
    std::shared_ptr<const Buffer> snapshotSelected()
    {
        // The lock covers the copying of the shared pointer. After that the caller's own reference
        // keeps the buffer alive, even when an edit replaces it in the zone.
        const juce::ScopedLock sl (p.getProcessorLock());
        return p.getCurrentSampleBuffer();
    }

    // The reference owns nothing and stays with the buffer that was current at the call, so fetch
    // it again after an edit.
    const Buffer& selectedAudio() { return *p.getCurrentSampleBuffer(); }

    // Neighbouring markers bound one slice, so { 0, 22050, 44100 } makes two zones. A failed
    // ASSERT here ends only this helper, not the test that called it.
    void slice (int zone, const std::vector<int>& markers, int firstNote)
    {
        juce::String error;
        int key = -1;
        ASSERT_TRUE (p.createSliceZones (zone, markers, firstNote, true, key, error, nullptr)) << error;
    }

    // Loop points are fractions of the sample's length, not frames: 0.25 of 88200 frames is frame
    // 22050.
    void setLoop (float start, float end)
    {
        setParameter ("loopStart", start);
        setParameter ("loopEnd", end);
    }
};
} // namespace

//==============================================================================
TEST_F (SampleEdits, NormaliseScalesEveryChannelSoThePeakIsMinusThreeDecibels)
{
    // The factor is the target over the peak: 0.70794576 / 0.5 = 1.4158915, and 0.70794576 / 2 =
    // 0.35397288, so loud audio is turned down as well.
    struct Case { float peak; float factor; };
    const Case cases[] = { { 0.5f, 1.4158915f }, { 2.0f, 0.35397288f } };

    for (const auto& c : cases)
    {
        // Elsewhere the audio reaches only 0.3 of the peak. A search that missed the second
        // channel or ignored the sign would scale more than three times too much.
        SCOPED_TRACE (c.peak);
        // The peak sits on the second channel, negative.
        auto audio = install (0, makeAudio (1000, [&c] (int ch, int i) { return ch == 1 && i == 700 ? -c.peak : 0.3f * c.peak * std::sin (0.01f * (float) i); }, 2));
        // A deep copy, since comparing the installed buffer with itself could not show a write
        // into it.
        const Buffer original (*audio);

        ASSERT_TRUE (p.normalizeSample());

        const auto& result = selectedAudio();
        // The edit must hand over a new buffer, and the zone and the current-sample pointer must
        // both move to it.
        ASSERT_NE (&result, audio.get());
        EXPECT_EQ (p.getZone (0)->sampleBuffer.get(), &result);
        ASSERT_EQ (result.getNumChannels(), 2);
        ASSERT_EQ (result.getNumSamples(), 1000);

        for (int ch = 0; ch < 2; ++ch)
            for (int i = 0; i < 1000; ++i)
                ASSERT_FLOAT_EQ (result.getSample (ch, i), original.getSample (ch, i) * c.factor) << ch << ", " << i;

        EXPECT_FLOAT_EQ (result.getMagnitude (0, 1000), 0.70794576f);
        EXPECT_TRUE (sameSamples (*audio, original)); // the kept pointer is the undo snapshot
    }
}

TEST_F (SampleEdits, NormaliseRefusesSilentOrBrokenAudio)
{
    struct Case { const char* name; float peak; bool cleared; bool normalised; };
    // The limit lies between the first two rows: a peak of 1e-6 is still silence, 2e-6 is scaled
    // up.
    const Case cases[] = {
        { "peak 1e-6", 1.0e-6f, false, false },
        { "peak 2e-6", 2.0e-6f, false, true },
        { "all zero", 0.0f, false, false },
        { "flagged as cleared", 0.5f, true, false },
        { "infinite: the infinity becomes silence", std::numeric_limits<float>::infinity(), false, true },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        auto audio = install (0, makeAudio (100, [&c] (int, int i) { return i == 50 ? c.peak : 0.0f; }));

        if (c.cleared)
            audio->clear();

        EXPECT_EQ (p.normalizeSample(), c.normalised);
        // The pointer must change exactly when the edit reports success.
        EXPECT_EQ (p.getZone (0)->sampleBuffer == audio, ! c.normalised);
        // Plain scaling would fail here: 0.708 / infinity is 0, and infinity times 0 is NaN.
        EXPECT_TRUE (std::isfinite (p.getZone (0)->sampleBuffer->getSample (0, 50)));
    }
}

TEST_F (SampleEdits, EveryEditLeavesASelectedSliceZoneAlone)
{
    auto audio = install (0, makeNoise (44100, 1));
    // The loop and start are set so that truncate and de-click would have work to do; a refusal
    // can then only come from the selected zone being a slice.
    setLoop (0.25f, 0.75f);
    setParameter ("sampleStart", 0.25f);
    slice (0, { 0, 22050, 44100 }, 36); // selects slice zone 1
    ASSERT_EQ (p.getSelectedZone(), 1);

    // As long as the installed audio, so restore cannot refuse it for its length.
    const auto other = makeNoise (44100, 1, 3);

    struct Case { const char* name; std::function<bool()> edit; };
    const Case cases[] = {
        { "normalise", [&] { return p.normalizeSample(); } },
        { "truncate", [&] { return p.truncateSample(); } },
        { "de-click", [&] { return p.deClickSample(); } },
        { "restore", [&] { return p.restoreSampleData (1, other); } },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        EXPECT_FALSE (c.edit());

        // The source and both slices share one buffer, and a refused edit must not split them.
        for (int z = 0; z < 3; ++z)
            EXPECT_EQ (p.getZone (z)->sampleBuffer, audio);

        EXPECT_EQ (p.getCurrentSampleBuffer(), audio);
        EXPECT_EQ (p.getSlicePrograms().at (0).slices.size(), 2u);
        EXPECT_FLOAT_EQ (parameter ("sampleStart"), 0.25f);
    }
}

//==============================================================================
TEST_F (SampleEdits, TruncateKeepsTheFramesBetweenTheRangeParameters)
{
    struct Case { const char* name; float start, end; int first, length; };
    // The start rounds down and the end up: 0.2505 * 1000 = 250.5 gives frame 250, 0.7495 * 1000 =
    // 749.5 gives 750, so 500 frames stay. At least one frame is kept, and a start of 1.0 is
    // pulled back to frame 999.
    const Case cases[] = {
        { "a quarter to three quarters", 0.25f, 0.75f, 250, 500 },
        { "fractional frames widen the range", 0.2505f, 0.7495f, 250, 500 },
        { "end below start keeps one frame", 0.6f, 0.4f, 600, 1 },
        { "start at the end keeps the last frame", 1.0f, 1.0f, 999, 1 },
        { "everything", 0.0f, 1.0f, 0, 1000 },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        // Each value names its own place: frame 250 of the second channel holds 10250.
        install (0, makeAudio (1000, [] (int ch, int i) { return (float) (i + 10000 * ch); }, 2));
        setParameter ("sampleStart", c.start);
        setParameter ("sampleEnd", c.end);
        // Moved off 0 and 1, so the reset checked below cannot pass by default.
        setLoop (0.3f, 0.6f);

        ASSERT_TRUE (p.truncateSample());

        const auto& result = selectedAudio();
        ASSERT_EQ (result.getNumChannels(), 2);
        ASSERT_EQ (result.getNumSamples(), c.length);

        for (int ch = 0; ch < 2; ++ch)
            for (int i = 0; i < c.length; ++i)
                ASSERT_EQ (result.getSample (ch, i), (float) (c.first + i + 10000 * ch));

        // The parameters are fractions of the length. Left at 0.25 and 0.75 they would cut the
        // shorter audio a second time, so they go back to the whole sample.
        EXPECT_EQ (parameter ("sampleStart"), 0.0f);
        EXPECT_EQ (parameter ("sampleEnd"), 1.0f);
        EXPECT_EQ (parameter ("loopStart"), 0.0f);
        EXPECT_EQ (parameter ("loopEnd"), 1.0f);
    }
}

TEST_F (SampleEdits, TruncateOfClearedAudioGivesClearedAudio)
{
    auto audio = install (0, makeNoise (1000, 1));
    audio->clear();
    setParameter ("sampleStart", 0.5f);

    ASSERT_TRUE (p.truncateSample());
    EXPECT_EQ (selectedAudio().getNumSamples(), 500);
    // JUCE drops the cleared flag once a write pointer is taken, so a copy made through raw
    // pointers would lose it.
    EXPECT_TRUE (selectedAudio().hasBeenCleared());
}

TEST_F (SampleEdits, TruncateMovesSlicesIntoTheKeptRangeAndDropsTheRest)
{
    // At 8 kHz a slice needs 40 frames.
    auto audio = install (0, makeNoise (1000, 1), "SOURCE", 8000.0);
    // With 250..750 kept, zone 3 shrinks from 240..700 to 250..700 and becomes 0..450, and zone 4
    // shrinks from 700..900 to 700..750 and becomes 450..500. Zones 1, 2 and 5 lie outside.
    slice (0, { 0, 100, 240, 700, 900, 1000 }, 36); // zones 1..5 on notes 36..40
    slice (0, { 0, 100, 200 }, 60);                 // zones 6, 7: wholly cut away
    auto otherAudio = install (20, makeNoise (1000, 1, 5), "OTHER", 8000.0);
    slice (20, { 0, 500, 1000 }, 36);               // zones 8, 9 of another source
    // Truncate refuses a slice zone and works on the selection, so the source must be selected
    // again after slicing.
    p.selectZone (0);
    setParameter ("sampleStart", 0.25f);
    setParameter ("sampleEnd", 0.75f);

    // A copy taken before the edit. The second program loses both its slices and disappears, which
    // moves this one from index 2 to 1.
    const auto otherProgram = p.getSlicePrograms()[2];

    ASSERT_TRUE (p.truncateSample());
    const auto& result = p.getZone (0)->sampleBuffer;
    ASSERT_EQ (result->getNumSamples(), 500);

    const auto programs = p.getSlicePrograms();
    ASSERT_EQ (programs.size(), 2u);
    EXPECT_TRUE (programs[1] == otherProgram);

    const auto& kept = programs[0];
    EXPECT_EQ (kept.regionStart, 0);
    EXPECT_EQ (kept.regionEnd, 500);
    // The remaining slices keep their notes, so the program now begins at 38 instead of moving
    // back to 36.
    EXPECT_EQ (kept.firstNote, 38);
    ASSERT_EQ (kept.slices.size(), 2u);

    struct Expected { int zone, start, end, note; };
    const Expected remaining[] = { { 3, 0, 450, 38 }, { 4, 450, 500, 39 } };

    for (size_t i = 0; i < 2; ++i)
    {
        const auto& e = remaining[i];
        SCOPED_TRACE (e.zone);
        EXPECT_EQ (kept.slices[i].zone, e.zone);
        EXPECT_EQ (kept.slices[i].start, e.start);
        EXPECT_EQ (kept.slices[i].end, e.end);
        EXPECT_EQ (kept.slices[i].note, e.note);

        const auto& z = *p.getZone (e.zone);
        EXPECT_TRUE (z.inUse && z.sliceZone);
        EXPECT_EQ (z.sliceStart, e.start);
        EXPECT_EQ (z.sliceEnd, e.end);
        EXPECT_EQ (z.sampleBuffer, result); // the same buffer object as the source, as saved data needs
    }

    EXPECT_TRUE (kept.isValid (500));

    // A dropped zone must also let go of its buffer, or it would keep the audio from before the
    // cut alive.
    for (const int dropped : { 1, 2, 5, 6, 7 })
    {
        SCOPED_TRACE (dropped);
        EXPECT_FALSE (p.getZone (dropped)->inUse);
        EXPECT_EQ (p.getZone (dropped)->sampleBuffer, nullptr);
    }

    for (const int untouched : { 8, 9 })
        EXPECT_EQ (p.getZone (untouched)->sampleBuffer, otherAudio);
}

TEST_F (SampleEdits, EditsResetARolandModelOnlyWhenItWouldNoLongerLoad)
{
    enum class Edit { truncate, normalise, restoreShorter };

    // sharedWave is the index of the tone whose wave this one shares, or -1 for none.
    struct Tone { int zone; int64_t end; int sharedWave; };

    struct Case
    {
        const char* name;
        std::vector<Tone> tones;
        Edit edit;
        bool reset;
    };

    // Truncating resets the model even though frame 100 fits in the 500 frames left, so length is
    // not the only test. Normalising zone 3 gives it a new buffer while zone 4 keeps the old one,
    // so tones that shared a wave no longer do. A restore to 500 frames is too short for a tone
    // ending at 1000 but enough for one ending at 500.
    const Case cases[] = {
        { "truncating a tone's zone", { { 3, 100, -1 } }, Edit::truncate, true },
        { "truncating another zone", { { 5, 100, -1 } }, Edit::truncate, false },
        { "normalising a tone's zone", { { 3, 1000, -1 } }, Edit::normalise, false },
        { "normalising one zone of a shared wave", { { 3, 1000, -1 }, { 4, 1000, 0 } }, Edit::normalise, true },
        { "restoring less audio than a tone plays", { { 3, 1000, -1 } }, Edit::restoreShorter, true },
        { "restoring enough audio", { { 3, 500, -1 } }, Edit::restoreShorter, false },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        install (5, makeNoise (1000, 1, 9));
        // Installed last, so zone 3 is the selected one that truncate and normalise will edit.
        auto audio = install (3, makeNoise (1000, 1));
        setParameter ("sampleStart", 0.5f);

        {
            // Zones 3 and 4 play one buffer, as a preset that shares a wave between two tones leaves them.
            const juce::ScopedLock sl (p.getProcessorLock());
            p.getZone (4)->sampleBuffer = audio;
            p.getZone (4)->inUse = true;

            auto model = p.getPerformanceModel();

            for (size_t t = 0; t < c.tones.size(); ++t)
            {
                auto& tone = model.tones[t];
                tone.inUse = true;
                tone.zone = c.tones[t].zone;
                tone.sampleEnd = c.tones[t].end;
                tone.loopStart = tone.loopEnd = c.tones[t].end / 2;
                tone.sharedWaveTone = c.tones[t].sharedWave;
            }

            p.setPerformanceModel (std::move (model));
        }

        // The model must be valid before the edit, or finding it empty later would not prove that
        // the edit reset it.
        ASSERT_TRUE (p.getPerformanceModel().isValid());

        const bool edited = c.edit == Edit::truncate    ? p.truncateSample()
                          : c.edit == Edit::normalise   ? p.normalizeSample()
                                                        : p.restoreSampleData (3, makeNoise (500, 1));
        ASSERT_TRUE (edited);
        EXPECT_EQ (p.getPerformanceModel().empty(), c.reset);
    }
}

//==============================================================================
TEST_F (SampleEdits, DeClickFadesTheLoopEndIntoTheAudioBeforeTheLoopStart)
{
    // 2 s at 44.1 kHz with the loop from 0.25 to 0.75: loop start 22050, end 66150, 8 ms fade.
    auto audio = install (0, makeNoise (88200, 2));
    const Buffer original (*audio);
    setLoop (0.25f, 0.75f);

    ASSERT_TRUE (p.deClickSample());

    // 8 ms at 44.1 kHz is 352.8 frames, rounded to 353.
    const int s = 22050, e = 66150, fade = 353;
    const auto& result = selectedAudio();
    ASSERT_EQ (result.getNumSamples(), 88200);

    for (int ch = 0; ch < 2; ++ch)
    {
        SCOPED_TRACE (ch);
        const float* in = original.getReadPointer (ch);
        const float* out = result.getReadPointer (ch);
        int changedOutsideTheFade = 0;

        // Only frames 65797 to 66149 may change; everything before the fade and from the loop end
        // onwards must keep its bits.
        for (int i = 0; i < 88200; ++i)
            if ((i < e - fade || i >= e) && std::memcmp (in + i, out + i, sizeof (float)) != 0)
                ++changedOutsideTheFade;

        EXPECT_EQ (changedOutsideTheFade, 0);

        for (int j = 0; j < fade; ++j)
        {
            // The angle runs from 1/354 to 353/354 of a quarter turn, so neither end of the fade
            // is a pure copy of one side.
            const double theta = (j + 1.0) / (fade + 1.0) * pi / 2.0;
            // Frame 65797 is mixed with 21697, and so on up to 66149 with 22049. The last faded
            // frame is thus nearly the one just before the loop start, and the jump back to 22050
            // goes on from there.
            const double expected = std::cos (theta) * in[e - fade + j] + std::sin (theta) * in[s - fade + j];
            ASSERT_NEAR (out[e - fade + j], expected, 1.0e-6) << j;
        }
    }

    // The loop parameters stay as they were.
    EXPECT_FLOAT_EQ (parameter ("loopStart"), 0.25f);
    EXPECT_FLOAT_EQ (parameter ("loopEnd"), 0.75f);
}

TEST_F (SampleEdits, DeClickJoinsASineLoopAsSmoothlyAsTheSineItself)
{
    // A 441 Hz sine repeats every 100 frames: the loop spans 441 whole periods, then a quarter more.
    for (const int loopEnd : { 66150, 66175 })
    {
        SCOPED_TRACE (loopEnd);
        auto audio = install (0, makeSine (88200, 441.0, 44100.0));
        const Buffer original (*audio);
        // A float fraction of 88200 frames is off by far less than half a frame, so it rounds back
        // to the intended loop end.
        setLoop (0.25f, (float) loopEnd / 88200.0f);

        ASSERT_TRUE (p.deClickSample());

        const float* in = original.getReadPointer (0);
        const float* out = selectedAudio().getReadPointer (0);
        const int s = 22050, fade = 353;

        // The sine's own steepest step, about 0.063, is the measure for the wrap. Without a fade,
        // the loop ending at 66175 would jump by almost 1.
        double largestStep = 0.0;

        for (int i = 1; i < 88200; ++i)
            largestStep = std::max (largestStep, std::abs ((double) in[i] - in[i - 1]));

        // Playback goes from the loop's last frame back to its first.
        const double wrapStep = std::abs ((double) out[s] - out[loopEnd - 1]);
        // The 5 percent leaves room for the trace of the old loop end that the last fade frame
        // still holds, cos (theta) being about 0.004.
        EXPECT_LE (wrapStep, 1.05 * largestStep);

        // Fading toward the audio after the loop start instead lands about a period's step away.
        const double theta = fade / (fade + 1.0) * pi / 2.0;
        // Worked out from the original audio, to show that the limit can tell the directions
        // apart: frame 22402 holds about 0.125, two steps away from the 0 at frame 22050.
        const double afterStart = std::cos (theta) * in[loopEnd - 1] + std::sin (theta) * in[s + fade - 1];
        EXPECT_GT (std::abs (in[s] - afterStart), 1.5 * largestStep);
    }
}

TEST_F (SampleEdits, DeClickNeedsRoomForTheCrossfade)
{
    struct Case { const char* name; int frames; double rate; float loopStart, loopEnd; int fade; };
    // The length is the least of the limits: loop 100..900 leaves 100 frames on each side, less
    // than the 353 of 8 ms. At 1000 Hz, 8 ms is only 8 frames and is raised to 16, yet a room of 8
    // still gives 8. The 30-frame loop is refused although a third of it is 10, so the loop's own
    // length counts too.
    const Case cases[] = {
        { "loop from the first frame", 88200, 44100.0, 0.0f, 0.75f, 0 },
        { "63 frames", 63, 44100.0, 0.25f, 0.75f, 0 },
        { "loop of 30 frames", 1000, 44100.0, 0.5f, 0.53f, 0 },
        { "7 frames after the loop", 1000, 44100.0, 0.1f, 0.993f, 0 },
        { "room of 8 frames", 1000, 44100.0, 0.1f, 0.992f, 8 },
        { "room shorter than 8 ms", 1000, 44100.0, 0.1f, 0.9f, 100 },
        { "8 ms at 8 kHz", 1000, 8000.0, 0.1f, 0.9f, 64 },
        { "at least 16 frames", 1000, 1000.0, 0.1f, 0.9f, 16 },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        auto audio = install (0, makeNoise (c.frames, 1), "NOISE", c.rate);
        const Buffer original (*audio);
        setLoop (c.loopStart, c.loopEnd);

        EXPECT_EQ (p.deClickSample(), c.fade > 0);

        if (c.fade == 0)
        {
            EXPECT_EQ (p.getZone (0)->sampleBuffer, audio);
            continue;
        }

        // Rounds to the nearest frame: 0.992 of 1000 is 992, so a fade of 8 must begin at 984.
        const int loopEnd = (int) std::lround ((double) c.loopEnd * c.frames);
        int first = -1, changed = 0;

        for (int i = 0; i < c.frames; ++i)
        {
            if (original.getSample (0, i) != selectedAudio().getSample (0, i))
            {
                first = first < 0 ? i : first;
                ++changed;
            }
        }

        // Counting changed frames works because the audio is noise: a blend of two unrelated
        // frames practically never equals the original.
        EXPECT_EQ (changed, c.fade);
        EXPECT_EQ (first, loopEnd - c.fade);
    }
}

//==============================================================================
TEST_F (SampleEdits, RestoreGivesBackTheAudioBitForBit)
{
    install (0, makeNoise (88200, 2));
    slice (0, { 0, 44100, 88200 }, 36);
    p.selectZone (0);
    setLoop (0.25f, 0.75f);
    // This shares the buffer and copies no samples; it stays intact only because edits build new
    // audio.
    const auto before = snapshotSelected();
    // A separate copy of the samples, to show at the end that neither the edit nor the restore
    // wrote into the snapshot.
    const Buffer original (*before);

    ASSERT_TRUE (p.deClickSample());
    ASSERT_FALSE (sameSamples (selectedAudio(), original));
    EXPECT_EQ (p.getZone (1)->sampleBuffer, p.getCurrentSampleBuffer()); // slices play the edited audio

    ASSERT_TRUE (p.restoreSampleData (0, before));
    EXPECT_TRUE (sameSamples (selectedAudio(), original));
    EXPECT_NE (p.getCurrentSampleBuffer().get(), before.get()); // a copy: the snapshot stays the caller's
    EXPECT_EQ (p.getZone (0)->sampleBuffer, p.getCurrentSampleBuffer());
    EXPECT_EQ (p.getZone (1)->sampleBuffer, p.getCurrentSampleBuffer());
    EXPECT_EQ (p.getZone (2)->sampleBuffer, p.getCurrentSampleBuffer());
    EXPECT_TRUE (sameSamples (*before, original));
}

TEST_F (SampleEdits, RestoreRefusesWhatWouldLeaveTheZoneUnsaveable)
{
    auto audio = install (0, makeNoise (44100, 1));
    slice (0, { 0, 22050, 44000 }, 36); // the last slice ends at frame 44000
    p.selectZone (0);

    struct Case { const char* name; int zone; std::shared_ptr<const Buffer> snapshot; bool restored; };
    // The last slice ends at 44000, so 43999 frames would leave it reaching past the audio, while
    // exactly 44000 is enough. The row without frames aims at the unused zone 9, which must stay
    // empty.
    const Case cases[] = {
        { "no snapshot", 0, nullptr, false },
        { "zone -1", -1, makeNoise (44100, 1), false },
        { "zone 160", 160, makeNoise (44100, 1), false },
        { "a slice zone", 1, makeNoise (44100, 1), false },
        { "shorter than a slice", 0, makeNoise (43999, 1), false },
        { "no frames", 9, std::make_shared<Buffer> (1, 0), false },
        { "as long as the slices", 0, makeNoise (44000, 1), true },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        // Holding the old buffer also stops a new one from being allocated at its address and
        // passing for unchanged.
        const auto kept = p.getZone (0)->sampleBuffer;
        EXPECT_EQ (p.restoreSampleData (c.zone, c.snapshot), c.restored);
        EXPECT_EQ (p.getZone (0)->sampleBuffer != kept, c.restored);
        EXPECT_EQ (p.getZone (1)->sampleBuffer, p.getZone (0)->sampleBuffer);
        EXPECT_EQ (p.getZone (9)->sampleBuffer, nullptr);
    }
}

//==============================================================================
TEST_F (SampleEdits, RestoreLandsInTheZoneItIsGiven)
{
    auto a = install (2, makeNoise (1000, 1, 1));
    auto b = install (5, makeNoise (1000, 1, 2)); // selected now
    // Shorter than the installed audio, which is allowed here because zone 2 has no slices.
    const auto snapshot = makeNoise (800, 1, 3);

    ASSERT_TRUE (p.restoreSampleData (2, snapshot));
    EXPECT_TRUE (sameSamples (*p.getZone (2)->sampleBuffer, *snapshot));
    EXPECT_EQ (p.getZone (5)->sampleBuffer, b);
    // Zone 5 is the selected one, so a restore into zone 2 must leave the current buffer alone.
    EXPECT_EQ (p.getCurrentSampleBuffer(), b);
}

// An undo names the audio its edit produced: after a truncation or a new load it changes nothing.
TEST_F (SampleEdits, RestoreOfAnEditOnlyUndoesWhileTheZoneHoldsWhatTheEditMade)
{
    struct Case { const char* name; std::function<void()> meanwhile; bool restored; };
    const Case cases[] = {
        { "nothing else happened", [] {}, true },
        { "truncated since", [this] { setParameter ("sampleEnd", 0.5f); ASSERT_TRUE (p.truncateSample()); }, false },
        { "new audio loaded", [this] { install (0, makeNoise (20000, 1, 9)); }, false },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        // Each case starts from new audio and a full range, since the one before may have
        // truncated zone 0.
        install (0, makeNoise (20000, 1));
        setParameter ("sampleStart", 0.0f);
        setParameter ("sampleEnd", 1.0f);
        setLoop (0.25f, 0.75f);
        const auto before = snapshotSelected();
        ASSERT_TRUE (p.deClickSample());
        const auto edited = snapshotSelected();

        c.meanwhile();
        const auto current = snapshotSelected();

        // The third argument is compared by identity with what the zone holds. Because edited
        // still owns that buffer, no later one can appear at the same address.
        EXPECT_EQ (p.restoreSampleData (0, before, edited.get()), c.restored);

        if (c.restored)
            EXPECT_TRUE (sameSamples (selectedAudio(), *before));
        else
            EXPECT_EQ (snapshotSelected(), current);
    }
}

TEST_F (SampleEdits, AnEditStartedOnOneZoneNeverChangesAnother)
{
    // While the edit works outside the lock, a loader thread selects another zone, or installs new
    // audio into the edited one. The audio is long enough for the edit to still be working.
    enum class Meanwhile { selectAnotherZone, installIntoTheEditedZone };

    struct Case { const char* name; Meanwhile meanwhile; bool applied; };
    const Case cases[] = {
        { "another zone selected", Meanwhile::selectAnotherZone, true },
        { "new audio in the edited zone", Meanwhile::installIntoTheEditedZone, false },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        auto b = install (6, makeNoise (1000, 1, 2));
        auto a = std::make_shared<Buffer> (1, 16'000'000);
        juce::FloatVectorOperations::fill (a->getWritePointer (0), 0.25f, a->getNumSamples());
        // The one peak: 0.5 is scaled by 1.4158915 to 0.70794576, the value looked for in zone 3
        // below.
        a->setSample (0, 5, 0.5f);
        install (3, a);
        const auto newAudio = makeNoise (1000, 1, 4);
        // Counted after the install, when the zone already has its references, so the next rise is
        // the edit's own. Nothing else may copy the pointer between here and the loop below.
        const auto references = a.use_count();

        std::atomic<bool> result { false };
        std::thread edit ([this, &result] { result = p.normalizeSample(); });

        while (a.use_count() == references) // the edit has taken its copy of the pointer
            std::this_thread::yield();

        {
            const juce::ScopedLock sl (p.getProcessorLock());

            if (c.meanwhile == Meanwhile::selectAnotherZone)
                p.selectZone (6);
            else
                p.installSampleInZone (3, newAudio, 44100.0, {}, "NEW");
        }

        // Joined after the block has released the lock; an edit waiting for that lock to store its
        // result could otherwise never finish.
        edit.join();

        // The result belongs to the zone where the edit began: a new selection does not stop it,
        // but new audio in that zone means it is thrown away.
        EXPECT_EQ (result.load(), c.applied);
        EXPECT_EQ (p.getZone (6)->sampleBuffer, b);

        if (c.meanwhile == Meanwhile::selectAnotherZone)
        {
            EXPECT_EQ (p.getCurrentSampleBuffer(), b);
            EXPECT_FLOAT_EQ (p.getZone (3)->sampleBuffer->getSample (0, 5), 0.70794576f);
        }
        else
        {
            EXPECT_EQ (p.getZone (3)->sampleBuffer, newAudio);
            EXPECT_EQ (p.getCurrentSampleBuffer(), newAudio);
        }
    }
}

TEST_F (SampleEdits, ReplacedAudioIsNotFreedOnTheAudioThread)
{
    // A weak pointer watches the buffer without owning it, so the test itself does not keep the
    // old audio alive.
    std::weak_ptr<Buffer> old = install (0, makeNoise (2000, 1));
    p.startSlicePreview (0, 0, 1000, false, false);

    ASSERT_TRUE (p.normalizeSample());
    ASSERT_FALSE (old.expired()); // the preview still plays it

    {
        // The counter lives only in this block, so it covers the rendering and not the setup or
        // the checks.
        AllocationCounter counter;
        render (4); // the preview reaches the end of its range and lets go
        EXPECT_EQ (counter.getCount(), 0u);
    }

    EXPECT_EQ (p.getSlicePreview().buffer, nullptr);
    // The preview has let go, yet the buffer lives on: another owner holds it until the timer
    // callback, so the last release does not fall inside render.
    EXPECT_FALSE (old.expired());

    p.timerCallback(); // the message thread frees it
    EXPECT_TRUE (old.expired());
}
