/*
 * Works out two edits on whole buffers: cutting a sample to a range, and fading a loop's tail so
 * that it wraps smoothly. Each edit first turns fractions into frame numbers, then builds a new
 * buffer from them. The copying functions do no range checks, so they depend on the limits set by
 * the placing functions.
 */
#include "presets/SampleEdits.h"

#include <algorithm>
#include <cmath>

namespace zuvSampleEdit
{
namespace
{
constexpr float halfPi = 1.5707964f;
constexpr int fallbackCrossfade = 353; // 8 ms at 44.1 kHz
} // namespace

KeptRange keptRange (float sampleStart, float sampleEnd, int frames)
{
    const float s = juce::jlimit (0.0f, 1.0f, sampleStart);
    const float e = sampleEnd < s ? s : std::min (sampleEnd, 1.0f);
    // A start of 1.0 would land on `frames`, so it is held to the last frame.
    const int first = juce::jlimit (0, frames - 1, (int) std::floor (s * (float) frames));
    const int last = (int) std::ceil (e * (float) frames);
    // Equal fractions still keep one frame: 0.5 and 0.5 of 100 give first 50, end 51.
    const int end = last > first ? std::min (last, frames) : first + 1;
    return { first, end - first };
}

std::shared_ptr<juce::AudioBuffer<float>> truncatedCopy (const juce::AudioBuffer<float>& source, KeptRange kept)
{
    auto result = std::make_shared<juce::AudioBuffer<float>> (source.getNumChannels(), kept.length);

    if (source.hasBeenCleared())
        result->clear();
    else
        for (int ch = 0; ch < source.getNumChannels(); ++ch)
            result->copyFrom (ch, 0, source, ch, kept.first, kept.length);

    return result;
}

int longestCrossfade (double sourceRate)
{
    return sourceRate > 0.0 ? (int) std::lround (sourceRate * 0.008) : fallbackCrossfade;
}

std::optional<Crossfade> placeCrossfade (float loopStart, float loopEnd, int frames, int longest)
{
    const float a = juce::jlimit (0.0f, 0.999f, loopStart);
    const float b = loopEnd < a + 0.001f ? a + 0.001f : std::min (loopEnd, 1.0f);

    int s = (int) std::lround ((double) a * frames);
    s = std::min (s <= 0 ? 1 : s, frames - 2);
    int e = std::min ((int) std::lround ((double) b * frames), frames - 1);
    e = std::max (e, s + 2);

    if (e - s < 32)
        return std::nullopt;

    // The fade reads `length` frames before the loop start, so `s` bounds it; the third keeps it
    // inside the loop.
    const int room = std::min ({ s, (e - s) / 3, frames - e });

    if (room < 8)
        return std::nullopt;

    // Room wins over the minimum of 16, so lengths of 8 to 15 occur. Loop 22050 to 26460 of 44100
    // frames has room 1470, cut to 353 by `longest`.
    return Crossfade { s, e, std::min (room, std::max (16, longest)) };
}

// The fade goes so the wrap from loopEnd - 1 to loopStart continues the way the audio before
// loopStart does. Blending in the audio after the loop start instead would end the fade on frame
// loopStart + length - 1 and jump back from there.
std::shared_ptr<juce::AudioBuffer<float>> deClickedCopy (const juce::AudioBuffer<float>& source, Crossfade fade)
{
    auto result = std::make_shared<juce::AudioBuffer<float>> (source);
    const int out = fade.loopEnd - fade.length;
    const int partner = fade.loopStart - fade.length;

    for (int ch = 0; ch < source.getNumChannels(); ++ch)
    {
        const float* in = source.getReadPointer (ch);
        float* dest = result->getWritePointer (ch);

        for (int j = 0; j < fade.length; ++j)
        {
            // Angles stay strictly between 0 and a quarter turn: length 3 gives 22.5, 45 and 67.5
            // degrees.
            const float theta = (float) (j + 1) / (float) (fade.length + 1) * halfPi;
            dest[out + j] = std::cos (theta) * in[out + j] + std::sin (theta) * in[partner + j];
        }
    }

    return result;
}
} // namespace zuvSampleEdit
