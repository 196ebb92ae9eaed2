#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

#include <memory>
#include <optional>

// The audio of the destructive sample edits (truncate, de-click), worked out on buffers alone: each
// returns a new buffer and leaves its source as it was, so the zone can swap the result in only if
// it still holds the audio the edit read. Normalising lives in PeakNormalisation.h.
namespace zuvSampleEdit
{
// The frames a truncation keeps: [first, first + length), never empty.
struct KeptRange
{
    int first = 0;
    int length = 1;

    bool operator== (const KeptRange&) const = default;
};

// The range between the sample start and end fractions of `frames` (> 0) frames, in single
// precision as the range parameters themselves are: the start rounds down, the end up.
KeptRange keptRange (float sampleStart, float sampleEnd, int frames);

// The kept frames of every channel; a cleared source gives a cleared copy.
std::shared_ptr<juce::AudioBuffer<float>> truncatedCopy (const juce::AudioBuffer<float>& source, KeptRange kept);

// An equal-power crossfade over the last `length` frames before the loop end.
struct Crossfade
{
    int loopStart = 0;
    int loopEnd = 0;
    int length = 0;

    bool operator== (const Crossfade&) const = default;
};

// The longest crossfade for audio at `sourceRate`: 8 ms, or 8 ms at 44.1 kHz when the rate is unknown (0).
int longestCrossfade (double sourceRate);

// Where the crossfade of a loop between the loop start and end fractions of `frames` frames goes,
// at most `longest` (and at least 16) frames long; nothing when the loop or the audio around it
// leaves no room.
std::optional<Crossfade> placeCrossfade (float loopStart, float loopEnd, int frames, int longest);

// The loop's last samples fade from their own audio into the audio just before the loop start.
std::shared_ptr<juce::AudioBuffer<float>> deClickedCopy (const juce::AudioBuffer<float>& source, Crossfade fade);
} // namespace zuvSampleEdit
