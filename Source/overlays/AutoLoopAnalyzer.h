#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

#include "overlays/AutoLoopCandidate.h"

#include <vector>

namespace zuv::autoLoop
{
struct Result
{
    std::vector<LoopCandidate> candidates; // best first, at most maxCandidates
};

// Finds loop points in a region of a sample: pairs (start, end) where playback that runs up to
// just before `end` and continues at `start` sounds as seamless as possible. What follows the
// end in the audio is compared with what follows the start, so the frames after each end must
// exist in the buffer. The search is bounded (a fixed grid of starts and logarithmic lengths,
// then three refinement passes around the best few), so it can run on the message thread.
// It only reads the buffer, which the caller keeps alive and unchanged while it runs.
class Analyzer
{
public:
    static constexpr size_t maxCandidates = 8;

    // The junction window and the loop lengths searched for a region of `regionLength` frames.
    struct Limits
    {
        juce::int64 window = 0;
        juce::int64 minLength = 0;
        juce::int64 maxLength = 0;
    };

    // How one channel joins across a pair; each in 0..1.
    struct ChannelMetrics
    {
        double amplitude = 1.0, slope = 1.0, correlation = 1.0, level = 1.0, silence = 1.0;
    };

    // Analyses frames start..end-1; the region is clamped into the buffer, and a rate that is not
    // finite and positive counts as 44100 Hz.
    Analyzer (const juce::AudioBuffer<float>& buffer, double sampleRate, juce::int64 start, juce::int64 end);

    Result run() const;

    LoopCandidate score (juce::int64 start, juce::int64 end, juce::int64 window) const;
    ChannelMetrics scoreChannel (int channel, juce::int64 start, juce::int64 end, juce::int64 window) const;

    // Merges a candidate into a ranked list of at most maxCandidates. Two entries within the
    // tolerances of each other at both ends never both stay: the better one does.
    static void insert (std::vector<LoopCandidate>& list, const LoopCandidate& candidate,
                        juce::int64 startTolerance, juce::int64 endTolerance);

    static Limits limitsFor (double sampleRate, juce::int64 regionLength);

private:
    const juce::AudioBuffer<float>& buffer;
    double sampleRate = 44100.0;
    juce::int64 regionStart = 0;
    juce::int64 regionEnd = 0;
    int numChannels = 0;
    std::vector<double> channelRms;

    float sampleAt (int channel, juce::int64 frame) const;
    bool fitsBuffer (juce::int64 end, juce::int64 window) const;
};
} // namespace zuv::autoLoop
