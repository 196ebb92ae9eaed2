#include <gtest/gtest.h>

#include "presets/SampleEdits.h"

using namespace zuvSampleEdit;

namespace
{
// Every frame of every channel its own value, so a frame taken from the wrong place shows.
juce::AudioBuffer<float> numbered (int channels, int frames)
{
    juce::AudioBuffer<float> audio (channels, frames);

    for (int ch = 0; ch < channels; ++ch)
        for (int i = 0; i < frames; ++i)
            audio.setSample (ch, i, (float) (i + 100000 * ch));

    return audio;
}
} // namespace

// Voices may be playing the source while an edit reads it: the edit must build new audio.
TEST (SampleEditBuffers, EditsBuildNewAudioAndLeaveTheSourceAsItWas)
{
    const auto source = numbered (2, 4000);

    const auto truncated = truncatedCopy (source, keptRange (0.25f, 0.5f, 4000));
    ASSERT_NE (truncated, nullptr);
    ASSERT_EQ (truncated->getNumSamples(), 1000);

    for (int ch = 0; ch < 2; ++ch)
        for (int i = 0; i < 1000; ++i)
            ASSERT_EQ (truncated->getSample (ch, i), (float) (1000 + i + 100000 * ch));

    const auto fade = placeCrossfade (0.25f, 0.75f, 4000, longestCrossfade (44100.0));
    ASSERT_TRUE (fade.has_value());
    EXPECT_EQ (*fade, (Crossfade { 1000, 3000, 353 }));

    const auto deClicked = deClickedCopy (source, *fade);
    ASSERT_NE (deClicked, nullptr);
    EXPECT_NE (deClicked->getSample (1, 2999), source.getSample (1, 2999));

    for (int ch = 0; ch < 2; ++ch)
        for (int i = 0; i < 4000; ++i)
            ASSERT_EQ (source.getSample (ch, i), (float) (i + 100000 * ch));

    EXPECT_NE (truncated->getReadPointer (0), source.getReadPointer (0));
    EXPECT_NE (deClicked->getReadPointer (0), source.getReadPointer (0));
}

// The crossfade takes the least of the room before the loop, a third of the loop, the room after
// it and 8 ms; never less than 16 frames, and nothing under 8 frames of room.
TEST (SampleEditBuffers, CrossfadeTakesTheTightestRoom)
{
    struct Case { const char* name; float loopStart, loopEnd; int frames; double rate; int start, end, length; };
    const Case cases[] = {
        { "8 ms", 0.25f, 0.75f, 88200, 44100.0, 22050, 66150, 353 },
        { "the room before the loop", 0.002f, 0.75f, 88200, 44100.0, 176, 66150, 176 },
        { "a third of the loop", 0.5f, 0.502f, 88200, 44100.0, 44100, 44276, 58 },
        { "the room after the loop", 0.25f, 0.999f, 88200, 44100.0, 22050, 88112, 88 },
        { "8 ms of an unknown rate", 0.25f, 0.75f, 88200, 0.0, 22050, 66150, 353 },
        { "16 frames at the least", 0.25f, 0.75f, 1000, 1000.0, 250, 750, 16 },
        { "7 frames of room", 0.1f, 0.993f, 1000, 44100.0, 0, 0, 0 },
        { "a loop of 30 frames", 0.5f, 0.53f, 1000, 44100.0, 0, 0, 0 },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        const auto fade = placeCrossfade (c.loopStart, c.loopEnd, c.frames, longestCrossfade (c.rate));

        if (c.length == 0)
        {
            EXPECT_FALSE (fade.has_value());
            continue;
        }

        ASSERT_TRUE (fade.has_value());
        EXPECT_EQ (*fade, (Crossfade { c.start, c.end, c.length }));
    }
}
